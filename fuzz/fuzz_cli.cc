// The command line: the working directory and the arguments through the
// path function, then the whole command over an in-memory host holding the
// files those paths name, with one I/O step made to fail when asked.
//
// Input: a flag byte (bits 0-1: argument count 0-3; bit 2: the working
// directory can be fetched; bit 3: SOURCE_DATE_EPOCH is set; bit 4: the
// first file exists; bit 5: the second file exists; bit 6: a step fails;
// bit 7: the files may not be written), the failing step and the number of
// its call, then NUL-terminated texts: the working directory, the epoch
// (when set) and the arguments; then a 16-bit little-endian length and the
// first file's bytes; the rest is the second file.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "building/build_library.h"
#include "building/stamp.h"
#include "cli/commands.h"
#include "cli/paths.h"
#include "compact/compaction.h"
#include "fuzz_support.h"
#include "memory_host.h"

namespace {

using kzl::Bytes;
using kzl::Invocation;
using kzl::fuzz::require;
using kzl::test::MemoryHost;
using kzl::test::Step;

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool is_dos(const std::string& d) {
  return d.size() >= 3 && ((d[0] >= 'A' && d[0] <= 'Z') || (d[0] >= 'a' && d[0] <= 'z')) &&
         d[1] == ':' && d[2] == '\\';
}

// The path rules, stated once more on their own terms.
void check_paths(const std::optional<std::string>& cwd, const std::string& a1,
                 const std::string& a2) {
  const auto r = kzl::build_paths(cwd, a1, a2);
  if (const auto* e = std::get_if<kzl::Error>(&r)) {
    require(e->message == "Can not get working path\n" && e->exit_code == 1,
            "path function failed with another message");
    require(!cwd || (is_dos(*cwd) && cwd->size() >= 40), "path function refused a usable directory");
    return;
  }
  require(cwd.has_value(), "paths built without a working directory");
  const Invocation& inv = std::get<Invocation>(r);
  const std::string& d = *cwd;
  if (is_dos(d)) {
    require(d.size() < 40, "DOS directory of 40 characters accepted");
    require(inv.fn1 == d + "\\" + a1, "DOS join of the first argument");
    const auto slash = a2.find('/');
    if (slash == std::string::npos) {
      require(inv.mode == Invocation::Mode::build && inv.fn2 == d + "\\" + a2,
              "DOS join of the second argument");
    } else {
      const bool c = slash + 1 < a2.size() && (a2[slash + 1] == 'C' || a2[slash + 1] == 'c');
      require(inv.mode == (c ? Invocation::Mode::compact : Invocation::Mode::none),
              "DOS option read wrongly");
    }
    return;
  }
  auto joined = [&](const std::string& a) {
    if (!a.empty() && a[0] == '/') return a;
    return (!d.empty() && d.back() == '/') ? d + a : d + "/" + a;
  };
  require(inv.fn1 == joined(a1), "POSIX join of the first argument");
  const bool option = !a2.empty() && a2[0] == '/' && a2.find('/', 1) == std::string::npos;
  if (option) {
    const bool c = a2.size() > 1 && (a2[1] == 'C' || a2[1] == 'c');
    require(inv.mode == (c ? Invocation::Mode::compact : Invocation::Mode::none),
            "POSIX option read wrongly");
  } else {
    require(inv.mode == Invocation::Mode::build && inv.fn2 == joined(a2),
            "POSIX join of the second argument");
  }
}

bool error_line(std::string_view line) {
  for (const std::string_view p : {"**Error", "*** Error", "** Invalid Text or Graphic Id **",
                                   "Can not open file ", "Can not get working path"})
    if (starts_with(line, p)) return true;
  return false;
}

// An error message, possibly behind the duplicates compaction reported
// before it failed. Paths and names may hold newlines, so lines are not
// told apart more closely than this.
bool error_output(const std::string& out) {
  if (out.empty() || out.back() != '\n') return false;
  if (error_line(out)) return true;
  return starts_with(out, "Duplicate main menu found -> ") &&
         (out.find("\n**Error") != std::string::npos ||
          out.find("\nCan not open file ") != std::string::npos);
}

// Standard error: nothing, or one line of the command's own.
bool one_line_of_ours(const std::string& err) {
  return starts_with(err, "kzlmak: ") && err.back() == '\n' && err.find('\n') == err.size() - 1;
}

// Warnings for modules added again, then the rest: each a line of ours.
constexpr std::string_view kWarning = "kzlmak: warning: ";
// With `cause_follows` (a failed run) the last line is the cause, never a
// warning: a cause naming a path that starts "warning: " reads like one.
std::string past_warnings(std::string err, bool cause_follows) {
  for (std::size_t nl = err.find('\n'); starts_with(err, kWarning) && nl != std::string::npos &&
                                          (!cause_follows || nl + 1 < err.size());
       nl = err.find('\n'))
    err.erase(0, nl + 1);
  return err;
}

bool duplicate_lines_only(const std::string& out) {
  return out.empty() || (starts_with(out, "Duplicate main menu found -> ") && out.back() == '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kzl::fuzz::Cursor in(data, size);
  const std::uint8_t flags = in.byte();
  const std::uint8_t fault_step = in.byte();
  const std::uint8_t fault_call = in.byte();
  const int argc = flags & 3;
  std::optional<std::string> cwd;
  std::string cwd_text = in.text();
  if ((flags & 4) != 0) cwd = cwd_text;
  std::optional<std::string> epoch;
  if ((flags & 8) != 0) epoch = in.text();
  std::vector<std::string> args;
  for (int k = 0; k < argc; ++k) args.push_back(in.text());
  const kzl::ByteSpan first = in.take(in.u16());
  const kzl::ByteSpan second = in.rest();

  if (argc == 2) check_paths(cwd, args[0], args[1]);

  MemoryHost host;
  host.cwd = cwd;
  if (epoch) host.env["SOURCE_DATE_EPOCH"] = *epoch;
  std::optional<Invocation> inv;
  if (argc == 2) {
    auto r = kzl::build_paths(cwd, args[0], args[1]);
    if (auto* p = std::get_if<Invocation>(&r)) inv = std::move(*p);
  }
  const bool writable = (flags & 0x80) == 0;
  if (inv) {
    if ((flags & 0x10) != 0) host.put(inv->fn1, Bytes(first.begin(), first.end()));
    if ((flags & 0x20) != 0 && inv->mode == Invocation::Mode::build)
      host.put(inv->fn2, Bytes(second.begin(), second.end()));
    for (auto& [path, f] : host.files) f.writable = writable;
  }
  if ((flags & 0x40) != 0)
    host.fault = {static_cast<Step>(fault_step % static_cast<int>(Step::kCount)), fault_call % 8};
  const auto before = host.files;

  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  const int status = kzl::run_kzlmak(host, argc, argv.data());

  require(host.open_handles() == 0, "a file was left open");
  const bool fault_met = host.fault && host.calls[static_cast<std::size_t>(host.fault->first)] >
                                           host.fault->second;
  // A failed flush of the directory comes after the rename: the run has
  // succeeded, and says on standard error what could not be done.
  const bool landed = fault_met && host.fault->first == Step::sync_directory;
  if (status != 0) {
    require(status == 1 || status == 2, "exit status other than 0, 1, 2");
    require(!landed, "a failed flush of the directory after the rename failed the run");
    require(host.files.size() == before.size(), "a failed run left a file behind or took one");
    for (const auto& [path, f] : before)
      require(host.files.count(path) && host.files.at(path).data == f.data &&
                  host.files.at(path).mode == f.mode,
              "a failed run changed a file");
    if (status == 2) {
      require(host.out.empty() || host.out == "**Error** Invalid Syntax\n>kzlmak file1.com file2.kzl\n",
              "usage status with other output");
      require(one_line_of_ours(host.err) && host.err.find("; usage: ") != std::string::npos,
              "usage status without the usage line on standard error");
    } else {
      const std::string cause = past_warnings(host.err, true);
      require(cause.empty() || one_line_of_ours(cause),
              "an error run printed more than one line on standard error");
      // Every failure that prints a message tells its cause on standard
      // error (an internal fault prints its line there alone).
      require(!cause.empty(), "an error run told no cause on standard error");
      if (!error_output(host.out)) {
        std::fprintf(stderr, "output: [%s]\n", host.out.c_str());
        kzl::fuzz::broken("an error run printed no error message");
      }
    }
    return 0;
  }

  if (argc == 1) {
    const std::string& a = args[0];
    require(a == "--help" || a == "-h" || a == "--version" || a == "-V",
            "exit status 0 for a single argument other than help or version");
    require(!host.out.empty() && host.err.empty() &&
                host.calls == decltype(host.calls){},
            "help or version printed nothing, printed an error or touched a file");
    return 0;
  }

  // Written: exactly one file changed or appeared, and it is sound.
  // A written run says nothing on standard error but a warning for a
  // module added again, and after a failed flush of the directory its line.
  const std::string told = past_warnings(host.err, false);
  require(landed ? one_line_of_ours(told) : told.empty(),
          "a run that wrote the library printed on standard error, or an unflushed one did not");
  require(inv.has_value(), "exit status 0 with no operation");
  require(!fault_met || landed, "a failed I/O step ended with exit status 0");
  const std::string& target = inv->mode == Invocation::Mode::build ? inv->fn2 : inv->fn1;
  require(host.has(target), "exit status 0 and no library");
  for (const auto& [path, f] : host.files)
    require(path == target || (before.count(path) && before.at(path).data == f.data),
            "a run changed or left a file other than the library");
  require(host.files.size() == before.size() + (before.count(target) ? 0 : 1),
          "a run left a temporary file");
  const Bytes& lib = host.get(target);

  if (inv->mode == Invocation::Mode::build) {
    require(host.out.empty(), "building printed on success");
    std::string stamp;
    if (epoch) {
      const auto t = kzl::source_date_time(*epoch);
      require(!kzl::failed(t), "a bad SOURCE_DATE_EPOCH was accepted");
      stamp = kzl::asc_date(std::get<std::tm>(t));
    } else {
      stamp = kzl::asc_date(host.now);
    }
    kzl::fuzz::require_written_library(lib, stamp);
    // The command writes what the core builds from the files as they were.
    kzl::WorkingState st;
    st.fn1 = inv->fn1;
    st.fn2 = inv->fn2;
    st.date_id = stamp;
    const Bytes& mod = before.at(inv->fn1).data;
    std::optional<kzl::ByteSpan> old;
    if (before.count(inv->fn2)) old = kzl::ByteSpan(before.at(inv->fn2).data);
    const auto core = kzl::merge(st, mod, old);
    require(!kzl::failed(core) && std::get<Bytes>(core) == lib,
            "the command wrote other bytes than the core built");
  } else {
    require(duplicate_lines_only(host.out), "compaction printed something but duplicates");
    kzl::fuzz::require_sound(lib, kzl::LibraryRules::compaction,
                             "compacted library fails the library check");
    // The command writes what the core compacts from the file as it was.
    const kzl::Compacted core = kzl::compact_image(before.at(inv->fn1).data, inv->fn1);
    require(!kzl::failed(core.image) && std::get<Bytes>(core.image) == lib &&
                core.output == host.out,
            "the command wrote other bytes or printed other lines than the core compacted");
  }
  return 0;
}

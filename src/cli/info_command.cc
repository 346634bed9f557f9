#include "cli/info_command.h"

#include <cstring>
#include <deque>
#include <optional>
#include <variant>

#include "cli/run_stamp.h"
#include "info/check.h"
#include "building/stamp.h"
#include "info/dot_graph.h"
#include "info/file_facts.h"
#include "info/json_listing.h"
#include "info/listing.h"
#include "info/listing_diff.h"
#include "info/offset_free_listing.h"
#include "platform/codepage.h"
#include "platform/file_io.h"
#include "state/error.h"

#ifndef KZL_VERSION
#define KZL_VERSION "unknown"
#endif

namespace kzl {

namespace {

constexpr const char* kUsageLine =
    "usage: kzlinfo [--check | --no-offsets | --dot] [--json] [--raw | --codepage N] FILE...\n"
    "       kzlinfo --diff [--json] [--raw | --codepage N] OLD NEW\n";

// Its synopsis is the README's.
constexpr const char* kHelp =
    "Usage:\n"
    "  kzlinfo [--check | --no-offsets | --dot] [--json] [--raw | --codepage N] FILE...\n"
    "  kzlinfo --diff [--json] [--raw | --codepage N] OLD NEW\n"
    "  kzlinfo --help | --version\n"
    "\n"
    "List what kzlmak library and module files hold, or check them.\n"
    "\n"
    "  --check        check each file without changing it; print \"FILE: ok\"\n"
    "                 or one line per problem, \"FILE: where: what\"\n"
    "  --json         print the listing and the check of every file as one\n"
    "                 JSON document (schema kzlinfo/1, see man kzlinfo)\n"
    "  --no-offsets   list what each file holds without its offsets\n"
    "  --diff         compare OLD and NEW by their listings without offsets,\n"
    "                 as a unified diff (with --json, as a JSON document)\n"
    "  --dot          print each file's menu structure as a Graphviz graph\n"
    "  --raw          show names as the stored bytes, non-printable ones as \\xNN\n"
    "  --codepage N   convert names from DOS code page N (default 437)\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "A FILE of - is standard input. Names are shown in the locale's character\n"
    "set; what it cannot show is \\xNN. A library's room is figured with the\n"
    "stamp kzlmak would write now (SOURCE_DATE_EPOCH, else the clock).\n"
    "\n"
    "Exit status: 0 every file listed or sound; 1 a file is not sound or\n"
    "cannot be read; 2 usage error. With --diff: 0 the same, 1 different,\n"
    "2 trouble.\n";

// The command line, parsed.
struct InfoOptions {
  bool check = false;
  bool json = false;
  bool raw = false;
  bool no_offsets = false, diff = false, dot = false;
  std::optional<std::string> codepage;
  std::vector<std::string> files;
};

InfoResult usage(const std::string& why) {
  return InfoResult{"", "kzlinfo: " + why + "\n" + kUsageLine, kExitUsage};
}

std::string shown(std::string_view name) {
  std::string s;
  append_escaped(s, name);
  return s;
}

// The options, or what the run ends with at once: the help, the version
// or a usage error.
std::variant<InfoOptions, InfoResult> parse_options(const std::vector<std::string>& args) {
  InfoOptions o;
  bool options_end = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (options_end || a.size() < 2 || a[0] != '-') {
      o.files.push_back(a);
    } else if (a == "--") {
      options_end = true;
    } else if (a == "--help" || a == "-h") {
      return InfoResult{kHelp, "", 0};
    } else if (a == "--version" || a == "-V") {
      return InfoResult{std::string("kzlinfo (kzlmak) ") + KZL_VERSION + "\n", "", 0};
    } else if (a == "--check") {
      o.check = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--raw") {
      o.raw = true;
    } else if (a == "--no-offsets") {
      o.no_offsets = true;
    } else if (a == "--diff") {
      o.diff = true;
    } else if (a == "--dot") {
      o.dot = true;
    } else if (a == "--codepage") {
      if (k + 1 == args.size()) return usage("--codepage needs a code page number");
      o.codepage = args[++k];
    } else if (a.rfind("--codepage=", 0) == 0) {
      o.codepage = a.substr(std::strlen("--codepage="));
    } else {
      return usage("unknown option " + shown(a));
    }
  }
  if (o.files.empty()) return usage("no file given");
  if (o.raw && o.codepage) return usage("--raw and --codepage exclude each other");
  if (o.check + o.no_offsets + o.diff + o.dot > 1)
    return usage("--check, --no-offsets, --diff and --dot exclude each other");
  if (o.json && (o.no_offsets || o.dot)) return usage("--json goes with a listing, --check or --diff");
  if (o.diff && o.files.size() != 2) return usage("--diff compares two files, OLD and NEW");
  return o;
}

// A code page number: decimal digits only, at most five.
std::optional<unsigned> codepage_number(const std::string& s) {
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

// How the options show stored names (in UTF-8), or the usage error.
std::variant<ShowText, InfoResult> name_display(const InfoOptions& o) {
  if (o.raw) return ShowText(show_raw);
  if (!o.codepage) return ShowText(show_cp437);
  const auto n = codepage_number(*o.codepage);
  if (!n) return usage("code page " + shown(*o.codepage) + " is not a number");
  if (*n == 437) return ShowText(show_cp437);
  auto cp = codepage_text(*n);
  if (!cp) return usage("unknown code page " + std::to_string(*n));
  return std::move(*cp);
}

// The file "-" is standard input, read once however often it is named.
class Inputs {
 public:
  Inputs(Host& host, const InfoSystem& sys) : host_(host), sys_(sys) {}
  IoResult<Bytes> read(const std::string& path) {
    if (path != "-") return read_file(host_, path, false);
    if (!stdin_) stdin_ = sys_.read_stdin ? sys_.read_stdin() : IoResult<Bytes>(Bytes{});
    return *stdin_;
  }

 private:
  Host& host_;
  const InfoSystem& sys_;
  std::optional<IoResult<Bytes>> stdin_;
};

// The working state of one run, shared by every mode.
struct InfoRun {
  Host& host;
  Inputs inputs;
  ShowText show;         // UTF-8, as JSON has it
  ShowText shown_names;  // in the locale's character set, as listings have it
};

// The length of the stamp a build would write now, by which the room is
// figured; or the usage error of a SOURCE_DATE_EPOCH that is not a time.
std::variant<std::size_t, InfoResult> room_stamp_length(Host& host) {
  auto stamp = stamp_of_run(host);
  if (failed(stamp))
    return InfoResult{"",
                      "kzlinfo: SOURCE_DATE_EPOCH " +
                          shown(host.environment("SOURCE_DATE_EPOCH").value_or("")) +
                          " is not a time (decimal seconds since 1970, up to the year 9999)\n",
                      kExitUsage};
  return std::get<std::string>(stamp).size();
}

// The troubles of a file, on standard error: standard output holds the
// listings and the check lines alone.
std::string cannot_read(const std::string& path, int err) {
  return "kzlinfo: " + shown(path) + ": cannot read: " + reason_text(err) + "\n";
}
std::string neither(const std::string& path) {
  return "kzlinfo: " + shown(path) + ": neither a module nor a library\n";
}

using Listing = std::string (*)(const FileFacts&, std::string_view, const ShowText&);

// Each file's listing by `render`, a blank line between two listed files;
// `stamp_length` figures the room a library has left.
InfoResult listings(InfoRun& run, const InfoOptions& o, std::size_t stamp_length, Listing render) {
  InfoResult r;
  bool listed = false;
  for (const std::string& path : o.files) {
    const auto data = run.inputs.read(path);
    if (const auto* f = std::get_if<IoFailure>(&data)) {
      r.err += cannot_read(path, f->err);
      r.status = kExitError;
      continue;
    }
    if (listed) r.out += "\n";
    listed = true;
    const FileFacts facts = read_facts(std::get<Bytes>(data), stamp_length);
    r.out += render(facts, path, run.shown_names);
    if (facts.kind == FileKind::unknown) {
      r.err += neither(path);
      r.status = kExitError;
    }
  }
  return r;
}

InfoResult listing_mode(InfoRun& run, const InfoOptions& o) {
  const auto stamp_length = room_stamp_length(run.host);
  if (const auto* bad = std::get_if<InfoResult>(&stamp_length)) return *bad;
  return listings(run, o, std::get<std::size_t>(stamp_length), listing_text);
}

// "FILE: ok", or one line per problem, "FILE: where: what".
InfoResult check_mode(InfoRun& run, const InfoOptions& o) {
  InfoResult r;
  for (const std::string& path : o.files) {
    const std::string name = shown(path);
    const auto data = run.inputs.read(path);
    if (const auto* f = std::get_if<IoFailure>(&data)) {
      r.err += cannot_read(path, f->err);
      r.status = kExitError;
      continue;
    }
    const auto problems = check_file(std::get<Bytes>(data), path);
    if (problems.empty()) r.out += name + ": ok\n";
    for (const Problem& p : problems) {
      r.out += name + ": ";
      if (!p.where.empty()) r.out += p.where + ": ";
      r.out += p.what + "\n";
    }
    if (!problems.empty()) r.status = kExitError;
  }
  return r;
}

// One document of every file's listing and check. The status is that of
// the check with --check, else that of the listing.
InfoResult json_mode(InfoRun& run, const InfoOptions& o) {
  const auto stamp_length = room_stamp_length(run.host);
  if (const auto* bad = std::get_if<InfoResult>(&stamp_length)) return *bad;
  InfoResult r;
  std::vector<JsonFile> json;
  std::deque<Bytes> images;  // the facts point into their images until the document is written
  for (const std::string& path : o.files) {
    auto data = run.inputs.read(path);
    if (const auto* f = std::get_if<IoFailure>(&data)) {
      json.push_back(
          JsonFile{path, std::nullopt, {}, std::string("cannot read: ") + reason_text(f->err)});
      r.err += cannot_read(path, f->err);
      r.status = kExitError;
      continue;
    }
    const Bytes& img = images.emplace_back(std::move(std::get<Bytes>(data)));
    FileFacts facts = read_facts(img, std::get<std::size_t>(stamp_length));
    const bool unknown = facts.kind == FileKind::unknown;
    if (unknown && !o.check) r.err += neither(path);
    json.push_back(JsonFile{path, std::move(facts), check_file(img, path), ""});
    if (o.check ? !json.back().problems.empty() : unknown) r.status = kExitError;
  }
  r.out = json_document(json, run.show);
  return r;
}

// The views without the room: any stamp length serves.
FileFacts view_facts(ByteSpan img) { return read_facts(img, kShortestStampLength); }

// Without offsets the room is not shown: any stamp length serves.
InfoResult no_offsets_mode(InfoRun& run, const InfoOptions& o) {
  return listings(run, o, kShortestStampLength, offset_free_listing);
}

// OLD and NEW compared by their listings without offsets; the status as
// diff's: 0 the same, 1 different, 2 when they cannot be compared.
InfoResult diff_mode(InfoRun& run, const InfoOptions& o) {
  constexpr int kTrouble = 2;
  const std::string& old_path = o.files[0];
  const std::string& new_path = o.files[1];
  std::vector<Bytes> images;  // the facts point into them
  for (const std::string& path : o.files) {
    auto data = run.inputs.read(path);
    if (const auto* f = std::get_if<IoFailure>(&data)) return {"", cannot_read(path, f->err), kTrouble};
    images.push_back(std::move(std::get<Bytes>(data)));
  }
  const FileFacts old_facts = view_facts(images[0]), new_facts = view_facts(images[1]);
  if (old_facts.kind == FileKind::unknown) return {"", neither(old_path), kTrouble};
  if (new_facts.kind == FileKind::unknown) return {"", neither(new_path), kTrouble};
  if (old_facts.kind != new_facts.kind) {
    auto kind = [](const FileFacts& f) { return f.library ? "a library" : "a module"; };
    return {"",
            "kzlinfo: cannot compare " + shown(old_path) + ", " + kind(old_facts) + ", with " +
                shown(new_path) + ", " + kind(new_facts) +
                ": a module is compared with a module, a library with a library\n",
            kTrouble};
  }
  const ShowText& names = o.json ? run.show : run.shown_names;
  const ListingDiff d = diff_listings(offset_free_lines(old_facts, names),
                                      offset_free_lines(new_facts, names), old_path, new_path);
  const int status = d.unified.empty() ? 0 : 1;
  return {o.json ? json_diff_document(d, old_path, new_path) : d.unified, "", status};
}

// One graph per file, each marked with the file's problems.
InfoResult dot_mode(InfoRun& run, const InfoOptions& o) {
  InfoResult r;
  for (const std::string& path : o.files) {
    const auto data = run.inputs.read(path);
    if (const auto* f = std::get_if<IoFailure>(&data)) {
      r.err += cannot_read(path, f->err);
      r.status = kExitError;
      continue;
    }
    const Bytes& img = std::get<Bytes>(data);
    const FileFacts facts = view_facts(img);
    r.out += dot_graph(facts, check_file(img, path), path, run.show);
    if (facts.kind == FileKind::unknown) {
      r.err += neither(path);
      r.status = kExitError;
    }
  }
  return r;
}

}  // namespace

InfoResult run_kzlinfo(Host& host, const std::vector<std::string>& args, const InfoSystem& sys) {
  auto parsed = parse_options(args);
  if (auto* done = std::get_if<InfoResult>(&parsed)) return std::move(*done);
  const InfoOptions& o = std::get<InfoOptions>(parsed);
  auto show = name_display(o);
  if (auto* bad = std::get_if<InfoResult>(&show)) return std::move(*bad);
  ShowText& utf8 = std::get<ShowText>(show);
  InfoRun run{host, Inputs(host, sys), utf8,
              sys.to_locale ? shown_in_locale(utf8, sys.to_locale) : utf8};

  if (o.no_offsets) return no_offsets_mode(run, o);
  if (o.diff) return diff_mode(run, o);
  if (o.dot) return dot_mode(run, o);
  if (o.json) return json_mode(run, o);
  if (o.check) return check_mode(run, o);
  return listing_mode(run, o);
}

}  // namespace kzl

#include <cerrno>
#include <new>

#include "building/build_library.h"
#include "building/module_check.h"
#include "cli/commands.h"
#include "cli/run_stamp.h"
#include "format/library_format.h"
#include "platform/file_io.h"
#include "state/messages.h"

namespace kzl {

namespace {

// The inputs are read no further: every offset and table the formats can
// name lies inside it, so the checks in front of the size tests see what
// they would see in the whole file, and the size tests fail on the cut as
// on the whole. A larger file is refused from its length.
constexpr std::size_t kInputLimit = std::size_t{1} << 18;

// Building works in the buffers the files are read into: the module is
// read behind room for a new library's prefix, the library with room for
// the module behind it, each with this much more room for the tail of most
// libraries (main-menu tables, version texts, stamp); one that needs more
// takes it then.
constexpr std::size_t kTailRoom = std::size_t{1} << 12;

CommandResult failure(const Error& e) { return CommandResult{e.message, e.exit_code, e.cause}; }

// Reads the module behind room for a new library's prefix and checks it.
Result<Bytes> read_module(Host& host, const FilePath& module_path, const std::string& shown) {
  auto module = read_file(host, module_path.at, false, kInputLimit, kPrefixSize, kTailRoom);
  if (const auto* f = std::get_if<IoFailure>(&module)) return msg::cannot_open(shown, f->err);
  Bytes& read = std::get<FileContents>(module).data;
  if (auto e = check_module_file(ByteSpan(read).subspan(kPrefixSize), shown)) return *e;
  return std::move(read);
}

CommandResult build(Host& host, const FilePath& module_path, const FilePath& library_path,
                    bool& merging) {
  WorkingState st;
  st.fn1 = module_path.shown;
  st.fn2 = library_path.shown;

  // The module is only read.
  auto module = read_module(host, module_path, st.fn1);
  if (failed(module)) return failure(std::get<Error>(module));

  auto stamp = stamp_of_run(host);
  if (failed(stamp)) return failure(std::get<Error>(stamp));
  st.date_id = std::get<std::string>(stamp);

  for (;;) {
    Bytes read = std::move(std::get<Bytes>(module));
    const std::size_t module_size = read.size() - kPrefixSize;
    // Only a library that does not exist is created; one that exists but
    // cannot be read is never replaced.
    LibraryLock lock(host, library_path.at, /*update=*/false);
    std::optional<Bytes> library;
    // With room behind for the module and the tail: a merge builds there.
    auto lib = lock.read(library_path.at, kInputLimit, module_size + kTailRoom);
    if (const auto* f = std::get_if<IoFailure>(&lib)) {
      if (f->err != ENOENT) return failure(msg::cannot_open(st.fn2, f->err));
    } else {
      library = std::move(std::get<FileContents>(lib).data);
      merging = true;
    }

    auto image = merge(st, std::move(read), std::move(library));
    if (failed(image)) return failure(std::get<Error>(image));
    auto e = replace_file(host, library_path, std::get<Bytes>(image), lock);
    if (!e) return CommandResult{"", kExitWritten};
    if (!lock.beaten()) return failure(*e);
    // Another run created the library first: this module is added to it,
    // read again (merging built in its buffer).
    module = read_module(host, module_path, st.fn1);
    if (failed(module)) return failure(std::get<Error>(module));
  }
}

}  // namespace

CommandResult run_build(Host& host, const FilePath& module, const FilePath& library) {
  bool merging = false;
  try {
    return build(host, module, library, merging);
  } catch (const std::bad_alloc&) {
    return failure(msg::no_memory(merging ? msg::MemoryTag::merge : msg::MemoryTag::creation,
                                  library.shown));
  }
}

}  // namespace kzl

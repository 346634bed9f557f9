// kzlmak with compaction made one fold at a time, the reference way that
// the planned folds must match, so that the scripts can measure both as
// whole processes. Everything but compaction goes to kzlmak's own command.
#include "cli/commands.h"
#include "cli/paths.h"
#include "compact/compaction.h"
#include "format/library_format.h"
#include "platform/file_io.h"
#include "platform/posix_host.h"
#include "state/messages.h"

namespace {

// What run_compact does, with compact_image_one_by_one in place of
// compact_image.
kzl::CommandResult compact_one_by_one(kzl::Host& host, const kzl::FilePath& path) {
  kzl::LibraryLock lock(host, path.at, /*update=*/true);
  auto lib = lock.read(path.at, kzl::kLongestLibrary + 1);
  if (const auto* f = std::get_if<kzl::IoFailure>(&lib)) {
    const kzl::Error e = kzl::msg::cannot_open(path.shown, f->err);
    return {e.message, e.exit_code, e.cause};
  }
  const kzl::FileContents& contents = std::get<kzl::FileContents>(lib);
  if (contents.size > kzl::kLongestLibrary) {
    const kzl::Error e = kzl::msg::not_kzl(path.shown, "its length passes the longest library");
    return {e.message, e.exit_code, e.cause};
  }
  kzl::Compacted c = kzl::compact_image_one_by_one(contents.data, path.shown);
  if (const auto* e = std::get_if<kzl::Error>(&c.image)) return {c.output + e->message, e->exit_code, e->cause};
  if (auto e = kzl::replace_file(host, path, std::get<kzl::Bytes>(c.image), lock))
    return {c.output + e->message, e->exit_code, e->cause};
  return {c.output, kzl::kExitWritten, std::nullopt};
}

}  // namespace

int main(int argc, char** argv) {
  kzl::PosixHost host;
  if (argc == 3) {
    const auto cwd = host.working_directory();
    const auto* dir = std::get_if<std::string>(&cwd);
    auto inv = kzl::build_paths(dir ? std::optional<std::string>(*dir) : std::nullopt, argv[1],
                                argv[2]);
    const auto* call = std::get_if<kzl::Invocation>(&inv);
    if (call != nullptr && call->mode == kzl::Invocation::Mode::compact) {
      const kzl::CommandResult r = compact_one_by_one(host, {call->fn1, call->at1});
      host.print(r.output);
      return r.status;
    }
  }
  return kzl::run_kzlmak(host, argc - 1, argv + 1);
}

#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "cli/commands.h"
#include "compact/compaction.h"
#include "format/library_format.h"
#include "platform/file_io.h"
#include "state/messages.h"

namespace kzl {

namespace {

void fail(CommandResult& r, const Error& e) {
  r.output = e.message;
  r.status = e.exit_code;
  r.cause = e.cause;
}

// The report held for printing, and compaction's hint of the memory it is
// about to take passed on to the host.
class CompactionSink final : public ReportSink {
 public:
  CompactionSink(HeldReport& report, Host& host) : report_(report), host_(host) {}
  void duplicates(std::string_view name, std::size_t lines) override { report_.duplicates(name, lines); }
  void expect_memory(std::size_t bytes) override { host_.expect_memory(bytes); }

 private:
  HeldReport& report_;
  Host& host_;
};

// Fills `r`: its report is kept until the lock is released, and printed in
// front of the error that ends the run, if one does.
void compact_library(Host& host, const FilePath& path, CommandResult& r) {
  LibraryLock lock(host, path.at, /*update=*/true);
  // Opened for update: a library that may not be rewritten is refused
  // before anything is read. Its length is known first: one longer than
  // any the format allows is refused without being read, so nothing of a
  // long file is ever cut away.
  auto lib = lock.read(path.at, kLongestLibrary + 1);
  if (const auto* f = std::get_if<IoFailure>(&lib))
    return fail(r, msg::cannot_open(path.shown, f->err));
  FileContents& contents = std::get<FileContents>(lib);
  if (contents.size > kLongestLibrary)
    return fail(r, msg::not_kzl(path.shown, "it is " + std::to_string(contents.size) +
                                                " bytes long, longer than the longest library "
                                                "kzlmak writes (" +
                                                std::to_string(kLongestLibrary) + " bytes)"));
  CompactionSink sink(r.report, host);
  Result<Bytes> image = compact_image(std::move(contents.data), path.shown, sink);
  std::optional<Error> e;
  if (const auto* failed = std::get_if<Error>(&image)) e = *failed;
  if (!e) e = replace_file(host, path, std::get<Bytes>(image), lock);
  if (e) fail(r, *e);
}

}  // namespace

CommandResult run_compact(Host& host, const FilePath& path) {
  CommandResult r{"", kExitWritten};
  try {
    compact_library(host, path, r);
  } catch (const std::bad_alloc&) {
    // Behind the lines reported so far, as every error.
    fail(r, msg::no_memory(msg::MemoryTag::compaction, path.shown));
  }
  return r;
}

}  // namespace kzl

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "cli/commands.h"
#include "compact/compaction.h"
#include "format/library_format.h"
#include "platform/file_io.h"
#include "state/messages.h"

namespace kzl {

namespace {

// The report goes to standard output as it is found, gathered into pieces
// of a few kilobytes so that thousands of lines cost a few writes: the same
// bytes in the same order as printing it whole, and nothing of it held.
class PrintedReport final : public ReportSink {
 public:
  explicit PrintedReport(Host& host) : host_(host) {}
  PrintedReport(const PrintedReport&) = delete;
  PrintedReport& operator=(const PrintedReport&) = delete;
  ~PrintedReport() override { flush(); }

  void duplicates(std::string_view name, std::size_t lines) override {
    const std::size_t line = msg::kDuplicateFound.size() + name.size() + 1;
    while (lines > 0) {
      if (piece_.size() - used_ < line) {
        flush();
        if (line > piece_.size()) {
          host_.print(msg::kDuplicateFound);
          host_.print(name);
          host_.print("\n");
          --lines;
          continue;
        }
      }
      // The whole line at once: the words, the name, the newline; then as
      // many more of it as the piece holds, each copy doubling the last.
      char* const at = piece_.data() + used_;
      std::memcpy(at, msg::kDuplicateFound.data(), msg::kDuplicateFound.size());
      std::memcpy(at + msg::kDuplicateFound.size(), name.data(), name.size());
      at[line - 1] = '\n';
      const std::size_t fit = std::min(lines, (piece_.size() - used_) / line);
      for (std::size_t done = 1; done < fit;) {
        const std::size_t more = std::min(done, fit - done);
        std::memcpy(at + done * line, at, more * line);
        done += more;
      }
      used_ += fit * line;
      lines -= fit;
    }
  }
  // Everything reported so far goes out now, in front of what is printed next.
  void flush() {
    if (used_ == 0) return;
    host_.print(std::string_view(piece_.data(), used_));
    used_ = 0;
  }

 private:
  Host& host_;
  std::array<char, 8192> piece_;  // not cleared: only the bytes up to used_ are read
  std::size_t used_ = 0;
};

}  // namespace

namespace {

CommandResult failure(const Error& e) { return CommandResult{e.message, e.exit_code, e.cause}; }

CommandResult compact_library(Host& host, const FilePath& path) {
  LibraryLock lock(host, path.at, /*update=*/true);
  // Opened for update: a library that may not be rewritten is refused
  // before anything is read. Its length is known first: one longer than
  // any the format allows is refused without being read, so nothing of a
  // long file is ever cut away.
  auto lib = lock.read(path.at, kLongestLibrary + 1);
  if (const auto* f = std::get_if<IoFailure>(&lib))
    return failure(msg::cannot_open(path.shown, f->err));
  FileContents& contents = std::get<FileContents>(lib);
  if (contents.size > kLongestLibrary) return failure(msg::not_kzl(path.shown));
  PrintedReport report(host);
  Result<Bytes> image = compact_image(std::move(contents.data), path.shown, report);
  // The report is out before the library is written, and before the error
  // that ends the run is printed behind it.
  report.flush();
  if (const auto* e = std::get_if<Error>(&image)) return failure(*e);
  if (auto e = replace_file(host, path, std::get<Bytes>(image), lock)) return failure(*e);
  return CommandResult{"", kExitWritten};
}

}  // namespace

CommandResult run_compact(Host& host, const FilePath& path) {
  try {
    return compact_library(host, path);
  } catch (const std::bad_alloc&) {
    return failure(msg::no_memory(msg::MemoryTag::compaction));
  }
}

}  // namespace kzl

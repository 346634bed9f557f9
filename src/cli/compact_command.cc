#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "compact/compaction.h"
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

  void duplicate(std::string_view name) override {
    put(msg::kDuplicateFound);
    put(name);
    put("\n");
  }
  // Everything reported so far goes out now, in front of what is printed next.
  void flush() {
    if (used_ == 0) return;
    host_.print(std::string_view(piece_.data(), used_));
    used_ = 0;
  }

 private:
  void put(std::string_view text) {
    if (piece_.size() - used_ < text.size()) {
      flush();
      if (text.size() > piece_.size()) return host_.print(text);
    }
    std::memcpy(piece_.data() + used_, text.data(), text.size());
    used_ += text.size();
  }

  Host& host_;
  std::array<char, 8192> piece_{};
  std::size_t used_ = 0;
};

}  // namespace

CommandResult run_compact(Host& host, const std::string& fn1) {
  // Opened for update: a library that may not be rewritten is refused
  // before anything is read.
  auto lib = read_file(host, fn1, /*update=*/true);
  if (const auto* f = std::get_if<IoFailure>(&lib)) {
    const Error e = msg::cannot_open(fn1, f->err);
    return CommandResult{e.message, e.exit_code, e.cause};
  }
  PrintedReport report(host);
  Result<Bytes> image = compact_image(std::get<Bytes>(lib), fn1, report);
  // The report is out before the library is written, and before the error
  // that ends the run is printed behind it.
  report.flush();
  if (const auto* e = std::get_if<Error>(&image))
    return CommandResult{e->message, e->exit_code, e->cause};
  if (auto e = replace_file(host, fn1, std::get<Bytes>(image)))
    return CommandResult{e->message, e->exit_code, e->cause};
  return CommandResult{"", kExitWritten};
}

}  // namespace kzl

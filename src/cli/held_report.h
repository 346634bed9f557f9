// Compaction's duplicate report, kept while the library is locked and
// printed once the lock is released, so that a reader who does not read
// holds up no other run: one entry per run of lines with the same name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "compact/compaction.h"
#include "platform/host.h"

namespace kzl {

class HeldReport final : public ReportSink {
 public:
  void duplicates(std::string_view name, std::size_t lines) override;
  // Prints the lines in order from a piece of a few kilobytes, handed to
  // the host a few dozen parts at a time (print_all), so that thousands of
  // lines cost a write or two; allocates nothing it cannot do without,
  // since it runs after the library is written.
  void print(Host& host) const;
  [[nodiscard]] bool empty() const { return counts_.empty(); }

 private:
  std::string names_;                // each run's name, each ended by a NUL
  std::vector<std::size_t> counts_;  // each run's number of lines
  std::size_t last_ = 0;             // where the last run's name begins
};

}  // namespace kzl

// Compaction's duplicate report: every line in order, whatever the runs of
// names, handed to the host in a few calls.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/held_report.h"
#include "memory_host.h"

namespace kzl::test {
namespace {

// Counts the calls that hand the report over.
class CountingHost : public MemoryHost {
 public:
  int calls = 0;
  void print_all(const std::string_view* texts, std::size_t n) override {
    ++calls;
    for (std::size_t k = 0; k < n; ++k) out += texts[k];
  }
};

struct ReportCase {
  const char* what;
  std::vector<std::pair<std::string, std::size_t>> runs;  // name, lines
  int most_calls;
};

TEST(HeldReport, PrintsEveryLineInOrderInAFewCalls) {
  std::vector<std::pair<std::string, std::size_t>> many_names;
  for (int k = 0; k < 600; ++k) many_names.emplace_back("MENU" + std::to_string(k), 1 + k % 3);
  const std::string long_name(9000, 'L');  // a line longer than the piece
  const std::vector<ReportCase> cases = {
      {"one line", {{"FILE", 1}}, 1},
      {"7,999 lines of one name (240 KB)", {{"F", 7999}}, 1},
      {"runs of one name between others", {{"A", 3}, {"LONGER NAME", 700}, {"A", 2}, {"B", 1}}, 3},
      {"600 names, 1,200 lines (36 KB)", many_names, 6},
      {"a line longer than the piece", {{"X", 2}, {long_name, 2}, {"Y", 300}}, 3},
      {"a run that fills the piece exactly", {{std::string(31, 'N'), 128}, {"Z", 1}}, 2},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.what);
    HeldReport report;
    std::string want;
    for (const auto& [name, lines] : c.runs) {
      report.duplicates(name, lines);
      for (std::size_t k = 0; k < lines; ++k) want += "Duplicate main menu found -> " + name + "\n";
    }
    CountingHost counted;
    report.print(counted);
    EXPECT_EQ(counted.out, want);
    EXPECT_LE(counted.calls, c.most_calls);
    // A host that takes the texts one at a time gets the same bytes.
    MemoryHost plain;
    report.print(plain);
    EXPECT_EQ(plain.out, want);
  }
}

TEST(HeldReport, EmptyPrintsNothing) {
  CountingHost host;
  HeldReport().print(host);
  EXPECT_EQ(host.out, "");
  EXPECT_EQ(host.calls, 0);
}

}  // namespace
}  // namespace kzl::test

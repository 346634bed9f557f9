// The planned folds against folding one duplicate at a time, byte for
// byte, on libraries the tool builds from random modules and on libraries
// edited to hold the odd offsets the plan must move fold by fold.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "compact/compaction.h"
#include "compact/fold_plan.h"
#include "fixtures.h"
#include "check/library_check.h"
#include "format/library_format.h"
#include "testkit/random_modules.h"

namespace kzl::test {
namespace {

using testkit::set_word;
using testkit::word_at;

// Compares the two ways; returns whether the plan itself was used.
[[nodiscard]] bool same_as_one_by_one(const Bytes& lib) {
  const Compacted fast = compact_image(lib, kLibraryPath);
  const Compacted slow = compact_image_one_by_one(lib, kLibraryPath);
  EXPECT_EQ(fast.output, slow.output);
  EXPECT_EQ(failed(fast.image), failed(slow.image));
  if (failed(fast.image) && failed(slow.image)) {
    EXPECT_EQ(std::get<Error>(fast.image).message, std::get<Error>(slow.image).message);
  } else if (!failed(fast.image) && !failed(slow.image)) {
    EXPECT_EQ(std::get<Bytes>(fast.image), std::get<Bytes>(slow.image));
  }
  return compact_by_plan(lib).has_value();
}

TEST(CompactionPlan, MatchesOneByOneOnRandomLibraries) {
  struct Shape {
    const char* label;
    int seeds;
    int modules;
    testkit::RandomShape shape;
  };
  const Shape shapes[] = {
      {"small, many duplicates", 1500, 4, {4, 4, 3, 2, true}},
      {"wider alphabet", 800, 6, {6, 6, 4, 5, true}},
      {"large", 150, 30, {8, 8, 6, 3, true}},
      {"no shared slots", 500, 5, {5, 5, 3, 2, false}},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.label);
    int built = 0, planned = 0, folded = 0;
    for (int seed = 0; seed < s.seeds; ++seed) {
      std::mt19937 rng(static_cast<unsigned>(seed * 7919 + s.modules));
      const auto lib = testkit::random_library(rng, s.modules, s.shape);
      if (!lib) continue;
      SCOPED_TRACE(seed);
      ++built;
      ASSERT_TRUE(check_library(*lib, LibraryRules::compaction).empty());
      if (same_as_one_by_one(*lib)) ++planned;
      const Compacted c = compact_image(*lib, kLibraryPath);
      if (!c.output.empty()) ++folded;
      if (HasFailure()) return;
    }
    // The tool's own libraries never need the fallback.
    EXPECT_GT(folded, built / 4);
    EXPECT_EQ(planned, built) << "the plan refused a library the tool built";
  }
}

// Runs of records of one name lying back to back, as in the worst case of
// the benchmarks (there 8,000 records of "F"), broken by other names, with
// empty and longer item lists, the slots in order and reversed (the kept
// record then lies behind its folds), two slots naming one record: the
// folded records' 0 words go out as runs, the inserted words in one.
TEST(CompactionPlan, RunsOfOneNameBackToBack) {
  for (const int records : {2, 3, 70, 300}) {
    for (const bool reversed : {false, true}) {
      for (const int breaks : {0, 1, 7}) {
        SCOPED_TRACE(testing::Message() << records << " records, reversed " << reversed << ", breaks " << breaks);
        testkit::ModuleParts s;
        s.items = {{"QUIT", -1}, {"GO", 0}};
        s.jump_tables = 1;
        for (int k = 0; k < records; ++k) {
          const bool other = breaks != 0 && k % (breaks + 2) == breaks;
          std::vector<int> items = {0};
          if (k % 5 == 1) items.clear();
          if (k % 7 == 3) items = {1, 0, 1};
          s.menus.push_back({other ? "G" + std::to_string(k % 3) : "F", items});
        }
        for (int k = 0; k < records; ++k) s.slots.push_back(reversed ? records - 1 - k : k);
        if (records > 2) s.slots.push_back(1);  // a second slot of one record
        const Bytes lib = build_ok(testkit::build_module(s).bytes, std::nullopt);
        EXPECT_TRUE(same_as_one_by_one(lib)) << "the plan refused it";
        if (HasFailure()) return;
      }
    }
  }
}

// The plan tells its working memory once, as the library's length, when
// its scan finds folds to make, and not when nothing folds or the library
// is refused before the scan; the report is the same either way.
TEST(CompactionPlan, TellsItsWorkingMemoryOnceItWillFold) {
  struct Told final : ReportSink {
    std::string lines;
    std::vector<std::size_t> expected;
    void duplicates(std::string_view name, std::size_t n) override {
      for (std::size_t k = 0; k < n; ++k) lines.append(name).push_back('\n');
    }
    void expect_memory(std::size_t bytes) override { expected.push_back(bytes); }
  };
  testkit::ModuleParts s;
  s.items = {{"QUIT", -1}, {"GO", 0}};
  s.jump_tables = 1;
  s.menus = {{"ALPHA", {0}}, {"BETA", {1}}, {"ALPHA", {0, 1}}, {"ALPHA", {}}};
  const Bytes folding = build_ok(testkit::build_module(s).bytes, std::nullopt);
  s.menus = {{"ALPHA", {0}}, {"BETA", {1}}};
  const Bytes unique = build_ok(testkit::build_module(s).bytes, std::nullopt);
  Bytes not_a_library = folding;
  not_a_library[0] ^= 0xFF;
  struct Case {
    const char* label;
    const Bytes& lib;
    std::vector<std::size_t> expected;
    std::string lines;
  };
  const Case cases[] = {
      {"two folds", folding, {folding.size()}, "ALPHA\nALPHA\n"},
      {"nothing to fold", unique, {}, ""},
      {"refused", not_a_library, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Told told;
    (void)compact_image(ByteSpan(c.lib), kLibraryPath, told);
    EXPECT_EQ(told.expected, c.expected);
    EXPECT_EQ(told.lines, c.lines);
  }
}

// An item without jump table or core offset ends compaction at the first
// fold, whose report comes first: lines of second slots of kept records in
// front of it, in its run and in runs before it, are reported too.
TEST(CompactionPlan, CoreNameReportEndsAtTheFirstFold) {
  const std::vector<std::vector<int>> slot_orders = {
      {0, 0, 1, 2},        // ALPHA named twice, then BETA, then the second ALPHA
      {0, 0, 0, 2, 1, 3},  // three lines of ALPHA before its fold, then BETA's
      {1, 1, 0, 3, 2},     // BETA's second slot, then ALPHA, BETA and ALPHA folds
      {0, 2, 3},           // the faulty item reached only behind the fold
  };
  for (const auto& order : slot_orders) {
    SCOPED_TRACE(testing::PrintToString(order));
    testkit::ModuleParts s;
    s.items = {{"I", -1}, {"BAD", -1, 0x0123}};
    s.menus = {{"ALPHA", {0}}, {"BETA", {0, 1}}, {"ALPHA", {0}}, {"BETA", {1}}};
    s.slots = order;
    const auto m = testkit::build_module(s);
    Bytes lib = build_ok(m.bytes, std::nullopt);
    const std::uint16_t fixup = static_cast<std::uint16_t>(32 - m.body);
    set_word(lib, m.item_at[1] + fixup + s.items[1].name.size() + 5, 0);  // its core offset
    const Compacted c = compact_image(lib, kLibraryPath);
    ASSERT_TRUE(failed(c.image));
    EXPECT_NE(std::get<Error>(c.image).message.find("Core Name"), std::string::npos);
    (void)same_as_one_by_one(lib);
  }
}

// ALPHA, BETA, ALPHA with items whose core offsets point at odd places:
// into the removed name, past the bodies, near 0xFFFF, into the header.
TEST(CompactionPlan, OddCoreOffsetsMoveAsTheWalksMoveThem) {
  testkit::ModuleParts s;
  s.items = {{"C1", -1, 0x0001}, {"C2", -1, 0xFFFF}, {"C3", -1, 0xFFF0}, {"C4", 0}};
  s.menus = {{"ALPHA", {0, 3}}, {"BETA", {1}}, {"ALPHA", {2, 3, 0}}};
  s.jump_tables = 1;
  const auto m = testkit::build_module(s);
  const Bytes lib = build_ok(m.bytes, std::nullopt);
  const std::uint16_t fixup = static_cast<std::uint16_t>(32 - m.body);
  const std::uint16_t dup = m.menu_at[2] + fixup;   // the second ALPHA
  auto core_word = [&](int k) { return m.item_at[k] + fixup + s.items[k].name.size() + 5; };
  const kzlh h = *read_kzlh(lib);
  const std::vector<std::uint16_t> targets = {
      static_cast<std::uint16_t>(dup),      // the removed record's first byte
      static_cast<std::uint16_t>(dup + 3),  // inside its name
      static_cast<std::uint16_t>(dup + 7),  // on its item words
      h.tmmp,                               // the text table
      h.vers,                               // the version text
      static_cast<std::uint16_t>(lib.size() + 40),  // past the end
      0xFFFF, 0xFFFE, 0x0010};
  for (const std::uint16_t t : targets) {
    SCOPED_TRACE(t);
    for (int k = 0; k < 3; ++k) {
      Bytes l = lib;
      set_word(l, core_word(k), t);
      EXPECT_TRUE(same_as_one_by_one(l));
    }
  }
}

// Libraries near and past 64 KB: the plan leaves to one-by-one the folds
// that would carry offsets past 65,535, and the answers agree either way.
TEST(CompactionPlan, NearTheOffsetLimit) {
  for (const std::size_t len : {std::size_t{65400}, std::size_t{65488}, std::size_t{65507}}) {
    SCOPED_TRACE(len);
    testkit::ModuleParts s;
    s.items = {{"I", 0}, {"J", -1}};
    s.menus = {{"DUP", {0, 1}}, {"DUP", {0, 1, 0, 1, 0, 1}}};
    s.jump_tables = 1;
    s.length = len;
    const Bytes lib = build_ok(testkit::build_module(s).bytes, std::nullopt);
    const bool planned = same_as_one_by_one(lib);
    // 16 + length + 26: the growth of the fold (12 bytes) passes 65,536
    // from a library of 65,525 bytes on.
    EXPECT_EQ(planned, lib.size() + 12 <= 65536) << lib.size();
  }
}

// Records that share bytes: the plan refuses, and the answer is still the
// one-by-one answer.
TEST(CompactionPlan, OverlappingRecordsFallBack) {
  testkit::ModuleParts s;
  s.items = {{"I", -1}, {"J", -1}};
  s.menus = {{"A", {0}}, {"A", {1}}};
  const auto m = testkit::build_module(s);
  Bytes lib = build_ok(m.bytes, std::nullopt);
  const std::uint16_t fixup = static_cast<std::uint16_t>(32 - m.body);
  // The second menu lists an "item" one byte into item I: two objects
  // sharing bytes.
  set_word(lib, m.menu_at[1] + fixup + 2, m.item_at[0] + fixup + 1);
  ASSERT_TRUE(check_library(lib, LibraryRules::compaction).empty()) << "compaction takes such a library";
  PlanFallback why{};
  EXPECT_FALSE(compact_by_plan(lib, &why).has_value());
  EXPECT_EQ(why, PlanFallback::odd_structure);
  EXPECT_FALSE(same_as_one_by_one(lib)) << "the plan folded objects sharing bytes";
}

// The plan makes the library check's walks itself: on libraries with one
// word or byte changed anywhere, compaction refuses with the format message
// every library the whole check refuses, and answers every other one as one
// fold at a time does (which refuses, with the same message, a library
// whose folds would leave it broken).
TEST(CompactionPlan, RefusesWhatTheLibraryCheckRefuses) {
  int refused = 0, taken = 0, planned = 0;
  for (int seed = 0; seed < 600; ++seed) {
    std::mt19937 rng(static_cast<unsigned>(seed * 104729 + 3));
    const auto lib = testkit::random_library(rng, 3, {4, 4, 3, 2, true});
    if (!lib) continue;
    Bytes l = *lib;
    const std::size_t at = kBodiesOffset + rng() % (l.size() - kBodiesOffset - 1);
    if (seed % 2 == 0) {
      set_word(l, at, static_cast<std::uint16_t>(rng() % 2 == 0 ? rng() % l.size() : rng()));
    } else {
      l[at] = static_cast<std::uint8_t>(rng());
    }
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", edit at " << at);
    const bool sound = check_library(l, LibraryRules::compaction).empty();
    const Compacted c = compact_image(l, kLibraryPath);
    const bool format_refusal = failed(c.image) && std::get<Error>(c.image).message ==
                                                       std::string("**Error** ") + kLibraryPath +
                                                           " Not Valid 5.1 KZL File Format\n";
    if (sound) {
      if (same_as_one_by_one(l)) ++planned;
    } else {
      EXPECT_TRUE(format_refusal);
    }
    (sound ? taken : refused) += 1;
    if (HasFailure()) return;
  }
  EXPECT_GT(refused, 50);
  EXPECT_GT(taken, 50);
  // Most edits leave a structure the plan can follow.
  EXPECT_GT(planned, taken / 2);
}

}  // namespace
}  // namespace kzl::test

// Comparing files by what they hold: the line diff against a plain
// longest-common-subsequence count, the unified diff's text, and the
// offset-free listings of libraries the core builds from the testkit's
// random modules: the same modules at other places, an add and a
// compaction.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "building/stamp.h"
#include "compact/compaction.h"
#include "fixtures.h"
#include "info/file_facts.h"
#include "info/line_diff.h"
#include "info/listing_diff.h"
#include "info/offset_free_listing.h"
#include "info/show_text.h"
#include "testkit/random_modules.h"

namespace kzl {
namespace {

std::size_t lcs_length(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = a.size(); i-- > 0;)
    for (std::size_t j = b.size(); j-- > 0;)
      t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
  return t[0][0];
}

// The script applied to `a`, checking each kept line against `b`.
std::vector<std::string> apply(const std::vector<std::string>& a, const std::vector<std::string>& b,
                               const std::vector<Edit>& script) {
  std::vector<std::string> out;
  std::size_t ia = 0, ib = 0;
  for (Edit e : script) {
    if (e == Edit::keep) {
      EXPECT_LT(ia, a.size());
      EXPECT_LT(ib, b.size());
      if (ia >= a.size() || ib >= b.size()) return out;
      EXPECT_EQ(a[ia], b[ib]);
      out.push_back(a[ia++]);
      ++ib;
    } else if (e == Edit::remove) {
      ++ia;
    } else {
      if (ib >= b.size()) return out;
      out.push_back(b[ib++]);
    }
  }
  EXPECT_EQ(ia, a.size());
  return out;
}

TEST(LineDiff, ScriptsAreShortestOnRandomTexts) {
  std::mt19937 rng(19);
  for (int round = 0; round < 2000; ++round) {
    auto text = [&] {
      std::vector<std::string> t(rng() % 14);
      for (auto& l : t) l = std::string(1, static_cast<char>('a' + rng() % (1 + round % 4)));
      return t;
    };
    const auto a = text(), b = text();
    const auto script = edit_script(a, b);
    EXPECT_EQ(apply(a, b, script), b) << "round " << round;
    const auto kept = static_cast<std::size_t>(std::count(script.begin(), script.end(), Edit::keep));
    EXPECT_EQ(kept, lcs_length(a, b)) << "round " << round;
    // Each run of changes lists its removals first.
    for (std::size_t k = 1; k < script.size(); ++k)
      EXPECT_FALSE(script[k - 1] == Edit::add && script[k] == Edit::remove) << "round " << round;
  }
}

// Two long texts that share nothing but every fifth line: the search is
// cut short and the script still turns one into the other.
TEST(LineDiff, TextsThatDifferEverywhereStillGiveAScript) {
  std::vector<std::string> a, b;
  for (int k = 0; k < 20000; ++k) {
    a.push_back(k % 5 == 0 ? "same" : "a" + std::to_string(k));
    b.push_back(k % 5 == 0 ? "same" : "b" + std::to_string(k));
  }
  const auto script = edit_script(a, b);
  EXPECT_EQ(apply(a, b, script), b);
  EXPECT_GT(std::count(script.begin(), script.end(), Edit::keep), 0);
}

TEST(LineDiff, UnifiedDiffHunks) {
  struct Row {
    const char* label;
    std::vector<std::string> a, b;
    std::string diff;
  };
  const std::vector<std::string> ten = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
  auto with = [&](std::size_t at, const std::string& line) {
    auto t = ten;
    t[at] = line;
    return t;
  };
  std::vector<std::string> longer = ten;
  longer.insert(longer.begin(), "0");
  const std::vector<Row> rows = {
      {"same", ten, ten, ""},
      {"one line changed in the middle", ten, with(4, "five"),
       "--- A\n+++ B\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
      {"a line added in front", ten, longer, "--- A\n+++ B\n@@ -1,3 +1,4 @@\n+0\n 1\n 2\n 3\n"},
      {"from an empty text", {}, {"x"}, "--- A\n+++ B\n@@ -0,0 +1 @@\n+x\n"},
      {"to an empty text", {"x"}, {}, "--- A\n+++ B\n@@ -1 +0,0 @@\n-x\n"},
      // Six lines of context between two changes: one hunk; seven: two.
      {"changes six apart share a hunk", ten, [&] { auto t = with(1, "two"); t[8] = "nine"; return t; }(),
       "--- A\n+++ B\n@@ -1,10 +1,10 @@\n 1\n-2\n+two\n 3\n 4\n 5\n 6\n 7\n 8\n-9\n+nine\n 10\n"},
      {"changes seven apart do not", [&] { auto t = ten; t.push_back("11"); return t; }(),
       [&] { auto t = with(1, "two"); t.push_back("eleven"); t[9] = "10"; t[10] = "eleven"; return t; }(),
       "--- A\n+++ B\n@@ -1,5 +1,5 @@\n 1\n-2\n+two\n 3\n 4\n 5\n@@ -8,4 +8,4 @@\n 8\n 9\n 10\n-11\n+eleven\n"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(unified_diff(r.a, r.b, edit_script(r.a, r.b), "A", "B"), r.diff) << r.label;
  }
}

// --- the offset-free listings of built libraries ---

const ShowText kShow = show_cp437;

std::vector<FreeLine> lines_of(const Bytes& img) {
  return offset_free_lines(read_facts(img, kShortestStampLength), kShow);
}

// The path of every line: the keys of its groups and its own.
std::vector<std::vector<std::string>> paths(const std::vector<FreeLine>& lines) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> open;
  for (const FreeLine& l : lines) {
    open.resize(std::min(open.size(), static_cast<std::size_t>(l.depth)));
    open.push_back(l.key);
    out.push_back(open);
  }
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t k = 0; k < text.size(); ++k)
    if (text[k] == '\n') {
      out.push_back(text.substr(start, k - start));
      start = k + 1;
    }
  return out;
}

ListingDiff diff_of(const Bytes& a, const Bytes& b) {
  return diff_listings(lines_of(a), lines_of(b), "OLD", "NEW");
}

// A random module whose first menu lists an item with a jump table, so
// that the library tells its body from the others by its loadable block.
testkit::ModuleParts named_module(std::mt19937& rng, bool text) {
  testkit::RandomShape shape;
  shape.allow_shared_slots = (rng() % 2) == 0;
  testkit::ModuleParts s = testkit::random_module(rng, text ? kIdText : kIdGraphic, text ? 8 : 10, shape);
  s.jump_tables = std::max(s.jump_tables, 1);
  if (s.menus[0].items.empty()) s.menus[0].items.push_back(0);
  s.items[s.menus[0].items[0]].jump_table = 0;
  return s;
}

Bytes library_of(const std::vector<testkit::ModuleParts>& mods) {
  std::optional<Bytes> lib;
  for (const auto& m : mods) lib = test::build_ok(testkit::build_module(m).bytes, lib);
  return *lib;
}

// What a header's counts and checksum may do when a module joins.
const std::set<std::string> kCountingFields = {"chk", "nte", "nge", "ltjt", "lgjt"};

void expect_only_counts_changed(const ListingDiff& d, const std::string& label) {
  for (const ValueChange& c : d.changed) {
    EXPECT_TRUE(c.path.size() == 2 && c.path[0] == "header" && kCountingFields.count(c.path[1]))
        << label << ": " << c.path.back() << " " << c.old_value << " -> " << c.new_value;
  }
}

std::string joined(const std::vector<std::string>& path) {
  std::string s;
  for (const auto& p : path) s += (s.empty() ? "" : " / ") + p;
  return s;
}

TEST(OffsetFreeListing, ACopyAndACompactedLibraryCompactedAgainShowNoDifference) {
  std::mt19937 rng(5);
  for (int round = 0; round < 60; ++round) {
    const auto lib = testkit::random_library(rng, 1 + static_cast<int>(rng() % 4));
    if (!lib) continue;
    const Bytes copy = *lib;
    EXPECT_EQ(diff_of(*lib, copy).unified, "");
    const Compacted once = compact_image(*lib, "L.KZL");
    ASSERT_FALSE(failed(once.image));
    const Compacted twice = compact_image(std::get<Bytes>(once.image), "L.KZL");
    ASSERT_FALSE(failed(twice.image));
    const ListingDiff d = diff_of(std::get<Bytes>(once.image), std::get<Bytes>(twice.image));
    EXPECT_EQ(d.unified, "") << "round " << round;
    EXPECT_TRUE(d.added.empty() && d.removed.empty() && d.changed.empty());
  }
}

// The same modules built behind another one: only the module put in
// front shows, with its menus and its history entry, and the header's
// counts.
TEST(OffsetFreeListing, TheSameModulesAtOtherOffsetsShowOnlyTheModulePutInFront) {
  std::mt19937 rng(23);
  for (int round = 0; round < 80; ++round) {
    std::vector<testkit::ModuleParts> mods;
    const int n = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < n; ++k) mods.push_back(named_module(rng, rng() % 2 == 0));
    testkit::ModuleParts front = named_module(rng, rng() % 2 == 0);
    front.version = "FRONT " + std::to_string(round);
    for (std::size_t k = 0; k < front.menus.size(); ++k) front.menus[k].name = "FRONT" + std::to_string(k);
    std::vector<testkit::ModuleParts> with_front = {front};
    with_front.insert(with_front.end(), mods.begin(), mods.end());

    const Bytes lib = library_of(mods), moved = library_of(with_front);
    const ListingDiff d = diff_of(lib, moved);
    const std::string label = "round " + std::to_string(round) + "\n" + d.unified;
    EXPECT_TRUE(d.removed.empty()) << label;
    expect_only_counts_changed(d, label);
    // Every added line is the front module's: under its menu, its packed
    // module, its history entry, or a table that only it brings.
    const std::string module = "module with " + std::string(front.id == kIdText ? "text" : "graphic") +
                               " menu \"FRONT0\"";
    ASSERT_FALSE(d.added.empty()) << label;
    for (const LineChange& c : d.added) {
      const std::string p = joined(c.path);
      const bool ours = p.find("\"FRONT") != std::string::npos || p == "text table" || p == "graphic table";
      EXPECT_TRUE(ours) << label << "\nadded: " << p << ": " << c.value;
    }
    // And all of them: as many as a library of the front module alone
    // lists under its menus, its module and its entry.
    std::size_t own = 0, added_own = 0;
    for (const auto& p : paths(lines_of(library_of({front}))))
      own += joined(p).find("\"FRONT") != std::string::npos ? 1 : 0;
    for (const LineChange& c : d.added) added_own += joined(c.path).find("\"FRONT") != std::string::npos;
    EXPECT_EQ(added_own, own) << label;
  }
}

// A module added: only lines added, and the header's counts.
TEST(OffsetFreeListing, AnAddShowsOnlyAddedLines) {
  std::mt19937 rng(29);
  for (int round = 0; round < 80; ++round) {
    std::vector<testkit::ModuleParts> mods;
    const int n = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < n; ++k) mods.push_back(named_module(rng, rng() % 2 == 0));
    const Bytes before = library_of(mods);
    mods.push_back(named_module(rng, rng() % 2 == 0));
    const ListingDiff d = diff_of(before, library_of(mods));
    const std::string label = "round " + std::to_string(round) + "\n" + d.unified;
    EXPECT_TRUE(d.removed.empty()) << label;
    EXPECT_FALSE(d.added.empty()) << label;
    expect_only_counts_changed(d, label);
    for (const std::string& line : split_lines(d.unified))
      EXPECT_TRUE(line[0] != '-' || line.rfind("--- ", 0) == 0 || line.find("  chk: ") == 1 ||
                  line.find("  nte: ") == 1 || line.find("  nge: ") == 1 || line.find("  ltjt: ") == 1 ||
                  line.find("  lgjt: ") == 1)
          << label;
  }
}

// The item names each menu of a table lists, by the menu's key.
std::map<std::string, std::vector<std::string>> items_by_menu(const std::vector<FreeLine>& lines,
                                                              const std::string& table) {
  std::map<std::string, std::vector<std::string>> menus;
  for (const auto& p : paths(lines)) {
    if (p.size() == 3 && p[0] == table) {
      const std::size_t name = p[2].find(' ', 5);  // "item N \"NAME\""
      menus[p[1]].push_back(name == std::string::npos ? "" : p[2].substr(name + 1));
    } else if (p.size() == 2 && p[0] == table) {
      menus[p[1]];
    }
  }
  return menus;
}

// A compaction: the folded menus go, their items move under the menu that
// keeps them, behind its own, in the order compaction folds them.
TEST(OffsetFreeListing, ACompactionMovesTheFoldedMenusItemsUnderTheKeptMenu) {
  std::mt19937 rng(31);
  testkit::RandomShape shape;
  shape.allow_shared_slots = false;
  int folds = 0;
  for (int round = 0; round < 150; ++round) {
    const auto lib = testkit::random_library(rng, 1 + static_cast<int>(rng() % 4), shape);
    if (!lib) continue;
    const Compacted c = compact_image(*lib, "L.KZL");
    ASSERT_FALSE(failed(c.image));
    const auto before = lines_of(*lib), after = lines_of(std::get<Bytes>(c.image));
    const ListingDiff d = diff_listings(before, after, "OLD", "NEW");
    const std::string label = "round " + std::to_string(round) + "\n" + d.unified;
    for (const char* table : {"text table", "graphic table"}) {
      auto expected = items_by_menu(before, table);
      // The duplicates' keys: "text menu \"FILE\" #2" folded into "text menu \"FILE\"".
      for (const FreeLine& l : before) {
        if (l.depth != 1 || l.value.rfind("folded into ", 0) != 0) continue;
        const std::string prefix = std::string(table).substr(0, std::string(table).find(' ') + 1);
        if (l.key.rfind(prefix, 0) != 0) continue;
        const std::string folded = l.key.substr(prefix.size());
        const std::string kept = l.value.substr(std::string("folded into ").size() + prefix.size());
        auto& into = expected[kept];
        into.insert(into.end(), expected[folded].begin(), expected[folded].end());
        expected.erase(folded);
        ++folds;
        bool gone = false;
        for (const LineChange& r : d.removed) gone = gone || (r.path.size() == 2 && r.path[1] == folded);
        EXPECT_TRUE(gone) << label << "\n" << folded;
      }
      EXPECT_EQ(items_by_menu(after, table), expected) << label;
    }
  }
  EXPECT_GT(folds, 50);
}

}  // namespace
}  // namespace kzl

// The listing and checking core: names shown from code pages, the version
// history, the duplicate scan, and the check of libraries the core builds.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "fixtures.h"
#include "format/library_format.h"
#include "info/check.h"
#include "info/duplicates.h"
#include "building/stamp.h"
#include "info/dot_graph.h"
#include "info/listing.h"
#include "info/listing_diff.h"
#include "info/offset_free_listing.h"
#include "info/show_text.h"
#include "info/version_history.h"
#include "compact/compaction.h"
#include "platform/codepage.h"
#include "testkit/random_modules.h"

namespace kzl {
namespace {

ByteSpan span(const std::string& s) {
  return ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// The built-in table against the C library's own converter, byte by byte.
TEST(ShowText, BuiltInCodePage437IsTheConvertersOwn) {
  const auto conv = codepage_text(437);
  ASSERT_TRUE(conv.has_value());
  for (int b = 1; b < 256; ++b) {
    const std::uint8_t byte = static_cast<std::uint8_t>(b);
    const ByteSpan one(&byte, 1);
    EXPECT_EQ(show_cp437(one), (*conv)(one)) << "byte " << b;
  }
}

TEST(ShowText, EscapesWhatWouldBreakALineOrAQuotedField) {
  struct Row {
    std::string in, cp437, raw;
  };
  const std::vector<Row> rows = {
      {"FILE", "FILE", "FILE"},
      {"a b~", "a b~", "a b~"},
      {"\x01\x1F\x7F", "\\x01\\x1f\\x7f", "\\x01\\x1f\\x7f"},
      {"\n\t", "\\x0a\\x09", "\\x0a\\x09"},
      {"say \"hi\"", "say \\x22hi\\x22", "say \\x22hi\\x22"},
      {"C:\\DOS", "C:\\x5cDOS", "C:\\x5cDOS"},
      {"\x80\xE1\xFF", "\xC3\x87\xC3\x9F\xC2\xA0", "\\x80\\xe1\\xff"},  // "Çß" and NBSP
      {"\xC9\xCD\xBB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97", "\\xc9\\xcd\\xbb"},  // box corners
      {"", "", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(show_cp437(span(r.in)), r.cp437) << r.in;
    EXPECT_EQ(show_raw(span(r.in)), r.raw) << r.in;
  }
}

TEST(ShowText, ConverterTakesWholeNamesAndEscapesWhatItCannotConvert) {
  const auto cp850 = codepage_text(850);
  ASSERT_TRUE(cp850.has_value());
  EXPECT_EQ((*cp850)(span("K\x9B\x9D\"")), "K\xC3\xB8\xC3\x98\\x22");
  // Two-byte characters: "\x82\xA0" is one character in code page 932; a
  // lead byte at the end starts none and is escaped.
  const auto cp932 = codepage_text(932);
  ASSERT_TRUE(cp932.has_value());
  EXPECT_EQ((*cp932)(span("A\x82\xA0" "B")), "A\xE3\x81\x82" "B");
  EXPECT_EQ((*cp932)(span("A\x82")), "A\\x82");
  EXPECT_FALSE(codepage_text(99999).has_value());
}

TEST(VersionHistory, SplitAtEveryStamp) {
  struct Row {
    const char* label;
    std::string text;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string rest;
  };
  const std::vector<Row> rows = {
      {"one module", "V1 ** 09:05:07 3/4/1991 ** \n", {{"V1", "09:05:07 3/4/1991"}}, ""},
      {"module without version text",
       " ** 09:05:07 3/4/1991 ** \nG ** 23:59:59 12/31/2024 ** \n",
       {{"", "09:05:07 3/4/1991"}, {"G", "23:59:59 12/31/2024"}},
       ""},
      {"text behind the last stamp", "A ** 00:00:00 1/1/1970 ** \ntail", {{"A", "00:00:00 1/1/1970"}},
       "tail"},
      {"no stamp", "just text", {}, "just text"},
      {"one-digit hour is no stamp", "A ** 9:05:07 3/4/1991 ** \n", {}, "A ** 9:05:07 3/4/1991 ** \n"},
      {"three-digit year is no stamp", "A ** 09:05:07 3/4/991 ** \n", {},
       "A ** 09:05:07 3/4/991 ** \n"},
      {"stamp without its newline", "A ** 09:05:07 3/4/1991 ** ", {}, "A ** 09:05:07 3/4/1991 ** "},
      {"a frame in front", "X ** ** 09:05:07 3/4/1991 ** \n", {{"X **", "09:05:07 3/4/1991"}}, ""},
      {"empty", "", {}, ""},
  };
  for (const Row& r : rows) {
    const VersionHistory h = split_version_text(span(r.text));
    ASSERT_EQ(h.entries.size(), r.entries.size()) << r.label;
    for (std::size_t k = 0; k < r.entries.size(); ++k) {
      EXPECT_EQ(std::string(h.entries[k].text.begin(), h.entries[k].text.end()), r.entries[k].first)
          << r.label;
      EXPECT_EQ(h.entries[k].stamp, r.entries[k].second) << r.label;
    }
    EXPECT_EQ(std::string(h.rest.begin(), h.rest.end()), r.rest) << r.label;
  }
}

// The scan as compaction runs it: compare each remaining slot with every
// later one, remove each equal one and compare the same position again.
std::vector<Duplicate> pairwise_scan(std::vector<std::optional<std::string>> names) {
  std::vector<std::uint32_t> number;
  for (std::size_t k = 0; k < names.size(); ++k) number.push_back(static_cast<std::uint32_t>(k + 1));
  std::vector<Duplicate> found;
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t i2 = i + 1; i2 < names.size(); ++i2) {
      if (names[i] && names[i2] && *names[i] == *names[i2]) {
        found.push_back(Duplicate{number[i2], number[i]});
        names.erase(names.begin() + static_cast<std::ptrdiff_t>(i2));
        number.erase(number.begin() + static_cast<std::ptrdiff_t>(i2));
        --i2;
      }
    }
  }
  return found;
}

// The names laid one behind the other, each with its NUL, as records' names
// lie in a file.
std::vector<Duplicate> scan(const std::vector<std::optional<std::string>>& names) {
  Bytes img;
  std::vector<std::optional<std::size_t>> at;
  for (const auto& n : names) {
    if (!n) {
      at.emplace_back(std::nullopt);
      continue;
    }
    at.emplace_back(img.size());
    img.insert(img.end(), n->begin(), n->end());
    img.push_back(0);
  }
  std::vector<std::optional<ByteSpan>> spans;
  for (std::size_t k = 0; k < names.size(); ++k)
    spans.push_back(at[k] ? std::optional<ByteSpan>(ByteSpan(img).subspan(*at[k], names[k]->size()))
                          : std::nullopt);
  return duplicate_scan(img, spans);
}

TEST(DuplicateScan, AlphaBetaAlphaAlphaFoldsSlotsThreeAndFourIntoOne) {
  const auto d = scan({"ALPHA", "BETA", "ALPHA", "ALPHA"});
  EXPECT_EQ(d, (std::vector<Duplicate>{{3, 1}, {4, 1}}));
  EXPECT_EQ(scan({"Alpha", "ALPHA"}), std::vector<Duplicate>{});
  EXPECT_EQ(scan({"B", "A", "B", "A", std::nullopt, "A"}),
            (std::vector<Duplicate>{{3, 1}, {4, 2}, {6, 2}}));
}

TEST(DuplicateScan, SameOrderAsThePairwiseScanOnRandomTables) {
  std::mt19937 rng(20240501);
  for (int round = 0; round < 300; ++round) {
    const int slots = static_cast<int>(rng() % 12);
    std::vector<std::optional<std::string>> names;
    for (int k = 0; k < slots; ++k) {
      if (rng() % 9 == 0) {
        names.emplace_back(std::nullopt);
      } else {
        names.emplace_back(std::string(1, static_cast<char>('A' + rng() % 4)));
      }
    }
    EXPECT_EQ(scan(names), pairwise_scan(names)) << "round " << round;
  }
}

// A random module: menus named from a small set (so duplicates are common,
// some with bytes above 127), items with jump tables or core offsets,
// shared items, an optional version text.
testkit::ModuleParts random_layout(std::mt19937& rng, bool text) {
  static const char* const kNames[] = {"FILE", "EDIT", "\x9B\x9D", "HELP"};
  testkit::ModuleParts s;
  s.id = text ? kIdText : kIdGraphic;
  s.ljtab = text ? 8 : 12;
  if (rng() % 4 != 0) s.version = "v" + std::to_string(rng() % 100);
  s.jump_tables = static_cast<int>(rng() % 3);
  const int items = 1 + static_cast<int>(rng() % 5);
  for (int k = 0; k < items; ++k) {
    testkit::Item it;
    it.name = "I" + std::to_string(k);
    it.jump_table = s.jump_tables > 0 && rng() % 3 != 0 ? static_cast<int>(rng() % s.jump_tables) : -1;
    s.items.push_back(it);
  }
  const int menus = 1 + static_cast<int>(rng() % 3);
  for (int m = 0; m < menus; ++m) {
    testkit::Menu mn;
    mn.name = kNames[rng() % 4];
    const int listed = static_cast<int>(rng() % 4);
    for (int k = 0; k < listed; ++k) mn.items.push_back(static_cast<int>(rng() % items));
    s.menus.push_back(mn);
  }
  s.code_len = 16 + rng() % 64;
  return s;
}

// Counts the lines of a listing that hold `key` at their start (after the
// indentation).
int count_key(const std::string& listing, const std::string& key) {
  int n = 0;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find_first_not_of(' ');
    if (at != std::string::npos && line.compare(at, key.size(), key) == 0) ++n;
  }
  return n;
}

TEST(CheckProperty, EveryLibraryTheCoreBuildsIsSoundAndListsItsModules) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::optional<Bytes> lib;
    int with_blocks = 0;
    std::vector<std::optional<std::string>> versions;
    const int modules = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < modules; ++k) {
      const testkit::ModuleParts layout = random_layout(rng, rng() % 2 == 0);
      const Bytes module = testkit::build_module(layout).bytes;
      ASSERT_TRUE(check_file(module, "M.COM").empty()) << "round " << round;
      lib = test::build_ok(module, lib);
      // A module shows in the listing when one of its listed items has a
      // jump table.
      bool named = false;
      for (const auto& mn : layout.menus)
        for (int i : mn.items) named = named || layout.items[i].jump_table >= 0;
      with_blocks += named ? 1 : 0;
      versions.push_back(layout.version);
      const auto problems = check_file(*lib, "L.KZL");
      for (const Problem& p : problems) ADD_FAILURE() << "round " << round << ": " << p.where << ": " << p.what;
    }
    const std::string listing = describe_file(*lib, "L.KZL", show_cp437, kShortestStampLength);
    std::ostringstream packed;
    packed << "packed modules: " << with_blocks << "\n";
    EXPECT_NE(listing.find(packed.str()), std::string::npos) << listing;
    std::ostringstream history;
    history << "version history: " << modules << "\n";
    EXPECT_NE(listing.find(history.str()), std::string::npos) << listing;
    for (int k = 0; k < modules; ++k) {
      const std::string entry = "  entry " + std::to_string(k + 1) + ": \"" +
                                versions[k].value_or("") + "\"\n    stamp: 09:05:07 3/4/1991\n";
      EXPECT_NE(listing.find(entry), std::string::npos) << listing;
    }
    EXPECT_EQ(count_key(listing, "damaged"), 0) << listing;
  }
}

}  // namespace
}  // namespace kzl

namespace kzl {
namespace {

// Listing and checking read only inside the file whatever it holds: one
// good library and one good module, each damaged by seeded random byte
// edits (run under the sanitizers, an access outside ends the test).
TEST(InfoRobustness, RandomlyDamagedFilesAreListedAndCheckedWithinBounds) {
  std::mt19937 rng(99);
  std::optional<Bytes> lib;
  std::vector<Bytes> sources;
  for (int k = 0; k < 3; ++k) {
    const Bytes m = testkit::build_module(random_layout(rng, k != 1)).bytes;
    lib = test::build_ok(m, lib);
    sources.push_back(m);
  }
  sources.push_back(*lib);
  for (const Bytes& good : sources) {
    for (int round = 0; round < 400; ++round) {
      Bytes b = good;
      const int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits; ++e) {
        const std::size_t at = rng() % b.size();
        // Mostly the words that hold offsets: the header and small values.
        b[at] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : rng());
      }
      if (rng() % 5 == 0) b.resize(rng() % b.size());
      const std::string listing = describe_file(b, "X", show_cp437, kShortestStampLength);
      ASSERT_FALSE(listing.empty());
      EXPECT_EQ(listing.back(), '\n');
      // Bounded by the file: a few lines per slot and per listed item.
      EXPECT_LT(listing.size(), 400 * (b.size() + 64)) << round;
      const auto problems = check_file(b, "X");
      for (const Problem& p : problems) EXPECT_FALSE(p.what.empty());
      // The views over the same facts: the listing without offsets, its
      // diff with the good file's, and the graph.
      const FileFacts facts = read_facts(b, kShortestStampLength);
      const auto lines = offset_free_lines(facts, show_cp437);
      const auto good_lines = offset_free_lines(read_facts(good, kShortestStampLength), show_cp437);
      const ListingDiff d = diff_listings(good_lines, lines, "GOOD", "X");
      // The document's changes are the unified diff's lines: a changed
      // value one removed and one added line.
      std::size_t minus = 0, plus = 0;
      std::istringstream diff_lines(d.unified);
      for (std::string l; std::getline(diff_lines, l);) {
        if (l.rfind("--- ", 0) == 0 || l.rfind("+++ ", 0) == 0) continue;
        minus += l[0] == '-' ? 1 : 0;
        plus += l[0] == '+' ? 1 : 0;
      }
      EXPECT_EQ(minus, d.removed.size() + d.changed.size()) << round;
      EXPECT_EQ(plus, d.added.size() + d.changed.size()) << round;
      const std::string dot = dot_graph(facts, problems, "X", show_cp437);
      EXPECT_EQ(dot.rfind("digraph kzlinfo {\n", 0), 0u);
      EXPECT_LT(dot.size(), 1200 * (b.size() + 64) + 400 * problems.size()) << round;
    }
  }
}

}  // namespace
}  // namespace kzl

namespace kzl {
namespace {

using test::listed_duplicates;

// Against compaction itself, on libraries the core builds from random
// modules with names from a small set: the listing names the duplicates
// compaction reports, in its order; the compacted library checks sound and
// lists none.
TEST(CheckProperty, ListedDuplicatesAreWhatCompactionReportsAndItsResultIsSound) {
  std::mt19937 rng(11);
  int with_duplicates = 0;
  for (int round = 0; round < 300; ++round) {
    const auto lib = testkit::random_library(rng, 1 + static_cast<int>(rng() % 5));
    if (!lib) continue;
    ASSERT_TRUE(check_file(*lib, "L.KZL").empty()) << "round " << round;
    const std::string before = describe_file(*lib, "L.KZL", show_raw, kShortestStampLength);
    const Compacted c = compact_image(*lib, "L.KZL");
    ASSERT_FALSE(failed(c.image)) << "round " << round << ": " << std::get<Error>(c.image).message;
    EXPECT_EQ(listed_duplicates(before), c.output) << "round " << round << "\n" << before;
    with_duplicates += c.output.empty() ? 0 : 1;
    const Bytes& after = std::get<Bytes>(c.image);
    for (const Problem& p : check_file(after, "L.KZL"))
      ADD_FAILURE() << "round " << round << ": " << p.where << ": " << p.what;
    EXPECT_NE(describe_file(after, "L.KZL", show_raw, kShortestStampLength).find("\nduplicates: 0\n"), std::string::npos)
        << "round " << round;
  }
  // The rounds must exercise folds, not only libraries without duplicates.
  EXPECT_GT(with_duplicates, 100);
}

}  // namespace
}  // namespace kzl

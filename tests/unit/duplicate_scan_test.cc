// The flat duplicate scan of one table against comparing every slot with
// every later one.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "format/duplicate_scan.h"

namespace kzl {
namespace {

// An image holding each distinct name once, NUL-terminated, from offset 1,
// and the offset of each slot's name; a slot may name another slot's bytes.
struct Table {
  Bytes img{0};
  std::vector<DuplicateScan::Name> slots;
};

Table table_of(const std::vector<std::string>& names, bool share_equal_names) {
  Table t;
  std::vector<std::pair<std::string, std::uint16_t>> placed;
  for (const std::string& n : names) {
    std::uint16_t at = 0;
    bool found = false;
    for (const auto& [text, where] : placed)
      if (share_equal_names && text == n) at = where, found = true;
    if (!found) {
      at = static_cast<std::uint16_t>(t.img.size());
      t.img.insert(t.img.end(), n.begin(), n.end());
      t.img.push_back(0);
      placed.emplace_back(n, at);
    }
    t.slots.push_back({at, static_cast<std::uint16_t>(n.size())});
  }
  return t;
}

// For each slot that is the first of its name, its later slots in order.
using Chains = std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>>;

Chains pairwise(const std::vector<std::string>& names) {
  Chains out;
  std::vector<bool> taken(names.size(), false);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (taken[i]) continue;
    out.push_back({static_cast<std::uint32_t>(i), {}});
    for (std::size_t j = i + 1; j < names.size(); ++j)
      if (!taken[j] && names[j] == names[i]) {
        taken[j] = true;
        out.back().second.push_back(static_cast<std::uint32_t>(j));
      }
  }
  return out;
}

// How the slots go in: add() with each name's length, add_text() with its
// offset (measured only when it is not like the slot's before), or
// add_slots() with the table's words.
enum class Adding { names, texts, table };

// The chains the scan gives, read through first() and next().
Chains scanned(DuplicateScan& scan, const Table& t, std::vector<bool>* said_duplicate = nullptr,
               Adding adding = Adding::names) {
  scan.start(t.img, static_cast<std::uint32_t>(t.slots.size()));
  if (adding == Adding::table) {
    Bytes words;
    for (const auto& n : t.slots) {
      words.push_back(static_cast<std::uint8_t>(n.at & 0xFF));
      words.push_back(static_cast<std::uint8_t>(n.at >> 8));
    }
    EXPECT_TRUE(scan.add_slots(words.data(), static_cast<std::uint32_t>(t.slots.size()), t.img.size()));
  }
  const bool by_text = adding == Adding::texts;
  for (const auto& n : adding == Adding::table ? std::vector<DuplicateScan::Name>{} : t.slots) {
    const std::uint32_t before = scan.duplicates();
    if (by_text) {
      EXPECT_TRUE(scan.add_text(n.at, t.img.size()));
    } else {
      (void)scan.add(n);
    }
    if (said_duplicate != nullptr) said_duplicate->push_back(scan.duplicates() > before);
  }
  Chains out;
  for (std::uint32_t k = 0; k < t.slots.size(); ++k) {
    if (!scan.first(k)) continue;
    out.push_back({k, {}});
    for (std::uint16_t j = scan.next(k); j != DuplicateScan::kEnd; j = scan.next(j)) out.back().second.push_back(j);
  }
  return out;
}

// The first slots of the names with later slots, as next_repeated() gives
// them, and first_flags() against first().
std::vector<std::uint32_t> repeated(const DuplicateScan& scan, std::uint32_t slots) {
  for (std::uint32_t k = 0; k < slots; ++k)
    EXPECT_EQ((scan.first_flags(k / 64) >> (k % 64) & 1) != 0, scan.first(k)) << "slot " << k;
  std::vector<std::uint32_t> out;
  for (std::uint32_t k = scan.next_repeated(0); k != DuplicateScan::kEnd; k = scan.next_repeated(k + 1))
    out.push_back(k);
  return out;
}

std::vector<std::uint32_t> repeated(const Chains& chains) {
  std::vector<std::uint32_t> out;
  for (const auto& c : chains)
    if (!c.second.empty()) out.push_back(c.first);
  return out;
}

// Names added one by one, as texts, or as a table's words: each way gives
// the chains, the count of later slots and the repeated names that the
// pairwise scan finds, and a slot added one at a time is said to be a
// duplicate exactly when it is a later slot of its chain.
TEST(FlatDuplicateScan, EveryWayOfAddingFindsWhatThePairwiseScanFinds) {
  std::mt19937 rng(11);
  std::vector<std::vector<std::string>> cases = {
      {"ALPHA", "BETA", "ALPHA", "ALPHA"},
      {"Alpha", "ALPHA"},
      {"AB", "ABC", "A", "AB", "ABC", ""},
      {"", "", "X", ""},
      {"B", "A", "B", "A", "C", "A"},
      {"F", "F", "F", "G", "F"},
      {"MENU01", "MENU02", "MENU01", "MENU0", "MENU012"},
      // Runs of one name in a row, compared 8 bytes at a time up to 7
      // bytes and the NUL, byte by byte when longer or within 8 bytes of
      // the image's end (the last names of a table not shared).
      {"SEVEN07", "SEVEN07", "SEVEN07", "SEVEN0", "SEVEN07", "SEVEN07", "SEVEN07"},
      {"EIGHT008", "EIGHT008", "EIGHT008", "EIGHT00", "EIGHT008", "EIGHT008"},
      {"AB", "AB", "AB", "ABC", "AB", "AB", "A", "AB", "AB", "B", "AB"},
      {"", "", "", "", "X", "", ""},
      {"Q", "Q", "Q", "Q", "Q", "Q", "Q", "Q", "Q"},
      {"A"},
      {},
  };
  for (const std::size_t slots : {63u, 64u, 65u, 200u, 3000u}) {
    std::vector<std::string> names;
    for (std::size_t k = 0; k < slots; ++k) {
      std::string n;
      for (std::size_t len = rng() % 3; len > 0; --len) n += static_cast<char>('A' + rng() % 5);
      names.push_back(k % 7 == 0 && k > 0 ? names[k - 1] : n);
    }
    cases.push_back(names);
  }
  DuplicateScan scan;
  for (const bool share : {false, true}) {
    for (const auto& names : cases) {
      const Table t = table_of(names, share);
      const Chains want = pairwise(names);
      std::uint32_t later = 0;
      for (const auto& c : want) later += static_cast<std::uint32_t>(c.second.size());
      for (const Adding adding : {Adding::names, Adding::texts, Adding::table}) {
        std::vector<bool> said;
        const bool one_by_one = adding != Adding::table;
        EXPECT_EQ(scanned(scan, t, one_by_one ? &said : nullptr, adding), want)
            << names.size() << " names, shared " << share << ", adding " << static_cast<int>(adding);
        EXPECT_EQ(scan.duplicates(), later);
        EXPECT_EQ(repeated(scan, static_cast<std::uint32_t>(names.size())), repeated(want));
        if (!one_by_one) continue;
        for (const auto& c : want) {
          EXPECT_FALSE(said[c.first]) << "slot " << c.first;
          for (const std::uint32_t j : c.second) EXPECT_TRUE(said[j]) << "slot " << j;
        }
      }
    }
  }
}

TEST(FlatDuplicateScan, TextWithoutNulInsideTheBoundsIsNotAdded) {
  // "AB\0" at 0, "AB" at 3 running into the bound at 5, then "AB\0" at 5.
  const Bytes img{'A', 'B', 0, 'A', 'B', 'A', 'B', 0};
  DuplicateScan scan;
  scan.start(img, 3);
  EXPECT_TRUE(scan.add_text(0, img.size()));
  // Like the name before, but its NUL would lie at the bound.
  EXPECT_FALSE(scan.add_text(3, 5));
  EXPECT_FALSE(scan.add_text(5, 6));
  EXPECT_TRUE(scan.add_text(5, img.size()));
  EXPECT_EQ(scan.duplicates(), 1u);
  EXPECT_EQ(scan.next(0), 1u);  // the name at 5 is the second slot added

  // A table's words: the slots in front of an unreadable name go in.
  const std::uint8_t twice_then_5[] = {0, 0, 0, 0, 5, 0};
  scan.start(img, 3);
  EXPECT_FALSE(scan.add_slots(twice_then_5, 3, 7));  // the name at 5 has no NUL in front of 7
  EXPECT_EQ(scan.duplicates(), 1u);
  const std::uint8_t words[] = {0, 0, 5, 0, 3, 0, 0, 0};
  scan.start(img, 4);
  EXPECT_TRUE(scan.add_slots(words, 4, img.size()));
  EXPECT_EQ(scan.duplicates(), 2u);  // "AB" at 0 and 5, "ABAB" at 3, "AB" again
  EXPECT_EQ(scan.next(1), 3u);
}

TEST(FlatDuplicateScan, ManySlotsFewNamesAndReuse) {
  // Thousands of slots over a few hundred names of one to three letters,
  // so that probes run past each other; one scanner for every table.
  std::mt19937 rng(7);
  DuplicateScan scan;
  for (const std::size_t slots : {1u, 17u, 600u, 8000u}) {
    std::vector<std::string> names;
    for (std::size_t k = 0; k < slots; ++k) {
      std::string n;
      for (std::size_t len = 1 + rng() % 3; len > 0; --len) n += static_cast<char>('A' + rng() % 7);
      names.push_back(n);
    }
    for (const bool share : {false, true})
      EXPECT_EQ(scanned(scan, table_of(names, share)), pairwise(names)) << slots << " slots";
  }
}

// More names than the first table holds, each twice in a row and once more
// later: the table grows while a name's next slot follows it at once.
TEST(FlatDuplicateScan, NamesRepeatedRightBehindThemselvesAcrossGrowth) {
  std::vector<std::string> names;
  for (int k = 0; k < 1500; ++k) {
    const std::string n = "MENU" + std::to_string(k);
    names.push_back(n);
    names.push_back(n);
    if (k % 3 == 0) names.push_back("MENU" + std::to_string(k / 2));
  }
  DuplicateScan scan;
  for (const bool share : {false, true})
    EXPECT_EQ(scanned(scan, table_of(names, share)), pairwise(names)) << "shared " << share;
}

}  // namespace
}  // namespace kzl

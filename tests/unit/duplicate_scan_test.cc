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

Chains scanned(DuplicateScan& scan, const Table& t, std::vector<bool>* said_duplicate = nullptr) {
  scan.start(t.img, static_cast<std::uint32_t>(t.slots.size()));
  for (const auto& n : t.slots) {
    const bool dup = scan.add(n);
    if (said_duplicate != nullptr) said_duplicate->push_back(dup);
  }
  Chains out;
  for (std::uint32_t k = 0; k < t.slots.size(); ++k) {
    if (!scan.first(k)) continue;
    out.push_back({k, {}});
    for (std::uint16_t j = scan.next(k); j != DuplicateScan::kEnd; j = scan.next(j)) out.back().second.push_back(j);
  }
  return out;
}

TEST(FlatDuplicateScan, FindsWhatThePairwiseScanFinds) {
  const std::vector<std::vector<std::string>> cases = {
      {"ALPHA", "BETA", "ALPHA", "ALPHA"},
      {"Alpha", "ALPHA"},
      {"AB", "ABC", "A", "AB", "ABC", ""},
      {"", "", "X", ""},
      {"B", "A", "B", "A", "C", "A"},
      {},
  };
  DuplicateScan scan;
  for (const bool share : {false, true}) {
    for (const auto& names : cases) {
      const Table t = table_of(names, share);
      std::vector<bool> dup;
      const Chains want = pairwise(names);
      EXPECT_EQ(scanned(scan, t, &dup), want) << names.size() << " names, shared " << share;
      std::uint32_t later = 0;
      for (const auto& c : want) later += static_cast<std::uint32_t>(c.second.size());
      EXPECT_EQ(scan.duplicates(), later);
      for (const auto& c : want) {
        EXPECT_FALSE(dup[c.first]);
        for (const std::uint32_t j : c.second) EXPECT_TRUE(dup[j]);
      }
    }
  }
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

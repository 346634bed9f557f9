// The threshold walk of compaction on hand-laid structures: which words move
// and which stay, with the threshold compared unsigned, word by word.
#include <gtest/gtest.h>

#include "fixtures.h"

#include "reloc/relocation.h"
#include "testkit/module_builder.h"

namespace kzl {
namespace {

using testkit::set_word;
using testkit::word_at;

// Table at 0 (up to 8 slots), records from 16, 512 bytes.
struct Image {
  Bytes b = Bytes(512, 0);
  void text(std::size_t at, const std::string& s) {
    std::copy(s.begin(), s.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    b[at + s.size()] = 0;
  }
  // A menu: name, item words, end word.
  void menu(std::size_t at, const std::string& name, std::vector<std::uint16_t> items) {
    text(at, name);
    std::size_t p = at + name.size() + 1;
    for (std::uint16_t i : items) {
      set_word(b, p, i);
      p += 2;
    }
    set_word(b, p, 0);
  }
  // An item: name, two bytes, jump-table word, core word.
  void item(std::size_t at, const std::string& name, std::uint16_t jump, std::uint16_t core = 0) {
    text(at, name);
    set_word(b, at + name.size() + 3, jump);
    set_word(b, at + name.size() + 5, core);
  }
};

WalkFault walk(WorkingState& st, std::uint16_t nme, std::int32_t amount, std::uint16_t threshold,
               std::uint16_t ljtab = 8, WalkTrail* trail = nullptr) {
  clear_visited(st.visited);
  const WalkArgs w{0, 0, static_cast<std::uint16_t>(amount & 0xFFFF), threshold, ljtab, nme, 16,
                   st.buf.size()};
  return c_fix_up(st.buf, st.visited, w, trail);
}

// Slot 1 and 2 name menu A (at 100), slot 3 menu B (at 16). A lists items
// I (200) and K (240); B lists I again and J (220). I and J share jump table
// 300; K has a core offset. The tail of 300 (at 304) names block 400 of
// length 0x30.
Image shared_structure() {
  Image img;
  set_word(img.b, 0, 100);
  set_word(img.b, 2, 100);
  set_word(img.b, 4, 16);
  img.menu(100, "A", {200, 240});
  img.menu(16, "B", {200, 220});
  img.item(200, "I", 300);
  img.item(220, "J", 300);
  img.item(240, "K", 0, 0x01F0);
  set_word(img.b, 304, 400);
  set_word(img.b, 306, 0x30);
  return img;
}

TEST(CFixUp, MovesEveryWordAtOrAboveTheThresholdOnce) {
  WorkingState st;
  st.buf = shared_structure().b;
  // Threshold 200: menu B (16) and A (100) stay; items, jump table and block move.
  ASSERT_EQ(walk(st, 3, 6, 200), WalkFault::none);
  const Bytes& r = st.buf;
  EXPECT_EQ(word_at(r, 0), 100);
  EXPECT_EQ(word_at(r, 2), 100);
  EXPECT_EQ(word_at(r, 4), 16);
  EXPECT_EQ(word_at(r, 102), 206);  // A: I
  EXPECT_EQ(word_at(r, 104), 246);  // A: K
  EXPECT_EQ(word_at(r, 18), 206);   // B: I, a second list word naming I
  EXPECT_EQ(word_at(r, 20), 226);   // B: J
  EXPECT_EQ(word_at(r, 204), 306);  // I's jump-table word, once although I is listed twice
  EXPECT_EQ(word_at(r, 224), 306);  // J's, the same table
  EXPECT_EQ(word_at(r, 304), 406);  // the tail's block offset once, though two items name it
  EXPECT_EQ(word_at(r, 306), 0x30);  // its length never
  EXPECT_EQ(word_at(r, 244), 0);     // K keeps its 0 jump-table word
  EXPECT_EQ(word_at(r, 246), 0x01F6);
}

TEST(CFixUp, SharedRecordsChangeTheirSlotsEachTimeAndTheirContentsOnce) {
  WorkingState st;
  st.buf = shared_structure().b;
  ASSERT_EQ(walk(st, 3, -4, 16), WalkFault::none);  // everything moves down 4
  const Bytes& r = st.buf;
  EXPECT_EQ(word_at(r, 0), 96);
  EXPECT_EQ(word_at(r, 2), 96);
  EXPECT_EQ(word_at(r, 4), 12);
  EXPECT_EQ(word_at(r, 102), 196);
  EXPECT_EQ(word_at(r, 18), 196);
  EXPECT_EQ(word_at(r, 204), 296);
  EXPECT_EQ(word_at(r, 224), 296);
  EXPECT_EQ(word_at(r, 304), 396);
  EXPECT_EQ(word_at(r, 246), 0x01EC);
}

TEST(CFixUp, ThresholdBoundaryWordByWord) {
  struct Case {
    const char* label;
    std::uint16_t threshold;
    std::uint16_t a_slot, i_word, jump_word, block, core;
  };
  // Each word is tested by its own value: 100 (A), 200 (I), 300 (table),
  // 400 (block), 0x01F0 = 496 (core offset).
  const std::vector<Case> cases = {
      {"T = 100 moves A", 100, 110, 210, 310, 410, 0x01FA},
      {"T = 101 keeps A", 101, 100, 210, 310, 410, 0x01FA},
      {"T = 300 moves the table", 300, 100, 200, 310, 410, 0x01FA},
      {"T = 301: the table stays, the block behind moves", 301, 100, 200, 300, 410, 0x01FA},
      {"T = 401", 401, 100, 200, 300, 400, 0x01FA},
      {"T = 497 moves nothing", 497, 100, 200, 300, 400, 0x01F0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WorkingState st;
    st.buf = shared_structure().b;
    ASSERT_EQ(walk(st, 3, 10, c.threshold), WalkFault::none);
    EXPECT_EQ(word_at(st.buf, 0), c.a_slot);
    EXPECT_EQ(word_at(st.buf, 2), c.a_slot);
    EXPECT_EQ(word_at(st.buf, 102), c.i_word);
    EXPECT_EQ(word_at(st.buf, 204), c.jump_word);
    EXPECT_EQ(word_at(st.buf, 304), c.block);
    EXPECT_EQ(word_at(st.buf, 246), c.core);
    EXPECT_EQ(word_at(st.buf, 306), 0x30);
  }
}

// A threshold compared as a signed number would take 0x8000 and above as
// negative, below every threshold, and leave them.
TEST(CFixUp, TheThresholdIsUnsigned) {
  Image img;
  set_word(img.b, 0, 16);
  img.menu(16, "M", {40, 60});
  img.item(40, "C", 0, 0x8000);
  img.item(60, "D", 0, 0xFFF0);
  WorkingState st;
  st.buf = img.b;
  ASSERT_EQ(walk(st, 1, -8, 0x7FFF), WalkFault::none);
  EXPECT_EQ(word_at(st.buf, 20), 60);  // below the threshold: stays
  EXPECT_EQ(word_at(st.buf, 40 + 6), 0x7FF8);
  EXPECT_EQ(word_at(st.buf, 60 + 6), 0xFFE8);
  // Sums wrap at 65,536.
  st.buf = img.b;
  ASSERT_EQ(walk(st, 1, 0x20, 0x8000), WalkFault::none);
  EXPECT_EQ(word_at(st.buf, 40 + 6), 0x8020);
  EXPECT_EQ(word_at(st.buf, 60 + 6), 0x0010);
}

TEST(CFixUp, EmptyItemListChangesOnlyTheSlot) {
  Image img;
  set_word(img.b, 0, 16);
  img.menu(16, "EMPTY", {});
  WorkingState st;
  st.buf = img.b;
  ASSERT_EQ(walk(st, 1, 2, 16), WalkFault::none);
  Bytes expect = img.b;
  set_word(expect, 0, 18);
  EXPECT_EQ(st.buf, expect);
}

// A "Core Name" item under the second of three slots: everything before it
// moved, including the list word that led to it; the rest stays.
TEST(CFixUp, CoreNameStopsTheWalkWhereItIs) {
  Image img;
  set_word(img.b, 0, 16);
  set_word(img.b, 2, 32);
  set_word(img.b, 4, 64);
  img.menu(16, "A", {100});
  img.menu(32, "B", {120, 140, 100});
  img.menu(64, "C", {160});
  img.item(100, "I", 0, 0x0300);
  img.item(120, "J", 300);
  img.item(140, "K", 0, 0);  // neither jump table nor core offset
  img.item(160, "L", 0, 0x0302);
  set_word(img.b, 304, 400);
  WorkingState st;
  st.buf = img.b;
  WalkTrail trail;
  EXPECT_EQ(walk(st, 3, 0x100, 16, 8, &trail), WalkFault::core_name);
  const Bytes& r = st.buf;
  EXPECT_EQ(word_at(r, 0), 16 + 0x100);
  EXPECT_EQ(word_at(r, 18), 100 + 0x100);
  EXPECT_EQ(word_at(r, 100 + 6), 0x0400);
  EXPECT_EQ(word_at(r, 2), 32 + 0x100);
  EXPECT_EQ(word_at(r, 34), 120 + 0x100);
  EXPECT_EQ(word_at(r, 124), 300 + 0x100);
  EXPECT_EQ(word_at(r, 304), 400 + 0x100);
  EXPECT_EQ(word_at(r, 36), 140 + 0x100);  // the word that led to K
  EXPECT_EQ(word_at(r, 38), 100);          // not reached
  EXPECT_EQ(word_at(r, 4), 64);
  EXPECT_EQ(word_at(r, 66), 160);
  EXPECT_EQ(word_at(r, 160 + 6), 0x0302);
  EXPECT_EQ(trail.slot, 2u);
  EXPECT_EQ(trail.item, 140);
  EXPECT_EQ(trail.item_word, 140u + 1 + 5);
}

// The visited set takes jump tables as keys too: 150 records, each with its
// own item and jump table, are far past 99 keys.
TEST(CFixUp, LargeStructuresMoveEveryRecord) {
  const testkit::ModuleParts s = test::menus_with_own_items(150);
  const auto m = testkit::build_module(s);
  WorkingState st;
  st.buf = m.bytes;
  const std::uint16_t threshold = m.menu_at[75];
  const WalkArgs w{0, m.mmp, 3, threshold, s.ljtab, 150, m.body, m.bytes.size()};
  ASSERT_EQ(c_fix_up(st.buf, st.visited, w), WalkFault::none);
  for (int k = 0; k < 150; ++k) {
    SCOPED_TRACE(k);
    const int d = m.menu_at[k] >= threshold ? 3 : 0;
    EXPECT_EQ(word_at(st.buf, m.mmp + 2 * k), m.menu_at[k] + d);
    const std::size_t list = m.menu_at[k] + s.menus[k].name.size() + 1;
    EXPECT_EQ(word_at(st.buf, list), m.item_at[k] + 3);
    const std::size_t jword = m.item_at[k] + s.items[k].name.size() + 3;
    EXPECT_EQ(word_at(st.buf, jword), m.jump_at[k] + 3);
    EXPECT_EQ(word_at(st.buf, m.jump_at[k] + s.ljtab - 4), 0xEEEE + 3);  // the builder fills tails with 0xEE
  }
}

}  // namespace
}  // namespace kzl

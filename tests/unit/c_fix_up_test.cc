// The threshold walk of compaction on hand-laid structures: which words move
// and which stay, with the threshold compared unsigned, word by word.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "hand_image.h"

#include "reloc/relocation.h"
#include "testkit/module_builder.h"

namespace kzl {
namespace {

using test::HandImage;

using testkit::set_word;
using testkit::word_at;

// Table at 0 (up to 8 slots), records from 16.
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
HandImage shared_structure() {
  HandImage img(512);
  img.word(0, 100);
  img.word(2, 100);
  img.word(4, 16);
  img.menu(100, "A", {200, 240});
  img.menu(16, "B", {200, 220});
  img.item(200, "I", 300);
  img.item(220, "J", 300);
  img.item(240, "K", 0, 0x01F0);
  img.word(304, 400);
  img.word(306, 0x30);
  return img;
}

// Every word of the shared structure after one walk, by its own value
// against the threshold: the slots and list words each time they are met,
// the items' words and the tail's block word once, the tail's length never.
TEST(CFixUp, MovesEachWordAtOrAboveTheThresholdByItsOwnValue) {
  // The words, by position: A's two slots, B's slot, A's list (I, K), B's
  // list (I, J), I's and J's jump-table words, the tail (block, length),
  // K's 0 jump-table word and its core word.
  const std::vector<std::size_t> at = {0, 2, 4, 102, 104, 18, 20, 204, 224, 304, 306, 244, 246};
  struct Case {
    const char* label;
    std::int32_t amount;
    std::uint16_t threshold;
    std::vector<std::uint16_t> words;
  };
  // Values before: 100, 100, 16, 200, 240, 200, 220, 300, 300, 400, 0x30, 0, 0x01F0.
  const std::vector<Case> cases = {
      {"T = 200: the records stay, the rest moves once", 6, 200,
       {100, 100, 16, 206, 246, 206, 226, 306, 306, 406, 0x30, 0, 0x01F6}},
      {"T = 16: everything moves down", -4, 16,
       {96, 96, 12, 196, 236, 196, 216, 296, 296, 396, 0x30, 0, 0x01EC}},
      {"T = 100 moves A", 10, 100, {110, 110, 16, 210, 250, 210, 230, 310, 310, 410, 0x30, 0, 0x01FA}},
      {"T = 101 keeps A", 10, 101, {100, 100, 16, 210, 250, 210, 230, 310, 310, 410, 0x30, 0, 0x01FA}},
      {"T = 300 moves the table", 10, 300, {100, 100, 16, 200, 240, 200, 220, 310, 310, 410, 0x30, 0, 0x01FA}},
      {"T = 301: the table stays, the block behind moves", 10, 301,
       {100, 100, 16, 200, 240, 200, 220, 300, 300, 410, 0x30, 0, 0x01FA}},
      {"T = 401", 10, 401, {100, 100, 16, 200, 240, 200, 220, 300, 300, 400, 0x30, 0, 0x01FA}},
      {"T = 497 moves nothing", 10, 497, {100, 100, 16, 200, 240, 200, 220, 300, 300, 400, 0x30, 0, 0x01F0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WorkingState st;
    st.buf = shared_structure().b;
    ASSERT_EQ(walk(st, 3, c.amount, c.threshold), WalkFault::none);
    for (std::size_t k = 0; k < at.size(); ++k) EXPECT_EQ(word_at(st.buf, at[k]), c.words[k]) << "word at " << at[k];
  }
}

// A threshold compared as a signed number would take 0x8000 and above as
// negative, below every threshold, and leave them.
TEST(CFixUp, TheThresholdIsUnsigned) {
  HandImage img(512);
  img.word(0, 16);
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
  HandImage img(512);
  img.word(0, 16);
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
  HandImage img(512);
  img.word(0, 16);
  img.word(2, 32);
  img.word(4, 64);
  img.menu(16, "A", {100});
  img.menu(32, "B", {120, 140, 100});
  img.menu(64, "C", {160});
  img.item(100, "I", 0, 0x0300);
  img.item(120, "J", 300);
  img.item(140, "K", 0, 0);  // neither jump table nor core offset
  img.item(160, "L", 0, 0x0302);
  img.word(304, 400);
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

// The visited set and the building walk on hand-laid structures.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "hand_image.h"

#include <functional>

#include "reloc/relocation.h"
#include "testkit/module_builder.h"

namespace kzl {
namespace {

using test::HandImage;

using testkit::set_word;
using testkit::word_at;

TEST(FixAdd, RecordsEachOffsetOnce) {
  VisitedSet set;
  EXPECT_EQ(fix_add(set, 0x1234), 1);
  EXPECT_EQ(fix_add(set, 0x0000), 1);
  EXPECT_EQ(fix_add(set, 0xFFFF), 1);
  EXPECT_EQ(fix_add(set, 0x1234), 0);
  EXPECT_EQ(fix_add(set, 0xFFFF), 0);
  EXPECT_EQ(set.fadd_len, 3u);
  EXPECT_EQ(set.fadd[1], 0x1234);
  EXPECT_EQ(set.fadd[3], 0xFFFF);
  clear_visited(set);
  EXPECT_EQ(set.fadd_len, 0u);
  EXPECT_EQ(fix_add(set, 0x1234), 1);
}

TEST(FixAdd, ClearingForgetsEveryOffsetAndListsTheNextOnesInOrder) {
  VisitedSet set;
  // Neighbours in one word of the bitmap, and more than the first room.
  for (std::uint32_t k = 0; k < 300; ++k) ASSERT_EQ(fix_add(set, static_cast<std::uint16_t>(k * 7)), 1);
  clear_visited(set);
  EXPECT_EQ(set.fadd_len, 0u);
  for (std::uint32_t k = 300; k-- > 0;) ASSERT_EQ(fix_add(set, static_cast<std::uint16_t>(k * 7)), 1);
  ASSERT_EQ(set.fadd_len, 300u);
  for (std::uint32_t n = 1; n <= 300; ++n) EXPECT_EQ(set.fadd[n], (300 - n) * 7);
  EXPECT_EQ(fix_add(set, 1), 1);
  EXPECT_EQ(fix_add(set, 7), 0);
}

TEST(FixAdd, HoldsFarMoreThan99Offsets) {
  VisitedSet set;
  for (std::uint32_t k = 0; k < 65536; k += 3) ASSERT_EQ(fix_add(set, static_cast<std::uint16_t>(k)), 1);
  for (std::uint32_t k = 0; k < 65536; k += 3) ASSERT_EQ(fix_add(set, static_cast<std::uint16_t>(k)), 0);
  EXPECT_EQ(fix_add(set, 1), 1);
}

// The walk's cursor answers as fix_add does and leaves the set as fix_add
// would have: the same list, the same count, past the first room and on
// from a set that already holds entries.
TEST(FixAdd, TheWalksCursorLeavesTheSetAsFixAddWould) {
  VisitedSet by_fix_add, by_cursor;
  for (const std::uint16_t k : {5, 9}) {
    (void)fix_add(by_fix_add, k);
    (void)fix_add(by_cursor, k);
  }
  {
    VisitedCursor cursor(by_cursor);
    for (std::uint32_t k = 0; k < 700; ++k) {
      const auto key = static_cast<std::uint16_t>((k * 37) % 401);  // each key met more than once
      ASSERT_EQ(cursor.add(key), fix_add(by_fix_add, key) == 1) << "key " << key;
    }
  }
  ASSERT_EQ(by_cursor.fadd_len, by_fix_add.fadd_len);
  for (std::uint32_t n = 1; n <= by_fix_add.fadd_len; ++n) EXPECT_EQ(by_cursor.fadd[n], by_fix_add.fadd[n]);
  EXPECT_EQ(by_cursor.seen, by_fix_add.seen);
  // The set goes on from where the cursor left it.
  EXPECT_EQ(fix_add(by_cursor, 9), 0);
  EXPECT_EQ(fix_add(by_cursor, 402), 1);
  EXPECT_EQ(by_cursor.fadd[by_cursor.fadd_len], 402);
}

// Images laid by hand: table at 0 (slots at 0, 2, 4), records from 16.
WalkFault walk(WorkingState& st, std::uint16_t nme, std::uint16_t fixup = 0x1000,
               std::uint16_t ljtab = 8, WalkTrail* trail = nullptr) {
  const WalkArgs w{0, 0, fixup, 0x0ABC, ljtab, nme, 16, st.buf.size(), st.cdlen};
  return fix_up(st.buf, st.visited.seen, w, trail);
}

TEST(FixUp, SharedRecordsItemsAndJumpTables) {
  HandImage img(128);
  // Slots 1 and 2 name menu A (16); slot 3 names menu B (32).
  img.word(0, 16);
  img.word(2, 16);
  img.word(4, 32);
  img.text(16, "A");  // items 48 and 64, end
  img.word(18, 48);
  img.word(20, 64);
  img.text(32, "B");  // item 48 again, item 80, end
  img.word(34, 48);
  img.word(36, 80);
  img.text(48, "I");  // jump table 96
  img.word(48 + 4, 96);
  img.text(64, "J");  // the same jump table 96
  img.word(64 + 4, 96);
  img.text(80, "K");  // no jump table, core offset 0x0200
  img.word(80 + 6, 0x0200);

  WorkingState st;
  st.buf = img.b;
  st.cdlen = 0x0777;
  ASSERT_EQ(walk(st, 3), WalkFault::none);
  const Bytes& r = st.buf;
  // Every slot and list word changes each time it is met ...
  EXPECT_EQ(word_at(r, 0), 0x1010);
  EXPECT_EQ(word_at(r, 2), 0x1010);
  EXPECT_EQ(word_at(r, 4), 0x1020);
  EXPECT_EQ(word_at(r, 18), 0x1030);
  EXPECT_EQ(word_at(r, 20), 0x1040);
  EXPECT_EQ(word_at(r, 34), 0x1030);
  EXPECT_EQ(word_at(r, 36), 0x1050);
  // ... each item's words once, and both items sharing the table change.
  EXPECT_EQ(word_at(r, 52), 0x1060);
  EXPECT_EQ(word_at(r, 68), 0x1060);
  EXPECT_EQ(word_at(r, 84), 0);       // K keeps its 0 jump-table word
  EXPECT_EQ(word_at(r, 86), 0x1200);  // and its core offset moves
  // The shared tail holds the block offset and length.
  EXPECT_EQ(word_at(r, 96 + 4), 0x0ABC);
  EXPECT_EQ(word_at(r, 96 + 6), 0x0777);
  EXPECT_EQ(word_at(r, 22), 0);  // list ends untouched
}

TEST(FixUp, EmptyItemListChangesOnlyTheSlot) {
  HandImage img(128);
  img.word(0, 16);
  img.text(16, "EMPTY");
  WorkingState st;
  st.buf = img.b;
  ASSERT_EQ(walk(st, 1, 0xFFFF), WalkFault::none);  // -1, wrapping
  Bytes expect = img.b;
  set_word(expect, 0, 15);
  EXPECT_EQ(st.buf, expect);
}

TEST(FixUp, CoreNameStopsTheWalkWhereItIs) {
  HandImage img(128);
  img.word(0, 16);  // A: item 48
  img.word(2, 32);  // B: items 64 (good), 80 (faulty)
  img.word(4, 96);  // C: item 112
  img.text(16, "A");
  img.word(18, 48);
  img.text(32, "B");
  img.word(34, 64);
  img.word(36, 80);
  img.text(48, "I");
  img.word(48 + 6, 0x0300);
  img.text(64, "J");
  img.word(64 + 6, 0x0301);
  img.text(80, "K");  // neither jump table nor core offset
  img.text(96, "C");
  img.word(98, 112);
  img.text(112, "L");
  img.word(112 + 6, 0x0302);

  WorkingState st;
  st.buf = img.b;
  WalkTrail trail;
  EXPECT_EQ(walk(st, 3, 0x1000, 8, &trail), WalkFault::core_name);
  const Bytes& r = st.buf;
  EXPECT_EQ(word_at(r, 0), 0x1010);
  EXPECT_EQ(word_at(r, 18), 0x1030);
  EXPECT_EQ(word_at(r, 54), 0x1300);
  EXPECT_EQ(word_at(r, 2), 0x1020);
  EXPECT_EQ(word_at(r, 34), 0x1040);
  EXPECT_EQ(word_at(r, 70), 0x1301);
  EXPECT_EQ(word_at(r, 36), 0x1050);  // the word that led to the faulty item
  EXPECT_EQ(word_at(r, 4), 96);       // the third slot and all behind it: unchanged
  EXPECT_EQ(word_at(r, 98), 112);
  EXPECT_EQ(word_at(r, 118), 0x0302);
  EXPECT_EQ(trail.slot, 2u);
  EXPECT_EQ(trail.record, 32);
  EXPECT_EQ(trail.list_word, 36u);
  EXPECT_EQ(trail.item, 80);
}

TEST(FixUp, FaultsOutsideTheBody) {
  struct Case {
    const char* label;
    std::function<void(HandImage&)> edit;
    std::uint16_t ljtab;
    WalkFault fault;
  };
  auto base = [](HandImage& img) {
    img.word(0, 16);
    img.text(16, "A");
    img.word(18, 48);
    img.text(48, "I");
    img.word(48 + 4, 96);
  };
  const std::vector<Case> cases = {
      {"record in front of the body", [](HandImage& i) { i.word(0, 8); }, 8,
       WalkFault::record_outside},
      {"record past the end", [](HandImage& i) { i.word(0, 128); }, 8, WalkFault::record_outside},
      {"name runs to the end", [](HandImage& i) {
         i.word(0, 120);
         std::fill(i.b.begin() + 120, i.b.end(), 'N');
       }, 8, WalkFault::record_outside},
      {"list runs to the end", [](HandImage& i) {
         i.word(0, 124);
         i.text(124, "A");
         i.word(126, 48);  // a good item, then no end word
       }, 8, WalkFault::record_outside},
      {"item past the end", [](HandImage& i) { i.word(18, 0xFFFF); }, 8, WalkFault::item_outside},
      {"item's jump word past the end", [](HandImage& i) {
         i.word(18, 124);
         i.text(124, "I");
       }, 8, WalkFault::item_outside},
      {"jump table past the end", [](HandImage& i) { i.word(52, 121); }, 8,
       WalkFault::jump_table_outside},
      {"jump table ends at the end", [](HandImage& i) { i.word(52, 120); }, 8, WalkFault::none},
      {"jump table length 3", [](HandImage&) {}, 3, WalkFault::jump_table_size},
      {"jump table length 32768", [](HandImage&) {}, 32768, WalkFault::jump_table_size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HandImage img(128);
    base(img);
    c.edit(img);
    WorkingState st;
    st.buf = img.b;
    EXPECT_EQ(walk(st, 1, 0x1000, c.ljtab), c.fault);
  }
}

// 150 menus, each with its own item and jump table: far past 99 records.
TEST(FixUp, LargeStructuresRelocateEveryRecord) {
  const testkit::ModuleParts s = test::menus_with_own_items(150);
  const auto m = testkit::build_module(s);
  WorkingState st;
  st.buf = m.bytes;
  st.cdlen = 16;
  const WalkArgs w{0, m.mmp, 0x0100, 0x4242, s.ljtab, 150, m.body, m.bytes.size(), st.cdlen};
  ASSERT_EQ(fix_up(st.buf, st.visited.seen, w), WalkFault::none);
  for (int k = 0; k < 150; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(word_at(st.buf, m.mmp + 2 * k), m.menu_at[k] + 0x100);
    const std::size_t list = m.menu_at[k] + s.menus[k].name.size() + 1;
    EXPECT_EQ(word_at(st.buf, list), m.item_at[k] + 0x100);
    const std::size_t jword = m.item_at[k] + s.items[k].name.size() + 3;
    EXPECT_EQ(word_at(st.buf, jword), m.jump_at[k] + 0x100);
    EXPECT_EQ(word_at(st.buf, m.jump_at[k] + s.ljtab - 4), 0x4242);
  }
}

}  // namespace
}  // namespace kzl

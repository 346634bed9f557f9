// The structure map: which objects share a byte under each rule of
// holding, which offsets are met again as another kind, and which keys a
// library's graphic walk claims from its text walk, on modules and
// libraries from the builders with one named edit each.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "check/library_walk.h"
#include "fixtures.h"
#include "format/structure_map.h"
#include "library_builder.h"

namespace kzl::test {
namespace {

using testkit::set_word;

static_assert(MenuVisitor<StructureMap<kBuildingNotes>>);
static_assert(MenuVisitor<StructureMap<kFoldNotes>>);

template <MapNotes N>
StructureMap<N> map_of(const testkit::BuiltModule& m, bool jump_tables_once) {
  StructureMap<N> map(m.bytes.size());
  VisitedSet visited;
  walk_menu(module_walk(m, jump_tables_once, true), visited, map);
  map.finish();
  return map;
}

WalkObject obj(ObjectKind k, std::size_t at) { return {k, static_cast<std::uint16_t>(at)}; }

TEST(StructureMap, TellsWhichObjectsShareAByteUnderEachRuleOfHolding) {
  const auto base = shared_structure_module();
  const std::size_t a = base.menu_at[0], b = base.menu_at[1], i = base.item_at[0], jt = base.jump_at[0];
  struct Case {
    const char* label;
    std::function<void(Bytes&)> edit;
    // The first byte shared and the two objects, as the bytes read and as
    // the extents hold them; nothing: none shared.
    std::optional<SharedBytes> read, extent;
  };
  ASSERT_EQ(b, a + 8);  // "A", its NUL and three words: B lies right behind A
  const std::vector<Case> cases = {
      {"nothing shared", [](Bytes&) {}, std::nullopt, std::nullopt},
      // I's table moved 4 bytes in front of B: its tail is B's name.
      {"a tail over a record's name", [&](Bytes& x) { set_word(x, i + 4, static_cast<std::uint16_t>(b - 4)); },
       SharedBytes{b, obj(ObjectKind::record, b), obj(ObjectKind::jump_table, b - 4)},
       SharedBytes{b - 4, obj(ObjectKind::jump_table, b - 4), obj(ObjectKind::record, a)}},
      // A's NUL is the empty name of a record at A + 1, whose list is A's.
      {"a record inside another", [&](Bytes& x) { set_word(x, base.mmp + 2, static_cast<std::uint16_t>(a + 1)); },
       SharedBytes{a + 1, obj(ObjectKind::record, a + 1), obj(ObjectKind::record, a)},
       SharedBytes{a + 1, obj(ObjectKind::record, a + 1), obj(ObjectKind::record, a)}},
      // Slots A, B, B + 1: B begins where A's 0 word ends, so the two are
      // held as one range, and the record on B's NUL shares its second part.
      {"a record inside the second of two laid one behind the other",
       [&](Bytes& x) {
         set_word(x, base.mmp + 2, static_cast<std::uint16_t>(b));
         set_word(x, base.mmp + 4, static_cast<std::uint16_t>(b + 1));
       },
       SharedBytes{b + 1, obj(ObjectKind::record, b + 1), obj(ObjectKind::record, b)},
       SharedBytes{b + 1, obj(ObjectKind::record, b + 1), obj(ObjectKind::record, a)}},
      // A record with an empty name and list on the jump table's bytes in
      // front of its tail: only a fold, which moves spans, minds it.
      {"a record on a jump table's first bytes",
       [&](Bytes& x) {
         x[jt + 1] = 0;
         set_word(x, jt + 2, 0);
         set_word(x, base.mmp + 4, static_cast<std::uint16_t>(jt + 1));
       },
       std::nullopt, SharedBytes{jt + 1, obj(ObjectKind::record, jt + 1), obj(ObjectKind::jump_table, jt)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::BuiltModule m = base;
    c.edit(m.bytes);
    // The library rule (each jump table once) for both; the module rule
    // for the bytes read too, with a tail met once for each item.
    for (const bool once : {true, false}) {
      SCOPED_TRACE(once ? "library rule" : "module rule");
      const auto named = map_of<kModuleCheckNotes>(m, once);
      const auto fact = map_of<kBuildingNotes>(m, once);
      EXPECT_EQ(named.shares_bytes(), c.read.has_value());
      EXPECT_EQ(fact.shares_bytes(), c.read.has_value());
      if (c.read) {
        ASSERT_EQ(named.shared().size(), 1u);
        EXPECT_EQ(named.shared()[0].byte, c.read->byte);
        EXPECT_EQ(named.shared()[0].object, c.read->object);
        EXPECT_EQ(named.shared()[0].other, c.read->other);
        // Without owners: the first byte and the object holding it second.
        ASSERT_EQ(fact.shared().size(), 1u);
        EXPECT_EQ(fact.shared()[0].byte, c.read->byte);
        EXPECT_EQ(fact.shared()[0].object, c.read->object);
      }
    }
    const auto folds = map_of<kFoldNotes>(m, true);
    EXPECT_EQ(folds.shares_bytes(), c.extent.has_value());
    EXPECT_EQ(folds.odd(), c.extent.has_value());
    if (c.extent) {
      ASSERT_FALSE(folds.shared().empty());
      EXPECT_EQ(folds.shared()[0].byte, c.extent->byte);
    }
  }
}

// Names of 100 and 70 letters cross words of the map's bitmap of bytes
// held (64 bytes each): a byte shared in the first word of the range held
// second, or in a later one.
TEST(StructureMap, FindsSharedBytesInRangesLongerThanAWordOfTheBitmap) {
  testkit::ModuleParts s;
  s.items = {{std::string(70, 'I'), 0}, {"J", 0}};
  s.menus = {{std::string(100, 'A'), {0, 1}}, {std::string(100, 'B'), {0}}};
  s.jump_tables = 1;
  const auto base = testkit::build_module(s);
  const std::size_t a = base.menu_at[0];
  struct Case {
    const char* label;
    std::uint16_t first_slot, second_slot;
    std::optional<std::size_t> byte;      // the first byte shared
    std::size_t second = 0, first = 0;   // the record holding it second, and first
  };
  const std::vector<Case> cases = {
      {"nothing shared", static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(base.menu_at[1]), std::nullopt},
      {"a second slot naming a record inside A's name", static_cast<std::uint16_t>(a),
       static_cast<std::uint16_t>(a + 1), a + 1, a + 1, a},
      // A's range, held second, spans the record on its name's last 30
      // letters from its second or third word of the bitmap on.
      {"A named behind a record on its name's tail", static_cast<std::uint16_t>(a + 70),
       static_cast<std::uint16_t>(a), a + 70, a, a + 70},
      // The record on A's NUL: only the last word of A's name shares a byte.
      {"A named behind a record on its name's NUL", static_cast<std::uint16_t>(a + 100),
       static_cast<std::uint16_t>(a), a + 100, a, a + 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::BuiltModule m = base;
    set_word(m.bytes, m.mmp, c.first_slot);
    set_word(m.bytes, m.mmp + 2, c.second_slot);
    const auto named = map_of<kModuleCheckNotes>(m, false);
    const auto fact = map_of<kBuildingNotes>(m, false);
    const auto folds = map_of<kFoldNotes>(m, true);
    EXPECT_EQ(named.shares_bytes(), c.byte.has_value());
    EXPECT_EQ(fact.shares_bytes(), c.byte.has_value());
    EXPECT_EQ(folds.shares_bytes(), c.byte.has_value());
    if (!c.byte) continue;
    ASSERT_EQ(named.shared().size(), 1u);
    EXPECT_EQ(named.shared()[0].byte, *c.byte);
    EXPECT_EQ(named.shared()[0].object, obj(ObjectKind::record, c.second));
    EXPECT_EQ(named.shared()[0].other, obj(ObjectKind::record, c.first));
    ASSERT_EQ(fact.shared().size(), 1u);
    EXPECT_EQ(fact.shared()[0].byte, *c.byte);
    EXPECT_EQ(fact.shared()[0].object, obj(ObjectKind::record, c.second));
    ASSERT_EQ(folds.shared().size(), 1u);
    EXPECT_EQ(folds.shared()[0].byte, *c.byte);
  }
}

// A name of eight letters across two words of the bitmap (bytes 60 to 68
// of a 64-byte word and the next), held in both at once: the byte shared
// first, in the first word or only in the second, under the bytes read as
// without owners and as with them.
TEST(StructureMap, FindsSharedBytesInAShortRangeAcrossTwoWordsOfTheBitmap) {
  const auto parts = [](std::size_t a_len) {
    testkit::ModuleParts s;
    s.items = {{"I", 0}};
    s.menus = {{std::string(a_len, 'A'), {0}}, {"BBBBBBBB", {0}}, {"C", {0}}};
    s.jump_tables = 1;
    return s;
  };
  // B lies behind A's name: A's length puts B's name at 60 of its word.
  const std::size_t b1 = testkit::build_module(parts(1)).menu_at[1];
  const auto base = testkit::build_module(parts(1 + (60 + 64 - b1 % 64) % 64));
  const std::size_t b = base.menu_at[1];
  ASSERT_EQ(b % 64, 60u);
  struct Case {
    const char* label;
    std::uint16_t slot2, slot3;  // what the second and third slots name
    std::optional<std::size_t> byte;
    WalkObject object{};  // the one holding it second
  };
  const std::size_t c = base.menu_at[2];
  const std::vector<Case> cases = {
      {"nothing shared", static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(c), std::nullopt},
      // A record at B + 1, walked after B: its name from 61 on, across.
      {"shared in the first word", static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(b + 1), b + 1,
       obj(ObjectKind::record, b + 1)},
      // A record at B + 5 (byte 1 of the next word), walked before B: B's
      // name is free in the first word and shared in the second.
      {"shared in the second word only", static_cast<std::uint16_t>(b + 5), static_cast<std::uint16_t>(b), b + 5,
       obj(ObjectKind::record, b)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    testkit::BuiltModule m = base;
    set_word(m.bytes, m.mmp + 2, k.slot2);
    set_word(m.bytes, m.mmp + 4, k.slot3);
    const auto fact = map_of<kBuildingNotes>(m, false);
    const auto named = map_of<kModuleCheckNotes>(m, false);
    EXPECT_EQ(fact.shares_bytes(), k.byte.has_value());
    EXPECT_EQ(named.shares_bytes(), k.byte.has_value());
    if (!k.byte) continue;
    ASSERT_EQ(fact.shared().size(), 1u);
    EXPECT_EQ(fact.shared()[0].byte, *k.byte);
    EXPECT_EQ(fact.shared()[0].object, k.object);
    ASSERT_FALSE(named.shared().empty());
    EXPECT_EQ(named.shared()[0].byte, *k.byte);
    EXPECT_EQ(named.shared()[0].object, k.object);
  }
}

// An offset named as one kind and met again as another: the second
// meeting's trail, once for each meeting.
TEST(StructureMap, TellsOffsetsMetAgainAsAnotherKind) {
  testkit::ModuleParts s;
  s.items = {{"I", 0}, {"J", -1}};
  s.menus = {{"A", {0, 1}}, {"B", {1, 1}}};  // B lists J twice: met again as the same kind
  s.jump_tables = 1;
  const auto base = testkit::build_module(s);
  const std::size_t a = base.menu_at[0], b = base.menu_at[1], j = base.item_at[1], jt = base.jump_at[0];
  struct Case {
    const char* label;
    std::function<void(Bytes&)> edit;
    std::vector<std::uint32_t> clash_slots;  // the slot of each meeting as another kind
  };
  const std::vector<Case> cases = {
      {"each offset one kind", [](Bytes&) {}, {}},
      // J is listed by A, then named by a slot.
      {"an item named by a slot", [&](Bytes& x) { set_word(x, base.mmp + 2, static_cast<std::uint16_t>(j)); }, {2}},
      // B's list word names I's jump table.
      {"a jump table listed as an item", [&](Bytes& x) { set_word(x, b + 2, static_cast<std::uint16_t>(jt)); }, {2}},
      // Both of B's list words name it: each meeting is told.
      {"a jump table listed twice as an item",
       [&](Bytes& x) {
         set_word(x, b + 2, static_cast<std::uint16_t>(jt));
         set_word(x, b + 4, static_cast<std::uint16_t>(jt));
       },
       {2, 2}},
      // A's first list word names A itself.
      {"a record listed as an item", [&](Bytes& x) { set_word(x, a + 2, static_cast<std::uint16_t>(a)); }, {1}},
      // Under the module rule I's jump word names a table that is never
      // entered, and the slot's word is the one that enters it.
      {"a jump table named by a slot", [&](Bytes& x) { set_word(x, base.mmp + 2, static_cast<std::uint16_t>(jt)); },
       {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::BuiltModule m = base;
    c.edit(m.bytes);
    // Jump tables entered or not: the same offsets are met as two kinds.
    for (const bool once : {true, false}) {
      SCOPED_TRACE(once ? "library rule" : "module rule");
      const auto map = map_of<kFoldNotes>(m, once);
      std::vector<std::uint32_t> slots;
      for (const WalkTrail& t : map.kind_clashes()) slots.push_back(t.slot);
      EXPECT_EQ(slots, c.clash_slots);
      EXPECT_EQ(map.odd(), !c.clash_slots.empty() || map.shares_bytes());
    }
    // Without kinds noted, none is told.
    EXPECT_TRUE(map_of<kModuleCheckNotes>(m, true).kind_clashes().empty());
  }
}

// The library walk claims for the text table whatever its walk reached:
// the graphic walk does not enter it, and tells each such key once.
TEST(StructureMap, KeepsTheKeysTheGraphicWalkClaimsFromTheTextWalk) {
  BuiltLibrary lib = build_library(
      {[] {
         testkit::ModuleParts s;
         s.items = {{"I", 0}};
         s.menus = {{"T", {0}}};
         s.jump_tables = 1;
         return s;
       }(),
       [] {
         testkit::ModuleParts s;
         s.id = kIdGraphic;
         s.items = {{"G", -1}};
         s.menus = {{"M", {0}}, {"N", {0}}};
         return s;
       }()});
  const kzlh h = lib.header();
  struct Case {
    const char* label;
    std::function<void(Bytes&)> edit;
    std::vector<std::uint32_t> claimed_slots;
  };
  const std::vector<Case> cases = {
      {"nothing reached from both tables", [](Bytes&) {}, {}},
      {"a graphic slot naming the text record",
       [&](Bytes& x) { set_word(x, h.gmmp, static_cast<std::uint16_t>(lib.menu(0, 0))); }, {1}},
      // Both graphic records list the text table's item: one claim, at the first.
      {"graphic records listing a text item",
       [&](Bytes& x) {
         set_word(x, lib.menu(1, 0) + 2, static_cast<std::uint16_t>(lib.item(0, 0)));
         set_word(x, lib.menu(1, 1) + 2, static_cast<std::uint16_t>(lib.item(0, 0)));
       },
       {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes img = lib.lib;
    c.edit(img);
    struct Visitor {
      StructureMap<kFinishedNotes> map;
      std::vector<WalkObject> graphic_objects;
      bool graphic = false;
      void table(const LibraryTable& t, const VisitedSet::Bits* earlier) {
        graphic = !t.text;
        map.table(t, earlier);
      }
      void object(const WalkObject& o, const WalkTrail& t) {
        if (graphic) graphic_objects.push_back(o);
        map.object(o, t);
      }
      void range(const WalkObject& o, std::size_t b, std::size_t e, const WalkTrail& t) { map.range(o, b, e, t); }
      void word(const WalkWord& w, const WalkTrail& t) { map.word(w, t); }
      void tail(const WalkTail&, const WalkTrail&) {}
      void fault(WalkFault f, const WalkTrail& t) { map.fault(f, t); }
    } v{StructureMap<kFinishedNotes>(mmi_1st_of(h))};
    walk_library(img, LibraryRules::finished, v);
    std::vector<std::uint32_t> slots;
    for (const WalkTrail& t : v.map.claimed()) slots.push_back(t.slot);
    EXPECT_EQ(slots, c.claimed_slots);
    for (const WalkObject& o : v.graphic_objects) {
      EXPECT_NE(o, obj(ObjectKind::record, lib.menu(0, 0)));
      EXPECT_NE(o, obj(ObjectKind::item, lib.item(0, 0)));
    }
    EXPECT_TRUE(v.map.faults().empty());
    EXPECT_TRUE(v.map.kind_clashes().empty());
  }
}

}  // namespace
}  // namespace kzl::test

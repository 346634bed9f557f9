// The walk of a menu structure: what it hands over, in which order, and
// which bytes it finds shared, on modules from the builder.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "fixtures.h"
#include "format/menu_walk.h"

namespace kzl::test {
namespace {

using testkit::set_word;

// Every word and object handed over, in order, as text.
struct Log : WalkVisitor {
  std::vector<std::string> events;
  std::vector<WalkOverlap> overlaps;
  void word(const WalkWord& w, const WalkTrail&) {
    static const char* const kKinds[] = {"slot", "item", "jump", "core", "block"};
    events.push_back(std::string(kKinds[static_cast<int>(w.kind)]) + " @" + std::to_string(w.pos) +
                     "=" + std::to_string(w.value));
  }
  void tail(std::size_t at, const WalkTrail&) { events.push_back("tail @" + std::to_string(at)); }
  void object(const WalkObject& o, const WalkTrail&) {
    static const char* const kKinds[] = {"", "record", "item", "jump table"};
    events.push_back(std::string(kKinds[static_cast<int>(o.kind)]) + " " + std::to_string(o.at));
  }
  void overlap(const WalkOverlap& o, const WalkTrail&) { overlaps.push_back(o); }
};

MenuWalk walk_of(const testkit::BuiltModule& m, bool library_rule) {
  const auto h = *read_comh(m.bytes);
  MenuWalk w;
  w.image = m.bytes;
  w.table = m.mmp;
  w.slots = h.nme;
  w.begin = m.body;
  w.end = m.bytes.size();
  w.ljtab = h.ljtab;
  w.jump_tables_once = library_rule;
  w.note_overlaps = true;
  return w;
}

std::string at(std::size_t v) { return " @" + std::to_string(v); }
std::string is(std::size_t v) { return "=" + std::to_string(v); }

// Menus A (items I, J) and B (item I again), two slots naming A: I and J
// share jump table 0.
testkit::BuiltModule shared_module() {
  testkit::ModuleParts s;
  s.items = {{"I", 0}, {"J", 0}};
  s.menus = {{"A", {0, 1}}, {"B", {0}}};
  s.slots = {0, 0, 1};
  s.jump_tables = 1;
  return testkit::build_module(s);
}

TEST(MenuWalk, HandsOverEveryWordInTheOrderOfTheWalks) {
  const auto m = shared_module();
  const std::size_t a = m.menu_at[0], b = m.menu_at[1], i = m.item_at[0], j = m.item_at[1];
  const std::size_t jt = m.jump_at[0], tail = jt + 8 - 4;
  const std::string si = "slot" + at(m.mmp) + is(a), s2 = "slot" + at(m.mmp + 2) + is(a),
                    s3 = "slot" + at(m.mmp + 4) + is(b);
  const std::string li = "item" + at(a + 2) + is(i), lj = "item" + at(a + 4) + is(j),
                    lb = "item" + at(b + 2) + is(i);
  const std::string ji = "jump" + at(i + 4) + is(jt), jj = "jump" + at(j + 4) + is(jt);
  // The module walk: a tail for each item naming it; the library walk: the
  // jump table once, its block word after its first jump-table word.
  const std::vector<std::string> module_walk = {
      "record " + std::to_string(a), si, "item " + std::to_string(i), li, ji, "tail" + at(tail),
      "item " + std::to_string(j), lj, jj, "tail" + at(tail), s2, "record " + std::to_string(b), s3, lb};
  const std::vector<std::string> library_walk = {
      "record " + std::to_string(a), si, "item " + std::to_string(i), li, "jump table " + std::to_string(jt), ji,
      "tail" + at(tail), "block" + at(tail) + is(testkit::word_at(m.bytes, tail)), "item " + std::to_string(j),
      lj, jj, s2, "record " + std::to_string(b), s3, lb};
  for (const bool library : {false, true}) {
    SCOPED_TRACE(library ? "library rule" : "module rule");
    Log log;
    VisitedSet visited;
    EXPECT_EQ(walk_menu(walk_of(m, library), visited, log), WalkFault::none);
    EXPECT_EQ(log.events, library ? library_walk : module_walk);
    EXPECT_TRUE(log.overlaps.empty());  // shared objects are one object each
  }
}

TEST(MenuWalk, FindsTheObjectsThatShareBytes) {
  const auto base = shared_module();
  const std::size_t a = base.menu_at[0], b = base.menu_at[1], i = base.item_at[0];
  const std::size_t i_jump = i + 4;
  struct Case {
    const char* label;
    std::function<void(Bytes&)> edit;
    std::optional<WalkOverlap> first;  // nothing: no byte shared
  };
  const std::vector<Case> cases = {
      {"nothing shared", [](Bytes&) {}, std::nullopt},
      {"tail over the second record's name", [&](Bytes& x) { set_word(x, i_jump, b - 4); },
       WalkOverlap{b, {ObjectKind::record, static_cast<std::uint16_t>(b)},
                   {ObjectKind::jump_table, static_cast<std::uint16_t>(b - 4)}}},
      {"tail over its own item's name", [&](Bytes& x) { set_word(x, i_jump, i - 4); },
       WalkOverlap{i, {ObjectKind::jump_table, static_cast<std::uint16_t>(i - 4)},
                   {ObjectKind::item, static_cast<std::uint16_t>(i)}}},
      // Record A's NUL is the empty name of a record at A + 1, whose list is A's.
      {"a slot naming a record inside another", [&](Bytes& x) { set_word(x, base.mmp + 2, a + 1); },
       WalkOverlap{a + 1, {ObjectKind::record, static_cast<std::uint16_t>(a + 1)},
                   {ObjectKind::record, static_cast<std::uint16_t>(a)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::BuiltModule m = base;
    c.edit(m.bytes);
    for (const bool owners : {true, false}) {
      SCOPED_TRACE(owners ? "naming the other object" : "the fact only");
      MenuWalk w = walk_of(m, false);
      w.overlap_owners = owners;
      Log log;
      VisitedSet visited;
      (void)walk_menu(w, visited, log);
      if (!c.first) {
        EXPECT_TRUE(log.overlaps.empty());
        continue;
      }
      ASSERT_FALSE(log.overlaps.empty());
      EXPECT_EQ(log.overlaps.front().byte, c.first->byte);
      EXPECT_EQ(log.overlaps.front().object, c.first->object);
      if (owners) {
        EXPECT_EQ(log.overlaps.front().other, c.first->other);
      }
    }
  }
}

TEST(MenuWalk, FindsSharedBytesInRangesLongerThanAWordOfTheBitmap) {
  // Names of 100 and 70 letters: their ranges cross words of the walk's
  // bitmap of bytes read (64 bytes each).
  testkit::ModuleParts s;
  s.items = {{std::string(70, 'I'), 0}, {"J", 0}};
  s.menus = {{std::string(100, 'A'), {0, 1}}, {std::string(100, 'B'), {0}}};
  s.jump_tables = 1;
  const auto base = testkit::build_module(s);
  const std::size_t a = base.menu_at[0];
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "a second slot naming a record inside A's name" : "nothing shared");
    testkit::BuiltModule m = base;
    // The record at A + 1: the rest of A's name, then A's list.
    if (shared) set_word(m.bytes, m.mmp + 2, static_cast<std::uint16_t>(a + 1));
    for (const bool owners : {true, false}) {
      SCOPED_TRACE(owners ? "naming the other object" : "the fact only");
      MenuWalk w = walk_of(m, false);
      w.overlap_owners = owners;
      Log log;
      VisitedSet visited;
      EXPECT_EQ(walk_menu(w, visited, log), WalkFault::none);
      if (!shared) {
        EXPECT_TRUE(log.overlaps.empty());
        continue;
      }
      ASSERT_FALSE(log.overlaps.empty());
      EXPECT_EQ(log.overlaps.front().byte, a + 1);
      EXPECT_EQ(log.overlaps.front().object, (WalkObject{ObjectKind::record, static_cast<std::uint16_t>(a + 1)}));
      if (owners) {
        EXPECT_EQ(log.overlaps.front().other, (WalkObject{ObjectKind::record, static_cast<std::uint16_t>(a)}));
      }
    }
  }
}

}  // namespace
}  // namespace kzl::test

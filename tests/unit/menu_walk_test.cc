// The traversal of a menu structure, through its hooks: what it hands
// over and in which order under each rule, and where each fault stops it,
// on modules from the builder with one named edit each.
#include <gtest/gtest.h>

#include <array>

#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "hand_image.h"
#include "format/menu_walk.h"

namespace kzl::test {
namespace {

using testkit::set_word;

// Every hook call, in order, as text.
struct Log {
  bool ranges = false;  // log the ranges read too
  std::vector<std::string> events;
  static std::string kind(ObjectKind k) {
    static const char* const kKinds[] = {"", "record", "item", "jump table"};
    return kKinds[static_cast<int>(k)];
  }
  void object(const WalkObject& o, const WalkTrail&) { events.push_back(kind(o.kind) + " " + std::to_string(o.at)); }
  void range(const WalkObject& o, std::size_t b, std::size_t e, const WalkTrail&) {
    if (ranges) events.push_back("read " + std::to_string(b) + ".." + std::to_string(e) + " by " + std::to_string(o.at));
  }
  void word(const WalkWord& w, const WalkTrail&) {
    static const char* const kKinds[] = {"slot", "item", "jump", "core", "block"};
    events.push_back(std::string(kKinds[static_cast<int>(w.kind)]) + " @" + std::to_string(w.pos) + "=" +
                     std::to_string(w.value));
  }
  void tail(const WalkTail& t, const WalkTrail&) {
    events.push_back("tail @" + std::to_string(t.at) + "=" + std::to_string(t.block) + "," + std::to_string(t.length));
  }
  void fault(WalkFault f, const WalkTrail& t) {
    static const char* const kFaults[] = {"none", "table", "record", "item", "jump table", "size", "core name"};
    events.push_back(std::string("fault ") + kFaults[static_cast<int>(f)] + " at slot " + std::to_string(t.slot));
  }
};

// A visitor with a hook misspelt, mistyped or left out is no visitor: the
// walk does not compile with it.
struct Misspelt {
  void object(const WalkObject&, const WalkTrail&) {}
  void range(const WalkObject&, std::size_t, std::size_t, const WalkTrail&) {}
  void word(const WalkWord&, const WalkTrail&) {}
  void tail(const WalkTail&, const WalkTrail&) {}
  void fautl(WalkFault, const WalkTrail&) {}
};
struct Mistyped {
  void object(const WalkObject&, const WalkTrail&) {}
  void range(const WalkObject&, std::size_t, std::size_t, const WalkTrail&) {}
  void word(const WalkWord&, const WalkTrail&) {}
  void tail(std::size_t, const WalkTrail&) {}  // takes the tail's offset, not the tail
  void fault(WalkFault, const WalkTrail&) {}
};
struct Missing {
  void object(const WalkObject&, const WalkTrail&) {}
  void range(const WalkObject&, std::size_t, std::size_t, const WalkTrail&) {}
  void word(const WalkWord&, const WalkTrail&) {}
  void tail(const WalkTail&, const WalkTrail&) {}
};
static_assert(MenuVisitor<Log>);
static_assert(!MenuVisitor<Misspelt>);
static_assert(!MenuVisitor<Mistyped>);
static_assert(!MenuVisitor<Missing>);

struct Rules {
  bool jump_tables_once = false;
  bool carry_on = false;
  bool judged = true;  // false: jump tables of unknown extent
};

MenuWalk walk_of(const testkit::BuiltModule& m, Rules r) {
  return module_walk(m, r.jump_tables_once, r.carry_on, r.judged);
}

// Two copies of `visitor` walked by `w`: the first with a VisitedSet, the
// second with the bits of a set alone (the library walk's set), which
// must end holding the same keys.
template <typename V>
std::array<V, 2> walked_with_each_set(const MenuWalk& w, const V& visitor = V{}) {
  std::array<V, 2> by{visitor, visitor};
  VisitedSet visited;
  walk_menu(w, visited, by[0]);
  VisitedSet::Bits bits{};
  walk_menu(w, bits, by[1]);
  EXPECT_EQ(bits, visited.seen);
  return by;
}

// The events of a walk with a VisitedSet, which must be those of the walk
// with the bits of a set alone.
std::vector<std::string> events_of(const testkit::BuiltModule& m, Rules r, bool ranges = false) {
  Log log;
  log.ranges = ranges;
  const auto by = walked_with_each_set(walk_of(m, r), log);
  EXPECT_EQ(by[1].events, by[0].events) << "the walk with the bits alone";
  return by[0].events;
}

std::string n(std::size_t v) { return std::to_string(v); }

TEST(MenuWalk, HandsOverEveryWordInTheOrderOfEachRule) {
  const auto m = shared_structure_module();
  const std::size_t a = m.menu_at[0], b = m.menu_at[1], i = m.item_at[0], j = m.item_at[1];
  const std::size_t jt = m.jump_at[0], tail = jt + 8 - 4;
  const std::string s1 = "slot @" + n(m.mmp) + "=" + n(a), s2 = "slot @" + n(m.mmp + 2) + "=" + n(a),
                    s3 = "slot @" + n(m.mmp + 4) + "=" + n(b);
  const std::string li = "item @" + n(a + 2) + "=" + n(i), lj = "item @" + n(a + 4) + "=" + n(j),
                    lb = "item @" + n(b + 2) + "=" + n(i);
  const std::string ji = "jump @" + n(i + 4) + "=" + n(jt), jj = "jump @" + n(j + 4) + "=" + n(jt);
  const std::string t = "tail @" + n(tail) + "=" + n(0xEEEE) + "," + n(0xEEEE);
  struct Case {
    const char* label;
    Rules rules;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      // A record or item entered once, every word naming it each time; a
      // tail for each item naming its table.
      {"module rule", {false, false, true},
       {"record " + n(a), s1, "item " + n(i), li, ji, t, "item " + n(j), lj, jj, t, s2, "record " + n(b), s3, lb}},
      // The jump table entered once, its block word behind its first jump word.
      {"library rule", {true, false, true},
       {"record " + n(a), s1, "item " + n(i), li, "jump table " + n(jt), ji, t, "block @" + n(tail) + "=" + n(0xEEEE),
        "item " + n(j), lj, jj, s2, "record " + n(b), s3, lb}},
      // Nothing known of the tables' extent: no tail, no judging.
      {"jump tables not judged", {true, false, false},
       {"record " + n(a), s1, "item " + n(i), li, ji, "item " + n(j), lj, jj, s2, "record " + n(b), s3, lb}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(events_of(m, c.rules), c.events);
  }
}

// How each word met its object, under each rule: the word that enters
// it, a word naming one entered before, a word whose object is never
// entered (a jump word while jump tables stay out of the visited set, a
// block word).
TEST(MenuWalk, TellsHowEachWordMetTheObjectItNames) {
  const auto m = shared_structure_module();
  struct Meetings {
    std::string met;  // a letter a word: e entered, s seen, u unentered
    void object(const WalkObject&, const WalkTrail&) {}
    void range(const WalkObject&, std::size_t, std::size_t, const WalkTrail&) {}
    void word(const WalkWord& w, const WalkTrail&) { met += "esu"[static_cast<int>(w.met)]; }
    void tail(const WalkTail&, const WalkTrail&) {}
    void fault(WalkFault, const WalkTrail&) {}
  };
  struct Case {
    const char* label;
    Rules rules;
    std::string met;  // the words in the order of HandsOverEveryWordInTheOrderOfEachRule
  };
  const std::vector<Case> cases = {
      // slot A, I, its jump word, J, its jump word, slot A again, slot B, I again
      {"module rule", {false, false, true}, "eeueuses"},
      // the block word behind the table's first jump word
      {"library rule", {true, false, true}, "eeeuesses"},
      {"jump tables not judged", {true, false, false}, "eeueuses"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto by = walked_with_each_set<Meetings>(walk_of(m, c.rules));
    EXPECT_EQ(by[0].met, c.met);
    EXPECT_EQ(by[1].met, c.met) << "the bits alone";
  }
}

TEST(MenuWalk, HandsOverTheBytesEachObjectReads) {
  testkit::ModuleParts s;
  s.items = {{"IT", 0}, {"C", -1, 0x1234}};
  s.menus = {{"AB", {0, 1}}};
  s.jump_tables = 1;
  const auto m = testkit::build_module(s);
  const std::size_t a = m.menu_at[0], i = m.item_at[0], c = m.item_at[1], jt = m.jump_at[0];
  const std::vector<std::string> expect = {
      "record " + n(a), "slot @" + n(m.mmp) + "=" + n(a), "read " + n(a) + ".." + n(a + 3) + " by " + n(a),
      "read " + n(a + 3) + ".." + n(a + 5) + " by " + n(a),  // list word 1
      "item " + n(i), "item @" + n(a + 3) + "=" + n(i), "read " + n(i) + ".." + n(i + 3) + " by " + n(i),
      "read " + n(i + 5) + ".." + n(i + 7) + " by " + n(i),  // behind the two uninterpreted bytes
      "jump @" + n(i + 5) + "=" + n(jt), "read " + n(jt + 4) + ".." + n(jt + 8) + " by " + n(jt),
      "tail @" + n(jt + 4) + "=" + n(0xEEEE) + "," + n(0xEEEE),
      "read " + n(a + 5) + ".." + n(a + 7) + " by " + n(a),  // list word 2
      "item " + n(c), "item @" + n(a + 5) + "=" + n(c), "read " + n(c) + ".." + n(c + 2) + " by " + n(c),
      "read " + n(c + 4) + ".." + n(c + 6) + " by " + n(c),  // the 0 jump-table word
      "read " + n(c + 6) + ".." + n(c + 8) + " by " + n(c), "core @" + n(c + 6) + "=" + n(0x1234),
      "read " + n(a + 7) + ".." + n(a + 9) + " by " + n(a),  // the 0 word
  };
  EXPECT_EQ(events_of(m, {}, true), expect);
}

// Menus A (item I with jump table 0, item J with a core offset), B (item
// K with jump table 0) and C (item L): each fault by one edit, with the
// walk stopping there or carrying on past it.
TEST(MenuWalk, FaultsComeThroughTheFaultHookAndStopOrCarryOn) {
  testkit::ModuleParts s;
  s.items = {{"I", 0}, {"J", -1}, {"K", 0}, {"L", -1}};
  s.menus = {{"A", {0, 1}}, {"B", {2}}, {"C", {3}}};
  s.jump_tables = 1;
  const auto base = testkit::build_module(s);
  const std::size_t a = base.menu_at[0], b = base.menu_at[1], c = base.menu_at[2];
  const std::size_t i = base.item_at[0], j = base.item_at[1], k = base.item_at[2];
  const std::size_t end = base.bytes.size();
  struct Case {
    const char* label;
    std::function<void(Bytes&)> edit;
    std::uint16_t ljtab;
    std::vector<std::string> stopping;  // faults and objects entered, without carry_on
    std::vector<std::string> going_on;  // with it
  };
  const std::string ra = "record " + n(a), rb = "record " + n(b), rc = "record " + n(c);
  const std::string ii = "item " + n(i), ij = "item " + n(j), ik = "item " + n(k), il = "item " + n(base.item_at[3]);
  const std::vector<Case> cases = {
      {"nothing wrong", [](Bytes&) {}, 8, {ra, ii, ij, rb, ik, rc, il}, {ra, ii, ij, rb, ik, rc, il}},
      {"record in front of the body", [&](Bytes& x) { set_word(x, base.mmp + 2, base.body - 1); }, 8,
       {ra, ii, ij, "fault record at slot 2"}, {ra, ii, ij, "fault record at slot 2", rc, il}},
      {"record past the end", [&](Bytes& x) { set_word(x, base.mmp, static_cast<std::uint16_t>(end)); }, 8,
       {"fault record at slot 1"}, {"fault record at slot 1", rb, ik, rc, il}},
      {"name not ended", [&](Bytes& x) {
         set_word(x, base.mmp, static_cast<std::uint16_t>(end - 1));
         x.back() = 'N';
       }, 8, {"record " + n(end - 1), "fault record at slot 1"},
       {"record " + n(end - 1), "fault record at slot 1", rb, ik, rc, il}},
      {"item past the end", [&](Bytes& x) { set_word(x, a + 2, 0xFFFF); }, 8, {ra, "fault item at slot 1"},
       {ra, "fault item at slot 1", ij, rb, ik, rc, il}},
      {"jump table past the end", [&](Bytes& x) { set_word(x, k + 4, static_cast<std::uint16_t>(end - 7)); }, 8,
       {ra, ii, ij, rb, ik, "fault jump table at slot 2"}, {ra, ii, ij, rb, ik, "fault jump table at slot 2", rc, il}},
      {"jump table in front of the body",
       [&](Bytes& x) { set_word(x, k + 4, static_cast<std::uint16_t>(base.body - 2)); }, 8, {ra, ii, ij, rb, ik, "fault jump table at slot 2"},
       {ra, ii, ij, rb, ik, "fault jump table at slot 2", rc, il}},
      {"jump table ends at the end", [&](Bytes& x) { set_word(x, k + 4, static_cast<std::uint16_t>(end - 8)); }, 8,
       {ra, ii, ij, rb, ik, rc, il}, {ra, ii, ij, rb, ik, rc, il}},
      {"jump table length 3", [](Bytes&) {}, 3, {ra, ii, "fault size at slot 1"},
       {ra, ii, "fault size at slot 1", ij, rb, ik, "fault size at slot 2", rc, il}},
      {"jump table length 32768", [](Bytes&) {}, 32768, {ra, ii, "fault size at slot 1"},
       {ra, ii, "fault size at slot 1", ij, rb, ik, "fault size at slot 2", rc, il}},
      {"core name", [&](Bytes& x) { set_word(x, j + 6, 0); }, 8, {ra, ii, ij, "fault core name at slot 1"},
       {ra, ii, ij, "fault core name at slot 1", rb, ik, rc, il}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.label);
    testkit::BuiltModule m = base;
    cs.edit(m.bytes);
    set_word(m.bytes, 14, cs.ljtab);
    for (const bool carry_on : {false, true}) {
      SCOPED_TRACE(carry_on ? "carrying on" : "stopping");
      std::vector<std::string> seen;
      for (const std::string& e : events_of(m, {false, carry_on, true}))
        if (e.find('@') == std::string::npos && e.rfind("jump", 0) != 0) seen.push_back(e);  // no words
      EXPECT_EQ(seen, carry_on ? cs.going_on : cs.stopping);
    }
  }
}

// A name is read up to its NUL inside the bounds, whether the NUL lies in
// the first eight bytes (found in one load) or behind them, and whether
// eight bytes lie in the bounds or fewer: each record's name read whole,
// or the record faulty when its NUL lies at or past the bounds' end.
// Also WalkReader's reading, which the plan's passes share.
TEST(MenuWalk, ReadsANameUpToItsNulWithinTheBoundsWhereverItEnds) {
  for (std::size_t len = 0; len <= 12; ++len) {
    for (std::size_t slack = 0; slack <= 10; ++slack) {
      SCOPED_TRACE("name of " + std::to_string(len) + ", " + std::to_string(slack) + " bytes behind its NUL");
      // Slot at 0, the record at 2; the image ends `slack` bytes behind the
      // NUL. Bytes behind it 0x01 and 0xFF, which the step tests could
      // mistake for a NUL.
      HandImage img(2 + len + 1 + slack);
      img.word(0, 2);
      for (std::size_t k = 0; k < len; ++k) img.b[2 + k] = k % 2 == 0 ? 0x01 : 0xFF;
      for (std::size_t k = 0; k < slack; ++k) img.b[2 + len + 1 + k] = 0x01;
      for (const std::size_t end : {img.b.size(), 2 + len + 1, 2 + len}) {
        if (end <= 2) continue;  // no record inside the bounds at all
        SCOPED_TRACE("bounds end at " + std::to_string(end));
        MenuWalk w;
        w.image = img.b;
        w.slots = 1;
        w.begin = 2;
        w.end = end;
        Log log;
        log.ranges = true;
        VisitedSet visited;
        walk_menu(w, visited, log);
        const bool whole = 2 + len < end;  // the NUL lies inside the bounds
        ASSERT_GE(log.events.size(), 3u);
        if (whole) {
          EXPECT_EQ(log.events[2], "read 2.." + n(2 + len + 1) + " by 2");
        } else {
          EXPECT_EQ(log.events[2], "fault record at slot 1");
        }
        const WalkReader read(img.b, 2, end);
        std::size_t got = 99;
        EXPECT_EQ(read.name(2, got), whole);
        if (whole) {
          EXPECT_EQ(got, len);
        }
        EXPECT_FALSE(read.name(1, got));  // in front of the bounds
      }
    }
  }
}

// Bounds that end in front of where they begin hold no record: each slot
// names one outside them, also a record lying where they begin.
TEST(MenuWalk, BoundsEndingInFrontOfTheirBeginningHoldNothing) {
  const auto m = shared_structure_module();
  MenuWalk w = walk_of(m, {false, true, true});
  w.begin = m.menu_at[0];
  for (const std::size_t end : {w.begin - 1, w.begin, std::size_t{0}}) {
    SCOPED_TRACE("end " + std::to_string(end));
    w.end = end;
    Log log;
    VisitedSet visited;
    walk_menu(w, visited, log);
    ASSERT_EQ(log.events.size(), 3u);  // the second slot names the first's record again
    EXPECT_EQ(log.events[0], "fault record at slot 1");
    EXPECT_EQ(log.events[2], "fault record at slot 3");
  }
}

// A table that runs out of the image ends the walk whatever the rule: no
// slot lies behind it.
TEST(MenuWalk, ATableLeavingTheImageEndsTheWalk) {
  const auto m = shared_structure_module();
  MenuWalk w = walk_of(m, {false, true, true});
  w.table = m.bytes.size() - 3;  // the first slot's bytes lie inside, the second's not
  w.slots = 3;
  Log log;
  VisitedSet visited;
  walk_menu(w, visited, log);
  ASSERT_FALSE(log.events.empty());
  EXPECT_EQ(log.events.back(), "fault table at slot 2");
}

// The trail at a fault names the word the walk stood on.
TEST(MenuWalk, TheTrailAtAFaultNamesTheWordReached) {
  testkit::ModuleParts s;
  s.items = {{"I", -1}, {"KK", -1}};
  s.menus = {{"A", {0}}, {"B", {0, 1}}};
  const auto base = testkit::build_module(s);
  testkit::BuiltModule m = base;
  const std::size_t b = m.menu_at[1], k = m.item_at[1];
  set_word(m.bytes, k + 2 + 5, 0);  // KK: no core offset
  struct Trails {
    std::vector<WalkTrail> at;
    void object(const WalkObject&, const WalkTrail&) {}
    void range(const WalkObject&, std::size_t, std::size_t, const WalkTrail&) {}
    void word(const WalkWord&, const WalkTrail&) {}
    void tail(const WalkTail&, const WalkTrail&) {}
    void fault(WalkFault, const WalkTrail& t) { at.push_back(t); }
  } trails;
  VisitedSet visited;
  walk_menu(walk_of(m, {}), visited, trails);
  ASSERT_EQ(trails.at.size(), 1u);
  const WalkTrail& t = trails.at[0];
  EXPECT_EQ(t.slot, 2u);
  EXPECT_EQ(t.slot_at, m.mmp + 2u);
  EXPECT_EQ(t.record, b);
  EXPECT_EQ(t.list_word, b + 2 + 2);
  EXPECT_EQ(t.item, k);
  EXPECT_EQ(t.item_word, k + 2 + 5);
}

// Every hook is handed the trail of its own level: the fields of the
// levels the walk stands on set, each one below them 0, whatever the walk
// met before (an item entered or seen in front of a list word, a jump
// table, a core word), under each rule.
TEST(MenuWalk, EachHookIsHandedTheTrailOfItsLevel) {
  struct Levels {
    std::vector<std::string> wrong;
    // The fields set, counted from the slot; -1 when one is set below a 0 one.
    static int level(const WalkTrail& t) {
      const std::size_t f[] = {t.slot, t.record, t.list_word, t.item, t.item_word, t.jump_table};
      int set = 0;
      while (set < 6 && f[set] != 0) ++set;
      for (int k = set; k < 6; ++k)
        if (f[k] != 0) return -1;
      return set;
    }
    void expect(const std::string& hook, const WalkTrail& t, int want) {
      if (level(t) != want) wrong.push_back(hook + ": " + std::to_string(level(t)) + " fields set, not " + n(want));
    }
    void object(const WalkObject& o, const WalkTrail& t) {
      expect(Log::kind(o.kind) + " " + n(o.at), t, o.kind == ObjectKind::record ? 2 : o.kind == ObjectKind::item ? 4 : 6);
    }
    // A record's name, then its list words; an item's name, then its
    // words; a jump table's tail.
    void range(const WalkObject& o, std::size_t b, std::size_t, const WalkTrail& t) {
      const bool first = b == o.at;
      const int want = o.kind == ObjectKind::record ? (first ? 2 : 3) : o.kind == ObjectKind::item ? (first ? 4 : 5) : 6;
      expect("read " + n(b) + " by " + n(o.at), t, want);
    }
    void word(const WalkWord& w, const WalkTrail& t) {
      static const int kLevel[] = {2, 4, 6, 5, 6};  // slot, item, jump, core, block
      expect("word @" + n(w.pos), t, kLevel[static_cast<int>(w.kind)]);
    }
    void tail(const WalkTail& tl, const WalkTrail& t) { expect("tail @" + n(tl.at), t, 6); }
    void fault(WalkFault, const WalkTrail&) {}
  };
  testkit::ModuleParts s;
  s.items = {{"IT", 0}, {"C", -1, 0x1234}};
  s.menus = {{"AB", {0, 1}}, {"D", {1, 0}}};  // D lists both again, seen
  s.jump_tables = 1;
  const testkit::BuiltModule modules[] = {shared_structure_module(), testkit::build_module(s)};
  const Rules rules[] = {{false, false, true}, {true, false, true}, {true, false, false}};
  for (const auto& m : modules) {
    for (const Rules& r : rules) {
      const auto by = walked_with_each_set<Levels>(walk_of(m, r));
      EXPECT_EQ(by[0].wrong, std::vector<std::string>{}) << "jump tables once " << r.jump_tables_once;
      EXPECT_EQ(by[1].wrong, std::vector<std::string>{}) << "the bits alone";
    }
  }
}

}  // namespace
}  // namespace kzl::test

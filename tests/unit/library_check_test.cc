// The library structure check: one good library made by the tool, and each
// fault made from it by one named edit, with the problem it must give under
// the rules of compaction and of a finished library.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "fixtures.h"
#include "check/library_check.h"
#include "format/library_format.h"

namespace kzl::test {
namespace {

using testkit::set_word;
using testkit::word_at;

// Formats an offset as the checker prints it in a problem's place: at least four lowercase hex
// digits behind "@0x", so 20 gives "@0x0014". Expected texts that quote the bare number drop the
// "@" with substr(1).
std::string at(std::size_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "@0x%04zx", v);
  return b;
}

// Text module: FILE {OPEN, SAVE, QUIT}, EDIT {CUT, QUIT}; OPEN and SAVE share
// jump table 0, CUT has jump table 1, QUIT a core offset. Graphic module:
// DRAW {LINE, BOX}; LINE has a jump table, BOX a core offset.
struct GoodLibrary {
  // The built modules are kept beside the library because their recorded offsets count from the
  // module's start; the accessors below need them together with t_fix and g_fix.
  testkit::BuiltModule t, g;
  Bytes lib;
  std::size_t t_fix = 0, g_fix = 0;  // module offset + fix = library offset
  kzlh h;

  GoodLibrary() {
    testkit::ModuleParts ts;
    ts.version = "T1";
    ts.items = {{"OPEN", 0}, {"SAVE", 0}, {"QUIT", -1}, {"CUT", 1}};
    // The numbers are zero-based indexes into ts.items, so {3, 2} is CUT, then QUIT. QUIT is thus
    // one record listed by two menus.
    ts.menus = {{"FILE", {0, 1, 2}}, {"EDIT", {3, 2}}};
    ts.jump_tables = 2;
    t = testkit::build_module(ts);
    testkit::ModuleParts gs;
    gs.id = kIdGraphic;
    gs.version = "G1";
    gs.items = {{"LINE", 0}, {"BOX", -1}};
    gs.menus = {{"DRAW", {0, 1}}};
    gs.jump_tables = 1;
    // Graphic jump tables are 10 bytes long here. The four-byte tail closes the table, so it
    // starts at +6, while in the 8-byte text tables it starts at +4.
    gs.ljtab = 10;
    g = testkit::build_module(gs);
    // The text module must be added first: the graphic module's place depends on where this first
    // library ends its bodies.
    const Bytes first = build_ok(t.bytes, std::nullopt);
    // The subtraction may wrap when the body starts later in the module than in the library. The
    // arithmetic is unsigned, so adding a module offset wraps back to the right library offset.
    t_fix = kBodiesOffset - t.body;
    // The second body goes where the first library had its text table, so the old tmmp is read
    // from `first`, not from the finished library, whose table has moved behind both bodies.
    g_fix = word_at(first, kKzlhTmmp) - g.body;
    lib = build_ok(g.bytes, first);
    h = *read_kzlh(lib);
  }
  // These accessors turn a record's index into its library offset. The index follows the order in
  // the constructor: menu(1) is EDIT, item(2) is QUIT, gitem(1) is BOX.
  std::size_t menu(int k) const { return t.menu_at[k] + t_fix; }
  std::size_t item(int k) const { return t.item_at[k] + t_fix; }
  std::size_t jump(int k) const { return t.jump_at[k] + t_fix; }
  std::size_t gmenu(int k) const { return g.menu_at[k] + g_fix; }
  std::size_t gitem(int k) const { return g.item_at[k] + g_fix; }
  std::size_t gjump(int k) const { return g.jump_at[k] + g_fix; }
  // The text table is the first thing behind the module bodies, so its offset is also the first
  // offset no body record may reach.
  std::size_t bodies_end() const { return h.tmmp; }
};

struct Expect {
  std::string where;  // exact
  std::string what;   // a part of the text
};

std::string show(const std::vector<Problem>& ps) {
  std::string s;
  for (const Problem& p : ps) s += "  [" + p.where + "] " + p.what + "\n";
  return s;
}

// Compares the problems in order, since the order in which the checker meets them is part of what
// is tested. The place must match exactly, the text only has to contain the wanted part.
void expect_problems(const std::vector<Problem>& got, const std::vector<Expect>& want) {
  // This has to be fatal, because the loop indexes `got` by the length of `want`. It leaves only
  // this helper, so the caller still goes on to its next case.
  ASSERT_EQ(got.size(), want.size()) << show(got);
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(got[k].where, want[k].where) << show(got);
    EXPECT_NE(got[k].what.find(want[k].what), std::string::npos)
        << "want \"" << want[k].what << "\" in\n" << show(got);
  }
}

// The baseline for the damage cases: since the unedited library gives no problem under either
// rule, whatever a case reports comes from its own edit.
TEST(CheckLibrary, TheGoodLibraryIsSoundUnderBothRules) {
  const GoodLibrary good;
  EXPECT_TRUE(check_library(good.lib, LibraryRules::compaction).empty())
      << show(check_library(good.lib, LibraryRules::compaction));
  EXPECT_TRUE(check_library(good.lib, LibraryRules::finished).empty())
      << show(check_library(good.lib, LibraryRules::finished));
  // The prefix is not examined.
  Bytes no_prefix = good.lib;
  no_prefix[0] = 0;
  EXPECT_TRUE(check_library(no_prefix, LibraryRules::finished).empty());
}

// Applies each edit to a fresh copy of the good library and checks it under both rules. The
// expected places are put together from the fixture's offsets, so they follow the built layout.
TEST(CheckLibrary, EachDamageGivesItsProblem) {
  const GoodLibrary G;
  const std::size_t size = G.lib.size();
  const std::size_t end = G.bodies_end();
  const std::string tslot1 = "text slot 1 " + at(G.h.tmmp);
  // Table slots are two-byte words, so slot 2 lies two bytes behind the start of the table.
  const std::string tslot2 = "text slot 2 " + at(G.h.tmmp + 2);
  const std::string gslot1 = "graphic slot 1 " + at(G.h.gmmp);
  const std::string file = tslot1 + " > menu " + at(G.menu(0)) + " \"FILE\"";
  const std::string edit = tslot2 + " > menu " + at(G.menu(1)) + " \"EDIT\"";
  const std::string draw = gslot1 + " > menu " + at(G.gmenu(0)) + " \"DRAW\"";
  // A menu's item words follow its name and NUL. "FILE" takes five bytes, so the words for OPEN,
  // SAVE and QUIT are at +5, +7 and +9.
  const std::string open = file + " > item word " + at(G.menu(0) + 5) + " > item " +
                           at(G.item(0)) + " \"OPEN\"";
  // An item's jump-table word lies two bytes behind the end of its name: "OPEN" with its NUL takes
  // 5 bytes, which gives +7. In an item without a jump table the core word follows it, at +9 for
  // QUIT and at +8 for BOX with its shorter name.
  const std::string open_jump = open + " > jump-table word " + at(G.item(0) + 7);
  const std::string quit = file + " > item word " + at(G.menu(0) + 9) + " > item " +
                           at(G.item(2)) + " \"QUIT\"";
  const std::string line = draw + " > item word " + at(G.gmenu(0) + 5) + " > item " +
                           at(G.gitem(0)) + " \"LINE\"";
  const std::string box = draw + " > item word " + at(G.gmenu(0) + 7) + " > item " +
                          at(G.gitem(1)) + " \"BOX\"";
  const std::string vers = "header vers " + at(kKzlhVers);

  struct Case {
    const char* label;
    std::function<void(Bytes&)> edit;
    std::vector<Expect> compaction;
    std::vector<Expect> finished;  // beyond those of compaction, behind them
    // Needed where the finished rules report a problem between two that compaction also gives, so
    // that appending would put it in the wrong order. This happens when the graphic table is laid
    // over the text table: the version text's problem comes before the slot's.
    bool finished_exact = false;   // `finished` is the whole list, in its order
  };
  // Boundary values are chosen to fall just on one side of a rule. With 8-byte text jump tables,
  // one at end - 7 runs a byte past the bodies and is refused, while one at end - 8 just fits, and
  // only the finished rules object, to the block its tail names. Lowering nte or nge by one
  // shortens that table by one slot, which leaves a two-byte gap behind it.
  const std::vector<Case> cases = {
      {"31 bytes", [](Bytes& b) { b.resize(31); },
       {{"file length 0x001f", "shorter than the prefix and the library header"}}, {}},
      {"no table", [](Bytes& b) { set_word(b, kKzlhTmmp, 0); set_word(b, kKzlhGmmp, 0); },
       {{"header tmmp @0x0014, gmmp @0x001a", "no main-menu table"}}, {}},
      {"text table past the end", [](Bytes& b) { set_word(b, kKzlhNte, 0x7FFF); },
       {{"header tmmp @0x0014, nte @0x0016", "not inside"},
        {"header gmmp @0x001a, nge @0x001c", "not behind the text table"},
        {vers, "not behind the tables"}}, {}},
      {"graphic table in the header", [](Bytes& b) { set_word(b, kKzlhGmmp, 30); },
       {{"header gmmp @0x001a, nge @0x001c", "not inside"},
        {"header gmmp @0x001a, nge @0x001c", "not behind the text table"}},
       {{vers, "not right behind the tables"}}},
      {"graphic table over the text table", [&](Bytes& b) { set_word(b, kKzlhGmmp, G.h.tmmp + 2); },
       {{"header gmmp @0x001a, nge @0x001c", "not behind the text table"},
        {"graphic slot 1 " + at(G.h.tmmp + 2) + " > menu " + at(G.menu(1)) + " \"EDIT\"",
         "main-menu record reached from the text table too"}},
       {{"header gmmp @0x001a, nge @0x001c", "not behind the text table"},
        {vers, "not right behind the tables"},
        {"graphic slot 1 " + at(G.h.tmmp + 2) + " > menu " + at(G.menu(1)) + " \"EDIT\"",
         "main-menu record reached from the text table too"}},
       true},
      {"version text over the graphic table", [&](Bytes& b) { set_word(b, kKzlhVers, G.h.gmmp); },
       {{vers, "not behind the tables"}}, {}},
      {"version text without NUL", [&](Bytes& b) { b[size - 1] = '!'; },
       {{vers, "not terminated inside the file"}}, {}},
      {"slot names the version text", [&](Bytes& b) { set_word(b, G.h.tmmp, G.h.vers); },
       {{tslot1, "main-menu record " + std::string(at(G.h.vers)).substr(1) + " outside"}}, {}},
      {"slot names the header", [&](Bytes& b) { set_word(b, G.h.tmmp, 16); },
       {{tslot1, "outside the module bodies"}}, {}},
      {"menu name runs into the tables", [&](Bytes& b) { set_word(b, G.h.tmmp, end - 3); },
       {{tslot1 + " > menu " + at(end - 3), "menu name not terminated"}}, {}},
      {"item list runs into the tables", [&](Bytes& b) {
         // The name "X" and its NUL fill the last two body bytes, so the first item word would be
         // read at `end`, which already belongs to the text table.
         set_word(b, G.h.tmmp, end - 2);
         b[end - 2] = 'X';
         b[end - 1] = 0;
       },
       {{tslot1 + " > menu " + at(end - 2) + " \"X\" > item word " + at(end), "item list not ended"}},
       {}},
      {"item past the bodies", [&](Bytes& b) { set_word(b, G.menu(0) + 5, 0xFFF0); },
       {{file + " > item word " + at(G.menu(0) + 5), "item 0xfff0 outside"}}, {}},
      {"item name runs into the tables", [&](Bytes& b) { set_word(b, G.menu(0) + 5, end - 2); },
       {{file + " > item word " + at(G.menu(0) + 5) + " > item " + at(end - 2),
         "item name not terminated"}}, {}},
      {"jump-table word at the end of the bodies", [&](Bytes& b) {
         // The name "Z" and its NUL take end - 3 and end - 2. The jump-table word comes two bytes
         // after the name, at end + 1, so the name itself is sound and only that word falls
         // outside.
         set_word(b, G.menu(0) + 5, end - 3);
         b[end - 3] = 'Z';
         b[end - 2] = 0;
       },
       {{file + " > item word " + at(G.menu(0) + 5) + " > item " + at(end - 3) +
             " \"Z\" > jump-table word " + at(end + 1),
         "jump-table word outside"}}, {}},
      {"jump table past the bodies", [&](Bytes& b) { set_word(b, G.item(0) + 7, end - 7); },
       {{open_jump, "jump table " + std::string(at(end - 7)).substr(1) + ".."}}, {}},
      {"jump table ends at the bodies' end", [&](Bytes& b) { set_word(b, G.item(0) + 7, end - 8); },
       {},  // its tail is then the block's code bytes
       {{open_jump + " > jump table " + at(end - 8) + " > tail " + at(end - 4), "not inside the file"}}},
      {"text jump-table length 3", [](Bytes& b) { set_word(b, kKzlhLtjt, 3); },
       {{open_jump, "with ltjt 3, which is not between 4 and 32767"}}, {}},
      {"text jump-table length 0", [](Bytes& b) { set_word(b, kKzlhLtjt, 0); },
       {{open_jump, "with ltjt 0"}}, {}},
      {"graphic jump-table length 32768", [](Bytes& b) { set_word(b, kKzlhLgjt, 32768); },
       {{line + " > jump-table word " + at(G.gitem(0) + 7), "with lgjt 32768"}}, {}},
      {"record reached from both tables", [&](Bytes& b) { set_word(b, G.h.gmmp, G.menu(1)); },
       {{gslot1 + " > menu " + at(G.menu(1)) + " \"EDIT\"", "main-menu record reached from the text table too"}},
       {}},
      {"item reached from both tables", [&](Bytes& b) { set_word(b, G.gmenu(0) + 7, G.item(2)); },
       {{draw + " > item word " + at(G.gmenu(0) + 7) + " > item " + at(G.item(2)) + " \"QUIT\"",
         "item reached from the text table too"}}, {}},
      {"jump table reached from both tables", [&](Bytes& b) { set_word(b, G.gitem(0) + 7, G.jump(1)); },
       {{line + " > jump-table word " + at(G.gitem(0) + 7), "jump table"}}, {}},
      {"Core Name item", [&](Bytes& b) { set_word(b, G.item(2) + 9, 0); },
       {}, {{quit + " > core word " + at(G.item(2) + 9), "Core Name"}}},
      {"Core Name item in the graphic table", [&](Bytes& b) { set_word(b, G.gitem(1) + 8, 0); },
       {}, {{box + " > core word " + at(G.gitem(1) + 8), "Core Name"}}},
      {"a gap between the tables", [](Bytes& b) { set_word(b, kKzlhNte, word_at(b, kKzlhNte) - 1); },
       {}, {{"header gmmp @0x001a, nge @0x001c", "not right behind the text table"}}},
      {"a gap in front of the version text", [](Bytes& b) { set_word(b, kKzlhNge, word_at(b, kKzlhNge) - 1); },
       {}, {{vers, "not right behind the tables"}}},
      {"a byte behind the version text", [](Bytes& b) { b.push_back(0); },
       {}, {{"version text " + at(G.h.vers), "not at the last byte of the file"}}},
      {"tail names a block past the file", [&](Bytes& b) { set_word(b, G.jump(0) + 4, size); },
       {}, {{open_jump + " > jump table " + at(G.jump(0)) + " > tail " + at(G.jump(0) + 4),
             "not inside the file"}}},
      {"tail's length runs past the file", [&](Bytes& b) { set_word(b, G.gjump(0) + 8, 0xFFFF); },
       {}, {{line + " > jump-table word " + at(G.gitem(0) + 7) + " > jump table " + at(G.gjump(0)) +
                 " > tail " + at(G.gjump(0) + 6),
             "of 0xffff bytes not inside the file"}}},
      // One visited set serves every kind of record, as in the walks: an
      // offset met again as another kind is not looked into.
      {"a slot naming an item", [&](Bytes& b) { set_word(b, G.h.tmmp + 2, G.item(0)); },
       {}, {{tslot2 + " > menu " + at(G.item(0)) + " \"OPEN\"", "another kind of record"}}},
      {"an item word naming its own menu", [&](Bytes& b) { set_word(b, G.menu(0) + 5, G.menu(0)); },
       {}, {{file + " > item word " + at(G.menu(0) + 5) + " > item " + at(G.menu(0)) + " \"FILE\"",
             "another kind of record"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from the undamaged bytes, so edits don't add up and the order of the cases
    // doesn't matter.
    Bytes b = G.lib;
    c.edit(b);
    expect_problems(check_library(b, LibraryRules::compaction), c.compaction);
    // The finished rules normally repeat compaction's problems first and then add their own. An
    // exact case starts from an empty list instead, because its `finished` already holds both.
    std::vector<Expect> all = c.finished_exact ? std::vector<Expect>{} : c.compaction;
    all.insert(all.end(), c.finished.begin(), c.finished.end());
    expect_problems(check_library(b, LibraryRules::finished), all);
  }
}

// Faults under different slots are all reported, and a shared jump table
// faulty for one item is reported once.
TEST(CheckLibrary, ReportsEveryFaultNotOnlyTheFirst) {
  const GoodLibrary G;
  Bytes b = G.lib;
  // The first item word of EDIT is CUT's. Pointing it past the bodies is a fault under both rules.
  set_word(b, G.menu(1) + 5, 0xFFF0);  // EDIT's first item
  set_word(b, G.item(2) + 9, 0);       // QUIT: Core Name
  set_word(b, G.gitem(0) + 7, 0xFFF0);  // LINE's jump table
  const auto c = check_library(b, LibraryRules::compaction);
  // Compaction accepts a Core Name item, so it reports only the two bad offsets, text table first.
  ASSERT_EQ(c.size(), 2u) << show(c);
  EXPECT_NE(c[0].where.find("text slot 2"), std::string::npos);
  EXPECT_NE(c[1].where.find("graphic slot 1"), std::string::npos);
  const auto f = check_library(b, LibraryRules::finished);
  // QUIT is listed by both FILE and EDIT, yet its fault counts once: two offsets and one Core Name
  // make three.
  ASSERT_EQ(f.size(), 3u) << show(f);
  EXPECT_NE(f[0].what.find("Core Name"), std::string::npos);  // met under slot 1 first
}

}  // namespace
}  // namespace kzl::test

// What building refuses, and in which order: each case is one good module
// or library with one named edit.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "fixtures.h"
#include "check/library_check.h"
#include "format/library_format.h"
#include "format/module_format.h"
#include "testkit/random_modules.h"

namespace kzl::test {
namespace {

using testkit::set_word;
using testkit::word_at;

// Version "VER" (table at 20), menus M0 (I0 with jump table 0, I1 with a
// core offset) and M1 (I1), jump tables of 8 bytes.
testkit::BuiltModule good_module(std::uint16_t id = kIdText) {
  // Edits below reach into this module by fixed distances, so the two-letter names matter: with
  // its NUL a name takes 3 bytes, which puts a menu's first item word at +3, an item's jump-table
  // word at +5 and its core offset at +7. Longer names here would make those edits hit other
  // fields.
  testkit::ModuleParts s;
  s.id = id;
  s.version = "VER";
  s.items = {{"I0", 0}, {"I1", -1}};
  // I1 is in both lists, so even the unedited module reaches one item by two routes. It also
  // stands in M0's list, ahead of M1's slot, which the case of two faults at once depends on.
  s.menus = {{"M0", {0, 1}}, {"M1", {1}}};
  s.jump_tables = 1;
  return testkit::build_module(s);
}

// Checks the exact message as well as the refusal, since one edit could be caught by a later check
// for the wrong reason. Offsets are taken from the builder's result and not from constants, so the
// cases follow the module if its length changes.
TEST(ModuleChecks, EachFaultHasItsMessageAndNothingIsBuilt) {
  const auto m = good_module();
  const std::size_t len = m.bytes.size();
  const std::size_t i0 = m.item_at[0], i1 = m.item_at[1];
  const std::size_t list0 = m.menu_at[0] + 3;  // M0's first item word
  const std::string path = kModulePath;
  struct Case {
    const char* label;
    std::function<void(Bytes&)> edit;
    std::string message;  // "" = accepted
  };
  // Limits are tested on both sides. A jump table is 8 bytes, so one at len - 8 ends exactly at
  // the end and passes, while one at len - 7 ends a byte beyond and fails. The loadable block may
  // start at len, being empty then, but not at len + 1. The count 0x8000 is chosen because two
  // bytes a slot make 65536, which would wrap to 0 in 16-bit arithmetic.
  const std::vector<Case> cases = {
      {"good", [](Bytes&) {}, ""},
      {"lower-case kind", [](Bytes& b) { set_word(b, 2, kIdTextLower); }, ""},
      {"graphic kind", [](Bytes& b) { set_word(b, 2, kIdGraphicLower); }, ""},
      {"mixed-case kind", [](Bytes& b) { set_word(b, 2, 0x7454); },
       "**Error** " + path + " Not A Vaild 5.1 COM File\n"},
      {"16 bytes", [](Bytes& b) { b.resize(16); }, "**Error** " + path + " Version Text Not Terminated\n"},
      {"15 bytes", [](Bytes& b) { b.resize(15); }, "**Error** " + path + " Not A Vaild 5.1 COM File\n"},
      {"version text without NUL", [&](Bytes& b) { set_word(b, kComhVers, len - 2); },
       "**Error** " + path + " Version Text Not Terminated\n"},
      {"version offset past the end", [&](Bytes& b) { set_word(b, kComhVers, 0xFFFF); },
       "**Error** " + path + " Version Text Not Terminated\n"},
      {"table one byte late", [](Bytes& b) { set_word(b, kComhMmp, 21); },
       "**Error** " + path + " Main Menu Table Not Behind Version Text\n"},
      {"no version text, table at 20", [](Bytes& b) { set_word(b, kComhVers, 0); },
       "**Error** " + path + " Main Menu Table Not Behind Version Text\n"},
      {"nme past the end", [](Bytes& b) { set_word(b, kComhNme, 0x8000); },
       "**Error** " + path + " Main Menu Table Past End Of File\n"},
      {"slot 0", [&](Bytes& b) { set_word(b, m.mmp, 0); },
       "**Error** " + path + " Main Menu Record Outside Module Body\n"},
      {"slot in the table", [&](Bytes& b) { set_word(b, m.mmp, m.mmp); },
       "**Error** " + path + " Main Menu Record Outside Module Body\n"},
      {"slot one past the end", [&](Bytes& b) { set_word(b, m.mmp, len); },
       "**Error** " + path + " Main Menu Record Outside Module Body\n"},
      {"item at 0xFFFF", [&](Bytes& b) { set_word(b, list0, 0xFFFF); },
       "**Error** " + path + " Item Record Outside Module Body\n"},
      {"item in the header", [&](Bytes& b) { set_word(b, list0, 2); },
       "**Error** " + path + " Item Record Outside Module Body\n"},
      {"jump table past the end", [&](Bytes& b) { set_word(b, i0 + 5, len - 7); },
       "**Error** " + path + " Jump Table Outside Module Body\n"},
      {"jump table at the very end", [&](Bytes& b) { set_word(b, i0 + 5, len - 8); }, ""},
      {"jump-table length 3", [](Bytes& b) { set_word(b, kComhLjtab, 3); },
       "**Error** " + path + " Invalid Jump Table Size\n"},
      {"jump-table length 32768", [](Bytes& b) { set_word(b, kComhLjtab, 32768); },
       "**Error** " + path + " Invalid Jump Table Size\n"},
      {"block past the end", [&](Bytes& b) { set_word(b, kComhScode, len + 1); },
       "**Error** " + path + " Loadable Block Outside Module Body\n"},
      {"block at the end", [&](Bytes& b) { set_word(b, kComhScode, len); }, ""},
      {"block in front of the body", [&](Bytes& b) { set_word(b, kComhScode, 16); },
       "**Error** " + path + " Loadable Block Outside Module Body\n"},
      {"core name", [&](Bytes& b) { set_word(b, i1 + 7, 0); }, "**Error003** Core Name\n"},
      // The walk's order decides: M0 meets the core-name item first.
      {"first fault met wins", [&](Bytes& b) {
         // A zero here is the fault the walk meets under M0, the first slot.
         set_word(b, i1 + 7, 0);  // I1's core offset
         // Slot 1 now points past the end, which breaks the rule on menu records. A build that
         // checked every slot before it looked at the items would report this fault instead of the
         // core name.
         set_word(b, m.mmp + 2, len);
       }, "**Error003** Core Name\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each edit gets a fresh copy, so no fault carries over into the next case.
    Bytes mod = m.bytes;
    c.edit(mod);
    const auto r = build(mod, std::nullopt);
    if (c.message.empty()) {
      // The message is read only when the build failed: std::get on the alternative not held
      // throws.
      EXPECT_TRUE(std::holds_alternative<Bytes>(r))
          << (failed(r) ? std::get<Error>(r).message : "");
    } else {
      // ASSERT and not EXPECT, because reading an Error out of a successful result would throw. It
      // leaves the whole test, so the cases after a wrongly accepted one do not run.
      ASSERT_TRUE(failed(r));
      EXPECT_EQ(std::get<Error>(r).message, c.message);
      EXPECT_EQ(std::get<Error>(r).exit_code, 1);
    }
  }
}

// Objects sharing bytes: refused where relocating one breaks another (a
// tail written over bytes another record reads, a record's list read as
// another's), built where the sharing is of one object named from several
// places.
TEST(ModuleChecks, StructuresSharingBytesAreRefusedWhereRelocationBreaksThem) {
  const std::string overlaps = std::string("**Error** ") + kModulePath + " Menu Structure Overlaps Itself\n";
  const std::string version = std::string("**Error** ") + kModulePath +
                              " Version Text Not In Front Of Main Menu Table\n";
  const auto m = good_module();
  const std::size_t i0 = m.item_at[0];
  // The same word as i0 + 5 in the test above, reached from the end of the two-letter name.
  const std::size_t i0_jump = i0 + 2 + kItemJumpWordSkip;  // I0's jump-table word
  // With one item in M1, this word is followed directly by the zero that ends the list.
  const std::size_t list1 = m.menu_at[1] + 3;             // M1's first item word
  struct Case {
    const char* label;
    std::function<testkit::BuiltModule()> module;
    std::string message;  // "" = built, and the library sound
  };
  // Makes a case's module on demand from an edit. The inner lambda copies m and edit, since it is
  // called after this function has returned; the edits themselves refer to locals of the test,
  // which outlive the loop.
  auto edited = [&](std::function<void(Bytes&)> edit) {
    return [m, edit] {
      testkit::BuiltModule e = m;
      edit(e.bytes);
      return e;
    };
  };
  // The tail is the last 4 bytes of an 8-byte jump table, the words at +4 and +6 that building
  // fills in. A table placed at X - 4 therefore has its tail written over X: over M1's name, M1's
  // item list or I0's own name. In the fourth edit, slot 1 points one byte into M0, so it reads
  // the name "0" followed by M0's own list.
  const std::vector<Case> cases = {
      {"nothing shared", edited([](Bytes&) {}), ""},
      {"tail over a record's name",
       edited([&](Bytes& b) { set_word(b, i0_jump, m.menu_at[1] - 4); }), overlaps},
      {"tail over an item list", edited([&](Bytes& b) { set_word(b, i0_jump, list1 - 4); }),
       overlaps},
      {"tail inside its own item's name",
       edited([&](Bytes& b) { set_word(b, i0_jump, i0 - 4); }), overlaps},
      {"a record whose name ends inside another's, sharing its item list",
       edited([&](Bytes& b) { set_word(b, m.mmp + 2, m.menu_at[0] + 1); }), overlaps},
      {"version text on a relocated word", [] {
         testkit::BuiltModule v;
         // Only the bytes are filled in; the loop below uses nothing else of the module.
         v.bytes = version_text_on_a_list_word();
         return v;
       }, version},
      {"a record named by two slots", [] {
         testkit::ModuleParts s;
         s.items = {{"I", 0}};
         s.menus = {{"M", {0}}};
         // Both slots name record 0, so its one item word is reached twice but may be moved only
         // once.
         s.slots = {0, 0};
         s.jump_tables = 1;
         return testkit::build_module(s);
       }, ""},
      {"an item listed by two records, twice by one", [] {
         testkit::ModuleParts s;
         s.items = {{"I", 0}};
         // The item is listed three times in all, yet there is one record whose words need moving.
         s.menus = {{"M", {0, 0}}, {"N", {0}}};
         s.jump_tables = 1;
         return testkit::build_module(s);
       }, ""},
      {"a jump table of two items", [] {
         testkit::ModuleParts s;
         // Both items point at jump table 0, whose tail must come out the same whichever item
         // leads to it.
         s.items = {{"I", 0}, {"J", 0}};
         s.menus = {{"M", {0, 1}}};
         s.jump_tables = 1;
         return testkit::build_module(s);
       }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Bytes mod = c.module().bytes;
    // Creating and extending are both tried, as the outcome must not depend on whether a library
    // is already there. The library extended holds a sound text module with the same jump-table
    // length, so that comparison cannot be what refuses the module.
    for (const bool merging : {false, true}) {
      SCOPED_TRACE(merging ? "merging" : "creating");
      const auto r = merging ? build(mod, build_ok(good_module().bytes, std::nullopt))
                             : build(mod, std::nullopt);
      if (c.message.empty()) {
        ASSERT_FALSE(failed(r)) << std::get<Error>(r).message;
        // A successful build is not enough: a word moved twice would give a library that is
        // written but wrong, so the result goes through the stricter look at a finished library.
        EXPECT_TRUE(check_library(std::get<Bytes>(r), LibraryRules::finished).empty());
      } else {
        ASSERT_TRUE(failed(r));
        EXPECT_EQ(std::get<Error>(r).message, c.message);
      }
    }
  }
}

TEST(ModuleChecks, BlockAtTheEndHasLengthZero) {
  Bytes mod = good_module().bytes;
  // The block starts where the file ends, leaving no bytes for it.
  set_word(mod, kComhScode, mod.size());
  const Bytes lib = build_ok(mod, std::nullopt);
  const auto m = good_module();
  // How far the body moves in a new library, where it starts behind 32 bytes of prefix and header.
  // Here the table is at 20 and its two slots take 4 bytes, so the body starts at 24 and
  // everything in it moves by 8.
  const std::uint16_t fixup = static_cast<std::uint16_t>(32 - m.body);
  // The jump table has moved by the fixup too. Its word at +4 holds the block's place in the
  // library, and the one at +6 the block's length.
  EXPECT_EQ(word_at(lib, m.jump_at[0] + fixup + 4), mod.size() + fixup);
  EXPECT_EQ(word_at(lib, m.jump_at[0] + fixup + 6), 0);
}

TEST(LibraryChecks, ALibraryIsCheckedBeforeAModuleIsAdded) {
  const Bytes mod = good_module().bytes;
  const Bytes lib = build_ok(mod, std::nullopt);
  const kzlh h = *read_kzlh(lib);
  const std::string not_valid = std::string("**Error** ") + kLibraryPath + " Not Valid 5.1 KZL File Format\n";
  struct Case {
    const char* label;
    std::function<void(Bytes&)> edit;
    std::string message;
  };
  // The offsets sit just beyond what is allowed. Two slots need 4 bytes, so a table at size - 3
  // ends one byte too far; a table at 20 lies inside the first 32 bytes. The last byte of the
  // library is the NUL of the version text, so replacing it leaves the text unterminated.
  const std::vector<Case> cases = {
      {"good", [](Bytes&) {}, ""},
      {"prefix not examined", [](Bytes& b) { std::fill_n(b.begin(), 16, 0x55); }, ""},
      {"31 bytes", [](Bytes& b) { b.resize(31); }, not_valid},
      {"0 bytes", [](Bytes& b) { b.clear(); }, not_valid},
      {"no table", [](Bytes& b) { set_word(b, kKzlhTmmp, 0); }, not_valid},
      {"version offset 0", [](Bytes& b) { set_word(b, kKzlhVers, 0); }, not_valid},
      {"table in the header", [](Bytes& b) { set_word(b, kKzlhTmmp, 20); }, not_valid},
      {"table past the end", [&](Bytes& b) { set_word(b, kKzlhTmmp, b.size() - 3); }, not_valid},
      {"table slots past the end", [](Bytes& b) { set_word(b, kKzlhNte, 0x7FFF); }, not_valid},
      {"graphic table past the end", [](Bytes& b) {
         set_word(b, kKzlhGmmp, 0xFFFF);
         // The library holds text menus only, so the count must be raised as well for the bad
         // offset to describe a table with a slot in it.
         set_word(b, kKzlhNge, 1);
       }, not_valid},
      {"version text one past the end", [&](Bytes& b) { set_word(b, kKzlhVers, b.size()); }, not_valid},
      {"version text without NUL", [](Bytes& b) { b.back() = '!'; }, not_valid},
      // The library's check comes before the jump-table comparison.
      {"checked before jump tables", [](Bytes& b) {
         // Alone this gives the mismatch message, 12 against the module's 8, as the next case
         // shows. With the version offset broken too, the structural message must win.
         set_word(b, kKzlhLtjt, 12);
         set_word(b, kKzlhVers, 0);
       }, not_valid},
      {"jump tables differ", [](Bytes& b) { set_word(b, kKzlhLtjt, 12); },
       "**Error** Text Jump Table Sizes Do Not Match\n"},
      {"text table with jump-table length 0 admits any", [](Bytes& b) { set_word(b, kKzlhLtjt, 0); }, ""},
  };
  (void)h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes l = lib;
    c.edit(l);
    const auto r = build(mod, l);
    if (c.message.empty()) {
      ASSERT_TRUE(std::holds_alternative<Bytes>(r)) << std::get<Error>(r).message;
      const Bytes& out = std::get<Bytes>(r);
      // Compared with the edited copy, not with lib, so that the case filling the prefix with 0x55
      // proves those bytes are carried over.
      EXPECT_TRUE(std::equal(l.begin(), l.begin() + 16, out.begin()));  // written back as read
    } else {
      ASSERT_TRUE(failed(r));
      EXPECT_EQ(std::get<Error>(r).message, c.message);
    }
  }
}

// Faults are piled up from the last check to the first: each added one must take over the message
// from those already there.
TEST(BuildOrder, KindThenSizeThenStructure) {
  Bytes mod = good_module().bytes;
  set_word(mod, kComhMmp, 99);  // breaks the layout
  // 65600 is 64 over the 65536 bytes of 64k. The broken table offset is still present but is no
  // longer what gets reported.
  mod.resize(65600, 0);
  EXPECT_EQ(build_error(mod, std::nullopt), "*** Error File1 > 64k ***\n");
  set_word(mod, 2, 0x4141);
  EXPECT_EQ(build_error(mod, std::nullopt),
            std::string("**Error** ") + kModulePath + " Not A Vaild 5.1 COM File\n");
}

TEST(BuildJumpTables, EachKindComparedWithItsOwnLength) {
  const Bytes text = good_module(kIdText).bytes;
  Bytes gfx = good_module(kIdGraphic).bytes;
  const Bytes lib = build_ok(text, std::nullopt);  // ltjt 8, lgjt 0
  // 12 differs from the text length of 8 already in the library, so this build would fail if the
  // two kinds were compared with each other.
  set_word(gfx, kComhLjtab, 12);
  // No graphic module yet: any graphic length passes; it then becomes lgjt.
  const Bytes both = build_ok(gfx, lib);
  EXPECT_EQ(word_at(both, kKzlhLgjt), 12);
  EXPECT_EQ(word_at(both, kKzlhLtjt), 8);
  Bytes gfx8 = good_module(kIdGraphic).bytes;
  // The graphic length is now fixed at 12, so a graphic module with 8 is refused, although 8 is
  // what the text side uses.
  EXPECT_EQ(build_error(gfx8, both), "**Error** Graphic Jump Table Sizes Do Not Match\n");
  EXPECT_NO_THROW((void)build_ok(text, both));
}

TEST(MergeLibrary, TextModuleIntoAGraphicOnlyLibraryGoesInFront) {
  const Bytes gfx = good_module(kIdGraphic).bytes;
  const Bytes text = good_module(kIdText).bytes;
  // The inner build runs first, so the library is graphic-only when the text module arrives.
  const Bytes lib = build_ok(text, build_ok(gfx, std::nullopt));
  const kzlh h = *read_kzlh(lib);
  EXPECT_NE(h.tmmp, 0);
  EXPECT_LT(h.tmmp, h.gmmp);
  // The two tables and the version text must follow one another without a gap. Each module has two
  // menus, so each table is 4 bytes long.
  EXPECT_EQ(h.gmmp, h.tmmp + 2 * h.nte);
  EXPECT_EQ(h.vers, h.gmmp + 2 * h.nge);
  EXPECT_EQ(lib.back(), 0);
  EXPECT_EQ(lib[lib.size() - 2], '\n');
}

TEST(MergeLibrary, ChecksumWrapsAt65536) {
  const Bytes mod = good_module().bytes;
  Bytes lib = build_ok(mod, std::nullopt);
  // From 0xFFFF any nonzero byte sum S must wrap, giving S - 1. The build also has to accept a
  // stored checksum that does not match the library's content.
  set_word(lib, kKzlhChk, 0xFFFF);
  EXPECT_EQ(word_at(build_ok(mod, lib), kKzlhChk), static_cast<std::uint16_t>(0xFFFF + byte_sum(mod)));
}

TEST(CreateLibrary, ModuleWithoutVersionText) {
  testkit::ModuleParts s;
  s.items = {{"I", -1}};
  s.menus = {{"M", {0}}, {"N", {0}}};
  const auto m = testkit::build_module(s);
  // The 16-byte header and a single byte stand in front of the table, although there is no version
  // text.
  ASSERT_EQ(m.mmp, 17);
  const Bytes lib = build_ok(m.bytes, std::nullopt);
  // With two slots the module's body starts at 21. The library is 32 bytes, the body of n - 21, a
  // 4-byte table and the stamp with its NUL, which adds up to n + 16 + the stamp's length.
  EXPECT_EQ(lib.size(), 16 + m.bytes.size() + kStamp26.size());
  const kzlh h = *read_kzlh(lib);
  EXPECT_EQ(h.vers, h.tmmp + 4);
  EXPECT_EQ(std::string(lib.begin() + h.vers, lib.end()), kStamp26 + std::string(1, '\0'));
}

// Whatever sequence of sound modules it is given, building writes
// libraries that pass the check it makes of a library it extends: random
// modules of both kinds, the first of a kind sometimes without jump tables
// (length 0), so that later ones of that kind bring any length.
TEST(LibraryChecks, EveryLibraryBuiltFromSoundModulesPassesTheCheckOfExtending) {
  // Seeds are fixed, and numbers are drawn with % from mt19937, whose sequence the standard
  // defines, so a failing seed can be run again on its own.
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::optional<Bytes> lib;
    // From 1 to 6 modules: seed 6 gives one, seed 5 gives six.
    for (std::uint32_t k = 0; k < 1 + seed % 6; ++k) {
      const bool text = rng() % 2 == 0;
      std::uint16_t ljtab = static_cast<std::uint16_t>(4 + rng() % 9);
      // 0 means either that there is no library yet or that no module of this kind has set a
      // length. In both cases the length drawn above, 4 to 12, may stand.
      const std::uint16_t field = lib ? word_at(*lib, text ? kKzlhLtjt : kKzlhLgjt) : 0;
      if (field != 0) {
        ljtab = field;  // the library's length, which every later module must have
      } else if (rng() % 3 == 0) {
        ljtab = 0;
      }
      testkit::ModuleParts parts = testkit::random_module(rng, text ? kIdText : kIdGraphic, ljtab);
      // A length of 0 allows no jump tables, so the table count and every item's reference to one
      // must be cleared together.
      if (ljtab == 0) {
        parts.jump_tables = 0;
        for (testkit::Item& it : parts.items) it.jump_table = -1;
      }
      const auto r = build(testkit::build_module(parts).bytes, lib);
      ASSERT_FALSE(failed(r)) << std::get<Error>(r).message;
      // The result is the input of the next round, so a flaw left by one merge can show up in a
      // later one.
      lib = std::get<Bytes>(r);
      // Uses the rules for a library about to be extended, after every module and not just the
      // last, so a failure names the step that caused it.
      for (const Problem& p : check_library(*lib, LibraryRules::extending))
        ADD_FAILURE() << "module " << k << ": " << p.where << ": " << p.what;
    }
  }
}

}  // namespace
}  // namespace kzl::test

// kzlinfo run for real in fresh directories: listings, checks, code pages
// and the command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "compaction_figures.h"
#include "fixtures.h"
#include "format/library_format.h"
#include "process.h"
#include "testkit/random_modules.h"

namespace kzl::test {
namespace {

using testkit::set_word;
using testkit::word_at;

// In a UTF-8 locale, with the room figured for a stamp of 26 characters.
const std::map<std::string, std::string> kInfoEnv = {{"LC_ALL", "C.UTF-8"},
                                                     {"SOURCE_DATE_EPOCH", kEpoch26}};

RunResult kzlinfo(const TempDir& dir, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = kInfoEnv) {
  std::vector<std::string> argv = {KZLINFO_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, dir.path(), env);
}

RunResult kzlmak(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KZLMAK_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, dir.path(), {{"SOURCE_DATE_EPOCH", kEpoch26}});
}

std::string text_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string hex(std::size_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%04zx", v);
  return b;
}

// The example library: the three bundled modules added in order.
void make_demo(const TempDir& dir) {
  for (const char* m : {"TEXTMENU.COM", "GRAFMENU.COM", "TEXTMORE.COM"}) {
    write_bytes(dir / m, read_bytes(std::string(KZL_EXAMPLES_DIR) + "/" + m));
    const RunResult r = kzlmak(dir, {m, "DEMO.KZL"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
}

// The expected texts are kzlinfo's own listings, read through once by hand
// against the formats: offsets, blocks, history and duplicates. A change of
// the examples, of building or of compaction shows here; write the texts
// anew with scripts/example.sh's steps and read the difference.
TEST(InfoE2e, ListingOfTheExampleLibraryMatchesTheExpectedText) {
  TempDir dir;
  make_demo(dir);
  const RunResult r = kzlinfo(dir, {"DEMO.KZL"});
  EXPECT_EQ(r.out, text_file(std::string(KZL_E2E_DATA_DIR) + "/demo_library.txt"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Listing changes nothing.
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{"DEMO.KZL", "GRAFMENU.COM", "TEXTMENU.COM", "TEXTMORE.COM"}));
}

// After kzlmak /C: FILE (4 characters, 1 item) folded into the first FILE
// record, so the file is 7 bytes shorter, tmmp 5 lower, gmmp and vers 7
// lower, the records between the two 2 higher and those behind 5 lower.
TEST(InfoE2e, ListingOfTheCompactedExampleLibraryMatchesTheExpectedText) {
  TempDir dir;
  make_demo(dir);
  ASSERT_EQ(kzlmak(dir, {"DEMO.KZL", "/C"}).status, 0);
  const RunResult r = kzlinfo(dir, {"DEMO.KZL"});
  EXPECT_EQ(r.out, text_file(std::string(KZL_E2E_DATA_DIR) + "/demo_library_compacted.txt"));
  EXPECT_EQ(r.status, 0);
}

TEST(InfoE2e, ListingOfAnExampleModuleMatchesTheExpectedText) {
  TempDir dir;
  write_bytes(dir / "TEXTMENU.COM", read_bytes(std::string(KZL_EXAMPLES_DIR) + "/TEXTMENU.COM"));
  const RunResult r = kzlinfo(dir, {"TEXTMENU.COM"});
  EXPECT_EQ(r.out, text_file(std::string(KZL_E2E_DATA_DIR) + "/textmenu_module.txt"));
  EXPECT_EQ(r.status, 0);
}

TEST(InfoE2e, SeveralFilesAreListedInOrderWithAnEmptyLineBetween) {
  TempDir dir;
  make_demo(dir);
  const RunResult both = kzlinfo(dir, {"TEXTMENU.COM", "DEMO.KZL"});
  const RunResult one = kzlinfo(dir, {"TEXTMENU.COM"});
  const RunResult two = kzlinfo(dir, {"DEMO.KZL"});
  EXPECT_EQ(both.out, one.out + "\n" + two.out);
  EXPECT_EQ(both.status, 0);
}

// Every library kzlmak writes passes the check, after each module added.
TEST(InfoE2e, CheckPassesEveryLibraryTheToolWrites) {
  TempDir dir;
  for (const char* m : {"TEXTMENU.COM", "GRAFMENU.COM", "TEXTMORE.COM"}) {
    write_bytes(dir / m, read_bytes(std::string(KZL_EXAMPLES_DIR) + "/" + m));
    ASSERT_EQ(kzlmak(dir, {m, "DEMO.KZL"}).status, 0);
    const RunResult r = kzlinfo(dir, {"--check", "DEMO.KZL", m});
    EXPECT_EQ(r.out, "DEMO.KZL: ok\n" + std::string(m) + ": ok\n") << m;
    EXPECT_EQ(r.status, 0);
  }
}

// A module that building refuses, by the check that refuses it: each row is
// one edit of a sound module and the line that names its place.
struct ModuleDamage {
  const char* label;
  std::function<void(Bytes&, const testkit::BuiltModule&)> edit;
  std::function<std::string(const Bytes&, const testkit::BuiltModule&)> expected;
};

testkit::BuiltModule damage_base() {
  testkit::ModuleParts s;
  s.version = "V1.0";
  s.items = {{"OPEN", 0}, {"QUIT", -1}, {"CUT", 1}};
  s.menus = {{"FILE", {0, 1}}, {"EDIT", {2, 1}}};
  s.jump_tables = 2;
  s.ljtab = 8;
  s.code_len = 32;
  return testkit::build_module(s);
}

// Offsets inside the damage base: slot k, the list word k of a menu, the
// jump-table and core words of an item.
std::size_t slot_at(const testkit::BuiltModule& m, int k) { return m.mmp + 2u * (k - 1); }
std::size_t list_word(const testkit::BuiltModule& m, int menu, int k) {
  return m.menu_at[menu] + 5u + 2u * (k - 1);  // both names have 4 characters
}
std::size_t jump_word(const testkit::BuiltModule& m, int item, std::size_t name_len) {
  return m.item_at[item] + name_len + 3;
}
std::string body(const Bytes& b, const testkit::BuiltModule& m) {
  return "the module body " + hex(m.body) + ".." + hex(b.size() - 1);
}
std::string at(std::size_t v) { return "@" + hex(v); }
std::string to_menu(const testkit::BuiltModule& m, int slot) {
  return "slot " + std::to_string(slot) + " " + at(slot_at(m, slot)) + " > menu " +
         at(m.menu_at[slot - 1]) + (slot == 1 ? " \"FILE\"" : " \"EDIT\"");
}
std::string path_to_open(const testkit::BuiltModule& m) {
  return to_menu(m, 1) + " > item word " + at(list_word(m, 0, 1)) + " > item " +
         at(m.item_at[0]) + " \"OPEN\"";
}

TEST(InfoE2e, CheckLocatesEveryKindOfModuleDamage) {
  const std::vector<ModuleDamage> rows = {
      {"kind Tt",
       [](Bytes& b, auto&) { b[3] = 't'; },
       [](auto&, auto&) {
         return "M.COM: header id @0x0002: 0x7454 is no module kind, and the file has no library "
                "prefix\n";
       }},
      {"ten bytes",
       [](Bytes& b, auto&) { b.resize(10); },
       [](auto&, auto&) {
         return "M.COM: file length 0x000a: shorter than a module header, and no library prefix\n";
       }},
      {"version text not terminated",
       [](Bytes& b, auto&) { set_word(b, 0, static_cast<std::uint16_t>(b.size() - 1)); },
       [](const Bytes& b, auto&) {
         return "M.COM: header vers @0x0000: version text at " + hex(b.size() - 1) +
                " not terminated inside the file\n";
       }},
      {"table one byte behind the version text",
       [](Bytes& b, auto& m) { set_word(b, 4, static_cast<std::uint16_t>(m.mmp + 1)); },
       [](auto&, auto& m) {
         return "M.COM: header mmp @0x0004: main-menu table at " + hex(m.mmp + 1) + ", not at " +
                hex(m.mmp) + " right behind the version text\n";
       }},
      {"table past the end",
       [](Bytes& b, auto&) { set_word(b, 6, 0x4000); },
       [](auto&, auto& m) {
         return "M.COM: header mmp @0x0004, nme @0x0006: main-menu table " + hex(m.mmp) + ".." +
                hex(m.mmp + 0x8000 - 1) + " ends past the end of the file\n";
       }},
      {"version text running into the table",
       // Text ".0" at 18, table at 19 = 17 + its length: the layout rule
       // holds, but the text's NUL is the table's second byte.
       [](Bytes& b, auto&) {
         set_word(b, 0, 18);
         set_word(b, 4, 19);
       },
       [](auto&, auto&) {
         return "M.COM: header vers @0x0000: version text at 0x0012 runs into the main-menu table "
                "at 0x0013\n";
       }},
      {"no slots",
       [](Bytes& b, auto&) { set_word(b, 6, 0); },
       [](auto&, auto&) {
         return "M.COM: header nme @0x0006: no main-menu slots: no library can be made from it\n";
       }},
      {"loadable block past the end",
       [](Bytes& b, auto&) { set_word(b, 8, static_cast<std::uint16_t>(b.size() + 1)); },
       [](const Bytes& b, auto& m) {
         return "M.COM: header scode @0x0008: loadable block at " + hex((b.size() + 16) & ~15u) +
                " outside " + body(b, m) + "\n";
       }},
      {"record in front of the body",
       [](Bytes& b, auto& m) { set_word(b, slot_at(m, 2), 0x0005); },
       [](const Bytes& b, auto& m) {
         return "M.COM: slot 2 " + at(slot_at(m, 2)) + ": main-menu record 0x0005 outside " +
                body(b, m) + "\n";
       }},
      {"menu name runs to the end",
       [](Bytes& b, auto& m) { set_word(b, slot_at(m, 2), static_cast<std::uint16_t>(b.size() - 1)); },
       [](const Bytes& b, auto& m) {
         return "M.COM: slot 2 " + at(slot_at(m, 2)) + " > menu " + at(b.size() - 1) +
                ": menu name not terminated inside " + body(b, m) + "\n";
       }},
      {"item list runs to the end",
       [](Bytes& b, auto& m) {
         b[b.size() - 2] = 0;  // an empty name, then one byte of a list word
         set_word(b, slot_at(m, 2), static_cast<std::uint16_t>(b.size() - 2));
       },
       [](const Bytes& b, auto& m) {
         return "M.COM: slot 2 " + at(slot_at(m, 2)) + " > menu " + at(b.size() - 2) +
                " \"\": item list not ended inside " + body(b, m) + "\n";
       }},
      {"item past the end",
       [](Bytes& b, auto& m) { set_word(b, list_word(m, 0, 1), 0xFFF0); },
       [](const Bytes& b, auto& m) {
         return "M.COM: " + to_menu(m, 1) + " > item word " + at(list_word(m, 0, 1)) +
                ": item 0xfff0 outside " + body(b, m) + "\n";
       }},
      {"item name runs to the end",
       [](Bytes& b, auto& m) {
         set_word(b, list_word(m, 0, 1), static_cast<std::uint16_t>(b.size() - 1));
       },
       [](const Bytes& b, auto& m) {
         return "M.COM: " + to_menu(m, 1) + " > item word " + at(list_word(m, 0, 1)) + " > item " +
                at(b.size() - 1) + ": item name not terminated inside " + body(b, m) + "\n";
       }},
      {"jump table past the end",
       [](Bytes& b, auto& m) {
         set_word(b, jump_word(m, 0, 4), static_cast<std::uint16_t>(b.size() - 4));
       },
       [](const Bytes& b, auto& m) {
         return "M.COM: " + path_to_open(m) + " > jump-table word " + at(jump_word(m, 0, 4)) +
                ": jump table " + hex(b.size() - 4) + ".." + hex(b.size() + 3) + " outside " +
                body(b, m) + "\n";
       }},
      {"core name",
       [](Bytes& b, auto& m) { set_word(b, m.item_at[1] + 4 + 5, 0); },
       [](auto&, auto& m) {
         // QUIT is listed by both menus; the walk meets it once.
         return "M.COM: " + to_menu(m, 1) + " > item word " + at(list_word(m, 0, 2)) + " > item " +
                at(m.item_at[1]) + " \"QUIT\" > core word " + at(m.item_at[1] + 9) +
                ": neither a jump table nor a core offset (Core Name)\n";
       }},
      {"two faults under two slots",
       [](Bytes& b, auto& m) {
         set_word(b, jump_word(m, 0, 4), 0xFFF0);
         set_word(b, list_word(m, 1, 1), 0x0003);
       },
       [](const Bytes& b, auto& m) {
         return "M.COM: " + path_to_open(m) + " > jump-table word " + at(jump_word(m, 0, 4)) +
                ": jump table 0xfff0..0xfff7 outside " + body(b, m) + "\n" + "M.COM: " +
                to_menu(m, 2) + " > item word " + at(list_word(m, 1, 1)) +
                ": item 0x0003 outside " + body(b, m) + "\n";
       }},
      {"jump-table length 2",
       [](Bytes& b, auto&) { set_word(b, 14, 2); },
       [](auto&, auto& m) {
         return "M.COM: " + path_to_open(m) + " > jump-table word " + at(jump_word(m, 0, 4)) +
                ": jump table " + hex(m.jump_at[0]) +
                " with ljtab 2, which is not between 4 and 32767\n" + "M.COM: " + to_menu(m, 2) +
                " > item word " + at(list_word(m, 1, 1)) + " > item " + at(m.item_at[2]) +
                " \"CUT\" > jump-table word " + at(jump_word(m, 2, 3)) + ": jump table " +
                hex(m.jump_at[1]) + " with ljtab 2, which is not between 4 and 32767\n";
       }},
  };
  const testkit::BuiltModule base = damage_base();
  TempDir dir;
  write_bytes(dir / "M.COM", base.bytes);
  const RunResult good = kzlinfo(dir, {"--check", "M.COM"});
  ASSERT_EQ(good.out, "M.COM: ok\n");
  ASSERT_EQ(good.status, 0);
  for (const ModuleDamage& row : rows) {
    Bytes b = base.bytes;
    row.edit(b, base);
    write_bytes(dir / "M.COM", b);
    const RunResult r = kzlinfo(dir, {"--check", "M.COM"});
    EXPECT_EQ(r.out, row.expected(b, base)) << row.label;
    EXPECT_EQ(r.status, 1) << row.label;
    EXPECT_EQ(read_bytes(dir / "M.COM"), b) << row.label << ": the check changed the file";
    // Building refuses the same module.
    const RunResult built = kzlmak(dir, {"M.COM", "NEW.KZL"});
    EXPECT_EQ(built.status, 1) << row.label << ": " << built.out;
    EXPECT_FALSE(file_exists(dir / "NEW.KZL")) << row.label;
  }
}

// kzlmak /C on the example library: the listing named beforehand the
// duplicates it reports, and the compacted library checks sound.
TEST(InfoE2e, CompactionReportsTheListedDuplicatesAndLeavesASoundLibrary) {
  TempDir dir;
  make_demo(dir);
  const RunResult before = kzlinfo(dir, {"DEMO.KZL"});
  ASSERT_NE(before.out.find("duplicates: 1\n  duplicate 1: \"FILE\"\n    table: text\n    slot: 3\n"
                            "    kept slot: 1\n"),
            std::string::npos);
  const RunResult compacted = kzlmak(dir, {"DEMO.KZL", "/C"});
  EXPECT_EQ(compacted.out, "Duplicate main menu found -> FILE\n");
  EXPECT_EQ(compacted.status, 0);
  const RunResult check = kzlinfo(dir, {"--check", "DEMO.KZL"});
  EXPECT_EQ(check.out, "DEMO.KZL: ok\n");
  EXPECT_EQ(check.status, 0);
  const RunResult after = kzlinfo(dir, {"DEMO.KZL"});
  EXPECT_NE(after.out.find("  nte: 3\n"), std::string::npos) << after.out;
  EXPECT_NE(after.out.find("\nduplicates: 0\n"), std::string::npos) << after.out;
  // The kept FILE record lists its own items, then PRINT from the third
  // module, whose jump table still names that module's block.
  const std::size_t file = after.out.find("  slot 1: 0x0020\n    menu name: \"FILE\"\n");
  const std::size_t edit = after.out.find("  slot 2: ");
  ASSERT_TRUE(file != std::string::npos && edit != std::string::npos && file < edit) << after.out;
  std::vector<std::string> names, blocks;
  std::istringstream lines(after.out.substr(file, edit - file));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("      item name: ", 0) == 0) names.push_back(line.substr(17));
    if (line.rfind("      loadable block: ", 0) == 0) blocks.push_back(line.substr(22));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"\"OPEN\"", "\"SAVE\"", "\"QUIT\"", "\"PRINT\""}));
  ASSERT_EQ(blocks.size(), 3u);  // OPEN, SAVE, PRINT
  EXPECT_EQ(blocks[0], blocks[1]);
  EXPECT_NE(blocks[0], blocks[2]);
}

// The same through the programs, on libraries kzlmak builds from seeded
// random modules (shared items and jump tables, repeated slots, names from
// a small set): every library written checks sound, after each module and
// after compaction, and compaction reports what the listing named.
TEST(InfoE2e, EveryLibraryKzlmakWritesFromRandomModulesChecksSound) {
  std::mt19937 rng(5);
  int folded = 0;
  for (int round = 0; round < 25; ++round) {
    TempDir dir;
    const int modules = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < modules; ++k) {
      const bool text = rng() % 2 == 0;
      const testkit::ModuleParts layout =
          testkit::random_module(rng, text ? kIdText : kIdGraphic, text ? 8 : 10);
      write_bytes(dir / "M.COM", testkit::build_module(layout).bytes);
      ASSERT_EQ(kzlmak(dir, {"M.COM", "L.KZL"}).status, 0) << "round " << round;
      const RunResult r = kzlinfo(dir, {"--check", "L.KZL", "M.COM"});
      EXPECT_EQ(r.out, "L.KZL: ok\nM.COM: ok\n") << "round " << round;
    }
    const std::string listing = kzlinfo(dir, {"--raw", "L.KZL"}).out;
    const std::string expected = listed_duplicates(listing);
    const RunResult compacted = kzlmak(dir, {"L.KZL", "/C"});
    EXPECT_EQ(compacted.out, expected) << "round " << round << "\n" << listing;
    EXPECT_EQ(kzlinfo(dir, {"--check", "L.KZL"}).out, "L.KZL: ok\n") << "round " << round;
    folded += expected.empty() ? 0 : 1;
  }
  EXPECT_GE(folded, 10);  // the rounds fold, not only copy
}

// The longest library building writes (65,550 bytes, tables at 65,519):
// folding a duplicate of 9 items would carry the text table past 65,535.
// The library breaks no rule of its own; the check compacts a copy and
// reports the refusal, and passes the same library with a duplicate of 8.
TEST(InfoE2e, CheckReportsWhatOnlyCompactionFinds) {
  auto library = [](const TempDir& dir, int dup_items) {
    testkit::ModuleParts s;
    s.items = {{"I", 0}};
    s.menus = {{"ALPHA", {0}}, {"ALPHA", std::vector<int>(dup_items, 0)}};
    s.jump_tables = 1;
    s.length = 65508;
    write_bytes(dir / "M.COM", testkit::build_module(s).bytes);
    ASSERT_EQ(kzlmak(dir, {"M.COM", "L.KZL"}).status, 0);
    ASSERT_EQ(read_bytes(dir / "L.KZL").size(), 65550u);
  };
  TempDir fits, too_large;
  library(fits, 8);
  library(too_large, 9);
  EXPECT_EQ(kzlinfo(fits, {"--check", "L.KZL"}).out, "L.KZL: ok\n");
  const RunResult r = kzlinfo(too_large, {"--check", "L.KZL"});
  EXPECT_EQ(r.out,
            "L.KZL: menu structure: compaction refuses it: **Error** L.KZL Too Large To Compact\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(kzlmak(too_large, {"L.KZL", "/C"}).out,
            "Duplicate main menu found -> ALPHA\n**Error** " + (too_large / "L.KZL") +
                " Too Large To Compact\n");
  EXPECT_EQ(kzlmak(fits, {"L.KZL", "/C"}).status, 0);
}

// A library that compaction or a finished library's rules refuse, by the
// library check, with the place of each fault: one edit of the example
// library per row. Its first module's body starts at 0x0020 with the menu
// FILE, whose items are OPEN (jump table) and then SAVE and QUIT.
TEST(InfoE2e, CheckLocatesEveryKindOfLibraryDamage) {
  TempDir dir;
  make_demo(dir);
  const Bytes demo = read_bytes(dir / "DEMO.KZL");
  const kzlh h = *read_kzlh(demo);
  const std::size_t file = 0x20;  // FILE, the first record
  const std::size_t open = word_at(demo, file + 5);
  const std::size_t quit = word_at(demo, file + 5 + 4);
  const std::size_t jump = word_at(demo, open + 4 + 3);
  const std::string bodies = "the module bodies 0x0020.." + hex(h.tmmp - 1);
  const std::string to_file = "text slot 1 " + at(h.tmmp) + " > menu @0x0020 \"FILE\"";
  const std::string to_open =
      to_file + " > item word @0x0025 > item " + at(open) + " \"OPEN\" > jump-table word " + at(open + 7);

  struct Row {
    const char* label;
    std::function<void(Bytes&)> edit;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"record past the end", [&](Bytes& b) { set_word(b, h.tmmp, 0xFF00); },
       "text slot 1 " + at(h.tmmp) + ": main-menu record 0xff00 outside " + bodies},
      {"item past the end", [&](Bytes& b) { set_word(b, file + 5, 0xFF00); },
       to_file + " > item word @0x0025: item 0xff00 outside " + bodies},
      {"jump-table length 2", [&](Bytes& b) { set_word(b, kKzlhLtjt, 2); },
       to_open + ": jump table " + hex(jump) + " with ltjt 2, which is not between 4 and 32767"},
      {"core name", [&](Bytes& b) { set_word(b, quit + 4 + 5, 0); },
       to_file + " > item word @0x0029 > item " + at(quit) + " \"QUIT\" > core word " +
           at(quit + 9) + ": neither a jump table nor a core offset (Core Name)"},
      {"loadable block past the end", [&](Bytes& b) { set_word(b, jump + 8 - 4, 0xFFF0); },
       to_open + " > jump table " + at(jump) + " > tail " + at(jump + 4) +
           ": loadable block 0xfff0 of 0x0030 bytes not inside the file (" + hex(demo.size()) +
           " bytes)"},
      {"block length past the end", [&](Bytes& b) { set_word(b, jump + 8 - 2, 0x4000); },
       to_open + " > jump table " + at(jump) + " > tail " + at(jump + 4) + ": loadable block " +
           hex(word_at(demo, jump + 4)) + " of 0x4000 bytes not inside the file (" +
           hex(demo.size()) + " bytes)"},
      {"a byte behind the version text", [&](Bytes& b) { b.push_back(0); },
       "version text " + at(h.vers) + ": ends with its NUL at " + hex(demo.size() - 1) +
           ", not at the last byte of the file " + hex(demo.size())},
      {"no table", [&](Bytes& b) {
         set_word(b, kKzlhTmmp, 0);
         set_word(b, kKzlhGmmp, 0);
       },
       "header tmmp @0x0014, gmmp @0x001a: no main-menu table"},
      {"a record reached from both tables", [&](Bytes& b) { set_word(b, h.gmmp, 0x20); },
       "graphic slot 1 " + at(h.gmmp) + " > menu @0x0020 \"FILE\": main-menu record reached from "
       "the text table too"},
      {"header cut", [&](Bytes& b) { b.resize(20); },
       "file length 0x0014: shorter than the prefix and the library header (0x0020 bytes)"},
  };
  for (const Row& row : rows) {
    Bytes b = demo;
    row.edit(b);
    write_bytes(dir / "BAD.KZL", b);
    const RunResult r = kzlinfo(dir, {"--check", "BAD.KZL"});
    EXPECT_EQ(r.out, "BAD.KZL: " + row.expected + "\n") << row.label;
    EXPECT_EQ(r.status, 1) << row.label;
    EXPECT_EQ(read_bytes(dir / "BAD.KZL"), b) << row.label << ": the check changed the file";
  }
}

// Items and a jump table inside their menu's name (fixtures.h): the check
// names each two objects sharing bytes, with the path to each, and building
// refuses the module for it.
TEST(InfoE2e, CheckNamesTheObjectsThatShareBytes) {
  TempDir dir;
  write_bytes(dir / "M.COM", items_inside_their_menus_name());
  const RunResult r = kzlinfo(dir, {"--check", "M.COM"});
  auto ff = [](int n) {
    std::string s;
    for (int k = 0; k < n; ++k) s += "\\xff";
    return s;
  };
  // The menu at 0x15 runs to 0x58; item 0x20 lies in its name, item 0x32
  // too, and the jump table at 0x32 has its tail at 0x36.
  const std::string menu = "slot 1 @0x0013 > menu @0x0015 \"FI" + ff(63) + "LE\"";
  const std::string item20 = menu + " > item word @0x0059 > item @0x0020 \"" + ff(54) + "LE\"";
  const std::string item32 = menu + " > item word @0x005b > item @0x0032 \"" + ff(36) + "LE\"";
  EXPECT_EQ(r.out, "M.COM: " + item20 + ": shares byte 0x0020 with " + menu + "\n" +
                       "M.COM: " + item20 + " > jump-table word @0x005b > jump table @0x0032: shares byte 0x0036 with " + menu + "\n" +
                       "M.COM: " + menu + ": shares byte 0x005b with " + item20 + "\n" +
                       "M.COM: " + item32 + ": shares byte 0x0032 with " + menu + "\n" +
                       "M.COM: " + item32 + ": shares byte 0x005b with " + item20 + "\n");
  EXPECT_EQ(r.status, 1);
  const RunResult built = kzlmak(dir, {"M.COM", "NEW.KZL"});
  EXPECT_EQ(built.out, "**Error** " + (dir / "M.COM") + " Menu Structure Overlaps Itself\n");
}

TEST(InfoE2e, CheckOfTheSizeLimitIsExactAtTheShortestStamp) {
  // 65,508 bytes and a 26-character stamp make 65,535: building passes.
  testkit::ModuleParts s;
  s.menus = {{"M", {}}};
  s.length = 65508;
  TempDir dir;
  write_bytes(dir / "A.COM", testkit::build_module(s).bytes);
  s.length = 65509;
  write_bytes(dir / "B.COM", testkit::build_module(s).bytes);
  const RunResult r = kzlinfo(dir, {"--check", "A.COM", "B.COM"});
  EXPECT_EQ(r.out,
            "A.COM: ok\n"
            "B.COM: file length 0xffe5: too large: with the stamp a library made from it passes 64 KB\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(kzlmak(dir, {"A.COM", "A.KZL"}).status, 0);
  EXPECT_EQ(kzlmak(dir, {"B.COM", "B.KZL"}).out, "*** Error File1 > 64k ***\n");
}

// The lines of a listing that show names and the version text.
std::string name_lines(const std::string& listing) {
  std::string picked;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);)
    if (line.find("name: ") != std::string::npos || line.rfind("version text: ", 0) == 0)
      picked += line + "\n";
  return picked;
}

// Names with bytes above 127: 0x9B and 0x9D are "¢¥" in code page 437 and
// "øØ" in 850; a quote and a control byte are escaped in every mode.
TEST(InfoE2e, NamesAreShownFromTheirCodePage) {
  testkit::ModuleParts s;
  s.version = "V\x82";  // "Vé" in both code pages
  s.items = {{"K\x9B\x9D", -1}};
  s.menus = {{"M\"\x01\xD5", {0}}};
  TempDir dir;
  write_bytes(dir / "M.COM", testkit::build_module(s).bytes);
  auto names = [&](const std::vector<std::string>& args) {
    const RunResult r = kzlinfo(dir, args);
    EXPECT_EQ(r.status, 0);
    return name_lines(r.out);
  };
  EXPECT_EQ(names({"M.COM"}),
            "version text: \"V\xC3\xA9\"\n"
            "    menu name: \"M\\x22\\x01\xE2\x95\x92\"\n"
            "      item name: \"K\xC2\xA2\xC2\xA5\"\n");
  EXPECT_EQ(names({"--codepage", "437", "M.COM"}), names({"M.COM"}));
  EXPECT_EQ(names({"--codepage=850", "M.COM"}),
            "version text: \"V\xC3\xA9\"\n"
            "    menu name: \"M\\x22\\x01\xC4\xB1\"\n"
            "      item name: \"K\xC3\xB8\xC3\x98\"\n");
  EXPECT_EQ(names({"--raw", "M.COM"}),
            "version text: \"V\\x82\"\n"
            "    menu name: \"M\\x22\\x01\\xd5\"\n"
            "      item name: \"K\\x9b\\x9d\"\n");
}

TEST(InfoE2e, CommandLine) {
  TempDir dir;
  make_demo(dir);
  struct Row {
    const char* label;
    std::vector<std::string> args;
    std::string out_starts, err;
    int status;
  };
  const std::string usage =
      "usage: kzlinfo [--check | --no-offsets | --dot] [--json] [--raw | --codepage N] FILE...\n"
      "       kzlinfo --diff [--json] [--raw | --codepage N] OLD NEW\n";
  const std::string help =
      "Usage:\n  kzlinfo [--check | --no-offsets | --dot] [--json] [--raw | --codepage N] FILE...\n"
      "  kzlinfo --diff [--json] [--raw | --codepage N] OLD NEW\n"
      "  kzlinfo --help | --version\n";
  const std::vector<Row> rows = {
      {"help", {"--help"}, help, "", 0},
      {"-h", {"-h"}, help, "", 0},
      {"help wins over files", {"DEMO.KZL", "--help"}, help, "", 0},
      {"-h wins over files", {"--check", "DEMO.KZL", "-h"}, help, "", 0},
      {"version", {"--version"}, "kzlinfo (kzlmak) 1.", "", 0},
      {"-V", {"-V"}, "kzlinfo (kzlmak) 1.", "", 0},
      {"-h after -- is a file", {"--", "-h"}, "", "kzlinfo: -h: cannot read: No such file or directory\n",
       1},
      {"json", {"--json", "DEMO.KZL"}, "{\n  \"schema\": \"kzlinfo/1\",\n", "", 0},
      {"json of a missing file", {"--json", "NONE.KZL"}, "{\n  \"schema\": \"kzlinfo/1\",\n",
       "kzlinfo: NONE.KZL: cannot read: No such file or directory\n", 1},
      {"no file", {}, "", "kzlinfo: no file given\n" + usage, 2},
      {"only options", {"--check", "--raw"}, "", "kzlinfo: no file given\n" + usage, 2},
      {"unknown option", {"--list", "DEMO.KZL"}, "", "kzlinfo: unknown option --list\n" + usage, 2},
      {"code page missing", {"DEMO.KZL", "--codepage"}, "",
       "kzlinfo: --codepage needs a code page number\n" + usage, 2},
      {"code page not a number", {"--codepage", "cp850", "DEMO.KZL"}, "",
       "kzlinfo: code page cp850 is not a number\n" + usage, 2},
      {"unknown code page", {"--codepage", "99999", "DEMO.KZL"}, "",
       "kzlinfo: unknown code page 99999\n" + usage, 2},
      {"raw and code page", {"--raw", "--codepage", "850", "DEMO.KZL"}, "",
       "kzlinfo: --raw and --codepage exclude each other\n" + usage, 2},
      {"missing file", {"--check", "NONE.KZL", "DEMO.KZL"}, "DEMO.KZL: ok\n",
       "kzlinfo: NONE.KZL: cannot read: No such file or directory\n", 1},
      {"missing file listed", {"NONE.KZL"}, "",
       "kzlinfo: NONE.KZL: cannot read: No such file or directory\n", 1},
      {"missing file between two listed", {"DEMO.KZL", "NONE.KZL", "DEMO.KZL"}, "file: DEMO.KZL\n",
       "kzlinfo: NONE.KZL: cannot read: No such file or directory\n", 1},
      {"a file named like an option after --", {"--check", "--", "--raw"}, "",
       "kzlinfo: --raw: cannot read: No such file or directory\n", 1},
  };
  for (const Row& row : rows) {
    const RunResult r = kzlinfo(dir, row.args);
    EXPECT_EQ(r.out.substr(0, row.out_starts.size()), row.out_starts) << row.label;
    if (row.status == 2) {
      EXPECT_EQ(r.out, "") << row.label;
    }
    EXPECT_EQ(r.err, row.err) << row.label;
    EXPECT_EQ(r.status, row.status) << row.label;
  }
}

TEST(InfoE2e, AFileThatIsNeitherIsListedAsUnknownAndFailsTheCheck) {
  TempDir dir;
  write_bytes(dir / "X.BIN", Bytes{'A', 'B', 'C', 'D'});
  RunResult r = kzlinfo(dir, {"X.BIN"});
  EXPECT_EQ(r.out, "file: X.BIN\nkind: unknown\nlength: 0x0004\n");
  EXPECT_EQ(r.err, "kzlinfo: X.BIN: neither a module nor a library\n");
  EXPECT_EQ(r.status, 1);
  r = kzlinfo(dir, {"--check", "X.BIN"});
  EXPECT_EQ(r.out, "X.BIN: file length 0x0004: shorter than a module header, and no library prefix\n");
  EXPECT_EQ(r.status, 1);
}

// Damaged libraries are listed as far as they can be read, with a
// "damaged" line where a fact cannot be, and the listing stays bounded
// whatever the records hold.
TEST(InfoE2e, DamagedLibrariesAreListedSafely) {
  TempDir dir;
  make_demo(dir);
  const Bytes demo = read_bytes(dir / "DEMO.KZL");
  const kzlh h = *read_kzlh(demo);

  struct Row {
    const char* label;
    std::function<void(Bytes&)> edit;
    std::string expect_line;
  };
  const std::vector<Row> rows = {
      {"header cut", [](Bytes& b) { b.resize(20); }, "damaged: header outside the file\n"},
      {"text table past the end", [&](Bytes& b) { set_word(b, kKzlhTmmp, 0xFFF0); },
       "text table: 0xfff0\n  damaged: slot 1 outside the file\n"},
      {"record past the end", [&](Bytes& b) { set_word(b, h.tmmp, 0xFF00); },
       "  slot 1: 0xff00\n    damaged: record outside the file\n"},
      {"item past the end", [&](Bytes& b) { set_word(b, 0x20 + 5, 0xFF00); },
       "    item 1: 0xff00\n      damaged: item outside the file\n"},
      {"jump-table tail past the end",
       [&](Bytes& b) { set_word(b, word_at(b, 0x20 + 5) + 4 + 3, 0xFFF8); },
       "      jump table: 0xfff8\n      damaged: jump-table tail outside the file\n"},
      {"version text not terminated", [&](Bytes& b) { b.back() = 'x'; },
       "version history: 0\n  damaged: version text not terminated inside the file\n"},
      {"slot names its own table", [&](Bytes& b) { set_word(b, h.tmmp, h.tmmp); },
       "  slot 1: " + hex(h.tmmp) + "\n"},
      // What the walk enters once, met again as the other kind: listed by
      // its name only (before, read again as that kind).
      {"list word names its own main-menu record", [&](Bytes& b) { set_word(b, 0x20 + 5, 0x0020); },
       "    item 1: 0x0020\n      item name: \"FILE\"\n"
       "      damaged: met before as a main-menu record; not read as an item\n    item 2:"},
      {"slot names an item listed before", [&](Bytes& b) { set_word(b, h.tmmp + 4, 0x003a); },
       "  slot 3: 0x003a\n    menu name: \"OPEN\"\n"
       "    damaged: met before as an item; its item list is not listed\n  slot 4:"},
      // The walk's bound on a jump table's length (before: its tail was
      // looked for, and outside the file for any such length here).
      {"jump-table length past 0x7fff", [&](Bytes& b) { set_word(b, kKzlhLtjt, 0x8000); },
       "      jump table: 0x0069\n      damaged: jump-table length 0x8000 longer than 0x7fff\n"},
  };
  for (const Row& row : rows) {
    Bytes b = demo;
    row.edit(b);
    write_bytes(dir / "BAD.KZL", b);
    const RunResult r = kzlinfo(dir, {"BAD.KZL"});
    EXPECT_EQ(r.status, 0) << row.label;
    EXPECT_NE(r.out.find(row.expect_line), std::string::npos) << row.label << "\n" << r.out;
    const RunResult c = kzlinfo(dir, {"--check", "BAD.KZL"});
    EXPECT_EQ(c.status, 1) << row.label << "\n" << c.out;
  }
}

// Records whose item lists all overlap: every record's list is the same
// run of words, and every slot names a different record. The listing stops
// listing items once it has listed as many as the file can hold apart.
TEST(InfoE2e, OverlappingItemListsKeepTheListingBounded) {
  // Prefix and header, then 8,000 one-byte names ("A") each followed by a
  // NUL, so that record k's list is the rest of the run, then the table.
  Bytes b(32, 0);
  std::copy(wprefix.begin(), wprefix.end(), b.begin());
  constexpr int kRecords = 8000;
  for (int k = 0; k < kRecords; ++k) {
    b.push_back('A');
    b.push_back(0);
  }
  b.push_back(0);
  b.push_back(0);
  const std::size_t table = b.size();
  for (int k = 0; k < kRecords; ++k) {
    b.push_back(static_cast<std::uint8_t>((32 + 2 * k) & 0xFF));
    b.push_back(static_cast<std::uint8_t>((32 + 2 * k) >> 8));
  }
  const std::size_t vers = b.size();
  const std::string stamp = " ** 09:05:07 3/4/1991 ** \n";
  b.insert(b.end(), stamp.begin(), stamp.end());
  b.push_back(0);
  kzlh h;
  h.vers = static_cast<std::uint16_t>(vers);
  h.tmmp = static_cast<std::uint16_t>(table);
  h.nte = kRecords;
  h.ltjt = 8;
  ASSERT_TRUE(write_kzlh(b, h));

  TempDir dir;
  write_bytes(dir / "LOOP.KZL", b);
  const RunResult r = kzlinfo(dir, {"LOOP.KZL"});
  EXPECT_EQ(r.status, 0);
  // Each record would list up to 8,000 items (the words "A\0" = 0x0041);
  // listed in full that is 32 million items.
  std::size_t items = 0;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t key = line.find_first_not_of(' ');
    if (line.compare(key, 5, "item ") == 0 && line[key + 5] >= '0' && line[key + 5] <= '9') ++items;
  }
  EXPECT_LE(items, b.size() / 2 + 1);
  EXPECT_NE(r.out.find("damaged: item lists overlap; the listing of items stops here"),
            std::string::npos);
  // The slots behind the one whose items spent the budget are not walked:
  // each would read its list to the end of the run again.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      r.out, m, std::regex("\n  damaged: item lists overlap; slots from ([0-9]+) on are not listed\n")))
      << r.out.substr(r.out.size() - 400);
  const int stopped = std::stoi(m[1]);
  EXPECT_GT(stopped, 1);
  EXPECT_LT(stopped, kRecords);
  EXPECT_NE(r.out.find("\n  slot " + std::to_string(stopped - 1) + ": "), std::string::npos);
  EXPECT_EQ(r.out.find("\n  slot " + std::to_string(stopped) + ": "), std::string::npos);

  // The check names each pair of objects that share bytes once: every
  // record from slot 2 on shares with the first record (and a few with its
  // item at 0x0041 too), so each slot from 2 on has a line or two.
  const RunResult c = kzlinfo(dir, {"--check", "LOOP.KZL"});
  EXPECT_EQ(c.status, 1);
  const std::regex shares("^LOOP\\.KZL: text slot ([0-9]+) @0x[0-9a-f]+ > menu @0x[0-9a-f]+ \"A\": "
                          "shares byte 0x[0-9a-f]+ with text slot 1 @");
  std::set<int> slots;
  std::size_t share_lines = 0;
  std::istringstream check_lines(c.out);
  for (std::string line; std::getline(check_lines, line);) {
    if (!std::regex_search(line, m, shares)) continue;
    ++share_lines;
    slots.insert(std::stoi(m[1]));
  }
  EXPECT_EQ(slots.size(), static_cast<std::size_t>(kRecords));  // slot 1 with its own item too
  EXPECT_EQ(*slots.begin(), 1);
  EXPECT_EQ(*slots.rbegin(), kRecords);
  EXPECT_LE(share_lines, 2 * static_cast<std::size_t>(kRecords)) << c.out.substr(0, 600);
}

// The value of the listing line "  <key>: 0x...." (the room's lines).
std::size_t listed_hex(const std::string& listing, const std::string& key) {
  const std::string line = "\n  " + key + ": 0x";
  const std::size_t at = listing.find(line);
  if (at == std::string::npos) throw std::runtime_error("no line " + key);
  return std::stoul(listing.substr(at + line.size(), 4), nullptr, 16);
}

// The room is what building admits: the largest module listed joins the
// library and one byte more is refused, with either stamp length; the
// library then has grown by the free bytes listed and has no room left.
TEST(InfoE2e, RoomIsWhatBuildingAdmits) {
  struct Row {
    const char* label;
    std::string epoch;
    std::size_t stamp_length;
  };
  const std::vector<Row> rows = {{"26-character stamp", kEpoch26, 26},
                                 {"27-character stamp", kEpoch27, 27}};
  for (const Row& row : rows) {
    TempDir dir;
    make_demo(dir);
    const std::map<std::string, std::string> env = {{"LC_ALL", "C.UTF-8"},
                                                    {"SOURCE_DATE_EPOCH", row.epoch}};
    const std::string before = kzlinfo(dir, {"DEMO.KZL"}, env).out;
    const std::size_t length = read_bytes(dir / "DEMO.KZL").size();
    const std::size_t largest = listed_hex(before, "largest module");
    const std::size_t free = listed_hex(before, "free");
    EXPECT_NE(before.find("\n  stamp length: " + std::to_string(row.stamp_length) + "\n"),
              std::string::npos)
        << row.label;
    EXPECT_EQ(largest, 65535 - length - row.stamp_length - 1) << row.label;
    EXPECT_EQ(free, 65517 - length) << row.label;

    testkit::ModuleParts s;
    s.menus = {{"BIG", {}}};
    s.length = largest + 1;
    write_bytes(dir / "OVER.COM", testkit::build_module(s).bytes);
    s.length = largest;
    write_bytes(dir / "BIG.COM", testkit::build_module(s).bytes);
    auto build = [&](const char* m) {
      std::vector<std::string> argv = {KZLMAK_PATH, m, "DEMO.KZL"};
      return run_program(argv, dir.path(), {{"SOURCE_DATE_EPOCH", row.epoch}});
    };
    EXPECT_EQ(build("OVER.COM").out, "**Error** File1 + File2 > 64k ***\n") << row.label;
    ASSERT_EQ(build("BIG.COM").status, 0) << row.label;
    EXPECT_EQ(read_bytes(dir / "DEMO.KZL").size(), length + free) << row.label;
    const std::string after = kzlinfo(dir, {"DEMO.KZL"}, env).out;
    EXPECT_EQ(listed_hex(after, "free"), 0u) << row.label;
    EXPECT_EQ(listed_hex(after, "largest module"), 0u) << row.label;
    // The check does not speak of room.
    EXPECT_EQ(kzlinfo(dir, {"--check", "DEMO.KZL"}, env).out, "DEMO.KZL: ok\n") << row.label;
  }
}

// A module has no room lines; a library has them whatever its damage.
TEST(InfoE2e, RoomIsListedForLibrariesOnly) {
  TempDir dir;
  make_demo(dir);
  Bytes cut = read_bytes(dir / "DEMO.KZL");
  cut.resize(20);
  write_bytes(dir / "CUT.KZL", cut);
  EXPECT_EQ(kzlinfo(dir, {"TEXTMENU.COM"}).out.find("room"), std::string::npos);
  EXPECT_EQ(kzlinfo(dir, {"CUT.KZL"}).out,
            "file: CUT.KZL\nkind: library\nlength: 0x0014\nroom:\n  free: 0xffd9\n"
            "  largest module: 0xffd0\n  stamp length: 26\ndamaged: header outside the file\n");
}

// Listing needs the stamp a build would write now; a SOURCE_DATE_EPOCH
// that kzlmak refuses is a usage error, and the check does not need it.
TEST(InfoE2e, AnInvalidSourceDateEpochStopsTheListingOnly) {
  TempDir dir;
  make_demo(dir);
  const std::map<std::string, std::string> env = {{"SOURCE_DATE_EPOCH", "12x"}};
  for (const auto& args : {std::vector<std::string>{"DEMO.KZL"},
                           std::vector<std::string>{"--json", "--check", "DEMO.KZL"}}) {
    const RunResult r = kzlinfo(dir, args, env);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "kzlinfo: SOURCE_DATE_EPOCH 12x is not a time (decimal seconds since 1970, up to the "
              "year 9999)\n");
    EXPECT_EQ(r.status, 2);
  }
  const RunResult r = kzlinfo(dir, {"--check", "DEMO.KZL"}, env);
  EXPECT_EQ(r.out, "DEMO.KZL: ok\n");
  EXPECT_EQ(r.status, 0);
}

// "-" reads standard input, once however often it is named.
TEST(InfoE2e, ADashReadsStandardInput) {
#ifdef _WIN32
  GTEST_SKIP() << "standard input is fed through a POSIX shell";
#endif
  TempDir dir;
  make_demo(dir);
  auto piped = [&](const std::string& args) {
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     std::string(KZLINFO_PATH) + " " + args + " < DEMO.KZL"};
    return run_program(argv, dir.path(), kInfoEnv);
  };
  const std::string listing = kzlinfo(dir, {"DEMO.KZL"}).out;
  const std::string as_dash = "file: -" + listing.substr(listing.find('\n'));
  struct Row {
    const char* label;
    std::string args, out;
    int status;
    std::string err;
  };
  const std::vector<Row> rows = {
      {"listing", "-", as_dash, 0},
      {"named twice", "- -", as_dash + "\n" + as_dash, 0},
      {"beside a file", "TEXTMENU.COM -", kzlinfo(dir, {"TEXTMENU.COM"}).out + "\n" + as_dash, 0},
      {"beside a file that cannot be read", "- NONE.KZL -", as_dash + "\n" + as_dash, 1,
       "kzlinfo: NONE.KZL: cannot read: No such file or directory\n"},
      {"check", "--check -", "-: ok\n", 0},
      {"after --", "-- -", as_dash, 0},
      {"a file named -", "./-", "", 1, "kzlinfo: ./-: cannot read: No such file or directory\n"},
  };
  for (const Row& row : rows) {
    const RunResult r = piped(row.args);
    EXPECT_EQ(r.out, row.out) << row.label;
    EXPECT_EQ(r.err, row.err) << row.label;
    EXPECT_EQ(r.status, row.status) << row.label;
  }
  // Standard input closed at once: an empty file.
  std::vector<std::string> argv = {"/bin/sh", "-c", std::string(KZLINFO_PATH) + " - < /dev/null"};
  const RunResult r = run_program(argv, dir.path(), kInfoEnv);
  EXPECT_EQ(r.out, "file: -\nkind: unknown\nlength: 0x0000\n");
  EXPECT_EQ(r.status, 1);
}

// Names follow the locale: UTF-8 in a UTF-8 locale; in another, converted
// into its character set, with the stored byte as \xNN for a character it
// cannot show. 0x82 0x9B 0x9D are "é¢¥" in code page 437, which Latin-1
// has; 0xD5 is a box-drawing character, which it has not. --raw and the
// check lines are the same in every locale, and so is the JSON (UTF-8).
TEST(InfoE2e, NamesFollowTheLocale) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX locales (a Windows console takes UTF-16 whatever its code page)";
#endif
  testkit::ModuleParts s;
  s.version = "V\x82";
  s.items = {{"K\x9B\x9D", -1}};
  s.menus = {{"M\xD5", {0}}};
  TempDir dir;
  write_bytes(dir / "M.COM", testkit::build_module(s).bytes);
  // A Latin-1 locale of our own, when the system can make one.
  std::filesystem::create_directory(dir / "locales");
  const bool latin1 =
      run_program({"/usr/bin/localedef", "-i", "en_US", "-f", "ISO-8859-1",
                   dir.path() + "/locales/en_US.ISO-8859-1"},
                  dir.path())
          .status == 0;
  auto names = [&](const std::map<std::string, std::string>& env,
                   const std::vector<std::string>& args) {
    std::map<std::string, std::string> e = env;
    e["SOURCE_DATE_EPOCH"] = kEpoch26;
    const RunResult r = kzlinfo(dir, args, e);
    EXPECT_EQ(r.status, 0);
    return name_lines(r.out);
  };
  const std::string utf8 =
      "version text: \"V\xC3\xA9\"\n    menu name: \"M\xE2\x95\x92\"\n"
      "      item name: \"K\xC2\xA2\xC2\xA5\"\n";
  const std::string ascii =
      "version text: \"V\\x82\"\n    menu name: \"M\\xd5\"\n      item name: \"K\\x9b\\x9d\"\n";
  const std::string in_latin1 =
      "version text: \"V\xE9\"\n    menu name: \"M\\xd5\"\n      item name: \"K\xA2\xA5\"\n";
  struct Row {
    const char* label;
    std::map<std::string, std::string> env;
    std::string expected;
  };
  std::vector<Row> rows = {
      {"LC_ALL=C.UTF-8", {{"LC_ALL", "C.UTF-8"}}, utf8},
      {"LANG=C.UTF-8", {{"LANG", "C.UTF-8"}}, utf8},
      {"LC_CTYPE=C.UTF-8", {{"LC_CTYPE", "C.UTF-8"}}, utf8},
      {"LC_ALL=C over LANG=C.UTF-8", {{"LC_ALL", "C"}, {"LANG", "C.UTF-8"}}, ascii},
      {"no locale", {}, ascii},
      {"LC_ALL=POSIX", {{"LC_ALL", "POSIX"}}, ascii},
      {"a locale the system does not have", {{"LC_ALL", "xx_XX.UTF-8"}}, ascii},
  };
  if (latin1)
    rows.push_back({"Latin-1",
                    {{"LOCPATH", dir.path() + "/locales"}, {"LC_ALL", "en_US.ISO-8859-1"}},
                    in_latin1});
  for (const Row& row : rows) {
    EXPECT_EQ(names(row.env, {"M.COM"}), row.expected) << row.label;
    EXPECT_EQ(names(row.env, {"--raw", "M.COM"}), ascii) << row.label;
    std::map<std::string, std::string> e = row.env;
    e["SOURCE_DATE_EPOCH"] = kEpoch26;
    const std::string json = kzlinfo(dir, {"--json", "M.COM"}, e).out;
    EXPECT_NE(json.find("\"text\": \"M\xE2\x95\x92\""), std::string::npos) << row.label;
    EXPECT_NE(json.find("\"text\": \"K\xC2\xA2\xC2\xA5\""), std::string::npos) << row.label;
  }
  if (!latin1) GTEST_SKIP() << "localedef cannot make an ISO-8859-1 locale here (package locales)";
}

// The document of the example module, read through against its listing
// (textmenu_module.txt): the same offsets, as numbers, and every name with
// its stored bytes.
TEST(InfoE2e, JsonOfAnExampleModuleMatchesTheExpectedDocument) {
  TempDir dir;
  write_bytes(dir / "TEXTMENU.COM", read_bytes(std::string(KZL_EXAMPLES_DIR) + "/TEXTMENU.COM"));
  const RunResult r = kzlinfo(dir, {"--json", "TEXTMENU.COM"});
  EXPECT_EQ(r.out, text_file(std::string(KZL_E2E_DATA_DIR) + "/textmenu_module.json"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// A problem in the document: the check line's text, its path as steps
// with offsets and names, what is wrong; the exit status is the listing's
// unless --check is given.
TEST(InfoE2e, JsonGivesEachProblemWithItsPathAsSteps) {
  TempDir dir;
  make_demo(dir);
  Bytes b = read_bytes(dir / "DEMO.KZL");
  const auto gmmp = word_at(b, kKzlhGmmp);
  set_word(b, gmmp, 0x20);
  write_bytes(dir / "BAD.KZL", b);
  const std::string problem =
      "      \"sound\": false,\n"
      "      \"problems\": [\n"
      "        {\n"
      "          \"where\": \"graphic slot 1 " + at(gmmp) + " > menu @0x0020 \\\"FILE\\\"\",\n"
      "          \"path\": [\n"
      "            {\n"
      "              \"step\": \"graphic slot 1\",\n"
      "              \"at\": " + std::to_string(gmmp) + "\n"
      "            },\n"
      "            {\n"
      "              \"step\": \"menu\",\n"
      "              \"at\": 32,\n"
      "              \"name\": {\n"
      "                \"text\": \"FILE\",\n"
      "                \"hex\": \"46494c45\"\n"
      "              }\n"
      "            }\n"
      "          ],\n"
      "          \"what\": \"main-menu record reached from the text table too\"\n"
      "        }\n"
      "      ],\n";
  const RunResult listed = kzlinfo(dir, {"--json", "BAD.KZL"});
  EXPECT_NE(listed.out.find(problem), std::string::npos) << listed.out.substr(0, 1200);
  EXPECT_EQ(listed.status, 0);
  const RunResult checked = kzlinfo(dir, {"--check", "--json", "BAD.KZL"});
  EXPECT_EQ(checked.out, listed.out);
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(kzlinfo(dir, {"--check", "--json", "DEMO.KZL"}).status, 0);
}

TEST(InfoE2e, JsonOfFilesThatCannotBeReadOrAreNeither) {
  TempDir dir;
  write_bytes(dir / "X.BIN", Bytes{'A', 'B', 'C', 'D'});
  const RunResult r = kzlinfo(dir, {"--json", "NONE.KZL", "X.BIN"});
  EXPECT_EQ(r.out,
            "{\n"
            "  \"schema\": \"kzlinfo/1\",\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"file\": \"NONE.KZL\",\n"
            "      \"error\": \"cannot read: No such file or directory\"\n"
            "    },\n"
            "    {\n"
            "      \"file\": \"X.BIN\",\n"
            "      \"kind\": \"unknown\",\n"
            "      \"length\": 4,\n"
            "      \"sound\": false,\n"
            "      \"problems\": [\n"
            "        {\n"
            "          \"where\": \"file length 0x0004\",\n"
            "          \"path\": [\n"
            "            {\n"
            "              \"step\": \"file length 0x0004\"\n"
            "            }\n"
            "          ],\n"
            "          \"what\": \"shorter than a module header, and no library prefix\"\n"
            "        }\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}\n");
  // Beside the document, the troubles on standard error.
  EXPECT_EQ(r.err,
            "kzlinfo: NONE.KZL: cannot read: No such file or directory\n"
            "kzlinfo: X.BIN: neither a module nor a library\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace kzl::test

namespace kzl::test {
namespace {

// The example library before and after kzlmak /C, beside the modules.
void make_demo_and_compacted(const TempDir& dir) {
  make_demo(dir);
  write_bytes(dir / "DEMO-C.KZL", read_bytes(dir / "DEMO.KZL"));
  ASSERT_EQ(kzlmak(dir, {"DEMO-C.KZL", "/C"}).status, 0);
}

// The expected texts were read through by hand: no offset anywhere, the
// shared item QUIT and the shared jump tables named by their first paths,
// every core at its block. The diff is the README's.
TEST(InfoE2e, ListingWithoutOffsetsAndTheDiffOfTheCompactionMatchTheExpectedTexts) {
  TempDir dir;
  make_demo_and_compacted(dir);
  RunResult r = kzlinfo(dir, {"--no-offsets", "DEMO.KZL"});
  EXPECT_EQ(r.out, text_file(std::string(KZL_E2E_DATA_DIR) + "/demo_library_no_offsets.txt"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  r = kzlinfo(dir, {"--diff", "DEMO.KZL", "DEMO-C.KZL"});
  const std::string diff = text_file(std::string(KZL_E2E_DATA_DIR) + "/demo_compaction.diff");
  EXPECT_EQ(r.out, diff);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(text_file(std::string(KZL_SOURCE_DIR) + "/README.md").find("```diff\n$ kzlinfo --diff DEMO.KZL DEMO-C.KZL\n" + diff + "```\n"),
            std::string::npos)
      << "the README's diff is not the one kzlinfo prints";
  // A module's listing has no offsets either; several files are listed in
  // order with an empty line between.
  const RunResult two = kzlinfo(dir, {"--no-offsets", "TEXTMENU.COM", "DEMO.KZL"});
  EXPECT_EQ(two.out.substr(0, two.out.find("\n\nfile: DEMO.KZL\n")),
            "file: TEXTMENU.COM\nkind: text module\nheader:\n  id: 0x5454\n  nme: 2\n  lcode: 0x1111\n"
            "  ldata: 0x2222\n  ljtab: 0x0008\nversion text: \"Text menus 1.0\"\nlayout rule: kept\n"
            "body length: 0x008d\nloadable block length: 0x0030\nmain-menu table:\n  menu \"FILE\":\n"
            "    item 1 \"OPEN\":\n      jump table:\n    item 2 \"SAVE\":\n"
            "      jump table: same as menu \"FILE\" > item 1 \"OPEN\"\n    item 3 \"QUIT\":\n"
            "      core: loadable block + 0x0000\n  menu \"EDIT\":\n    item 1 \"CUT\":\n      jump table:\n"
            "    item 2 \"PASTE\":\n      jump table: same as menu \"EDIT\" > item 1 \"CUT\"\n"
            "    item 3 \"QUIT\":\n      same item as: menu \"FILE\" > item 3 \"QUIT\"");
  EXPECT_EQ(two.status, 0);
}

// Exit status as diff's: 0 the same, 1 different, 2 trouble with the
// reason on standard error.
TEST(InfoE2e, DiffExitsAsDiffDoes) {
  TempDir dir;
  make_demo_and_compacted(dir);
  const Bytes demo = read_bytes(dir / "DEMO.KZL");
  write_bytes(dir / "COPY.KZL", demo);
  Bytes prefix = demo;
  prefix[1] = 'X';
  write_bytes(dir / "NOPREFIX.KZL", prefix);
  Bytes record = demo;
  set_word(record, read_kzlh(demo)->tmmp, 0xFF00);
  write_bytes(dir / "BADSLOT.KZL", record);
  write_bytes(dir / "X.BIN", Bytes{'A', 'B', 'C', 'D'});
  const std::string usage =
      "usage: kzlinfo [--check | --no-offsets | --dot] [--json] [--raw | --codepage N] FILE...\n"
      "       kzlinfo --diff [--json] [--raw | --codepage N] OLD NEW\n";
  struct Row {
    const char* label;
    std::vector<std::string> args;
    std::string out_starts, err;
    int status;
  };
  const std::vector<Row> rows = {
      {"a library and its copy", {"--diff", "DEMO.KZL", "COPY.KZL"}, "", "", 0},
      {"the same file", {"--diff", "DEMO.KZL", "DEMO.KZL"}, "", "", 0},
      {"two modules", {"--diff", "TEXTMENU.COM", "TEXTMORE.COM"}, "--- TEXTMENU.COM\n+++ TEXTMORE.COM\n@@ ", "", 1},
      {"a module with a library", {"--diff", "TEXTMENU.COM", "DEMO.KZL"}, "",
       "kzlinfo: cannot compare TEXTMENU.COM, a module, with DEMO.KZL, a library: a module is compared "
       "with a module, a library with a library\n",
       2},
      {"a damaged prefix", {"--diff", "DEMO.KZL", "NOPREFIX.KZL"}, "",
       "kzlinfo: NOPREFIX.KZL: neither a module nor a library\n", 2},
      {"neither", {"--diff", "X.BIN", "DEMO.KZL"}, "", "kzlinfo: X.BIN: neither a module nor a library\n", 2},
      {"a missing file", {"--diff", "DEMO.KZL", "NONE.KZL"}, "",
       "kzlinfo: NONE.KZL: cannot read: No such file or directory\n", 2},
      {"a damaged record", {"--diff", "DEMO.KZL", "BADSLOT.KZL"}, "--- DEMO.KZL\n+++ BADSLOT.KZL\n", "", 1},
      {"as JSON, the same", {"--diff", "--json", "DEMO.KZL", "COPY.KZL"},
       "{\n  \"schema\": \"kzlinfo/1\",\n  \"diff\": {\n    \"old_file\": \"DEMO.KZL\",\n"
       "    \"new_file\": \"COPY.KZL\",\n    \"same\": true,\n    \"removed\": [],\n    \"added\": [],\n"
       "    \"changed\": []\n  }\n}\n",
       "", 0},
      {"as JSON, in trouble", {"--json", "--diff", "DEMO.KZL", "NONE.KZL"}, "",
       "kzlinfo: NONE.KZL: cannot read: No such file or directory\n", 2},
      {"one file", {"--diff", "DEMO.KZL"}, "", "kzlinfo: --diff compares two files, OLD and NEW\n" + usage, 2},
      {"three files", {"--diff", "A", "B", "C"}, "", "kzlinfo: --diff compares two files, OLD and NEW\n" + usage, 2},
      {"with --check", {"--diff", "--check", "A", "B"}, "",
       "kzlinfo: --check, --no-offsets, --diff and --dot exclude each other\n" + usage, 2},
      {"--dot with --json", {"--dot", "--json", "A"}, "",
       "kzlinfo: --json goes with a listing, --check or --diff\n" + usage, 2},
      {"--no-offsets of a missing file", {"--no-offsets", "NONE.KZL", "COPY.KZL"}, "file: COPY.KZL\nkind: library\n",
       "kzlinfo: NONE.KZL: cannot read: No such file or directory\n", 1},
      {"--dot of a missing file", {"--dot", "NONE.KZL"}, "",
       "kzlinfo: NONE.KZL: cannot read: No such file or directory\n", 1},
  };
  for (const Row& row : rows) {
    const RunResult r = kzlinfo(dir, row.args);
    EXPECT_EQ(r.out.substr(0, row.out_starts.size()), row.out_starts) << row.label << "\n" << r.out;
    if (row.out_starts.empty() && row.status != 1) {
      EXPECT_EQ(r.out, "") << row.label;
    }
    EXPECT_EQ(r.err, row.err) << row.label;
    EXPECT_EQ(r.status, row.status) << row.label;
  }
  // The damaged record shows as what it is in the new file.
  const RunResult r = kzlinfo(dir, {"--diff", "DEMO.KZL", "BADSLOT.KZL"});
  EXPECT_NE(r.out.find("\n+  slot 1:\n+    damaged: record outside the file\n"), std::string::npos) << r.out;
}

TEST(InfoE2e, DiffAsJsonGivesTheChangesWithTheirPaths) {
  TempDir dir;
  make_demo_and_compacted(dir);
  const RunResult r = kzlinfo(dir, {"--json", "--diff", "DEMO.KZL", "DEMO-C.KZL"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("    \"same\": false,\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("      {\n        \"path\": [\n          \"header\",\n          \"nte\"\n        ],\n"
                       "        \"old\": \"4\",\n        \"new\": \"3\"\n      }"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("          \"text table\",\n          \"menu \\\"FILE\\\" #2\"\n        ],\n"
                       "        \"value\": \"\"\n"),
            std::string::npos)
      << r.out;
}

// How many times `what` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The example library's graph, read by its node names (a kind letter and
// the offset): QUIT, which both menus list, is one node with two edges in;
// the jump table OPEN and SAVE share is one node with two; the second FILE,
// which /C folds, is dashed with its edge to the first; its core offset
// points into the loadable block. A problem of the check is drawn on the
// object its path ends at.
TEST(InfoE2e, GraphDrawsSharedObjectsOnceAndMarksFoldsAndProblems) {
  TempDir dir;
  make_demo(dir);
  RunResult r = kzlinfo(dir, {"--dot", "DEMO.KZL"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("digraph kzlinfo {\n", 0), 0u);
  EXPECT_EQ(occurrences(r.out, "\n    i004c [label=\"\\\"QUIT\\\"\\n@0x004c\"];\n"), 1u) << r.out;
  EXPECT_EQ(occurrences(r.out, " -> i004c "), 2u);
  EXPECT_EQ(occurrences(r.out, "\n    j0069 ["), 1u);
  EXPECT_EQ(occurrences(r.out, " -> j0069;"), 2u);
  EXPECT_NE(r.out.find("m0147 [label=\"\\\"FILE\\\"\\n@0x0147\\n/C folds slot 3 into slot 1\", "
                       "style=\"rounded,dashed\", color=\"#b9770e\"];"),
            std::string::npos);
  EXPECT_NE(r.out.find("m0147 -> m0020 [style=dashed"), std::string::npos);
  EXPECT_NE(r.out.find("i004c -> b007d_0030 [style=dashed, label=\"core +0x0000\"];"), std::string::npos);
  // One cluster per packed module.
  EXPECT_EQ(occurrences(r.out, "subgraph cluster_"), 3u);

  Bytes bad = read_bytes(dir / "DEMO.KZL");
  set_word(bad, 0x20 + 5, 0xFF00);  // FILE's first item outside the file
  write_bytes(dir / "BAD.KZL", bad);
  r = kzlinfo(dir, {"--dot", "BAD.KZL"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("m0020 [label=\"\\\"FILE\\\"\\n@0x0020\\n! item 0xff00 outside the module bodies "
                       "0x0020..0x01a2\", style=\"rounded\", color=\"#c0392b\", penwidth=2];"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("iff00 [label=\"item\\n@0xff00\\n! item outside the file\", color=\"#c0392b\""),
            std::string::npos);

  // A file that is neither: its graph holds the file alone.
  write_bytes(dir / "X.BIN", Bytes{'A', 'B', 'C', 'D'});
  r = kzlinfo(dir, {"--dot", "X.BIN"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kzlinfo: X.BIN: neither a module nor a library\n");
  EXPECT_NE(r.out.find("file [label=\"X.BIN\\nunknown, 0x0004 bytes\""), std::string::npos) << r.out;
  r = kzlinfo(dir, {"--no-offsets", "X.BIN"});
  EXPECT_EQ(r.out, "file: X.BIN\nkind: unknown\n");
  EXPECT_EQ(r.status, 1);
}

#ifndef _WIN32
// The names that a JSON document's name objects hold, as shown.
std::vector<std::string> json_names(const std::string& doc) {
  static const std::regex name(R"re("name": \{\s*"text": "((?:[^"\\]|\\.)*)")re");
  std::vector<std::string> out;
  for (std::sregex_iterator it(doc.begin(), doc.end(), name), end; it != end; ++it) {
    const std::string j = (*it)[1];
    std::string s;
    for (std::size_t k = 0; k < j.size(); ++k) {
      if (j[k] == '\\' && k + 1 < j.size()) {
        ++k;
        if (j[k] == 'u' && k + 4 < j.size()) {
          s += static_cast<char>(std::stoi(j.substr(k + 1, 4), nullptr, 16));
          k += 4;
        } else {
          s += j[k];
        }
      } else {
        s += j[k];
      }
    }
    out.push_back(s);
  }
  return out;
}

std::string dot_escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

#endif

// Every graph renders with Graphviz's dot without a word on standard error:
// the examples, libraries with shared items and jump tables, duplicates,
// damaged copies, a library and a module at the 64 KB limit, and one of
// hundreds of modules. All files go through one run of kzlinfo and one of
// dot, whose input may hold many graphs.
TEST(InfoE2e, GraphsRenderWithoutWarningsAndNameEveryMenuAndItem) {
#ifdef _WIN32
  GTEST_SKIP() << "Graphviz is not run under Wine";
#else
  if (!file_exists("/usr/bin/dot")) GTEST_SKIP() << "dot is not installed (scripts/install-deps.sh installs graphviz)";
  TempDir dir;
  make_demo_and_compacted(dir);
  std::vector<std::string> files = {"TEXTMENU.COM", "GRAFMENU.COM", "TEXTMORE.COM", "DEMO.KZL", "DEMO-C.KZL"};
  auto add = [&](const std::string& name, const Bytes& b) {
    write_bytes(dir / name, b);
    files.push_back(name);
  };
  std::mt19937 rng(41);
  for (int k = 0; k < 3; ++k) {
    const auto lib = testkit::random_library(rng, 2 + k);  // shared items, jump tables, slots
    if (lib) add("RANDOM" + std::to_string(k) + ".KZL", *lib);
  }
  add("DUPS.KZL", figures::alpha_beta_alpha_alpha().lib);
  add("AROUND.KZL", figures::jump_tables_around().lib);
  const Bytes demo = read_bytes(dir / "DEMO.KZL");
  const kzlh h = *read_kzlh(demo);
  const std::vector<std::function<void(Bytes&)>> damage = {
      [](Bytes& b) { b.resize(20); },
      [&](Bytes& b) { set_word(b, h.tmmp, 0xFF00); },
      [&](Bytes& b) { set_word(b, 0x20 + 5, 0xFF00); },
      [&](Bytes& b) { set_word(b, word_at(b, 0x20 + 5) + 4 + 3, 0xFFF8); },
      [&](Bytes& b) { set_word(b, word_at(b, 0x20 + 5) + 4 + 3, 0); set_word(b, word_at(b, 0x20 + 5) + 4 + 5, 0); },
      [](Bytes& b) { b.back() = 'x'; },
  };
  for (std::size_t k = 0; k < damage.size(); ++k) {
    Bytes b = demo;
    damage[k](b);
    add("BAD" + std::to_string(k) + ".KZL", b);
  }
  // At the limit: one module of as many menus of their own as fit.
  for (int n = 2400;; n -= 10) {
    Bytes m;
    try {
      m = testkit::build_module(menus_with_own_items(n)).bytes;
    } catch (const std::invalid_argument&) {
      continue;  // its offsets would pass 64 KB
    }
    Result<Bytes> lib = build(m, std::nullopt);
    if (failed(lib)) continue;
    EXPECT_GT(m.size(), 64000u);
    add("FULL.COM", m);
    add("FULL.KZL", std::get<Bytes>(lib));
    break;
  }
  // Hundreds of modules, until the next one does not fit.
  {
    std::optional<Bytes> lib;
    for (int k = 0;; ++k) {
      const Bytes m = menus_module(k % 3 == 0 ? kIdGraphic : kIdText, {"M" + std::to_string(k), "SHARED"});
      Result<Bytes> next = build(m, lib);
      if (failed(next)) break;
      lib = std::get<Bytes>(next);
    }
    EXPECT_GT(lib->size(), 65000u);
    add("MANY.KZL", *lib);
  }

  std::vector<std::string> dot_args = {"--dot"}, json_args = {"--json"};
  dot_args.insert(dot_args.end(), files.begin(), files.end());
  json_args.insert(json_args.end(), files.begin(), files.end());
  const RunResult graphs = kzlinfo(dir, dot_args);
  ASSERT_EQ(graphs.status, 0) << graphs.err;
  EXPECT_EQ(graphs.err, "");
  write_bytes(dir / "ALL.DOT", Bytes(graphs.out.begin(), graphs.out.end()));
  const RunResult svg = run_program({"/usr/bin/dot", "-Tsvg", dir / "ALL.DOT"}, dir.path());
  EXPECT_EQ(svg.status, 0);
  EXPECT_EQ(svg.err, "");
  const std::string& rendered = svg.out;
  std::size_t pictures = 0;
  for (std::size_t at = rendered.find("<svg"); at != std::string::npos; at = rendered.find("<svg", at + 1)) ++pictures;
  EXPECT_EQ(pictures, files.size());

  const RunResult doc = kzlinfo(dir, json_args);
  const std::vector<std::string> names = json_names(doc.out);
  EXPECT_GT(names.size(), 5000u);
  std::size_t missing = 0;
  for (const std::string& n : names) {
    if (graphs.out.find(dot_escaped(n)) != std::string::npos) continue;
    if (++missing <= 5) ADD_FAILURE() << "not in the graphs: " << n;
  }
  EXPECT_EQ(missing, 0u);
#endif
}

}  // namespace
}  // namespace kzl::test

// kzlinfo run for real in fresh directories: listings, checks, code pages
// and the command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "fixtures.h"
#include "format/library_format.h"
#include "process.h"

namespace kzl::test {
namespace {

using testkit::set_word;
using testkit::word_at;

RunResult kzlinfo(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KZLINFO_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, dir.path());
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
    ASSERT_EQ(r.status, 0) << r.out;
  }
}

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
  testkit::ModuleSpec s;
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
std::string path_to_open(const testkit::BuiltModule& m) {
  return "slot 1 (" + hex(slot_at(m, 1)) + ") > menu " + hex(m.menu_at[0]) +
         " \"FILE\" > item word " + hex(list_word(m, 0, 1)) + " > item " + hex(m.item_at[0]) +
         " \"OPEN\"";
}

TEST(InfoE2e, CheckLocatesEveryKindOfModuleDamage) {
  const std::vector<ModuleDamage> rows = {
      {"kind Tt",
       [](Bytes& b, auto&) { b[3] = 't'; },
       [](auto&, auto&) {
         return "M.COM: header id (0x0002): 0x7454 is no module kind, and the file has no "
                "library prefix\n";
       }},
      {"ten bytes",
       [](Bytes& b, auto&) { b.resize(10); },
       [](auto&, auto&) {
         return "M.COM: length 0x000a: shorter than a module header, and no library prefix\n";
       }},
      {"version text not terminated",
       [](Bytes& b, auto&) { set_word(b, 0, static_cast<std::uint16_t>(b.size() - 1)); },
       [](const Bytes& b, auto&) {
         return "M.COM: header vers (0x0000): version text at " + hex(b.size() - 1) +
                " not terminated inside the file\n";
       }},
      {"table one byte behind the version text",
       [](Bytes& b, auto& m) { set_word(b, 4, static_cast<std::uint16_t>(m.mmp + 1)); },
       [](auto&, auto& m) {
         return "M.COM: header mmp (0x0004): main-menu table at " + hex(m.mmp + 1) + ", not at " +
                hex(m.mmp) + " right behind the version text\n";
       }},
      {"table past the end",
       [](Bytes& b, auto&) { set_word(b, 6, 0x4000); },
       [](auto&, auto& m) {
         return "M.COM: header mmp (0x0004), nme (0x0006): main-menu table " + hex(m.mmp) + ".." +
                hex(m.mmp + 0x8000 - 1) + " ends past the end of the file\n";
       }},
      {"no slots",
       [](Bytes& b, auto&) { set_word(b, 6, 0); },
       [](auto&, auto&) {
         return "M.COM: header nme (0x0006): no main-menu slots: no library can be made from it\n";
       }},
      {"loadable block past the end",
       [](Bytes& b, auto&) { set_word(b, 8, static_cast<std::uint16_t>(b.size() + 1)); },
       [](const Bytes& b, auto& m) {
         return "M.COM: header scode (0x0008): loadable block at " + hex((b.size() + 16) & ~15u) +
                " outside " + body(b, m) + "\n";
       }},
      {"record in front of the body",
       [](Bytes& b, auto& m) { set_word(b, slot_at(m, 2), 0x0005); },
       [](const Bytes& b, auto& m) {
         return "M.COM: slot 2 (" + hex(slot_at(m, 2)) + "): main-menu record 0x0005 outside " +
                body(b, m) + "\n";
       }},
      {"menu name runs to the end",
       [](Bytes& b, auto& m) { set_word(b, slot_at(m, 2), static_cast<std::uint16_t>(b.size() - 1)); },
       [](const Bytes& b, auto& m) {
         return "M.COM: slot 2 (" + hex(slot_at(m, 2)) + ") > menu " + hex(b.size() - 1) +
                ": menu name not terminated inside " + body(b, m) + "\n";
       }},
      {"item list runs to the end",
       [](Bytes& b, auto& m) {
         b[b.size() - 2] = 0;  // an empty name, then one byte of a list word
         set_word(b, slot_at(m, 2), static_cast<std::uint16_t>(b.size() - 2));
       },
       [](const Bytes& b, auto& m) {
         return "M.COM: slot 2 (" + hex(slot_at(m, 2)) + ") > menu " + hex(b.size() - 2) +
                " \"\": item list not ended inside " + body(b, m) + "\n";
       }},
      {"item past the end",
       [](Bytes& b, auto& m) { set_word(b, list_word(m, 0, 1), 0xFFF0); },
       [](const Bytes& b, auto& m) {
         return "M.COM: slot 1 (" + hex(slot_at(m, 1)) + ") > menu " + hex(m.menu_at[0]) +
                " \"FILE\" > item word " + hex(list_word(m, 0, 1)) + ": item 0xfff0 outside " +
                body(b, m) + "\n";
       }},
      {"item name runs to the end",
       [](Bytes& b, auto& m) {
         set_word(b, list_word(m, 0, 1), static_cast<std::uint16_t>(b.size() - 1));
       },
       [](const Bytes& b, auto& m) {
         return "M.COM: slot 1 (" + hex(slot_at(m, 1)) + ") > menu " + hex(m.menu_at[0]) +
                " \"FILE\" > item word " + hex(list_word(m, 0, 1)) + " > item " +
                hex(b.size() - 1) + ": item name not terminated inside " + body(b, m) + "\n";
       }},
      {"jump table past the end",
       [](Bytes& b, auto& m) {
         set_word(b, jump_word(m, 0, 4), static_cast<std::uint16_t>(b.size() - 4));
       },
       [](const Bytes& b, auto& m) {
         return "M.COM: " + path_to_open(m) + " > jump-table word " + hex(jump_word(m, 0, 4)) +
                ": jump table " + hex(b.size() - 4) + ".." + hex(b.size() + 3) + " outside " +
                body(b, m) + "\n";
       }},
      {"core name",
       [](Bytes& b, auto& m) { set_word(b, m.item_at[1] + 4 + 5, 0); },
       [](auto&, auto& m) {
         // QUIT is listed by both menus; the walk meets it once.
         return "M.COM: slot 1 (" + hex(slot_at(m, 1)) + ") > menu " + hex(m.menu_at[0]) +
                " \"FILE\" > item word " + hex(list_word(m, 0, 2)) + " > item " +
                hex(m.item_at[1]) + " \"QUIT\" > core word " + hex(m.item_at[1] + 9) +
                ": neither a jump table nor a core offset (Core Name)\n";
       }},
      {"jump-table length 2: one line per slot",
       [](Bytes& b, auto&) { set_word(b, 14, 2); },
       [](auto&, auto& m) {
         return "M.COM: " + path_to_open(m) + " > jump-table word " + hex(jump_word(m, 0, 4)) +
                ": jump table " + hex(m.jump_at[0]) +
                " with ljtab 0x0002, which is not between 4 and 32767\n" + "M.COM: slot 2 (" +
                hex(slot_at(m, 2)) + ") > menu " + hex(m.menu_at[1]) + " \"EDIT\" > item word " +
                hex(list_word(m, 1, 1)) + " > item " + hex(m.item_at[2]) +
                " \"CUT\" > jump-table word " + hex(jump_word(m, 2, 3)) + ": jump table " +
                hex(m.jump_at[1]) + " with ljtab 0x0002, which is not between 4 and 32767\n";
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

TEST(InfoE2e, CheckOfTheSizeLimitIsExactAtTheShortestStamp) {
  // 65,508 bytes and a 26-character stamp make 65,535: building passes.
  testkit::ModuleSpec s;
  s.menus = {{"M", {}}};
  s.length = 65508;
  TempDir dir;
  write_bytes(dir / "A.COM", testkit::build_module(s).bytes);
  s.length = 65509;
  write_bytes(dir / "B.COM", testkit::build_module(s).bytes);
  const RunResult r = kzlinfo(dir, {"--check", "A.COM", "B.COM"});
  EXPECT_EQ(r.out,
            "A.COM: ok\n"
            "B.COM: length 0xffe5: too large: with the stamp a library made from it passes 64 KB\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(kzlmak(dir, {"A.COM", "A.KZL"}).status, 0);
  EXPECT_EQ(kzlmak(dir, {"B.COM", "B.KZL"}).out, "*** Error File1 > 64k ***\n");
}

// Names with bytes above 127: 0x9B and 0x9D are "¢¥" in code page 437 and
// "øØ" in 850; a quote and a control byte are escaped in every mode.
TEST(InfoE2e, NamesAreShownFromTheirCodePage) {
  testkit::ModuleSpec s;
  s.version = "V\x82";  // "Vé" in both code pages
  s.items = {{"K\x9B\x9D", -1}};
  s.menus = {{"M\"\x01\xD5", {0}}};
  TempDir dir;
  write_bytes(dir / "M.COM", testkit::build_module(s).bytes);
  auto names = [&](const std::vector<std::string>& args) {
    const RunResult r = kzlinfo(dir, args);
    EXPECT_EQ(r.status, 0);
    std::string picked;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      if (line.find("name: ") != std::string::npos || line.rfind("version text: ", 0) == 0)
        picked += line + "\n";
    return picked;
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
  const std::string usage = "usage: kzlinfo [--check] [--raw] [--codepage N] FILE...\n";
  const std::vector<Row> rows = {
      {"help", {"--help"}, usage, "", 0},
      {"help wins over files", {"DEMO.KZL", "--help"}, usage, "", 0},
      {"version", {"--version"}, "kzlinfo (kzlmak) 1.", "", 0},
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
      {"missing file", {"--check", "NONE.KZL", "DEMO.KZL"},
       "NONE.KZL: cannot read: No such file or directory\nDEMO.KZL: ok\n", "", 1},
      {"missing file listed", {"NONE.KZL"}, "NONE.KZL: cannot read: No such file or directory\n", "",
       1},
      {"a file named like an option after --", {"--check", "--", "--raw"},
       "--raw: cannot read: No such file or directory\n", "", 1},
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
  EXPECT_EQ(r.status, 1);
  r = kzlinfo(dir, {"--check", "X.BIN"});
  EXPECT_EQ(r.out, "X.BIN: length 0x0004: shorter than a module header, and no library prefix\n");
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
      {"version text not terminated", [&](Bytes& b) { b.back() = 'x'; },
       "version history: 0\n  damaged: version text not terminated inside the file\n"},
  };
  for (const Row& row : rows) {
    Bytes b = demo;
    row.edit(b);
    write_bytes(dir / "BAD.KZL", b);
    const RunResult r = kzlinfo(dir, {"BAD.KZL"});
    EXPECT_EQ(r.status, 0) << row.label;
    EXPECT_NE(r.out.find(row.expect_line), std::string::npos) << row.label << "\n" << r.out;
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
}

}  // namespace
}  // namespace kzl::test

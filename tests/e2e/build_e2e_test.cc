// kzlmak run for real in fresh directories: output, exit status and the
// bytes left behind.
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>

#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures.h"
#include "format/library_format.h"
#include "process.h"
#include "worked_modules.h"

namespace kzl::test {
namespace {

using testkit::word_at;

// Runs the program with `dir` as its working directory, so bare file names resolve there. The
// fixed SOURCE_DATE_EPOCH settles the stamp text, without which no library could be compared byte
// for byte.
RunResult kzlmak(const TempDir& dir, const std::vector<std::string>& args,
                 const std::string& epoch = kEpoch26) {
  std::vector<std::string> argv = {KZLMAK_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, dir.path(), {{"SOURCE_DATE_EPOCH", epoch}});
}

// One item with a jump table and one without, so both item forms are covered. With a one-letter
// menu the table lies at 18, the menu at 20, the items at 28 and 35, the jump table at 44, and the
// records end at 52.
testkit::BuiltModule small_module(std::uint16_t id, const std::string& menu) {
  testkit::ModuleParts s;
  s.id = id;
  s.version = "v";
  s.items = {{"I1", 0}, {"I2", -1}};
  s.menus = {{menu, {0, 1}}};
  s.jump_tables = 1;
  return testkit::build_module(s);
}

TEST(BuildE2e, WorkedFiguresByteForByte) {
  TempDir dir;
  write_bytes(dir / "T.COM", worked_text_module().bytes);
  write_bytes(dir / "G.COM", worked_graphic_module().bytes);

  // No LIB.KZL exists yet, so this run creates it; the run with G.COM further down merges into the
  // result.
  RunResult r = kzlmak(dir, {"T.COM", "LIB.KZL"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  const Bytes lib1 = read_bytes(dir / "LIB.KZL");
  EXPECT_EQ(lib1, build_ok(worked_text_module().bytes, std::nullopt));
  ASSERT_EQ(lib1.size(), 162u);
  // The text table at 129 holds two slots of 2 bytes, which puts the version text at 133; its 29
  // bytes, the NUL included, end the file at 162.
  EXPECT_EQ(word_at(lib1, kKzlhTmmp), 129);
  EXPECT_EQ(word_at(lib1, kKzlhVers), 133);
  // The last four bytes of an 8-byte jump table: the position of the loadable block, 89, and its
  // length, 40. Together they give 129, where the text table starts.
  EXPECT_EQ(word_at(lib1, 53 + 9 + 4), 89);
  EXPECT_EQ(word_at(lib1, 53 + 9 + 6), 40);

  r = kzlmak(dir, {"G.COM", "LIB.KZL"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  const Bytes lib2 = read_bytes(dir / "LIB.KZL");
  ASSERT_EQ(lib2.size(), 323u);
  // The text table has moved behind the new body but keeps its 4 bytes, so the graphic table
  // follows at 256; three slots of 2 bytes there lead to the version text at 262.
  EXPECT_EQ(word_at(lib2, kKzlhTmmp), 252);
  EXPECT_EQ(word_at(lib2, kKzlhGmmp), 256);
  EXPECT_EQ(word_at(lib2, kKzlhNge), 3);
  EXPECT_EQ(word_at(lib2, kKzlhVers), 262);
  EXPECT_EQ(lib2, build_ok(worked_graphic_module().bytes, lib1));
  // The full directory listing also shows that no temporary file stayed behind.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"G.COM", "LIB.KZL", "T.COM"}));
}

// A first text module without jump tables leaves the text table's
// jump-table length 0; a later text module with jump tables of 12 bytes is
// added all the same: its slots appended, the length left 0, its tails
// filled 8 bytes into each of its own tables.
TEST(BuildE2e, JumpTablesJoinATextTableOfLengthZero) {
  testkit::ModuleParts a;
  a.version = "a";
  a.items = {{"C", -1}};
  a.menus = {{"A", {0}}};
  a.ljtab = 0;
  testkit::ModuleParts b;
  b.version = "b";
  b.items = {{"J", 0}};
  b.menus = {{"B", {0}}};
  b.jump_tables = 1;
  b.ljtab = 12;
  const testkit::BuiltModule ma = testkit::build_module(a), mb = testkit::build_module(b);
  TempDir dir;
  write_bytes(dir / "A.COM", ma.bytes);
  write_bytes(dir / "B.COM", mb.bytes);
  ASSERT_EQ(kzlmak(dir, {"A.COM", "LIB.KZL"}).status, 0);
  const Bytes lib1 = read_bytes(dir / "LIB.KZL");
  ASSERT_EQ(word_at(lib1, kKzlhLtjt), 0);
  const RunResult r = kzlmak(dir, {"B.COM", "LIB.KZL"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);

  // The old bodies, B's body moved to the old table's place and relocated,
  // then the text table and the version text rebuilt.
  const std::uint16_t old_tail = word_at(lib1, kKzlhTmmp);
  // What is added to a module offset to get the library position: the first body byte, at
  // `mb.body`, lands where the old text table began.
  const std::uint16_t fixup = static_cast<std::uint16_t>(old_tail - mb.body);
  // Only the body goes into the library; the module's header, version text and menu table are left
  // out.
  Bytes body(mb.bytes.begin() + mb.body, mb.bytes.end());
  // Takes offsets as the module counts them and shifts them to the start of `body`. The first call
  // skips the menu's name "B" and its NUL, the second the item's name, its NUL and the two extra
  // bytes. The jump table lies at 32, so its tail is the words at 40 and 42, the latter holding
  // the block length 16.
  auto set = [&](std::size_t module_off, std::uint16_t v) { testkit::set_word(body, module_off - mb.body, v); };
  set(mb.menu_at[0] + 2, mb.item_at[0] + fixup);
  set(mb.item_at[0] + 1 + kItemJumpWordSkip, mb.jump_at[0] + fixup);
  set(mb.jump_at[0] + 8, mb.block_at + fixup);
  set(mb.jump_at[0] + 10, static_cast<std::uint16_t>(mb.bytes.size() - mb.block_at));
  // Everything before the old table is kept, the header included; the header words that change are
  // patched at the end, once the new positions are known.
  Bytes expected(lib1.begin(), lib1.begin() + old_tail);
  expected.insert(expected.end(), body.begin(), body.end());
  const std::size_t table = expected.size();
  // A's slot is copied as it stands, because A's menu has not moved. B's slot follows, low byte
  // first.
  expected.insert(expected.end(), lib1.begin() + old_tail, lib1.begin() + old_tail + 2);
  expected.push_back(static_cast<std::uint8_t>((mb.menu_at[0] + fixup) & 0xFF));
  expected.push_back(static_cast<std::uint8_t>((mb.menu_at[0] + fixup) >> 8));
  // The version texts run on without a NUL between them, each followed by the stamp of its own
  // run; a single NUL closes the whole.
  const std::string text = "a" + kStamp26 + "b" + kStamp26;
  expected.insert(expected.end(), text.begin(), text.end());
  expected.push_back(0);
  // Two slots of 2 bytes separate the table from the version text, hence `table + 4`. The checksum
  // adds the byte sums of both module files and is cut to 16 bits.
  testkit::set_word(expected, kKzlhTmmp, static_cast<std::uint16_t>(table));
  testkit::set_word(expected, kKzlhNte, 2);
  testkit::set_word(expected, kKzlhVers, static_cast<std::uint16_t>(table + 4));
  testkit::set_word(expected, kKzlhChk, static_cast<std::uint16_t>(byte_sum(ma.bytes) + byte_sum(mb.bytes)));
  EXPECT_EQ(read_bytes(dir / "LIB.KZL"), expected);
}

// A version text that lies in the loadable block, which no walk reads or
// writes, with the table right behind as long a text asks: the library is
// the one built from the same module with its text in front of the table,
// but for the checksum, which counts the header's `vers`.
TEST(BuildE2e, VersionTextInTheBodyIsTakenAsItStands) {
  testkit::ModuleParts s;
  s.version = "QZ";
  s.items = {{"I", 0}};
  s.menus = {{"M", {0}}};
  s.jump_tables = 1;
  const testkit::BuiltModule m = testkit::build_module(s);
  // Both modules carry "QZ" in the block, so their bodies are equal and the copied bytes cannot
  // differ. Just the header's first word, `vers`, tells them apart: 16 in one, the block's offset
  // in the other.
  Bytes in_front = m.bytes;
  in_front[m.block_at] = 'Q';
  in_front[m.block_at + 1] = 'Z';
  in_front[m.block_at + 2] = 0;
  Bytes in_body = in_front;
  testkit::set_word(in_body, 0, m.block_at);
  TempDir dir;
  write_bytes(dir / "F.COM", in_front);
  write_bytes(dir / "B.COM", in_body);
  write_bytes(dir / "G.COM", small_module(kIdGraphic, "G").bytes);
  for (const bool merging : {false, true}) {
    SCOPED_TRACE(merging ? "merging" : "creating");
    // Removes what the creating pass left, so that both passes start without a library. When
    // merging, each library is first made from the same graphic module.
    for (const char* lib : {"F.KZL", "B.KZL"}) {
      (void)std::remove((dir / lib).c_str());
      if (merging) {
        ASSERT_EQ(kzlmak(dir, {"G.COM", lib}).status, 0);
      }
    }
    const RunResult r = kzlmak(dir, {"B.COM", "B.KZL"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(kzlmak(dir, {"F.COM", "F.KZL"}).status, 0);
    Bytes got = read_bytes(dir / "B.KZL");
    Bytes want = read_bytes(dir / "F.KZL");
    ASSERT_EQ(got.size(), want.size());
    // When merging, the checksum already holds the sum of G.COM, so that has to be added to the
    // sum of B.COM.
    const std::uint16_t g_sum = merging ? byte_sum(small_module(kIdGraphic, "G").bytes) : 0;
    EXPECT_EQ(word_at(got, kKzlhChk), static_cast<std::uint16_t>(g_sum + byte_sum(in_body)));
    // The checksum has been checked on its own; zeroing it on both sides lets the comparison cover
    // every other byte.
    testkit::set_word(got, kKzlhChk, 0);
    testkit::set_word(want, kKzlhChk, 0);
    EXPECT_EQ(got, want);
  }
}

// Each message with a run that triggers it; nothing may be written.
TEST(BuildE2e, EveryMessageWithItsTrigger) {
  const Bytes good = small_module(kIdText, "M").bytes;
  // Bytes 2 and 3 are the header's `id` word, which tells text from graphic modules.
  Bytes bad_kind = good;
  bad_kind[2] = 'T';
  bad_kind[3] = 't';  // "Tt"
  // Without menus the builder makes no slots, so the header's `nme` is 0.
  testkit::ModuleParts no_slots;
  no_slots.version = "x";
  const Bytes empty_module = testkit::build_module(no_slots).bytes;
  // The explicit core offset 0 replaces the builder's default, the offset of the loadable block.
  testkit::ModuleParts core_parts;
  core_parts.items = {{"I", -1, 0}};
  core_parts.menus = {{"M", {0}}};
  const Bytes core_name = testkit::build_module(core_parts).bytes;
  // 65,508 bytes, a 27-character stamp and a NUL make 65,536, the first size that is refused.
  testkit::ModuleParts big;
  big.menus = {{"M", {}}};
  big.length = 65508;
  const Bytes too_big = testkit::build_module(big).bytes;
  // Offset 14 is the header's `ljtab`. Changing it alone is enough to make the sizes disagree with
  // the 8 bytes the libraries were built with.
  Bytes graphic_other_jt = small_module(kIdGraphic, "G").bytes;
  testkit::set_word(graphic_other_jt, 14, 9);
  Bytes text_other_jt = good;
  testkit::set_word(text_other_jt, 14, 12);

  struct Case {
    const char* label;
    // Serves twice: the files written before the run, and the exact directory contents expected
    // after it.
    std::vector<std::pair<std::string, Bytes>> before;  // files present
    std::vector<std::string> args;
    std::string epoch;
    std::string out;  // with DIR for the directory
    int status;
  };
  // `lib_both` has a text and a graphic table, so either kind of module finds a jump-table length
  // to be compared with.
  const Bytes lib_text = build_ok(good, std::nullopt, kStamp27);
  const Bytes lib_both = build_ok(small_module(kIdGraphic, "G").bytes, lib_text, kStamp27);
  // Status 2 goes with a command line that cannot be used, status 1 with a run that failed. Of the
  // status 2 cases, a single file argument prints the syntax message and the others leave the
  // output empty.
  const std::vector<Case> cases = {
      {"one argument", {}, {"A.COM"}, kEpoch27,
       "**Error** Invalid Syntax\n>kzlmak file1.com file2.kzl\n", 2},
      {"no argument", {}, {}, kEpoch27, "", 2},
      {"three arguments", {{"A.COM", good}}, {"A.COM", "B.KZL", "/C"}, kEpoch27, "", 2},
      {"module missing", {}, {"A.COM", "B.KZL"}, kEpoch27, "Can not open file DIR/A.COM\n", 1},
      {"bad kind", {{"A.COM", bad_kind}}, {"A.COM", "B.KZL"}, kEpoch27,
       "**Error** DIR/A.COM Not A Vaild 5.1 COM File\n", 1},
      {"15-byte module", {{"A.COM", Bytes(good.begin(), good.begin() + 15)}}, {"A.COM", "B.KZL"},
       kEpoch27, "**Error** DIR/A.COM Not A Vaild 5.1 COM File\n", 1},
      {"new library too large", {{"A.COM", too_big}}, {"A.COM", "B.KZL"}, kEpoch27,
       "*** Error File1 > 64k ***\n", 1},
      {"no slots", {{"A.COM", empty_module}}, {"A.COM", "B.KZL"}, kEpoch27,
       "** Invalid Text or Graphic Id **\n", 1},
      {"core name", {{"A.COM", core_name}}, {"A.COM", "B.KZL"}, kEpoch27,
       "**Error003** Core Name\n", 1},
      {"graphic jump tables differ", {{"A.COM", graphic_other_jt}, {"B.KZL", lib_both}},
       {"A.COM", "B.KZL"}, kEpoch27, "**Error** Graphic Jump Table Sizes Do Not Match\n", 1},
      {"text jump tables differ", {{"A.COM", text_other_jt}, {"B.KZL", lib_both}},
       {"A.COM", "B.KZL"}, kEpoch27, "**Error** Text Jump Table Sizes Do Not Match\n", 1},
      {"not a library", {{"A.COM", good}, {"B.KZL", good}}, {"A.COM", "B.KZL"}, kEpoch27,
       "**Error** DIR/B.KZL Not Valid 5.1 KZL File Format\n", 1},
      {"bad epoch", {{"A.COM", good}}, {"A.COM", "B.KZL"}, "12x",
       "**Error** SOURCE_DATE_EPOCH Not A Valid Time\n", 1},
      {"option other than C", {{"A.COM", good}}, {"A.COM", "/x"}, kEpoch27, "", 2},
      {"bare slash", {{"A.COM", good}}, {"A.COM", "/"}, kEpoch27, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    for (const auto& [name, bytes] : c.before) write_bytes(dir / name, bytes);
    const RunResult r = kzlmak(dir, c.args, c.epoch);
    std::string expect = c.out;
    // One replacement is enough, since each expected message names at most one file. The four
    // characters of "DIR/" give way to the directory's path with its separator.
    if (const auto at = expect.find("DIR/"); at != std::string::npos)
      expect.replace(at, 4, dir / "");
    EXPECT_EQ(r.out, expect);
    EXPECT_EQ(r.status, c.status);
    // Nothing new appeared and nothing changed.
    std::vector<std::string> names;
    for (const auto& f : c.before) names.push_back(f.first);
    // Brought into sorted order, the order in which the directory entries are compared throughout
    // these tests.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(dir.entries(), names);
    for (const auto& [name, bytes] : c.before) EXPECT_EQ(read_bytes(dir / name), bytes) << name;
  }
}

TEST(BuildE2e, WorkingDirectoryThatIsGone) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows removes no directory that a process works in";
#endif
  TempDir dir;
  write_bytes(dir / "A.COM", small_module(kIdText, "M").bytes);
  // The shell enters the new directory, removes it and then becomes the program through `exec`,
  // which thus starts in a directory without a name. The argument behind the `-c` script is the
  // script's `$0`, here the program's path.
  const RunResult r = run_program(
      {"/bin/sh", "-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$0\" A.COM B.KZL",
       KZLMAK_PATH},
      dir.path());
  EXPECT_EQ(r.out, "Can not get working path\n");
  EXPECT_EQ(r.status, 1);
  // Neither "gone" nor a library is there: the run stopped before writing anything.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"A.COM"});
}

// 65,508 bytes plus a 27-character stamp and its NUL reach 65,536.
TEST(BuildE2e, SizeBoundariesWithA27CharacterStamp) {
  // The block is stretched until the file has exactly `len` bytes. There is no version text, so a
  // library made from it adds no more than the stamp to the text.
  auto module_of = [](std::size_t len) {
    testkit::ModuleParts s;
    s.items = {{"I", 0}};
    s.menus = {{"M", {0}}};
    s.jump_tables = 1;
    s.length = len;
    return testkit::build_module(s).bytes;
  };
  {
    TempDir dir;
    // 65,508 + 27 + 1 = 65,536 is refused, 65,507 + 27 + 1 = 65,535 is accepted.
    write_bytes(dir / "A.COM", module_of(65508));
    write_bytes(dir / "B.COM", module_of(65507));
    RunResult r = kzlmak(dir, {"A.COM", "A.KZL"}, kEpoch27);
    EXPECT_EQ(r.out, "*** Error File1 > 64k ***\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(file_exists(dir / "A.KZL"));
    r = kzlmak(dir, {"B.COM", "B.KZL"}, kEpoch27);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    // This is 65,550 bytes, more than 64k: the limit applies to the module with its stamp and NUL,
    // not to the size of the finished library.
    EXPECT_EQ(read_bytes(dir / "B.KZL").size(), 16u + 65507 + 27);
  }
  // A library of 16 + L + 27 bytes is made from a module of L bytes.
  for (const std::size_t lib_len : {std::size_t{35508}, std::size_t{35507}}) {
    SCOPED_TRACE(lib_len);
    TempDir dir;
    // For 35,508 this asks for a module of 35,465 bytes, for 35,507 one of 35,464. The size is
    // asserted below, because the boundary means nothing if the library misses it by a byte.
    write_bytes(dir / "L.COM", module_of(lib_len - 16 - 27));
    ASSERT_EQ(kzlmak(dir, {"L.COM", "L.KZL"}, kEpoch27).status, 0);
    const Bytes lib = read_bytes(dir / "L.KZL");
    ASSERT_EQ(lib.size(), lib_len);
    // The same sum decides the merge: 35,508 + 30,000 + 27 + 1 = 65,536 is refused, one byte less
    // goes through.
    write_bytes(dir / "M.COM", module_of(30000));
    const RunResult r = kzlmak(dir, {"M.COM", "L.KZL"}, kEpoch27);
    if (lib_len == 35508) {
      EXPECT_EQ(r.out, "**Error** File1 + File2 > 64k ***\n");
      EXPECT_EQ(r.status, 1);
      // A refused merge must leave the old library as it was.
      EXPECT_EQ(read_bytes(dir / "L.KZL"), lib);
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_GT(read_bytes(dir / "L.KZL").size(), lib_len);
    }
  }
}

// An absolute POSIX path begins with a slash just as the option "/C" does, so the program has to
// tell the two apart.
TEST(BuildE2e, PathsRelativeAbsoluteAndBelowTheDirectory) {
  TempDir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir / "SUB"));
  const Bytes mod = small_module(kIdText, "M").bytes;
  write_bytes(dir / "SUB/A.COM", mod);
  // A relative path with a subdirectory, and an absolute library path.
  RunResult r = kzlmak(dir, {"SUB/A.COM", dir / "SUB/C.KZL"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_bytes(dir / "SUB/C.KZL"), build_ok(mod, std::nullopt));
  // "SUB/B.KZL" holds a second "/": a library path, not an option.
  r = kzlmak(dir, {"SUB/A.COM", "SUB/B.KZL"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(file_exists(dir / "SUB/B.KZL"));
}

TEST(BuildE2e, ReadOnlyModuleIsAccepted) {
  TempDir dir;
  write_bytes(dir / "A.COM", small_module(kIdText, "M").bytes);
  // Mode 0444 makes the run fail if the module is opened for writing as well as reading. Under
  // root the bits refuse nothing, and the test then passes either way.
  ASSERT_EQ(chmod((dir / "A.COM").c_str(), 0444), 0);
  const RunResult r = kzlmak(dir, {"A.COM", "B.KZL"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(file_exists(dir / "B.KZL"));
}

// A link is replaced at its target, whose permission bits are kept; a
// target of any length is followed, one of a few hundred bytes too ("./"
// repeated in front of the name).
TEST(BuildE2e, PermissionBitsKeptAndLinksReplacedAtTheirTarget) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permission bits and symbolic links (Windows: attributes, in WindowsE2e)";
#else
  std::string long_target;
  // 300 times "./" and the 8 characters of the name make 608 bytes, all leading to the same file.
  for (int k = 0; k < 300; ++k) long_target += "./";
  long_target += "REAL.KZL";
  for (const std::string& target : {std::string("REAL.KZL"), long_target}) {
    SCOPED_TRACE("link target of " + std::to_string(target.size()) + " bytes");
    TempDir dir;
    const Bytes a = small_module(kIdText, "A").bytes;
    const Bytes g = small_module(kIdGraphic, "G").bytes;
    write_bytes(dir / "A.COM", a);
    write_bytes(dir / "G.COM", g);
    ASSERT_EQ(kzlmak(dir, {"A.COM", "REAL.KZL"}).status, 0);
    // A mode that the usual umask 0022 would not give a new file (that is 0644), so a library
    // replaced without copying the bits is noticed.
    ASSERT_EQ(chmod((dir / "REAL.KZL").c_str(), 0640), 0);
    ASSERT_EQ(symlink(target.c_str(), (dir / "LINK.KZL").c_str()), 0);

    const RunResult r = kzlmak(dir, {"G.COM", "LINK.KZL"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    struct stat sb {};
    // `lstat` looks at the link itself, which must still be a link; `stat` below looks at the file
    // that was replaced.
    ASSERT_EQ(lstat((dir / "LINK.KZL").c_str(), &sb), 0);
    EXPECT_TRUE(S_ISLNK(sb.st_mode));
    ASSERT_EQ(stat((dir / "REAL.KZL").c_str(), &sb), 0);
    // The mask drops the file type and keeps the permission bits with set-user-ID, set-group-ID
    // and sticky.
    EXPECT_EQ(sb.st_mode & 07777, 0640u);
    EXPECT_EQ(read_bytes(dir / "REAL.KZL"), build_ok(g, build_ok(a, std::nullopt)));
    // The new contents are written without leaving a temporary file beside the link or its target.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A.COM", "G.COM", "LINK.KZL", "REAL.KZL"}));
  }
#endif
}

// A new library gets the mode open(O_CREAT) gives a new file: 0666 less
// the umask of the run (inherited from the test, which sets it around the
// run): the system gives it to the unnamed file as it is made.
TEST(BuildE2e, NewLibraryGetsTheModeOfANewFile) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permission bits";
#else
  // The expected modes are 0644, 0640, 0600 and 0664. The trace prints the mask in decimal, so
  // 0022 shows up as "umask 18".
  for (const unsigned mask : {0022u, 0027u, 0077u, 0002u}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    TempDir dir;
    write_bytes(dir / "A.COM", small_module(kIdText, "A").bytes);
    // The umask belongs to the whole test process. It is put back right after the run, before an
    // assertion can leave the test and pass the changed mask on to later ones.
    const mode_t before = ::umask(static_cast<mode_t>(mask));
    const RunResult r = kzlmak(dir, {"A.COM", "NEW.KZL"});
    ::umask(before);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    struct stat sb {};
    ASSERT_EQ(stat((dir / "NEW.KZL").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0666u & ~mask);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A.COM", "NEW.KZL"}));
  }
#endif
}

TEST(BuildE2e, ExistingLibraryThatCannotBeReadIsLeftAlone) {
  TempDir dir;
  write_bytes(dir / "A.COM", small_module(kIdText, "M").bytes);
  // A directory stands where the library should be: the name exists but cannot be read as a file,
  // even by root. The program must report that instead of taking the library for a new one.
  ASSERT_TRUE(std::filesystem::create_directory(dir / "LIB.KZL"));
  const RunResult r = kzlmak(dir, {"A.COM", "LIB.KZL"});
  EXPECT_EQ(r.out, "Can not open file " + (dir / "LIB.KZL") + "\n");
  EXPECT_EQ(r.status, 1);
  struct stat sb {};
  ASSERT_EQ(stat((dir / "LIB.KZL").c_str(), &sb), 0);
  EXPECT_TRUE(S_ISDIR(sb.st_mode));
}

TEST(BuildE2e, SourceDateEpochMakesLibrariesReproducible) {
  TempDir dir;
  write_bytes(dir / "A.COM", small_module(kIdText, "M").bytes);
  // Epoch 0 is a valid time and gives 1/1/1970, with no leading zeros in day and month.
  ASSERT_EQ(kzlmak(dir, {"A.COM", "ONE.KZL"}, "0").status, 0);
  ASSERT_EQ(kzlmak(dir, {"A.COM", "TWO.KZL"}, "0").status, 0);
  const Bytes one = read_bytes(dir / "ONE.KZL");
  EXPECT_EQ(one, read_bytes(dir / "TWO.KZL"));
  const std::string stamp = " ** 00:00:00 1/1/1970 ** \n";
  // The stamp is the last text before the closing NUL, so the compared range ends one byte before
  // the end of the file.
  EXPECT_EQ(std::string(one.end() - static_cast<std::ptrdiff_t>(stamp.size()) - 1, one.end() - 1),
            stamp);
}

}  // namespace
}  // namespace kzl::test

namespace kzl::test {
namespace {

// The real program: --build and --add against its own runs of one module
// each, one after the other (the library removed first for --build).
TEST(BuildE2e, ModuleListsAsTheSingleRuns) {
  struct Case {
    std::vector<std::string> args;  // behind --build or --add and L.KZL
    bool build, compact;
  };
  // The lists cover a repeated module, a bad module in the middle and a missing one at the end:
  // NONE.COM is never written.
  const std::vector<Case> cases = {
      {{"T.COM", "G.COM", "T2.COM"}, true, false},
      {{"T.COM", "G.COM", "T2.COM"}, true, true},
      {{"T.COM", "T.COM"}, false, true},
      {{"T.COM", "BAD.COM", "G.COM"}, true, false},
      {{"G.COM", "T.COM", "NONE.COM"}, false, true},
  };
  // Present in both directories at the start, and what the list run must leave behind when one of
  // its modules fails.
  const Bytes old = build_ok(worked_text_module().bytes, std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 1] + (c.build ? " --build" : " --add"));
    TempDir seq, one;
    for (const TempDir* d : {&seq, &one}) {
      write_bytes(*d / "T.COM", small_module(kIdText, "FILE").bytes);
      write_bytes(*d / "T2.COM", small_module(kIdText, "FILE").bytes);
      write_bytes(*d / "G.COM", small_module(kIdGraphic, "DRAW").bytes);
      write_bytes(*d / "BAD.COM", Bytes(20, 'x'));
      write_bytes(*d / "L.KZL", old);
    }
    std::string out;
    bool ok = true;
    // `--build` starts from nothing, so the single runs need the old library gone. In `one` it
    // stays, and the program itself has to disregard it.
    if (c.build) std::filesystem::remove(seq / "L.KZL");
    for (const std::string& m : c.args) {
      const RunResult r = kzlmak(seq, {m, "L.KZL"});
      out += r.out;
      // Stops at the first failure, so `out` ends with the message of that module, as the list
      // run's output must.
      if (r.status != 0) {
        ok = false;
        break;
      }
    }
    // Compaction is a separate last run, made once all modules are in.
    if (ok && c.compact) {
      const RunResult r = kzlmak(seq, {"L.KZL", "/C"});
      out += r.out;
      ok = r.status == 0;
    }
    std::vector<std::string> args = {c.build ? "--build" : "--add"};
    if (c.compact) args.emplace_back("--compact");
    args.emplace_back("L.KZL");
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = kzlmak(one, args);
    // The messages name the files in their own directory.
    for (std::size_t at; (at = out.find(seq.path())) != std::string::npos;)
      out.replace(at, seq.path().size(), one.path());
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.status, ok ? 0 : 1);
    // A list is taken whole or not at all. With T.COM, BAD.COM and G.COM the single runs leave a
    // library holding T.COM, while the list run must leave `old`.
    EXPECT_EQ(read_bytes(one / "L.KZL"), ok ? read_bytes(seq / "L.KZL") : old);
  }
}

}  // namespace
}  // namespace kzl::test

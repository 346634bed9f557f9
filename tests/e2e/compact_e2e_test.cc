// kzlmak LIBRARY /C run for real in fresh directories: standard output, exit
// status and the bytes left behind, for the worked folds, the example
// library, the rejections, Core Name, and a library near 64 KB with
// thousands of duplicates.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "compaction_figures.h"
#include "compaction_model.h"
#include "check/library_check.h"
#include "process.h"

namespace kzl::test {
namespace {

using testkit::set_word;
using testkit::word_at;

// One such line, closed by the duplicate's name, is expected for each record folded away, so a
// name that occurs three times is reported twice.
const std::string kDup = "Duplicate main menu found -> ";

// Runs in the test's own directory, so the arguments can be bare file names; SOURCE_DATE_EPOCH is
// pinned so that a run does not depend on the day's date.
RunResult kzlmak(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KZLMAK_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, dir.path(), {{"SOURCE_DATE_EPOCH", kEpoch26}});
}

// Puts the real directory where an expected message says DIR/. The search starts again from the
// front after each replacement, so the directory's own path must not contain "DIR/", or the loop
// would not end.
std::string with_dir(std::string s, const TempDir& dir) {
  for (auto at = s.find("DIR/"); at != std::string::npos; at = s.find("DIR/"))
    s.replace(at, 4, dir / "");
  return s;
}

TEST(CompactE2e, WorkedFolds) {
  struct Case {
    const char* label;
    std::function<BuiltLibrary()> make;
    std::string out;
    int shorter;                  // bytes
    // A fold takes out the duplicate's name with its NUL and its two-byte table word. ALPHA in the
    // text table: tmmp falls by 5 + 1 = 6, while gmmp and vers, behind the lost word, fall by 8.
    // DRAW in the graphic table: both tables start 5 lower and only vers falls by the full 7.
    // Without graphic records gmmp does not change.
    int tmmp, gmmp, vers;         // how much lower
    // Records left in the text and graphic tables after the compaction.
    std::uint16_t nte, nge;
  };
  const std::vector<Case> cases = {
      {"alen 6, dlen 12", figures::three_into_two, kDup + "ALPHA\n", 8, 6, 8, 8, 2, 1},
      {"ALPHA, BETA, ALPHA, ALPHA", figures::alpha_beta_alpha_alpha, kDup + "ALPHA\n" + kDup + "ALPHA\n",
       16, 12, 0, 16, 2, 0},
      {"graphic fold, alen 2, dlen 7", figures::graphic_between_texts, kDup + "DRAW\n", 7, 5, 5, 7, 3, 1},
      {"duplicate in front of the kept record", figures::duplicate_in_front, kDup + "ALPHA\n", 8, 6, 0, 8,
       1, 0},
      {"empty duplicate", figures::empty_duplicate, kDup + "ALPHA\n", 8, 6, 0, 8, 2, 0},
      {"empty kept record", figures::empty_kept, kDup + "ALPHA\n", 8, 6, 0, 8, 1, 0},
      {"jump tables around the fold points", figures::jump_tables_around, kDup + "ALPHA\n", 8, 6, 0, 8,
       1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const BuiltLibrary b = c.make();
    TempDir dir;
    write_bytes(dir / "L.KZL", b.lib);
    const RunResult r = kzlmak(dir, {"L.KZL", "/C"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 0);
    const Bytes n = read_bytes(dir / "L.KZL");
    // The model checks the whole image; the literal figures below do not depend on it, so a
    // mistake shared by program and model would still show.
    EXPECT_EQ(n, model_compact(b.lib).image);
    EXPECT_EQ(n.size() + c.shorter, b.lib.size());
    const kzlh h = b.header(), nh = *read_kzlh(n);
    // The subtraction is done in int; the cast brings it back to 16 bits, so a field that rose by
    // 8 would show as 65528.
    EXPECT_EQ(static_cast<std::uint16_t>(h.tmmp - nh.tmmp), c.tmmp);
    EXPECT_EQ(static_cast<std::uint16_t>(h.gmmp - nh.gmmp), c.gmmp);
    EXPECT_EQ(static_cast<std::uint16_t>(h.vers - nh.vers), c.vers);
    EXPECT_EQ(nh.nte, c.nte);
    EXPECT_EQ(nh.nge, c.nge);
    EXPECT_TRUE(check_library(n, LibraryRules::finished).empty());
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"L.KZL"});
  }
}

TEST(CompactE2e, BothTablesTextFirst) {
  using figures::module_parts;
  // The graphic module goes in first, and both modules hold a FILE. Only names within one table
  // fold together, and "File" differs from "FILE" by case, so each table has exactly one
  // duplicate.
  const BuiltLibrary b =
      build_library({module_parts(kIdGraphic, {{"GDUP", {0}}, {"FILE", {0}}, {"GDUP", {}}}, {{"G", 0}}),
                     module_parts(kIdText, {{"FILE", {0}}, {"File", {0}}, {"FILE", {}}}, {{"T", 0}})});
  TempDir dir;
  write_bytes(dir / "L.KZL", b.lib);
  const RunResult r = kzlmak(dir, {"L.KZL", "/C"});
  // The text table's duplicate is reported first although the graphic module was added first.
  EXPECT_EQ(r.out, kDup + "FILE\n" + kDup + "GDUP\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_bytes(dir / "L.KZL"), model_compact(b.lib).image);
}

// The bundled examples, built by kzlmak itself: TEXTMORE's FILE folds into
// TEXTMENU's; a second compaction finds nothing and rewrites the same bytes.
TEST(CompactE2e, TheExampleLibrary) {
  for (const char* option : {"/C", "/c", "/CX"}) {
    SCOPED_TRACE(option);
    TempDir dir;
    for (const char* m : {"TEXTMENU.COM", "GRAFMENU.COM", "TEXTMORE.COM"}) {
      write_bytes(dir / m, read_bytes(std::string(KZL_EXAMPLES_DIR) + "/" + m));
      // The first addition creates DEMO.KZL and the other two extend it, so TEXTMENU's FILE is the
      // earlier one and is kept.
      ASSERT_EQ(kzlmak(dir, {m, "DEMO.KZL"}).status, 0);
    }
    const Bytes built = read_bytes(dir / "DEMO.KZL");
    // Set before compacting, so that a rewrite which gave the file a default mode would be
    // noticed.
    ASSERT_EQ(chmod((dir / "DEMO.KZL").c_str(), 0640), 0);
    RunResult r = kzlmak(dir, {"DEMO.KZL", option});
    EXPECT_EQ(r.out, kDup + "FILE\n");
    EXPECT_EQ(r.status, 0);
    const Bytes once = read_bytes(dir / "DEMO.KZL");
    EXPECT_EQ(once, model_compact(built).image);
    EXPECT_EQ(once.size(), built.size() - 7);  // "FILE": the name length + 3
#ifndef _WIN32  // Windows keeps attributes instead, tested in WindowsE2e
    struct stat sb{};
    ASSERT_EQ(stat((dir / "DEMO.KZL").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0640u);
#endif
    r = kzlmak(dir, {"DEMO.KZL", option});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_bytes(dir / "DEMO.KZL"), once);
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{"DEMO.KZL", "GRAFMENU.COM", "TEXTMENU.COM", "TEXTMORE.COM"}));
  }
}

TEST(CompactE2e, RejectionsLeaveTheFileAsItWas) {
  const Bytes module = read_bytes(std::string(KZL_EXAMPLES_DIR) + "/TEXTMENU.COM");
  const Bytes lib = figures::alpha_beta_alpha_alpha().lib;
  Bytes core_name = figures::three_into_two().lib;
  {
    const BuiltLibrary b = figures::three_into_two();
    // The word lies 5 bytes behind the two-letter name, the same step as item + 4 + 5 for QUIT in
    // the last test.
    set_word(core_name, b.item(0, 1) + 2 + 5, 0);  // A2: neither jump table nor core offset
  }
  struct Case {
    const char* label;
    Bytes bytes;
    std::string out;
  };
  const std::string not_kzl = "**Error** DIR/L.KZL Not Valid 5.1 KZL File Format\n";
  // 31 bytes are the 16 of the prefix and 15 of the header, one short of offset 32, where the
  // first record begins. In the last case the duplicate is already reported when the error comes,
  // yet the file must still be unchanged.
  const std::vector<Case> cases = {
      {"empty file", {}, not_kzl},
      {"10-byte file", Bytes(lib.begin(), lib.begin() + 10), not_kzl},
      {"a module file", module, not_kzl},
      {"prefix and 15 bytes of header", Bytes(lib.begin(), lib.begin() + 31), not_kzl},
      {"Core Name met by the fold", core_name, kDup + "ALPHA\n**Error004** Core Name\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    write_bytes(dir / "L.KZL", c.bytes);
    const RunResult r = kzlmak(dir, {"L.KZL", "/C"});
    EXPECT_EQ(r.out, with_dir(c.out, dir));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_bytes(dir / "L.KZL"), c.bytes);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"L.KZL"});
  }
  // Compacting a library that does not exist must not create one.
  TempDir dir;
  const RunResult r = kzlmak(dir, {"NONE.KZL", "/C"});
  EXPECT_EQ(r.out, with_dir("Can not open file DIR/NONE.KZL\n", dir));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(dir.entries().empty());
}

// 8,000 records named F, each listing one shared item, in one text module:
// a library of 64,106 bytes whose 7,999 duplicates all fold into the first
// record, each taking the name length + 3 = 4 bytes.
TEST(CompactE2e, ThousandsOfDuplicatesNear64K) {
  constexpr std::size_t kRecords = 8000;
  testkit::ModuleParts s;
  s.version = "Worst case";
  s.items = {{"QUIT", -1}};
  // Each record takes 8 bytes: "F" and its NUL, one item word, the closing zero and a table word.
  // 8,000 of them make 64,000 of the 64,106 bytes, which stays within reach of 16-bit offsets.
  s.menus.assign(kRecords, testkit::Menu{"F", {0}});
  const BuiltLibrary b = build_library({s});
  ASSERT_EQ(b.lib.size(), 64106u);
  TempDir dir;
  write_bytes(dir / "L.KZL", b.lib);
  const RunResult r = kzlmak(dir, {"L.KZL", "/C"});
  std::string lines;
  for (std::size_t k = 1; k < kRecords; ++k) lines += kDup + "F\n";
  EXPECT_EQ(r.out, lines);
  EXPECT_EQ(r.status, 0);
  const Bytes n = read_bytes(dir / "L.KZL");
  // 64,106 - 4 * 7,999 = 32,110 bytes. This is an ASSERT because the checks below index into the
  // image.
  ASSERT_EQ(n.size(), b.lib.size() - 4 * (kRecords - 1));
  const kzlh h = b.header(), nh = *read_kzlh(n);
  EXPECT_EQ(nh.nte, 1);
  EXPECT_EQ(nh.tmmp, h.tmmp - 2 * (kRecords - 1));
  EXPECT_EQ(nh.vers, h.vers - 4 * (kRecords - 1));
  // The kept record is the first body, so its offset does not move.
  EXPECT_EQ(word_at(n, nh.tmmp), kBodiesOffset);
  // One record F listing the item 8,000 times; behind it the 7,999 zero
  // words the folds left; the item 2 lower for each fold.
  const std::uint16_t item = static_cast<std::uint16_t>(b.item(0, 0) - 2 * (kRecords - 1));
  EXPECT_EQ(n[32], 'F');
  EXPECT_EQ(n[33], 0);
  std::size_t p = 34;
  for (std::size_t k = 0; k < kRecords; ++k, p += 2) ASSERT_EQ(word_at(n, p), item) << k;
  // Runs 8,000 times: the zero that closes the list, then the 7,999 left over. From 34, two runs
  // of 16,000 bytes bring p to 32,034, where the item must start.
  for (std::size_t k = 0; k <= kRecords - 1; ++k, p += 2) ASSERT_EQ(word_at(n, p), 0) << k;
  EXPECT_EQ(p, item);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&n[item])), "QUIT");
  // The item's own pointer has to follow its block, which also moved down by 2 * 7,999 = 15,998.
  EXPECT_EQ(word_at(n, item + 4 + 5), b.block(0) - 2 * (kRecords - 1));
  EXPECT_TRUE(check_library(n, LibraryRules::finished).empty());
}

}  // namespace
}  // namespace kzl::test

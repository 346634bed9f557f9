// The whole command over the in-memory host: which files are read, which
// are written, and what is left when a step fails.
#include <gtest/gtest.h>

#include <cerrno>

#include "cli/commands.h"
#include "cli/kzlmak_texts.h"
#include "state/messages.h"
#include "fixtures.h"
#include "info/check.h"
#include "library_builder.h"
#include "memory_host.h"

namespace kzl::test {
namespace {

// A small module that builds without error: its one menu lists its one item, and that item uses
// jump table 0. The menu name is the only part that varies, so modules with different names can be
// told apart in a library and do not fold as duplicates.
Bytes text_module(const std::string& menu = "M") {
  testkit::ModuleParts s;
  s.version = "v1";
  s.items = {{"I", 0}};
  s.menus = {{menu, {0}}};
  s.jump_tables = 1;
  return testkit::build_module(s).bytes;
}

// A library of `module` and one module more, so that `module` no longer
// fits beside it.
Bytes half_library(const Bytes& module) { return build_ok(text_module("B"), build_ok(module, std::nullopt)); }

// `args` holds only the arguments, without a program name in front, so an empty list is the "no
// argument" case. The result is the exit status. Output stays in the host between runs, so a test
// that runs the command again clears `out` and `err` first.
int run(MemoryHost& host, std::vector<const char*> args) {
  return run_kzlmak(host, static_cast<int>(args.size()), args.data());
}

// Each test starts with one module in /work and no library. The fixed SOURCE_DATE_EPOCH makes the
// stamp reproducible, which lets tests compare whole library files with what build_ok returns.
struct CliFixture : ::testing::Test {
  MemoryHost host;
  CliFixture() {
    host.env["SOURCE_DATE_EPOCH"] = kEpoch26;
    host.put("/work/M.COM", text_module());
  }
};

// The complete usage line for standard error. Only the reason in front varies, so a change to the
// wording of the syntax needs an edit in this one place.
std::string usage(const std::string& why) {
  return "kzlmak: " + why +
         "; usage: kzlmak MODULE LIBRARY, kzlmak LIBRARY /C or kzlmak --build|--add [--compact] "
         "LIBRARY MODULE... (kzlmak --help tells more)\n";
}

// Status 2 marks a wrong call, against 1 for a failed run. Only the one-argument call also prints
// the DOS message on standard output; with none or three, standard output stays empty. The
// three-argument call names an existing module, yet must not create the library.
TEST_F(CliFixture, ArgumentCounts) {
  EXPECT_EQ(run(host, {}), 2);
  EXPECT_EQ(host.out, "");
  EXPECT_EQ(host.err, usage("no argument"));
  host.err.clear();
  EXPECT_EQ(run(host, {"M.COM"}), 2);
  EXPECT_EQ(host.out, "**Error** Invalid Syntax\n>kzlmak file1.com file2.kzl\n");
  EXPECT_EQ(host.err, usage("one argument, two are needed"));
  host.out.clear();
  host.err.clear();
  EXPECT_EQ(run(host, {"M.COM", "L.KZL", "X"}), 2);
  EXPECT_EQ(host.out, "");
  EXPECT_EQ(host.err, usage("3 arguments, two are needed"));
  EXPECT_FALSE(host.has("/work/L.KZL"));
}

// Options other than C, as the two path rules read them.
TEST_F(CliFixture, UnknownOptionsNamedOnStandardError) {
  // `cwd` selects the path rules: a directory starting with a drive letter brings in the DOS ones,
  // where a slash inside an argument starts an option.
  struct Case {
    std::string cwd;
    const char* arg2;
    std::string err;
  };
  // Under DOS rules the option runs from the slash to the end, wherever the slash stands:
  // SUB/B.KZL gives "/B.KZL" and x/ gives "/". The escape byte 0x1b has to come out as the text
  // \x1b, so that an argument cannot send control sequences to the terminal.
  const std::vector<Case> cases = {
      {"/work", "/Z", usage("unknown option \"/Z\", only /C is known")},
      {"/work", "/", usage("unknown option \"/\", only /C is known")},
      {"/work", "/\x1b[2J", usage("unknown option \"/\\x1b[2J\", only /C is known")},
      {"C:\\WORK", "SUB/B.KZL", usage("unknown option \"/B.KZL\", only /C is known")},
      {"C:\\WORK", "x/", usage("unknown option \"/\", only /C is known")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    host.cwd = c.cwd;
    host.err.clear();
    host.calls = {};
    EXPECT_EQ(run(host, {"L.KZL", c.arg2}), 2);
    EXPECT_EQ(host.out, "");
    EXPECT_EQ(host.err, c.err);
    // No open call at all: the option is refused before either file is touched.
    EXPECT_EQ(host.calls[static_cast<std::size_t>(Step::open)], 0);
  }
}

// The cause of a failed step, as the system words it, with the argument as
// typed where the joined path differs.
TEST_F(CliFixture, SystemCauseBesideTheMessage) {
  // `step` and `call` choose which host call fails, with `call` counted from 0 within that step;
  // `err` is the errno it fails with. `out` is the DOS message, `cause` the line on standard
  // error.
  struct Case {
    const char* label;
    std::string cwd;
    std::vector<const char*> args;
    Step step;
    int call;
    int err;
    std::string out;
    std::string cause;
  };
  host.put("C:\\WORK\\M.COM", text_module());
  host.put("/work/L.KZL", build_ok(text_module("A"), std::nullopt));
  host.put("C:\\WORK\\L.KZL", build_ok(text_module("A"), std::nullopt));
  // When building, open 0 is the module and open 1 the library; with /C the library is the first
  // file opened, so its fault is open 0. The absolute module path has no "(given as ...)" because
  // the typed and the joined path are the same. N.KZL does not exist beforehand, L.KZL does.
  const std::vector<Case> cases = {
      {"module", "/work", {"M.COM", "N.KZL"}, Step::open, 0, EACCES,
       "Can not open file /work/M.COM\n",
       "kzlmak: /work/M.COM: Permission denied (given as M.COM)\n"},
      {"module absolute", "/work", {"/work/M.COM", "N.KZL"}, Step::read, 0, EIO,
       "Can not open file /work/M.COM\n", "kzlmak: /work/M.COM: Input/output error\n"},
      {"module under DOS rules", "C:\\WORK", {"M.COM", "N.KZL"}, Step::open, 0, EACCES,
       "Can not open file C:\\WORK\\M.COM\n",
       "kzlmak: C:\\WORK\\M.COM: Permission denied (given as M.COM)\n"},
      {"library", "/work", {"M.COM", "L.KZL"}, Step::open, 1, EISDIR,
       "Can not open file /work/L.KZL\n",
       "kzlmak: /work/L.KZL: Is a directory (given as L.KZL)\n"},
      {"library to compact", "/work", {"L.KZL", "/C"}, Step::open, 0, EROFS,
       "Can not open file /work/L.KZL\n",
       "kzlmak: /work/L.KZL: Read-only file system (given as L.KZL)\n"},
      {"library to compact under DOS rules", "C:\\WORK", {"L.KZL", "/C"}, Step::open, 0, EACCES,
       "Can not open file C:\\WORK\\L.KZL\n",
       "kzlmak: C:\\WORK\\L.KZL: Permission denied (given as L.KZL)\n"},
      {"new library written", "/work", {"M.COM", "N.KZL"}, Step::write, 0, ENOSPC,
       "**Error** Can not write file /work/N.KZL (No space left on device)\n",
       "kzlmak: /work/N.KZL: No space left on device (given as N.KZL)\n"},
      {"compacted library renamed", "/work", {"L.KZL", "/C"}, Step::rename, 0, EXDEV,
       "**Error** Can not write file /work/L.KZL (Invalid cross-device link)\n",
       "kzlmak: /work/L.KZL: Invalid cross-device link (given as L.KZL)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    host.cwd = c.cwd;
    host.out.clear();
    host.err.clear();
    // The fault is matched against these counts, so counts left from the previous row would make
    // it hit another call or none.
    host.calls = {};
    host.fault = {c.step, c.call};
    host.fault_errno = c.err;
    EXPECT_EQ(run(host, c.args), 1);
    EXPECT_EQ(host.out, c.out);
    EXPECT_EQ(host.err, c.cause);
  }
  // With the fault removed, an empty `cwd` makes the directory lookup itself fail with
  // `cwd_errno`. No file is involved yet, so the cause names the working directory and has no
  // "(given as ...)".
  host.fault.reset();
  host.cwd.reset();
  host.cwd_errno = EACCES;
  host.out.clear();
  host.err.clear();
  EXPECT_EQ(run(host, {"M.COM", "L.KZL"}), 1);
  EXPECT_EQ(host.out, "Can not get working path\n");
  EXPECT_EQ(host.err, "kzlmak: working directory: Permission denied\n");
}

// Every failure that prints a DOS message writes one line on standard
// error: the file and the cause in today's words, with the figures. Where
// a check line names the fault, the line is that check line.
TEST_F(CliFixture, EveryFailureTellsItsCause) {
  const Bytes lib = build_ok(text_module("A"), std::nullopt);
  // Item I of menu M with neither a jump table nor a core offset.
  const Bytes core_name_module = [] {
    testkit::ModuleParts s;
    s.version = "v1";
    s.items = {{"I", -1, std::uint16_t{0}}};
    s.menus = {{"M", {0}}};
    return testkit::build_module(s).bytes;
  }();
  // A library whose fold meets QUIT's missing core offset.
  const Bytes core_name_library = [] {
    testkit::ModuleParts s;
    s.version = "v1";
    s.items = {{"OPEN", 0}, {"QUIT", -1}};
    // Slots 1 and 3 are both FILE, so compaction reports the duplicate before it fails. The second
    // FILE lists QUIT, which is how the fold comes to need that item.
    s.menus = {{"FILE", {0}}, {"EDIT", {1}}, {"FILE", {1}}};
    s.jump_tables = 1;
    const auto b = build_library({s});
    Bytes l = b.lib;
    // The 4 is the length of the name QUIT and the 5 the distance from the end of the name to the
    // word with the core offset. A longer or shorter item name needs another first number.
    testkit::set_word(l, b.item(0, 1) + 4 + 5, 0);
    return l;
  }();
  // Formats the first problem as "where: what", the form that the cause lines repeat. An image
  // without problems gives "(sound)" instead of reading the front of an empty vector, and that
  // word then shows up in the failed comparison.
  const auto check_line = [](const Bytes& img) {
    const std::vector<Problem> found = check_file(img, "");
    return found.empty() ? std::string("(sound)") : found.front().where + ": " + found.front().what;
  };
  // 20 bytes are more than the 16 of a header, so this is refused for its kind and not for its
  // length.
  Bytes other_kind(20, 'A');
  Bytes too_large(65510, 0);  // with the 26-character stamp and its NUL: 65,537 bytes
  // The kind TT in bytes 2 and 3 gets the module past the kind check, so that its size is what
  // stops it.
  too_large[2] = 'T';
  too_large[3] = 'T';
  Bytes half = text_module();
  // A library that holds this module is itself longer than 32768 bytes, so adding the module a
  // second time must pass 65535 whatever else the library contains.
  half.resize(32768, 0xC3);
  Bytes no_slots = text_module();
  // Word 6 of the header is nme, the number of main-menu slots.
  testkit::set_word(no_slots, 6, 0);
  Bytes table_elsewhere = text_module();
  // Word 4 points to the main-menu table. Moved on by 2, it no longer points directly behind the
  // version text, while the rest of the module is unchanged.
  testkit::set_word(table_elsewhere, 4, testkit::word_at(table_elsewhere, 4) + 2);
  Bytes wider_jumps = text_module();
  testkit::set_word(wider_jumps, 14, 12);  // ljtab
  Bytes graphic = menus_module(kIdGraphic, {"G"});
  const Bytes graphic_lib = build_ok(graphic, std::nullopt);
  // Set only after graphic_lib was built from the same module: the library keeps jump tables of 8
  // bytes while the module now claims 12. In the other order both would agree and nothing would be
  // refused.
  testkit::set_word(graphic, 14, 12);
  Bytes bad_library = lib;
  testkit::set_word(bad_library, kKzlhOffset, 0);  // vers 0

  // `files` are put over a default M.COM, so a row lists only what differs from a good module and
  // no library. `epoch` comes last with a default because a single row changes it.
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<const char*> args;
    std::string out;
    std::string err;
    std::string epoch = kEpoch26;
  };
  // Sizes that depend on the test modules are computed, not written out. In the row for module and
  // library, the total is 32768 + library + 27, the excess is that total less 65535, and the room
  // left is 65535 - library - 27. The library that is too long has 65551 bytes, one more than the
  // 65550 allowed.
  const std::vector<Case> cases = {
      {"module of another kind", {{"M.COM", other_kind}}, {"M.COM", "L.KZL"},
       "**Error** /work/M.COM Not A Vaild 5.1 COM File\n",
       "kzlmak: /work/M.COM: is not a module: its kind is \"AA\", a text or graphic module's is "
       "TT/tt or GG/gg (given as M.COM)\n"},
      {"module shorter than its header", {{"M.COM", Bytes{'T', 'T', 0x11}}}, {"M.COM", "L.KZL"},
       "**Error** /work/M.COM Not A Vaild 5.1 COM File\n",
       "kzlmak: /work/M.COM: is not a module: it is 3 bytes long, shorter than a module header "
       "(16 bytes) (given as M.COM)\n"},
      {"library to extend not valid", {{"L.KZL", bad_library}}, {"M.COM", "L.KZL"},
       "**Error** /work/L.KZL Not Valid 5.1 KZL File Format\n",
       "kzlmak: /work/L.KZL: is not a valid library: " + check_line(bad_library) +
           " (given as L.KZL)\n"},
      {"library to compact without the prefix", {}, {"M.COM", "/C"},
       "**Error** /work/M.COM Not Valid 5.1 KZL File Format\n",
       "kzlmak: /work/M.COM: is not a valid library: its first 16 bytes are not the library "
       "prefix (given as M.COM)\n"},
      {"library to compact too long", {{"L.KZL", Bytes(65551, 0)}}, {"L.KZL", "/C"},
       "**Error** /work/L.KZL Not Valid 5.1 KZL File Format\n",
       "kzlmak: /work/L.KZL: is not a valid library: it is 65551 bytes long, longer than the "
       "longest library kzlmak writes (65550 bytes) (given as L.KZL)\n"},
      {"new library too large", {{"M.COM", too_large}}, {"M.COM", "L.KZL"},
       "*** Error File1 > 64k ***\n",
       "kzlmak: /work/M.COM: is 65510 bytes; with the stamp and its NUL (27 bytes) that makes "
       "65537, over the 65535 that 16-bit offsets reach by 2; a new library takes a module of at "
       "most 65508 bytes (given as M.COM)\n"},
      {"module and library too large", {{"M.COM", half}, {"L.KZL", half_library(half)}},
       {"M.COM", "L.KZL"}, "**Error** File1 + File2 > 64k ***\n",
       "kzlmak: /work/M.COM: is 32768 bytes and the library /work/L.KZL " +
           std::to_string(half_library(half).size()) +
           "; with the stamp and its NUL (27 bytes) that makes " +
           std::to_string(32768 + half_library(half).size() + 27) +
           ", over the 65535 that 16-bit offsets reach by " +
           std::to_string(32768 + half_library(half).size() + 27 - 65535) +
           "; the library has room for a module of at most " +
           std::to_string(65535 - half_library(half).size() - 27) + " bytes (given as M.COM)\n"},
      {"text jump tables of two lengths", {{"M.COM", wider_jumps}, {"L.KZL", lib}},
       {"M.COM", "L.KZL"}, "**Error** Text Jump Table Sizes Do Not Match\n",
       "kzlmak: /work/M.COM: its jump tables are 12 bytes long (ljtab), those of the text modules "
       "in /work/L.KZL 8 (ltjt) (given as M.COM)\n"},
      {"graphic jump tables of two lengths", {{"M.COM", graphic}, {"L.KZL", graphic_lib}},
       {"M.COM", "L.KZL"}, "**Error** Graphic Jump Table Sizes Do Not Match\n",
       "kzlmak: /work/M.COM: its jump tables are 12 bytes long (ljtab), those of the graphic "
       "modules in /work/L.KZL 8 (lgjt) (given as M.COM)\n"},
      {"no main-menu slots", {{"M.COM", no_slots}}, {"M.COM", "L.KZL"},
       "** Invalid Text or Graphic Id **\n",
       "kzlmak: /work/M.COM: has no main-menu slots (nme is 0), so a library made from it has no "
       "table (given as M.COM)\n"},
      {"the layout rule", {{"M.COM", table_elsewhere}}, {"M.COM", "L.KZL"},
       "**Error** /work/M.COM Main Menu Table Not Behind Version Text\n",
       "kzlmak: /work/M.COM: " + check_line(table_elsewhere) + " (given as M.COM)\n"},
      {"Core Name when building", {{"M.COM", core_name_module}}, {"M.COM", "L.KZL"},
       "**Error003** Core Name\n",
       "kzlmak: /work/M.COM: " + check_line(core_name_module) + " (given as M.COM)\n"},
      {"Core Name when compacting", {{"L.KZL", core_name_library}}, {"L.KZL", "/C"},
       "Duplicate main menu found -> FILE\n**Error004** Core Name\n",
       "kzlmak: /work/L.KZL: " + check_line(core_name_library) + " (given as L.KZL)\n"},
      {"SOURCE_DATE_EPOCH not a time", {}, {"M.COM", "L.KZL"},
       "**Error** SOURCE_DATE_EPOCH Not A Valid Time\n",
       "kzlmak: SOURCE_DATE_EPOCH \"1e9\" is not a time: decimal seconds since 1970, up to the "
       "year 9999\n",
       "1e9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new host for each row, since files left by an earlier row would change what the next one
    // finds and how many files there are.
    MemoryHost h;
    h.env["SOURCE_DATE_EPOCH"] = c.epoch;
    h.put("/work/M.COM", text_module());
    for (const auto& [name, bytes] : c.files) h.put("/work/" + name, bytes);
    // Compared after the run in two ways: the count shows a library or temporary file that was
    // added, the contents show an existing file that was changed. Neither comparison would catch
    // both.
    const auto before = h.files;
    EXPECT_EQ(run(h, c.args), 1);
    EXPECT_EQ(h.out, c.out);
    EXPECT_EQ(h.err, c.err);
    EXPECT_EQ(h.files.size(), before.size());  // nothing written
    for (const auto& [path, f] : before) EXPECT_EQ(h.get(path), f.data) << path;
  }

  // Core Name's line names the item as kzlinfo --check does.
  EXPECT_NE(check_line(core_name_module).find("> item @"), std::string::npos);
  // The row above takes its expected text from check_line itself, so it would agree with any
  // wording. These two searches pin the words that matter.
  EXPECT_NE(check_line(core_name_module).find("(Core Name)"), std::string::npos);

  // A DOS working directory of 40 characters.
  host.cwd = "C:\\" + std::string(37, 'W');
  // Standard output is the same as for a directory that cannot be read; only standard error tells
  // that the length is the reason.
  EXPECT_EQ(run(host, {"M.COM", "L.KZL"}), 1);
  EXPECT_EQ(host.out, "Can not get working path\n");
  EXPECT_EQ(host.err, "kzlmak: working directory " + *host.cwd +
                          " is 40 characters long, a DOS one at most 39\n");
}

// A fault of the tool's own bookkeeping: nothing on standard output, its
// line on standard error with where it was met, status 1.
TEST(InternalFault, TellsWhereOnStandardErrorOnly) {
  // The error records the line of the msg::internal call, which must therefore stay directly below
  // this one. A line put between them makes the test fail.
  const int line = __LINE__ + 1;
  const Error e = msg::internal("no room for the header");
  EXPECT_EQ(e.message, "");
  EXPECT_EQ(e.exit_code, 1);
  // An assertion that ends the test, because the next line dereferences the cause.
  ASSERT_TRUE(e.cause.has_value());
  const std::string told = kzlmak_text::cause_line(*e.cause, "");
  // Only the beginning and the end are compared. Between them stands the leading part of the
  // source path, which depends on where the tree was built.
  const std::string front = "kzlmak: **Error** internal: no room for the header (";
  const std::string back = "/tests/unit/kzlmak_cli_test.cc:" + std::to_string(line) + ")\n";
  EXPECT_EQ(told.substr(0, front.size()), front) << told;
  EXPECT_TRUE(told.ends_with(back)) << told;
}

TEST_F(CliFixture, HelpAndVersionOnlyAsTheSingleArgument) {
  for (const char* arg : {"--help", "-h", "--version", "-V"}) {
    SCOPED_TRACE(arg);
    host.out.clear();
    host.err.clear();
    EXPECT_EQ(run(host, {arg}), 0);
    EXPECT_NE(host.out, "");
    EXPECT_EQ(host.out.find("**Error**"), std::string::npos);
    EXPECT_EQ(host.err, "");
    host.out.clear();
    // With a second argument the word is no longer an option but the name of a module that does
    // not exist, so the run fails with 1 instead of printing help.
    EXPECT_EQ(run(host, {arg, "L.KZL"}), 1);  // a module path like any other
    EXPECT_EQ(host.out, "Can not open file /work/" + std::string(arg) + "\n");
  }
}

// The second run replaces the library through a new temporary file, which would lose the user's
// 0600 unless the old mode were carried over. The first run has no old file and gets 0644.
TEST_F(CliFixture, CreatesWithTheUsualModeAndKeepsAnExistingOne) {
  EXPECT_EQ(run(host, {"M.COM", "L.KZL"}), 0);
  EXPECT_EQ(host.get("/work/L.KZL"), build_ok(text_module(), std::nullopt));
  EXPECT_EQ(host.files.at("/work/L.KZL").mode, 0644u);
  host.files.at("/work/L.KZL").mode = 0600;
  EXPECT_EQ(run(host, {"M.COM", "L.KZL"}), 0);
  EXPECT_EQ(host.files.at("/work/L.KZL").mode, 0600u);
  EXPECT_EQ(host.files.size(), 2u);  // no temporary file left
}

// An attempt to open the module for writing would be refused here, so success shows that it is
// opened for reading only.
TEST_F(CliFixture, ReadOnlyModuleIsOnlyRead) {
  host.files.at("/work/M.COM").writable = false;
  EXPECT_EQ(run(host, {"M.COM", "L.KZL"}), 0);
  EXPECT_EQ(host.out, "");
}

// The new bytes must land in the file the link points to. A file at /work/L.KZL would mean that
// the rename had replaced the link and left the real library old.
TEST_F(CliFixture, SymbolicLinkReplacedAtItsTarget) {
  host.put("/data/L.KZL", build_ok(text_module("A"), std::nullopt));
  host.links["/work/L.KZL"] = "/data/L.KZL";
  EXPECT_EQ(run(host, {"M.COM", "L.KZL"}), 0);
  EXPECT_EQ(host.get("/data/L.KZL"),
            build_ok(text_module(), build_ok(text_module("A"), std::nullopt)));
  EXPECT_FALSE(host.has("/work/L.KZL"));
}

// A library that does not exist is created, so a failed open must not be mistaken for a missing
// file: the run would then write a new library of one module over the old one and lose its
// contents.
TEST_F(CliFixture, ExistingLibraryThatCannotBeOpenedIsNeverReplaced) {
  const Bytes old = build_ok(text_module("A"), std::nullopt);
  host.put("/work/L.KZL", old);
  for (const int err : {EACCES, EIO, EISDIR}) {
    SCOPED_TRACE(err);
    host.out.clear();
    host.calls = {};
    host.fault = {Step::open, 1};  // the module opens, the library does not
    host.fault_errno = err;
    EXPECT_EQ(run(host, {"M.COM", "L.KZL"}), 1);
    EXPECT_EQ(host.out, "Can not open file /work/L.KZL\n");
    EXPECT_EQ(host.get("/work/L.KZL"), old);
  }
}

// Renaming over a file needs rights on the directory only, not on the file, so a read-only library
// would be replaced unless its own permission were checked. The count of 2 shows that no temporary
// file stays behind.
TEST_F(CliFixture, LibraryTheUserMayNotWriteIsNotReplaced) {
  const Bytes old = build_ok(text_module("A"), std::nullopt);
  host.put("/work/L.KZL", old, 0444);
  host.files.at("/work/L.KZL").writable = false;
  EXPECT_EQ(run(host, {"M.COM", "L.KZL"}), 1);
  EXPECT_EQ(host.out, "**Error** Can not write file /work/L.KZL (Permission denied)\n");
  EXPECT_EQ(host.get("/work/L.KZL"), old);
  EXPECT_EQ(host.files.size(), 2u);
}

TEST_F(CliFixture, FailedWriteStepsLeaveTheOldLibrary) {
  const Bytes old = build_ok(text_module("A"), std::nullopt);
  // The steps through which a new library reaches its place. Until the rename succeeds the old
  // file is untouched, so a failure in any of them must leave its exact bytes.
  for (const Step s : {Step::create_temp, Step::write, Step::set_mode, Step::sync,
                       Step::close_written, Step::rename}) {
    SCOPED_TRACE(step_name(s));
    // Put back in each round, so that every step starts from the same library even if an earlier
    // round went wrong.
    host.put("/work/L.KZL", old);
    host.out.clear();
    host.calls = {};
    host.fault = {s, 0};
    host.fault_errno = ENOSPC;
    EXPECT_EQ(run(host, {"M.COM", "L.KZL"}), 1);
    EXPECT_EQ(host.out, "**Error** Can not write file /work/L.KZL (No space left on device)\n");
    EXPECT_EQ(host.get("/work/L.KZL"), old);
    EXPECT_EQ(host.files.size(), 2u);
    // The handle of the temporary file has to be closed on the failure paths too, not only after a
    // complete write.
    EXPECT_EQ(host.open_handles(), 0);
  }
}

// Each run has two faults at once, and the message shows which check came first. The first has a
// module of the wrong kind and a time that is no number.
TEST_F(CliFixture, ChecksComeInOrder) {
  host.env["SOURCE_DATE_EPOCH"] = "soon";
  host.put("/work/BAD.COM", Bytes(20, 0x41));
  // The module's kind before the stamp ...
  EXPECT_EQ(run(host, {"BAD.COM", "L.KZL"}), 1);
  EXPECT_EQ(host.out, "**Error** /work/BAD.COM Not A Vaild 5.1 COM File\n");
  host.out.clear();
  // ... the stamp before the library is opened.
  host.calls = {};
  // This would fail the opening of the library. The message about the time instead of "Can not
  // open file" shows that the stamp is settled earlier.
  host.fault = {Step::open, 1};
  host.fault_errno = EACCES;
  EXPECT_EQ(run(host, {"M.COM", "L.KZL"}), 1);
  EXPECT_EQ(host.out, "**Error** SOURCE_DATE_EPOCH Not A Valid Time\n");
  EXPECT_FALSE(host.has("/work/L.KZL"));
}

TEST_F(CliFixture, LocalTimeWithoutSourceDateEpoch) {
  host.env.clear();
  EXPECT_EQ(run(host, {"M.COM", "L.KZL"}), 0);
  const Bytes& lib = host.get("/work/L.KZL");
  // The last 27 bytes are the 26 characters of the stamp and its NUL. The NUL is added as a
  // one-character string because a "\0" literal would be read as empty and add nothing.
  EXPECT_EQ(std::string(lib.end() - 27, lib.end()), kStamp26 + std::string(1, '\0'));
}

TEST_F(CliFixture, WorkingDirectoryUnavailable) {
  host.cwd.reset();
  EXPECT_EQ(run(host, {"M.COM", "L.KZL"}), 1);
  EXPECT_EQ(host.out, "Can not get working path\n");
  host.out.clear();
  host.cwd = "C:\\" + std::string(37, 'W');  // 40 characters
  EXPECT_EQ(run(host, {"M.COM", "L.KZL"}), 1);
  EXPECT_EQ(host.out, "Can not get working path\n");
}

TEST_F(CliFixture, DosWorkingDirectoryJoinsWithBackslash) {
  host.cwd = "C:\\WORK";
  host.put("C:\\WORK\\M.COM", text_module());
  EXPECT_EQ(run(host, {"M.COM", "L.KZL"}), 0);
  EXPECT_TRUE(host.has("C:\\WORK\\L.KZL"));
  // The three files are the fixture's /work/M.COM, the module put here and the new library; a
  // fourth would be a temporary file left behind.
  EXPECT_EQ(host.files.size(), 3u);
}

// A Windows host has the DOS form of directory without its limit; the
// temporary file goes beside the library whichever separator names it.
TEST_F(CliFixture, WindowsHostTakesAnyDirectoryAndBothSeparators) {
  struct Case {
    const char* label;
    // `dir` is the directory in which the temporary file is expected, exactly as passed to the
    // host.
    std::string cwd, module_arg, library_arg, module_path, library_path, dir;
  };
  // 3 + 297 = 300 characters, far over the 39 that the DOS rules allow.
  const std::string deep = "C:\\" + std::string(297, 'W');
  // The separator is added even behind C:\, which gives the doubled backslash in the root row. A
  // path with a drive is not joined to the directory, and a forward slash starts no option here.
  // The directory of D:\L.KZL keeps its backslash, since D: alone would mean the current directory
  // of that drive.
  const std::vector<Case> cases = {
      {"300 characters", deep, "M.COM", "L.KZL", deep + "\\M.COM", deep + "\\L.KZL", deep},
      {"root", "C:\\", "M.COM", "L.KZL", "C:\\\\M.COM", "C:\\\\L.KZL", "C:\\"},
      {"forward slashes", "C:\\WORK", "D:/m/M.COM", "D:/l/L.KZL", "D:/m/M.COM", "D:/l/L.KZL",
       "D:/l"},
      {"mixed separators", "C:\\WORK", "M.COM", "sub/x\\L.KZL", "C:\\WORK\\M.COM",
       "C:\\WORK\\sub/x\\L.KZL", "C:\\WORK\\sub/x"},
      {"another drive's directory", "C:\\WORK", "E:M.COM", "E:L.KZL", "E:M.COM", "E:L.KZL", "E:"},
      {"drive root", "C:\\WORK", "M.COM", "D:\\L.KZL", "C:\\WORK\\M.COM", "D:\\L.KZL", "D:\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MemoryHost h;
    h.kind = PathKind::windows;
    h.env["SOURCE_DATE_EPOCH"] = kEpoch26;
    h.cwd = c.cwd;
    h.put(c.module_path, text_module());
    EXPECT_EQ(run(h, {c.module_arg.c_str(), c.library_arg.c_str()}), 0);
    EXPECT_EQ(h.out, "");
    EXPECT_EQ(h.get(c.library_path), build_ok(text_module(), std::nullopt));
    EXPECT_EQ(h.files.size(), 2u);  // no temporary file left
    EXPECT_EQ(run(h, {c.library_arg.c_str(), "/C"}), 0);
    // The library has no duplicate menus, so compaction must give back the same bytes.
    EXPECT_EQ(h.get(c.library_path), build_ok(text_module(), std::nullopt));
    // One entry from the build and one from the compaction. Both must be the library's own
    // directory, because a rename from another file system can fail, as the EXDEV row above shows.
    EXPECT_EQ(h.temp_dirs, std::vector<std::string>(2, c.dir));
  }
}

}  // namespace
}  // namespace kzl::test

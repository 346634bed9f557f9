// kzlmak at a shell, run for real: what a user is told on standard error
// beside the DOS tool's messages on standard output (usage, the system's
// cause of a failure), the help and the version, and the README's synopsis
// against the help. Both streams are compared whole, with the status.
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fixtures.h"
#include "process.h"

namespace kzl::test {
namespace {

// Expected on standard output when exactly one argument is given. With no argument, with three or
// more, or with an unknown option, the cases below expect nothing there and only the line from
// usage() on standard error.
const std::string kDosUsage = "**Error** Invalid Syntax\n>kzlmak file1.com file2.kzl\n";

// Builds the whole standard error line of a usage error, final newline included, so that the tests
// can compare the stream for equality. Only the reason varies: usage("no argument") begins
// "kzlmak: no argument; usage: kzlmak MODULE LIBRARY".
std::string usage(const std::string& why) {
  return "kzlmak: " + why +
         "; usage: kzlmak MODULE LIBRARY, kzlmak LIBRARY /C or kzlmak --build|--add [--compact] "
         "LIBRARY MODULE... (kzlmak --help tells more)\n";
}

// The case tables are written before their temporary directory exists, so they say DIR where its
// path belongs, and this fills it in. Each DIR in the text is replaced, so a case must not use
// those three letters for anything else.
std::string with_dir(std::string s, const std::string& dir) {
  // The search goes on behind the inserted path. Searching from the same place again would never
  // end if the path itself contained DIR. With "/tmp/x", "DIR/A.COM" becomes "/tmp/x/A.COM" and
  // the next search starts at 6.
  for (auto at = s.find("DIR"); at != std::string::npos; at = s.find("DIR", at + dir.size()))
    s.replace(at, 3, dir);
  return s;
}

// Runs the real program in the test's directory, with DIR filled in within the arguments.
// SOURCE_DATE_EPOCH is pinned, so that the time of the run does not matter.
RunResult kzlmak(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KZLMAK_PATH};
  for (const auto& a : args) argv.push_back(with_dir(a, dir.path()));
  return run_program(argv, dir.path(), {{"SOURCE_DATE_EPOCH", kEpoch26}});
}

// As a user who owns none of the files: as root, the user nobody, so that
// permission bits count.
#ifndef _WIN32
RunResult kzlmak_as_other_user(const TempDir& dir, const std::vector<std::string>& args) {
  // Any user but root is already held to the permission bits, even as the files' owner: 0200
  // denies reading and 0444 denies writing. The plain run then meets the same refusals.
  if (geteuid() != 0) return kzlmak(dir, args);
  // The other user must be able to enter the directory, so that a refusal comes from the mode of
  // the file under test. This is EXPECT because gtest's ASSERT macros work only in functions that
  // return void.
  EXPECT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // setpriv changes the ids and then executes kzlmak in its own place, so the status and both
  // streams are kzlmak's. Clearing the supplementary groups matters because root's groups could
  // still grant access.
  std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                   "--clear-groups", KZLMAK_PATH};
  for (const auto& a : args) argv.push_back(with_dir(a, dir.path()));
  return run_program(argv, dir.path(), {{"SOURCE_DATE_EPOCH", kEpoch26}});
}
#endif

// A small module of one item, one menu and one jump table, for cases in which the contents do not
// matter. Two calls must give equal bytes: the usage test builds its library from one call and
// compares it with another.
Bytes text_module() {
  testkit::ModuleParts s;
  s.version = "v";
  s.items = {{"I", 0}};
  s.menus = {{"M", {0}}};
  s.jump_tables = 1;
  return testkit::build_module(s).bytes;
}

// The tests compare this list whole and in sorted order, so a temporary file left behind fails
// them as surely as a missing one.
std::vector<std::string> file_names(const TempDir& dir) { return dir.entries(); }

// A usage error must be found before any file is touched. Each case has its own directory with a
// module and a library in it, and afterwards the same two names and the same library bytes must be
// there.
TEST(CommandLineE2e, UsageOnStandardErrorStatusKept) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  // The number of arguments is judged first: "A.COM B.KZL /C" is refused for being three, although
  // /C is known. Only with two arguments is the option looked at. A newline in it is reported as
  // \x0a, which keeps the message on one line.
  const std::vector<Case> cases = {
      {{}, "", usage("no argument")},
      {{"A.COM"}, kDosUsage, usage("one argument, two are needed")},
      {{"/C"}, kDosUsage, usage("one argument, two are needed")},
      // Only these exact single arguments ask for help or the version.
      {{"--HELP"}, kDosUsage, usage("one argument, two are needed")},
      {{"-v"}, kDosUsage, usage("one argument, two are needed")},
      {{"help"}, kDosUsage, usage("one argument, two are needed")},
      {{"A.COM", "B.KZL", "/C"}, "", usage("3 arguments, two are needed")},
      {{"--help", "-h", "--version", "-V"}, "", usage("4 arguments, two are needed")},
      {{"L.KZL", "/Z"}, "", usage("unknown option \"/Z\", only /C is known")},
      {{"L.KZL", "/x"}, "", usage("unknown option \"/x\", only /C is known")},
      {{"L.KZL", "/"}, "", usage("unknown option \"/\", only /C is known")},
      {{"L.KZL", "/\n"}, "", usage("unknown option \"/\\x0a\", only /C is known")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TempDir dir;
    write_bytes(dir / "A.COM", text_module());
    write_bytes(dir / "L.KZL", build_ok(text_module(), std::nullopt));
    const RunResult r = kzlmak(dir, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(file_names(dir), (std::vector<std::string>{"A.COM", "L.KZL"}));
    EXPECT_EQ(read_bytes(dir / "L.KZL"), build_ok(text_module(), std::nullopt));
  }
}

TEST(CommandLineE2e, HelpAndVersionOnStandardOutput) {
  TempDir dir;
  const RunResult help = kzlmak(dir, {"--help"});
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.status, 0);
  // Both forms, the exit status, SOURCE_DATE_EPOCH and the manual.
  for (const char* part : {"\n  kzlmak MODULE LIBRARY ", "\n  kzlmak LIBRARY /C ",
                           "\nExit status: 0 ", "; 2 usage.\n", "SOURCE_DATE_EPOCH",
                           "man kzlmak"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;

  struct Case {
    std::string arg;
    std::string out;
  };
  // The help printed by the run above is the expected text here, so -h must give exactly what
  // --help gives.
  const std::vector<Case> cases = {
      {"--help", help.out},
      {"-h", help.out},
      {"--version", std::string("kzlmak ") + KZL_PROJECT_VERSION + "\n"},
      {"-V", std::string("kzlmak ") + KZL_PROJECT_VERSION + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    const RunResult r = kzlmak(dir, {c.arg});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  // All the runs shared this directory, so one look at the end shows that none of them created a
  // file.
  EXPECT_TRUE(file_names(dir).empty());
}

// What is in the directory before the run, each entry set up by one step.
#ifndef _WIN32  // POSIX modes, links, users and a shell
struct Entry {
  // The cases fill these members by position, so their order matters: a link has to give empty
  // bytes and a mode of 0 before it reaches its target.
  std::string name;
  // Decides which of the members below make() reads; the others are ignored.
  enum class Kind { file, dir, link } kind = Kind::file;
  Bytes bytes;               // a file's
  unsigned mode = 0644;      // a file's
  // Taken relative to the directory that holds the link. It need not exist: "NOWHERE/L.KZL" makes
  // a dangling link.
  std::string link_target;   // a link's
};

void make(const TempDir& dir, const Entry& e) {
  switch (e.kind) {
    case Entry::Kind::file:
      write_bytes(dir / e.name, e.bytes);
      // The mode comes after the bytes, since 0444 would keep an ordinary user from writing them.
      // chmod also sets it exactly, whatever the umask is.
      ASSERT_EQ(chmod((dir / e.name).c_str(), e.mode), 0);
      break;
    case Entry::Kind::dir:
      ASSERT_EQ(mkdir((dir / e.name).c_str(), 0755), 0);
      break;
    case Entry::Kind::link:
      ASSERT_EQ(symlink(e.link_target.c_str(), (dir / e.name).c_str()), 0);
      break;
  }
}

// Every failure with a cause from the system: the DOS tool's line on
// standard output as it stands, the cause on standard error, with the
// argument as typed where it differs from the joined path.
TEST(CommandLineE2e, SystemCausesOnStandardError) {
  const Bytes mod = text_module();
  const Bytes lib = build_ok(mod, std::nullopt);
  using K = Entry::Kind;
  struct Case {
    const char* label;
    std::vector<Entry> before;
    std::vector<std::string> args;
    // Set where the failure depends on permission bits, which root would pass over.
    bool other_user;
    std::string out;
    std::string err;
  };
  // The same refusal reads differently by operation: a read-only library gives "Can not write
  // file" when it is extended but "Can not open file" when it is compacted. For a link into a
  // missing directory, both streams name the link and not its target.
  const std::vector<Case> cases = {
      {"module missing", {}, {"A.COM", "L.KZL"}, false, "Can not open file DIR/A.COM\n",
       "kzlmak: DIR/A.COM: No such file or directory (given as A.COM)\n"},
      {"module missing, absolute path", {}, {"DIR/A.COM", "L.KZL"}, false,
       "Can not open file DIR/A.COM\n", "kzlmak: DIR/A.COM: No such file or directory\n"},
      {"module is a directory", {{"A.COM", K::dir}}, {"A.COM", "L.KZL"}, false,
       "Can not open file DIR/A.COM\n", "kzlmak: DIR/A.COM: Is a directory (given as A.COM)\n"},
      {"module below a file", {{"A.COM", K::file, mod}}, {"A.COM/B.COM", "L.KZL"}, false,
       "Can not open file DIR/A.COM/B.COM\n",
       "kzlmak: DIR/A.COM/B.COM: Not a directory (given as A.COM/B.COM)\n"},
      {"module unreadable", {{"A.COM", K::file, mod, 0200}}, {"A.COM", "L.KZL"}, true,
       "Can not open file DIR/A.COM\n", "kzlmak: DIR/A.COM: Permission denied (given as A.COM)\n"},
      {"library to extend is a directory", {{"A.COM", K::file, mod}, {"L.KZL", K::dir}},
       {"A.COM", "L.KZL"}, false, "Can not open file DIR/L.KZL\n",
       "kzlmak: DIR/L.KZL: Is a directory (given as L.KZL)\n"},
      {"library to extend unreadable", {{"A.COM", K::file, mod}, {"L.KZL", K::file, lib, 0200}},
       {"A.COM", "L.KZL"}, true, "Can not open file DIR/L.KZL\n",
       "kzlmak: DIR/L.KZL: Permission denied (given as L.KZL)\n"},
      {"library to extend read-only", {{"A.COM", K::file, mod}, {"L.KZL", K::file, lib, 0444}},
       {"A.COM", "L.KZL"}, true, "**Error** Can not write file DIR/L.KZL (Permission denied)\n",
       "kzlmak: DIR/L.KZL: Permission denied (given as L.KZL)\n"},
      {"library links into a missing directory",
       {{"A.COM", K::file, mod}, {"L.KZL", K::link, {}, 0, "NOWHERE/L.KZL"}}, {"A.COM", "L.KZL"},
       false, "**Error** Can not write file DIR/L.KZL (No such file or directory)\n",
       "kzlmak: DIR/L.KZL: No such file or directory (given as L.KZL)\n"},
      {"library to compact missing", {}, {"L.KZL", "/C"}, false, "Can not open file DIR/L.KZL\n",
       "kzlmak: DIR/L.KZL: No such file or directory (given as L.KZL)\n"},
      {"library to compact is a directory", {{"L.KZL", K::dir}}, {"L.KZL", "/c"}, false,
       "Can not open file DIR/L.KZL\n", "kzlmak: DIR/L.KZL: Is a directory (given as L.KZL)\n"},
      {"library to compact read-only", {{"L.KZL", K::file, lib, 0444}}, {"L.KZL", "/C"}, true,
       "Can not open file DIR/L.KZL\n", "kzlmak: DIR/L.KZL: Permission denied (given as L.KZL)\n"},
      {"library to compact read-only, absolute", {{"L.KZL", K::file, lib, 0444}},
       {"DIR/L.KZL", "/C"}, true, "Can not open file DIR/L.KZL\n",
       "kzlmak: DIR/L.KZL: Permission denied\n"},
      // "--help" with a second argument is a file name like any other.
      {"help with a library", {}, {"--help", "L.KZL"}, false, "Can not open file DIR/--help\n",
       "kzlmak: DIR/--help: No such file or directory (given as --help)\n"},
      // Failures without a system cause: the cause in words.
      {"module of another kind", {{"A.COM", K::file, Bytes(20, 'A')}}, {"A.COM", "L.KZL"}, false,
       "**Error** DIR/A.COM Not A Vaild 5.1 COM File\n",
       "kzlmak: DIR/A.COM: is not a module: its kind is \"AA\", a text or graphic module's is "
       "TT/tt or GG/gg (given as A.COM)\n"},
      {"compacting a module", {{"A.COM", K::file, mod}}, {"A.COM", "/C"}, false,
       "**Error** DIR/A.COM Not Valid 5.1 KZL File Format\n",
       "kzlmak: DIR/A.COM: is not a valid library: its first 16 bytes are not the library prefix "
       "(given as A.COM)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    for (const Entry& e : c.before) make(dir, e);
    // A failed run may neither add nor remove a name, so the expected listing is just the entries
    // set up, sorted as the directory listing is.
    std::vector<std::string> names;
    for (const Entry& e : c.before) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    const RunResult r = c.other_user ? kzlmak_as_other_user(dir, c.args) : kzlmak(dir, c.args);
    EXPECT_EQ(r.out, with_dir(c.out, dir.path()));
    EXPECT_EQ(r.err, with_dir(c.err, dir.path()));
    // Failures on files end with 1; 2 is kept for usage errors.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(file_names(dir), names);
    for (const Entry& e : c.before) {
      if (e.kind == K::file) {
        EXPECT_EQ(read_bytes(dir / e.name), e.bytes) << e.name;
      }
    }
  }
}

// Relative arguments are joined to the working directory, so without one the run fails before it
// gets to A.COM, and the message names no file.
TEST(CommandLineE2e, WorkingDirectoryGoneWithItsCause) {
  TempDir dir;
  write_bytes(dir / "A.COM", text_module());
  // The shell enters a directory, removes it and then becomes kzlmak through exec, which leaves
  // the run in a directory without a name. The program's path is passed as $0, so it needs no
  // quoting inside the script.
  const RunResult r = run_program(
      {"/bin/sh", "-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$0\" A.COM B.KZL",
       KZLMAK_PATH},
      dir.path());
  EXPECT_EQ(r.out, "Can not get working path\n");
  EXPECT_EQ(r.err, "kzlmak: working directory: No such file or directory\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(file_names(dir), std::vector<std::string>{"A.COM"});
}
#else
// The stubs keep the test names, so that these tests show as skipped on Windows instead of being
// absent.
TEST(CommandLineE2e, SystemCausesOnStandardError) {
  GTEST_SKIP() << "POSIX permission bits, symbolic links and a second user";
}
TEST(CommandLineE2e, WorkingDirectoryGoneWithItsCause) {
  GTEST_SKIP() << "Windows removes no directory that a process works in";
}
#endif

// A success prints nothing on either stream.
TEST(CommandLineE2e, SuccessIsSilentOnBothStreams) {
  TempDir dir;
  write_bytes(dir / "A.COM", text_module());
  // The order counts: the first run creates the library that the second compacts.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"A.COM", "L.KZL"}, std::vector<std::string>{"L.KZL", "/C"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult r = kzlmak(dir, args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// The lines of the first code block under `heading` in the README.
std::vector<std::string> readme_block(const std::string& heading) {
  // If the file cannot be opened or the heading is not found, the result is empty, which the
  // caller must check.
  std::ifstream in(std::string(KZL_SOURCE_DIR) + "/README.md");
  std::vector<std::string> lines;
  std::string line;
  bool under = false;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!under) {
      // The whole line has to match, "## " included; a longer heading that starts the same is
      // passed over.
      under = line == heading;
    } else if (line.rfind("```", 0) == 0) {
      // The first fence opens the block and the second ends the search. Only the three backticks
      // are compared, so a fence with a language after them counts too.
      if (inside) break;
      inside = true;
    } else if (inside) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The synopsis lines of a text: those that, without their indentation,
// start with the program's name.
std::vector<std::string> synopsis(const std::string& text, const std::string& program) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // A line of nothing but spaces is emptied; from any other only the leading spaces go, so "
    // kzlmak LIBRARY /C" becomes "kzlmak LIBRARY /C". Tabs stay.
    line.erase(0, line.find_first_not_of(' ') == std::string::npos ? line.size()
                                                                   : line.find_first_not_of(' '));
    // The space after the name shuts out lines where it is only the start of a longer word or is
    // followed by a colon. The rest of the line is kept, trailing text included.
    if (line.rfind(program + " ", 0) == 0) out.push_back(line);
  }
  return out;
}

// The README's block is compared unfiltered, so it must hold the synopsis lines and nothing else,
// in the help's order and without indentation.
TEST(CommandLineE2e, ReadmeSynopsisIsTheHelps) {
  struct Case {
    std::string program;
    std::string path;
    std::string heading;
  };
  const std::vector<Case> cases = {
      {"kzlmak", KZLMAK_PATH, "## Usage"},
      {"kzlinfo", KZLINFO_PATH, "## Listing and checking: kzlinfo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    TempDir dir;
    const RunResult r = run_program({c.path, "--help"}, dir.path());
    ASSERT_EQ(r.status, 0);
    const std::vector<std::string> readme = readme_block(c.heading);
    // Two empty lists would compare equal, so a renamed heading would otherwise pass if the help
    // had no synopsis either.
    ASSERT_FALSE(readme.empty());
    EXPECT_EQ(synopsis(r.out, c.program), readme);
  }
}

}  // namespace
}  // namespace kzl::test

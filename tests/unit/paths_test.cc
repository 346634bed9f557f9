/*
 * Feeds rows of working directory and arguments to the path functions and compares the mode, file
 * names and refusals that come back. PathCase rows go through expect_invocation, which checks the
 * result and hands back a copy, so the Windows test can look at further fields. The names to show
 * (fn1, fn2) and the names to open (at1, at2) are checked apart, because they differ under an
 * absolute POSIX directory. The last test ties join_files to the two-argument functions by
 * comparing the second file of both.
 */
#include <gtest/gtest.h>

#include "cli/paths.h"

namespace kzl {
namespace {

using Mode = Invocation::Mode;

// One row for build_paths or build_windows_paths. The fields are filled by position, so a new one
// in the middle shifts the values of each table row.
struct PathCase {
  const char* label;
  std::optional<std::string> cwd;
  // arg2 is either the library to build into or a slash option. Which of the two it is decides the
  // mode: "B.KZL" builds, "/C" compacts, "/x" gives Mode::none.
  std::string arg1, arg2;
  Mode mode;
  // fn1 is expected even with Mode::none, so the first path is joined whether or not the option is
  // known.
  std::string fn1, fn2;  // fn2 only when building
};

// The operation and the joined paths of one case; what was made of it.
Invocation expect_invocation(const PathCase& c, const Result<Invocation>& r) {
  // EXPECT and not ASSERT, since ASSERT returns without a value and this function has one to
  // return.
  EXPECT_TRUE(std::holds_alternative<Invocation>(r));
  // std::get would throw on an Error. The empty Invocation lets the caller go on to its next row.
  if (!std::holds_alternative<Invocation>(r)) return {};
  const Invocation& inv = std::get<Invocation>(r);
  EXPECT_EQ(inv.mode, c.mode);
  EXPECT_EQ(inv.fn1, c.fn1);
  EXPECT_EQ(inv.fn2, c.fn2);
  // Returned by value: r may be bound to a temporary that is gone once the caller's statement
  // ends.
  return inv;
}

TEST(BuildPaths, Table) {
  const std::string dir39 = "C:\\" + std::string(36, 'D');  // 39 characters
  // One character past the longest DOS directory that is accepted: dir39 is a row of the table,
  // dir40 is refused below it.
  const std::string dir40 = dir39 + "E";
  // Under a DOS directory a slash inside the second argument still starts an option, and the
  // letter behind it decides: "SUB/C.KZL" compacts, "SUB/B.KZL" gives Mode::none. Under a POSIX
  // directory the same "SUB/C.KZL" is a library, and the 40-character limit does not hold, as the
  // row with 301 characters shows.
  const std::vector<PathCase> cases = {
      // DOS working directory: the rules of the DOS tool.
      {"dos build", "C:\\WORK", "A.COM", "B.KZL", Mode::build, "C:\\WORK\\A.COM", "C:\\WORK\\B.KZL"},
      {"dos /c", "C:\\WORK", "LIB.KZL", "/c", Mode::compact, "C:\\WORK\\LIB.KZL", ""},
      {"dos /C", "C:\\WORK", "LIB.KZL", "/C", Mode::compact, "C:\\WORK\\LIB.KZL", ""},
      {"dos /CX", "C:\\WORK", "LIB.KZL", "/CX", Mode::compact, "C:\\WORK\\LIB.KZL", ""},
      {"dos SUB/C.KZL compacts", "C:\\WORK", "A.COM", "SUB/C.KZL", Mode::compact,
       "C:\\WORK\\A.COM", ""},
      {"dos /x", "C:\\WORK", "LIB.KZL", "/x", Mode::none, "C:\\WORK\\LIB.KZL", ""},
      {"dos bare /", "C:\\WORK", "LIB.KZL", "/", Mode::none, "C:\\WORK\\LIB.KZL", ""},
      {"dos SUB/B.KZL", "C:\\WORK", "A.COM", "SUB/B.KZL", Mode::none, "C:\\WORK\\A.COM", ""},
      {"dos root keeps both backslashes", "C:\\", "A.COM", "B.KZL", Mode::build, "C:\\\\A.COM",
       "C:\\\\B.KZL"},
      {"dos arguments as typed", "C:\\WORK", "d:\\x.com", "SUB\\b.kzl", Mode::build,
       "C:\\WORK\\d:\\x.com", "C:\\WORK\\SUB\\b.kzl"},
      {"dos 39 characters", dir39, "A.COM", "B.KZL", Mode::build, dir39 + "\\A.COM",
       dir39 + "\\B.KZL"},
      // POSIX working directory.
      {"posix build", "/home/u", "A.COM", "B.KZL", Mode::build, "/home/u/A.COM", "/home/u/B.KZL"},
      {"posix absolute", "/home/u", "/m/A.COM", "/l/B.KZL", Mode::build, "/m/A.COM", "/l/B.KZL"},
      {"posix root", "/", "A.COM", "B.KZL", Mode::build, "/A.COM", "/B.KZL"},
      {"posix /C", "/home/u", "LIB.KZL", "/C", Mode::compact, "/home/u/LIB.KZL", ""},
      {"posix /c", "/home/u", "LIB.KZL", "/c", Mode::compact, "/home/u/LIB.KZL", ""},
      {"posix /CX", "/home/u", "LIB.KZL", "/CX", Mode::compact, "/home/u/LIB.KZL", ""},
      {"posix /x", "/home/u", "LIB.KZL", "/x", Mode::none, "/home/u/LIB.KZL", ""},
      {"posix bare /", "/home/u", "LIB.KZL", "/", Mode::none, "/home/u/LIB.KZL", ""},
      {"posix SUB/C.KZL is a library", "/home/u", "A.COM", "SUB/C.KZL", Mode::build,
       "/home/u/A.COM", "/home/u/SUB/C.KZL"},
      {"posix /l/C.KZL is a library", "/home/u", "A.COM", "/l/C.KZL", Mode::build, "/home/u/A.COM",
       "/l/C.KZL"},
      {"posix long directory", "/" + std::string(300, 'd'), "A.COM", "B.KZL", Mode::build,
       "/" + std::string(300, 'd') + "/A.COM", "/" + std::string(300, 'd') + "/B.KZL"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.label);
    (void)expect_invocation(c, build_paths(c.cwd, c.arg1, c.arg2));
  }
  // Refusals: no directory, or a DOS directory of 40 characters.
  for (const auto& cwd : {std::optional<std::string>{}, std::optional<std::string>{dir40}}) {
    const auto r = build_paths(cwd, "A.COM", "B.KZL");
    ASSERT_TRUE(std::holds_alternative<Error>(r));
    // The whole text counts, its closing newline included.
    EXPECT_EQ(std::get<Error>(r).message, "Can not get working path\n");
    EXPECT_EQ(std::get<Error>(r).exit_code, 1);
  }
}

// The names system calls use: the argument as typed under an absolute
// POSIX directory (so that no depth of it matters), the joined path under a
// DOS directory, for an empty argument, and under a directory that is not
// absolute.
TEST(BuildPaths, SystemCallsUseTheArgumentsAsTyped) {
  struct Case {
    const char* label;
    std::string cwd, arg1, arg2;
    std::string at1, at2;  // at2 only when building
  };
  // 5001 characters, more than Linux takes in one path (4096). A joined name would fail in the
  // system call, while "A.COM" as typed is resolved from the working directory.
  const std::string deep = "/" + std::string(5000, 'd');
  // An empty argument can't be used as typed, since POSIX finds no file by an empty name, so
  // "/home/u/" is expected. The empty second argument still counts as a file, not as an option.
  const std::vector<Case> cases = {
      {"posix relative", "/home/u", "A.COM", "SUB/B.KZL", "A.COM", "SUB/B.KZL"},
      {"posix absolute", "/home/u", "/m/A.COM", "/l/B.KZL", "/m/A.COM", "/l/B.KZL"},
      {"posix deeper than PATH_MAX", deep, "A.COM", "B.KZL", "A.COM", "B.KZL"},
      {"posix compaction", "/home/u", "LIB.KZL", "/C", "LIB.KZL", ""},
      {"posix empty arguments", "/home/u", "", "", "/home/u/", "/home/u/"},
      {"directory not absolute", "home", "A.COM", "B.KZL", "home/A.COM", "home/B.KZL"},
      {"dos", "C:\\WORK", "A.COM", "B.KZL", "C:\\WORK\\A.COM", "C:\\WORK\\B.KZL"},
      {"dos compaction", "C:\\WORK", "LIB.KZL", "/C", "C:\\WORK\\LIB.KZL", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto r = build_paths(c.cwd, c.arg1, c.arg2);
    ASSERT_TRUE(std::holds_alternative<Invocation>(r));
    const Invocation& inv = std::get<Invocation>(r);
    EXPECT_EQ(inv.at1, c.at1);
    EXPECT_EQ(inv.at2, c.at2);
  }
}

TEST(BuildWindowsPaths, Table) {
  const std::string dir300 = "C:\\" + std::string(297, 'D');  // 300 characters
  // What a path lacks is taken from the directory. "C:A.COM" on the working drive loses its prefix
  // and is joined, whatever the letter's case; "D:A.COM" stays as typed, as Windows keeps a
  // current directory for each drive. "\M\A.COM" gets the drive, or on a share "\\srv\share". A
  // leading slash is an option in "/CX", but a path from the root once another separator follows,
  // as in "/C\X.KZL".
  const std::vector<PathCase> cases = {
      {"relative", "C:\\WORK", "A.COM", "B.KZL", Mode::build, "C:\\WORK\\A.COM",
       "C:\\WORK\\B.KZL"},
      {"relative below", "C:\\WORK", "SUB\\A.COM", "SUB\\B.KZL", Mode::build,
       "C:\\WORK\\SUB\\A.COM", "C:\\WORK\\SUB\\B.KZL"},
      {"root keeps both backslashes", "C:\\", "A.COM", "B.KZL", Mode::build, "C:\\\\A.COM",
       "C:\\\\B.KZL"},
      {"drive absolute", "C:\\WORK", "D:\\M\\A.COM", "E:\\L\\B.KZL", Mode::build,
       "D:\\M\\A.COM", "E:\\L\\B.KZL"},
      {"drive absolute, forward slashes", "C:\\WORK", "D:/M/A.COM", "e:/L/B.KZL", Mode::build,
       "D:/M/A.COM", "e:/L/B.KZL"},
      {"drive-relative on the working drive", "C:\\WORK", "C:A.COM", "c:SUB\\B.KZL", Mode::build,
       "C:\\WORK\\A.COM", "C:\\WORK\\SUB\\B.KZL"},
      {"drive-relative on another drive", "C:\\WORK", "D:A.COM", "E:B.KZL", Mode::build,
       "D:A.COM", "E:B.KZL"},
      {"root-relative", "C:\\WORK", "\\M\\A.COM", "\\L\\B.KZL", Mode::build,
       "C:\\M\\A.COM", "C:\\L\\B.KZL"},
      {"root-relative on a share", "\\\\srv\\share\\work", "\\M\\A.COM", "B.KZL",
       Mode::build, "\\\\srv\\share\\M\\A.COM", "\\\\srv\\share\\work\\B.KZL"},
      {"UNC", "C:\\WORK", "\\\\srv\\share\\A.COM", "//srv/share/B.KZL", Mode::build,
       "\\\\srv\\share\\A.COM", "//srv/share/B.KZL"},
      {"long-path prefix", "C:\\WORK", "\\\\?\\C:\\M\\A.COM", "\\\\?\\UNC\\srv\\s\\B.KZL",
       Mode::build, "\\\\?\\C:\\M\\A.COM", "\\\\?\\UNC\\srv\\s\\B.KZL"},
      {"forward slashes below", "C:\\WORK", "sub/A.COM", "sub/dir/B.KZL", Mode::build,
       "C:\\WORK\\sub/A.COM", "C:\\WORK\\sub/dir/B.KZL"},
      {"directory of 300 characters", dir300, "A.COM", "B.KZL", Mode::build, dir300 + "\\A.COM",
       dir300 + "\\B.KZL"},
      {"/C", "C:\\WORK", "LIB.KZL", "/C", Mode::compact, "C:\\WORK\\LIB.KZL", ""},
      {"/c", "C:\\WORK", "LIB.KZL", "/c", Mode::compact, "C:\\WORK\\LIB.KZL", ""},
      {"/CX", "C:\\WORK", "LIB.KZL", "/CX", Mode::compact, "C:\\WORK\\LIB.KZL", ""},
      {"/C on a 300-character directory", dir300, "LIB.KZL", "/C", Mode::compact,
       dir300 + "\\LIB.KZL", ""},
      {"/x", "C:\\WORK", "LIB.KZL", "/x", Mode::none, "C:\\WORK\\LIB.KZL", ""},
      {"bare /", "C:\\WORK", "LIB.KZL", "/", Mode::none, "C:\\WORK\\LIB.KZL", ""},
      {"sub/C.KZL is a library", "C:\\WORK", "A.COM", "sub/C.KZL", Mode::build,
       "C:\\WORK\\A.COM", "C:\\WORK\\sub/C.KZL"},
      {"/L/C.KZL is a library on the root", "C:\\WORK", "A.COM", "/L/C.KZL", Mode::build,
       "C:\\WORK\\A.COM", "C:/L/C.KZL"},
      {"/C\\X.KZL is a library on the root", "C:\\WORK", "A.COM", "/C\\X.KZL", Mode::build,
       "C:\\WORK\\A.COM", "C:/C\\X.KZL"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.label);
    // After an Error inv is empty, so the checks below fail too instead of reading a missing
    // result.
    const Invocation inv = expect_invocation(c, build_windows_paths(c.cwd, c.arg1, c.arg2));
    // The system calls reach the files by the joined paths.
    EXPECT_EQ(inv.at1, c.fn1);
    EXPECT_EQ(inv.at2, c.fn2);
    if (c.mode != Mode::build) {
      // The option is kept as typed: "/c" stays in lower case and "/CX" keeps its X.
      EXPECT_EQ(inv.option, c.arg2);
    }
  }
  // Refusal: no directory.
  const auto r = build_windows_paths(std::nullopt, "A.COM", "B.KZL");
  ASSERT_TRUE(std::holds_alternative<Error>(r));
  EXPECT_EQ(std::get<Error>(r).message, "Can not get working path\n");
}

// The files of --build and --add: each joined as the first file argument
// of the two-argument form, whatever it holds ("/C" is a file there), and
// "--" ends the options of that form the same way.
TEST(JoinFiles, EveryFileAsTheFirstArgument) {
  struct Case {
    const char* label;
    std::string cwd;
    // PathKind::posix also serves the DOS row: there the form of cwd, not the kind, selects the
    // DOS rules.
    PathKind kind;
    // At least two entries in each row, because the comparison with the two-argument form reads
    // args[0] and args[1].
    std::vector<std::string_view> args;
    std::vector<JoinedFile> files;
  };
  // "/C" is absolute under "/work" and stays as it is, but under "C:\WORK" it is joined like any
  // name, to "C:\WORK\/C".
  const std::vector<Case> cases = {
      {"posix", "/work", PathKind::posix, {"L.KZL", "/C", "SUB/A.COM", ""},
       {{"/work/L.KZL", "L.KZL"}, {"/C", "/C"}, {"/work/SUB/A.COM", "SUB/A.COM"},
        {"/work/", "/work/"}}},
      {"dos", "C:\\WORK", PathKind::posix, {"L.KZL", "/C"},
       {{"C:\\WORK\\L.KZL", "C:\\WORK\\L.KZL"}, {"C:\\WORK\\/C", "C:\\WORK\\/C"}}},
      {"windows", "C:\\WORK", PathKind::windows, {"L.KZL", "D:\\X.COM"},
       {{"C:\\WORK\\L.KZL", "C:\\WORK\\L.KZL"}, {"D:\\X.COM", "D:\\X.COM"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto r = join_files(c.cwd, c.kind, c.args);
    ASSERT_TRUE(std::holds_alternative<std::vector<JoinedFile>>(r));
    const auto& files = std::get<std::vector<JoinedFile>>(r);
    // Has to stop the test here, or the loop could index past the end of the expected files.
    ASSERT_EQ(files.size(), c.files.size());
    for (std::size_t k = 0; k < files.size(); ++k) {
      EXPECT_EQ(files[k].shown, c.files[k].shown) << k;
      EXPECT_EQ(files[k].at, c.files[k].at) << k;
    }
    // The same as the two-argument form with "--" gives its two files.
    const auto inv = c.kind == PathKind::windows
                         ? build_windows_paths(c.cwd, c.args[0], c.args[1], true)
                         : build_paths(c.cwd, c.args[0], c.args[1], true);
    ASSERT_TRUE(std::holds_alternative<Invocation>(inv));
    // The final true makes "/C" a file. Without it the posix row would compact and leave fn2
    // empty, where "/C" is expected.
    EXPECT_EQ(std::get<Invocation>(inv).fn2, files[1].shown);
    EXPECT_EQ(std::get<Invocation>(inv).at2, files[1].at);
  }
  const std::vector<std::string_view> one = {"L.KZL"};
  // The second directory has 3 + 37 = 40 characters, so join_files refuses at the same length as
  // build_paths.
  for (const auto& cwd : {std::optional<std::string>(), std::optional<std::string>("C:\\" + std::string(37, 'D'))}) {
    const auto r = join_files(cwd, PathKind::posix, one);
    ASSERT_TRUE(std::holds_alternative<Error>(r));
  }
}

}  // namespace
}  // namespace kzl

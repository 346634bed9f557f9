// What differs on Windows, run for real under the Windows host: paths past
// the classic length limit, names in UTF-16, the read-only attribute as the
// mode that denies writing, attributes kept by the replacement, Ctrl-Break
// during the write, line ends, and sizes known before reading.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "platform/windows_text.h"
#include "process.h"

namespace kzl::test {
namespace {

RunOptions with_epoch() {
  RunOptions o;
  o.env = {{"SOURCE_DATE_EPOCH", kEpoch26}};
  return o;
}

RunResult kzlmak(const std::string& cwd, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KZLMAK_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, cwd, with_epoch());
}

// A.COM and B.COM, each a text module of one menu "FILE", and L.KZL built
// from both: a library with one duplicate to fold.
void library_with_a_duplicate(const TempDir& dir) {
  write_bytes(dir / "A.COM", menus_module(kIdText, {"FILE"}));
  write_bytes(dir / "B.COM", menus_module(kIdText, {"FILE"}));
  ASSERT_EQ(kzlmak(dir.path(), {"A.COM", "L.KZL"}).status, 0);
  ASSERT_EQ(kzlmak(dir.path(), {"B.COM", "L.KZL"}).status, 0);
}

std::wstring long_form(const std::string& path) { return L"\\\\?\\" + wide_from_utf8(path); }

DWORD attributes(const std::string& path) { return GetFileAttributesW(long_form(path).c_str()); }

Bytes read_long(const std::string& path) {
  const HANDLE h = CreateFileW(long_form(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  Bytes data(1 << 17);
  DWORD got = 0;
  ReadFile(h, data.data(), static_cast<DWORD>(data.size()), &got, nullptr);
  CloseHandle(h);
  data.resize(got);
  return data;
}

void write_long(const std::string& path, const Bytes& data) {
  const HANDLE h = CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD put = 0;
  WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &put, nullptr);
  CloseHandle(h);
  ASSERT_EQ(put, data.size());
}

std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW fd{};
  const HANDLE h = FindFirstFileW((long_form(dir) + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring n = fd.cFileName;
    if (n != L"." && n != L"..") names.push_back(utf8_from_wide(n));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

// Directories far past MAX_PATH, a library name of 255 characters (its
// temporary name still fits), the paths given absolute and with forward
// slashes: built, added to and compacted like any other.
TEST(WindowsE2e, LongPaths) {
  TempDir base;
  std::string deep = base.path();
  while (deep.size() < 400) {
    deep += "\\" + std::string(60, 'd');
    ASSERT_TRUE(CreateDirectoryW(long_form(deep).c_str(), nullptr)) << deep;
  }
  const std::string lib255 = std::string(251, 'L') + ".KZL";
  struct Case {
    const char* label;
    std::string library_arg;  // as typed, in `base`
    std::string library;      // where it lands
  };
  std::string slashed = deep;
  for (char& c : slashed)
    if (c == '\\') c = '/';
  const std::vector<Case> cases = {
      {"deep absolute", deep + "\\L.KZL", deep + "\\L.KZL"},
      {"deep, forward slashes", slashed + "/F.KZL", deep + "\\F.KZL"},
      {"255-character name", lib255, base / lib255},
  };
  write_bytes(base / "A.COM", menus_module(kIdText, {"FILE"}));
  write_bytes(base / "B.COM", menus_module(kIdText, {"FILE"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunResult r = kzlmak(base.path(), {"A.COM", c.library_arg});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0) << r.err;
    r = kzlmak(base.path(), {"B.COM", c.library_arg});
    EXPECT_EQ(r.status, 0) << r.err;
    const Bytes two = read_long(c.library);
    EXPECT_EQ(two, build_ok(menus_module(kIdText, {"FILE"}),
                            build_ok(menus_module(kIdText, {"FILE"}), std::nullopt)));
    r = kzlmak(base.path(), {c.library_arg, "/C"});
    EXPECT_EQ(r.out, "Duplicate main menu found -> FILE\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LT(read_long(c.library).size(), two.size());
  }
  EXPECT_EQ(entries_of(deep), (std::vector<std::string>{"F.KZL", "L.KZL"}));
  // A module deep down, named relative to a deep working directory's parent.
  write_long(deep + "\\M.COM", menus_module(kIdText, {"MENU"}));
  const RunResult r = kzlmak(base.path(), {deep + "\\M.COM", deep + "\\N.KZL"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read_long(deep + "\\N.KZL"), build_ok(menus_module(kIdText, {"MENU"}), std::nullopt));
}

// Names outside any code page reach the files and the messages whole.
TEST(WindowsE2e, NamesInUtf16) {
  TempDir dir;
  const std::string module = "\xC3\x9C" "ber\xE2\x82\xAC.COM";     // "Über€.COM"
  const std::string library = "\xD0\x91\xD0\xB8\xD0\xB1.KZL";      // "Биб.KZL"
  write_bytes(dir / module, menus_module(kIdText, {"FILE"}));
  RunResult r = kzlmak(dir.path(), {module, library});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_bytes(dir / library), build_ok(menus_module(kIdText, {"FILE"}), std::nullopt));
  r = kzlmak(dir.path(), {"\xE2\x82\xAC.KZL", "/C"});  // "€.KZL", not there
  EXPECT_EQ(r.out, "Can not open file " + (dir / "\xE2\x82\xAC.KZL") + "\n");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{module, library}));  // by bytes
}

// The read-only attribute denies writing as a mode would: compaction cannot
// open the library, building says it cannot write it, and it stays.
TEST(WindowsE2e, ReadOnlyLibraryIsLeftAsItIs) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(library_with_a_duplicate(dir));
  const Bytes before = read_bytes(dir / "L.KZL");
  ASSERT_TRUE(SetFileAttributesW(wide_from_utf8(dir / "L.KZL").c_str(), FILE_ATTRIBUTE_READONLY));
  RunResult r = kzlmak(dir.path(), {"L.KZL", "/C"});
  EXPECT_EQ(r.out, "Can not open file " + (dir / "L.KZL") + "\n");
  EXPECT_EQ(r.status, 1);
  r = kzlmak(dir.path(), {"A.COM", "L.KZL"});
  EXPECT_EQ(r.out, "**Error** Can not write file " + (dir / "L.KZL") + " (Permission denied)\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_bytes(dir / "L.KZL"), before);
  EXPECT_NE(attributes(dir / "L.KZL") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A.COM", "B.COM", "L.KZL"}));
  SetFileAttributesW(wide_from_utf8(dir / "L.KZL").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The replacement takes the library's attributes; a new library has none
// of the temporary file's making.
TEST(WindowsE2e, AttributesKeptByTheReplacement) {
  TempDir dir;
  write_bytes(dir / "A.COM", menus_module(kIdText, {"FILE"}));
  write_bytes(dir / "G.COM", menus_module(kIdGraphic, {"DRAW"}));
  ASSERT_EQ(kzlmak(dir.path(), {"A.COM", "L.KZL"}).status, 0);
  EXPECT_EQ(attributes(dir / "L.KZL") & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), 0u);
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
  ASSERT_TRUE(SetFileAttributesW(wide_from_utf8(dir / "L.KZL").c_str(), kept));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"G.COM", "L.KZL"}, std::vector<std::string>{"L.KZL", "/C"}}) {
    SCOPED_TRACE(args[0]);
    const RunResult r = kzlmak(dir.path(), args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(attributes(dir / "L.KZL") & kept, kept);
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A.COM", "G.COM", "L.KZL"}));
}

// A program reading the library (sharing it for deleting, as Windows
// programs that let files be replaced do) keeps reading the old bytes while
// kzlmak replaces it; opened anew, it is the new library.
TEST(WindowsE2e, OtherReadersKeepTheOldLibraryWhileItIsReplaced) {
  TempDir dir;
  write_bytes(dir / "A.COM", menus_module(kIdText, {"FILE"}));
  write_bytes(dir / "G.COM", menus_module(kIdGraphic, {"DRAW"}));
  ASSERT_EQ(kzlmak(dir.path(), {"A.COM", "L.KZL"}).status, 0);
  const Bytes old = read_bytes(dir / "L.KZL");
  const HANDLE reader = CreateFileW(wide_from_utf8(dir / "L.KZL").c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  const RunResult r = kzlmak(dir.path(), {"G.COM", "L.KZL"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  Bytes seen(old.size() + 64);
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(reader, seen.data(), static_cast<DWORD>(seen.size()), &got, nullptr));
  CloseHandle(reader);
  seen.resize(got);
  EXPECT_EQ(seen, old);
  EXPECT_EQ(read_bytes(dir / "L.KZL"),
            build_ok(menus_module(kIdGraphic, {"DRAW"}), old));
}

// Ctrl-Break while the temporary file is written: it goes, and the library
// stays as it was.
TEST(WindowsE2e, CtrlBreakDuringTheWriteLeavesNoTemporaryFile) {
  for (const std::string& step : {std::string("write"), std::string("close_written")}) {
    SCOPED_TRACE(step);
    TempDir dir;
    write_bytes(dir / "A.COM", menus_module(kIdText, {"FILE"}));
    write_bytes(dir / "B.COM", menus_module(kIdText, {"FILE"}));
    ASSERT_EQ(kzlmak(dir.path(), {"A.COM", "L.KZL"}).status, 0);
    const Bytes before = read_bytes(dir / "L.KZL");
    RunOptions opt = with_epoch();
    opt.env["KZL_TEST_PAUSE_AT"] = step;
    Running run({PAUSED_KZLMAK_PATH, "B.COM", "L.KZL"}, dir.path(), opt);
    ASSERT_TRUE(run.wait_for_err("paused at " + step)) << run.finish().err;
    run.send(SIGBREAK);
    const RunResult r = run.finish();
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(read_bytes(dir / "L.KZL"), before);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A.COM", "B.COM", "L.KZL"}));
  }
}

// Every line of both streams ends "\r\n", as a Windows console shows them.
TEST(WindowsE2e, LineEndsAreCrlf) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(library_with_a_duplicate(dir));
  const RunResult r = kzlmak(dir.path(), {"L.KZL", "/C"});
  EXPECT_EQ(r.raw_out, "Duplicate main menu found -> FILE\r\n");
  const RunResult usage = kzlmak(dir.path(), {"L.KZL"});
  EXPECT_EQ(usage.raw_out, "**Error** Invalid Syntax\r\n>kzlmak file1.com file2.kzl\r\n");
  EXPECT_EQ(usage.status, 2);
  const RunResult info = run_program({KZLINFO_PATH, "--check", "L.KZL"}, dir.path());
  EXPECT_EQ(info.raw_out, "L.KZL: ok\r\n");
}

// A module or library of a gigabyte is refused from its size at once.
TEST(WindowsE2e, HugeInputsRefusedFromTheirSize) {
  TempDir dir;
  const Bytes mod = menus_module(kIdText, {"M"});
  write_bytes(dir / "M.COM", mod);
  write_bytes(dir / "BIG.COM", mod);
  std::filesystem::resize_file(std::filesystem::path(wide_from_utf8(dir / "BIG.COM")), 1ull << 30);
  RunOptions opt = with_epoch();
  opt.limit = std::chrono::seconds(20);
  RunResult r = run_program({KZLMAK_PATH, "BIG.COM", "L.KZL"}, dir.path(), opt);
  EXPECT_EQ(r.out, "*** Error File1 > 64k ***\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"BIG.COM", "M.COM"}));
}

}  // namespace
}  // namespace kzl::test
#endif

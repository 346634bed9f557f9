// The whole command over the in-memory host: which files are read, which
// are written, and what is left when a step fails.
#include <gtest/gtest.h>

#include <cerrno>

#include "cli/commands.h"
#include "fixtures.h"
#include "memory_host.h"

namespace kzl::test {
namespace {

Bytes text_module(const std::string& menu = "M") {
  testkit::ModuleParts s;
  s.version = "v1";
  s.items = {{"I", 0}};
  s.menus = {{menu, {0}}};
  s.jump_tables = 1;
  return testkit::build_module(s).bytes;
}

int run(MemoryHost& host, std::vector<const char*> args) {
  return run_kzlmak(host, static_cast<int>(args.size()), args.data());
}

struct CliFixture : ::testing::Test {
  MemoryHost host;
  CliFixture() {
    host.env["SOURCE_DATE_EPOCH"] = kEpoch26;
    host.put("/work/M.COM", text_module());
  }
};

TEST_F(CliFixture, ArgumentCounts) {
  EXPECT_EQ(run(host, {}), 2);
  EXPECT_EQ(host.out, "");
  EXPECT_EQ(run(host, {"M.COM"}), 2);
  EXPECT_EQ(host.out, "**Error** Invalid Syntax\n>kzlmak file1.com file2.kzl\n");
  host.out.clear();
  EXPECT_EQ(run(host, {"M.COM", "L.KZL", "X"}), 2);
  EXPECT_EQ(host.out, "");
  EXPECT_FALSE(host.has("/work/L.KZL"));
}

TEST_F(CliFixture, CreatesWithTheUsualModeAndKeepsAnExistingOne) {
  EXPECT_EQ(run(host, {"M.COM", "L.KZL"}), 0);
  EXPECT_EQ(host.get("/work/L.KZL"), build_ok(text_module(), std::nullopt));
  EXPECT_EQ(host.files.at("/work/L.KZL").mode, 0644u);
  host.files.at("/work/L.KZL").mode = 0600;
  EXPECT_EQ(run(host, {"M.COM", "L.KZL"}), 0);
  EXPECT_EQ(host.files.at("/work/L.KZL").mode, 0600u);
  EXPECT_EQ(host.files.size(), 2u);  // no temporary file left
}

TEST_F(CliFixture, ReadOnlyModuleIsOnlyRead) {
  host.files.at("/work/M.COM").writable = false;
  EXPECT_EQ(run(host, {"M.COM", "L.KZL"}), 0);
  EXPECT_EQ(host.out, "");
}

TEST_F(CliFixture, SymbolicLinkReplacedAtItsTarget) {
  host.put("/data/L.KZL", build_ok(text_module("A"), std::nullopt));
  host.links["/work/L.KZL"] = "/data/L.KZL";
  EXPECT_EQ(run(host, {"M.COM", "L.KZL"}), 0);
  EXPECT_EQ(host.get("/data/L.KZL"),
            build_ok(text_module(), build_ok(text_module("A"), std::nullopt)));
  EXPECT_FALSE(host.has("/work/L.KZL"));
}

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
  for (const Step s : {Step::create_temp, Step::write, Step::set_mode, Step::sync,
                       Step::close_written, Step::rename}) {
    SCOPED_TRACE(step_name(s));
    host.put("/work/L.KZL", old);
    host.out.clear();
    host.calls = {};
    host.fault = {s, 0};
    host.fault_errno = ENOSPC;
    EXPECT_EQ(run(host, {"M.COM", "L.KZL"}), 1);
    EXPECT_EQ(host.out, "**Error** Can not write file /work/L.KZL (No space left on device)\n");
    EXPECT_EQ(host.get("/work/L.KZL"), old);
    EXPECT_EQ(host.files.size(), 2u);
    EXPECT_EQ(host.open_handles(), 0);
  }
}

TEST_F(CliFixture, ChecksComeInOrder) {
  host.env["SOURCE_DATE_EPOCH"] = "soon";
  host.put("/work/BAD.COM", Bytes(20, 0x41));
  // The module's kind before the stamp ...
  EXPECT_EQ(run(host, {"BAD.COM", "L.KZL"}), 1);
  EXPECT_EQ(host.out, "**Error** /work/BAD.COM Not A Vaild 5.1 COM File\n");
  host.out.clear();
  // ... the stamp before the library is opened.
  host.calls = {};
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
  EXPECT_EQ(host.files.size(), 3u);
}

}  // namespace
}  // namespace kzl::test

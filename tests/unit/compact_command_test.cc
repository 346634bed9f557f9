// kzlmak LIBRARY /C over the in-memory host: what is printed, the status,
// and what is left of the library when a step is refused or fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "compaction_model.h"
#include "library_builder.h"
#include "memory_host.h"

namespace kzl::test {
namespace {

// The tests pass the bare name L.KZL; the host's files and the messages use this full path, so a
// relative argument is resolved against /work.
const std::string kLib = "/work/L.KZL";

// The first argument is the library itself, with no program name in front of it.
int run(MemoryHost& host, std::vector<const char*> args) {
  return run_kzlmak(host, static_cast<int>(args.size()), args.data());
}

// FILE twice in the text table.
Bytes library_with_duplicate() {
  testkit::ModuleParts s;
  s.version = "v1";
  s.items = {{"OPEN", 0}, {"QUIT", -1}};
  // The two FILE records are not neighbours and differ in their items (OPEN, then QUIT), so the
  // duplicate has to be found across EDIT. QUIT has no jump table (-1) and hangs on its core
  // offset alone, which the Core Name test relies on.
  s.menus = {{"FILE", {0}}, {"EDIT", {1}}, {"FILE", {1}}};
  s.jump_tables = 1;
  return build_library({s}).lib;
}

struct CompactCommand : ::testing::Test {
  MemoryHost host;
  Bytes lib = library_with_duplicate();
  CompactCommand() { host.put(kLib, lib, 0640); }
  // Compares with the member lib, so a test that stores other bytes under kLib has to assign them
  // to lib first. The file count also catches a file created under some other name.
  void expect_untouched() {
    EXPECT_EQ(host.get(kLib), lib);
    EXPECT_EQ(host.files.at(kLib).mode, 0640u);
    EXPECT_EQ(host.files.size(), 1u) << "a temporary file is left";
    EXPECT_EQ(host.open_handles(), 0);
  }
};

TEST_F(CompactCommand, WritesTheCompactedLibraryKeepingItsMode) {
  for (const char* option : {"/C", "/c", "/CX"}) {
    SCOPED_TRACE(option);
    // The round before left a compacted library, so the duplicate has to be put back for the next
    // spelling of the option.
    host.put(kLib, lib, 0640);
    host.out.clear();
    EXPECT_EQ(run(host, {"L.KZL", option}), 0);
    EXPECT_EQ(host.out, "Duplicate main menu found -> FILE\n");
    EXPECT_EQ(host.get(kLib), model_compact(lib).image);
    EXPECT_EQ(host.files.at(kLib).mode, 0640u);
    EXPECT_EQ(host.files.size(), 1u);
  }
}

TEST_F(CompactCommand, NoDuplicateRewritesTheSameBytes) {
  // Compacted once, the library has no second FILE left to report.
  const Bytes once = model_compact(lib).image;
  host.put(kLib, once, 0640);
  EXPECT_EQ(run(host, {"L.KZL", "/C"}), 0);
  EXPECT_EQ(host.out, "");
  EXPECT_EQ(host.get(kLib), once);
  // The bytes alone could not tell a rewrite from a run that skipped writing; the rename count
  // does.
  EXPECT_EQ(host.calls[static_cast<std::size_t>(Step::rename)], 1);
}

// Root opens any file; the host refuses the update as a user's system would.
TEST_F(CompactCommand, ReadOnlyLibraryIsRefusedBeforeAnythingIsRead) {
  host.files.at(kLib).writable = false;
  EXPECT_EQ(run(host, {"L.KZL", "/C"}), 1);
  EXPECT_EQ(host.out, "Can not open file /work/L.KZL\n");
  // A failed read prints the same message, so only this count shows that the refusal came before
  // reading.
  EXPECT_EQ(host.calls[static_cast<std::size_t>(Step::read)], 0);
  EXPECT_EQ(host.get(kLib), lib);
  EXPECT_EQ(host.files.size(), 1u);
}

TEST_F(CompactCommand, MissingLibrary) {
  EXPECT_EQ(run(host, {"NONE.KZL", "/C"}), 1);
  EXPECT_EQ(host.out, "Can not open file /work/NONE.KZL\n");
  expect_untouched();
}

TEST_F(CompactCommand, ReadFailure) {
  host.fault = {Step::read, 0};
  EXPECT_EQ(run(host, {"L.KZL", "/C"}), 1);
  EXPECT_EQ(host.out, "Can not open file /work/L.KZL\n");
  expect_untouched();
}

TEST_F(CompactCommand, RejectedFilesAreLeftAsTheyWere) {
  testkit::ModuleParts m;
  m.menus = {{"M", {}}};
  // The cases hold copies made here, before the loop overwrites lib with each of them in turn.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"10 bytes", Bytes(lib.begin(), lib.begin() + 10)},
      {"a module", testkit::build_module(m).bytes},
  };
  for (const auto& [label, bytes] : cases) {
    SCOPED_TRACE(label);
    lib = bytes;
    host.put(kLib, lib, 0640);
    host.out.clear();
    EXPECT_EQ(run(host, {"L.KZL", "/C"}), 1);
    EXPECT_EQ(host.out, "**Error** /work/L.KZL Not Valid 5.1 KZL File Format\n");
    expect_untouched();
  }
  // The host is shared by all the cases, so this one count covers every rejected file.
  EXPECT_EQ(host.calls[static_cast<std::size_t>(Step::create_temp)], 0);
}

TEST_F(CompactCommand, CoreNameWritesNothing) {
  // QUIT's core offset, which the fold's walk reaches.
  const auto b = build_library({[] {
    testkit::ModuleParts s;
    s.version = "v1";
    s.items = {{"OPEN", 0}, {"QUIT", -1}};
    s.menus = {{"FILE", {0}}, {"EDIT", {1}}, {"FILE", {1}}};
    s.jump_tables = 1;
    return s;
  }()});
  lib = b.lib;
  // Item 1 is QUIT: 4 letters, then 5 bytes (the NUL, two more bytes and the jump-table word) lead
  // to its core word. With 0 there it has neither jump table nor core offset, which the walk
  // reports as Core Name.
  testkit::set_word(lib, b.item(0, 1) + 4 + 5, 0);
  host.put(kLib, lib, 0640);
  EXPECT_EQ(run(host, {"L.KZL", "/C"}), 1);
  // The duplicate is found before the walk fails, so its line still comes out, in front of the
  // error.
  EXPECT_EQ(host.out, "Duplicate main menu found -> FILE\n**Error004** Core Name\n");
  expect_untouched();
  EXPECT_EQ(host.calls[static_cast<std::size_t>(Step::create_temp)], 0);
}

TEST_F(CompactCommand, AFailedWriteLeavesTheLibraryByteForByte) {
  for (const Step s : {Step::create_temp, Step::write, Step::set_mode, Step::sync,
                       Step::close_written, Step::rename}) {
    SCOPED_TRACE(step_name(s));
    // A fresh host drops the output, the call counts and the fault of the step before.
    host = MemoryHost();
    host.put(kLib, lib, 0640);
    host.fault = {s, 0};
    host.fault_errno = ENOSPC;
    EXPECT_EQ(run(host, {"L.KZL", "/C"}), 1);
    EXPECT_EQ(host.out, "Duplicate main menu found -> FILE\n"
                        "**Error** Can not write file /work/L.KZL (No space left on device)\n");
    // Holds for the rename as well: until it succeeds the new bytes exist only in the temporary
    // file, which must be gone after the failure.
    expect_untouched();
  }
}

// A host that notes how many prints it took, and every print made while the
// library's lock was held (none may be: a reader who does not read would
// hold up every other run on the library).
struct WatchedHost : MemoryHost {
  int prints = 0;
  bool locked = false;
  std::string printed_locked;
  void print(std::string_view text) override {
    // Counts calls, not lines, which is how the report test can tell pieces from single lines.
    ++prints;
    if (locked) printed_locked += text;
    MemoryHost::print(text);
  }
  IoResult<HeldLock> lock_library(const std::string& path, bool update) override {
    // Set before the real call, so that a print made while taking the lock is noted too.
    locked = true;
    return MemoryHost::lock_library(path, update);
  }
  void unlock_library(LockHandle lock) override {
    locked = false;
    MemoryHost::unlock_library(lock);
  }
};

TEST(CompactReport, IsPrintedOnceTheLockIsReleasedInAFewPiecesOfWholeLines) {
  struct Case {
    const char* label;
    int records;
    // Gives the menu name of a record by its index; a name borne by n records makes n - 1 lines.
    std::string (*name)(int record);
    long lines;
  };
  const Case cases[] = {
      // Every menu name twice: 300 runs of one line, about 17 KB.
      {"every name twice", 600, [](int k) { return "M" + std::to_string(k / 2); }, 300},
      // 600 records of one name behind another name: a run of 599 lines,
      // about 20 KB, then a run of two.
      {"a long run of one name", 604,
       [](int k) { return std::string(k == 0 ? "FIRST" : k <= 600 ? "MENU" : "LAST"); }, 601},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::ModuleParts s = menus_with_own_items(c.records);
    for (int k = 0; k < c.records; ++k) s.menus[static_cast<std::size_t>(k)].name = c.name(k);
    const Bytes lib = build_library({s}).lib;
    const ModelResult want = model_compact(lib);
    // Checks the model's output first, so that a wrong set of names can't quietly weaken the
    // comparisons below.
    ASSERT_EQ(std::count(want.output.begin(), want.output.end(), '\n'), c.lines);

    WatchedHost host;
    host.put(kLib, lib, 0640);
    EXPECT_EQ(run(host, {"L.KZL", "/C"}), 0);
    EXPECT_EQ(host.out, want.output);
    EXPECT_EQ(host.printed_locked, "");
    EXPECT_EQ(host.get(kLib), want.image);
    // More than one print shows that the report is split; fewer than ten, for 300 lines or more,
    // that it does not go out line by line.
    EXPECT_GT(host.prints, 1);
    EXPECT_LT(host.prints, 10);
  }
}

TEST(CompactReport, ALineLongerThanAPieceComesOutWholeInItsPlace) {
  // A 9,000-byte name between short ones: its line is longer than a piece.
  const std::string long_name(9000, 'N');
  const std::vector<std::string> names = {"S", long_name, "S", long_name, "T", "T", long_name};
  testkit::ModuleParts s = menus_with_own_items(static_cast<int>(names.size()));
  for (std::size_t k = 0; k < names.size(); ++k) s.menus[k].name = names[k];
  const Bytes lib = build_library({s}).lib;
  const ModelResult want = model_compact(lib);
  // Lines are grouped by name in the order the names first occur, not by the place of the
  // duplicate: the last record's long name is reported before T, though T's duplicate stands in
  // front of it.
  ASSERT_EQ(want.output, "Duplicate main menu found -> S\n"
                         "Duplicate main menu found -> " + long_name + "\n"
                         "Duplicate main menu found -> " + long_name + "\n"
                         "Duplicate main menu found -> T\n");

  WatchedHost host;
  host.put(kLib, lib, 0640);
  EXPECT_EQ(run(host, {"L.KZL", "/C"}), 0);
  EXPECT_EQ(host.out, want.output);
  EXPECT_EQ(host.printed_locked, "");
  EXPECT_EQ(host.get(kLib), want.image);
}

TEST(CompactReport, StaysInFrontOfAFailedWrite) {
  testkit::ModuleParts s = menus_with_own_items(40);
  // Three names over 40 records, 14 + 13 + 13, give 37 lines to print before the error.
  for (int k = 0; k < 40; ++k) s.menus[static_cast<std::size_t>(k)].name = "M" + std::to_string(k % 3);
  const Bytes lib = build_library({s}).lib;
  WatchedHost host;
  host.put(kLib, lib, 0640);
  // The rename comes after the new library is fully written, so the whole report is due although
  // the run fails.
  host.fault = {Step::rename, 0};
  host.fault_errno = ENOSPC;
  EXPECT_EQ(run(host, {"L.KZL", "/C"}), 1);
  EXPECT_EQ(host.out, model_compact(lib).output +
                          "**Error** Can not write file /work/L.KZL (No space left on device)\n");
  EXPECT_EQ(host.printed_locked, "");
  EXPECT_EQ(host.get(kLib), lib);
}

TEST_F(CompactCommand, ALinkIsReplacedAtItsTarget) {
  // Only the link may stand at kLib, or the last check would find the fixture's own file there.
  host.files.clear();
  host.put("/data/REAL.KZL", lib, 0600);
  host.links[kLib] = "/data/REAL.KZL";
  EXPECT_EQ(run(host, {"L.KZL", "/C"}), 0);
  EXPECT_EQ(host.get("/data/REAL.KZL"), model_compact(lib).image);
  // The mode differs from the fixture's 0640, so it can only have come from the link's target.
  EXPECT_EQ(host.files.at("/data/REAL.KZL").mode, 0600u);
  EXPECT_EQ(host.links.at(kLib), "/data/REAL.KZL");
  // A rename onto the link's own path would leave a file here and the old bytes in REAL.KZL.
  EXPECT_FALSE(host.has(kLib));
}

}  // namespace
}  // namespace kzl::test

// Building with each I/O step failing in turn: the old library, or its
// absence, survives every failure.
#include "anomaly_harness.h"
#include "fixtures.h"

namespace kzl::test {
namespace {

void files_for_create(MemoryHost& host) {
  host.env["SOURCE_DATE_EPOCH"] = kEpoch26;
  host.write_chunk = 64;  // modules of 300 code bytes take several writes
  host.put("/work/M.COM", menus_module(kIdText, {"M"}, 300));
}

void files_for_merge(MemoryHost& host) {
  files_for_create(host);
  host.put("/work/G.COM", menus_module(kIdGraphic, {"G"}, 300));
  host.put("/work/L.KZL", build_ok(menus_module(kIdText, {"OLD"}, 300), std::nullopt), 0640);
}

void files_for_merge_through_a_link(MemoryHost& host) {
  files_for_merge(host);
  host.files["/data/L.KZL"] = host.files.at("/work/L.KZL");
  host.files.erase("/work/L.KZL");
  host.links["/work/L.KZL"] = "/data/L.KZL";
}

const Scenario kScenarios[] = {
    {"create", files_for_create, {"M.COM", "L.KZL"}, kEverySteps},
    {"merge", files_for_merge, {"G.COM", "L.KZL"}, kEverySteps},
    {"merge through a symbolic link", files_for_merge_through_a_link, {"G.COM", "L.KZL"},
     kEverySteps},
    {"absolute paths", files_for_merge, {"/work/M.COM", "/work/L.KZL"}, kEverySteps},
};

TEST(AnomalyBuild, EveryCallOfEveryStepFails) {
  for (const Scenario& sc : kScenarios) {
    for (const int err : {EIO, ENOSPC, EACCES, EDQUOT}) {
      // Every step is called at least once, writes several times.
      EXPECT_GE(fail_every_step(sc, err), 12) << sc.name;
    }
  }
}

// A write that takes no byte (a full disk that does not say so) fails like
// one that reports it.
TEST(AnomalyBuild, WriteThatTakesNothing) {
  for (const Scenario& sc : kScenarios) {
    SCOPED_TRACE(sc.name);
    MemoryHost host;
    sc.setup(host);
    const auto before = host.files;
    host.write_chunk = 0;
    EXPECT_EQ(run_args(host, sc.args), 1);
    EXPECT_EQ(host.out.rfind("**Error** Can not write file /work/L.KZL", 0), 0u) << host.out;
    EXPECT_EQ(host.files.size(), before.size());
    for (const auto& [path, f] : before) EXPECT_EQ(host.files.at(path).data, f.data) << path;
  }
}

// What each step's failure prints: reading fails as an open does, every
// step of the write names the library.
TEST(AnomalyBuild, MessagesNameTheFileOfTheStep) {
  struct Row {
    Step step;
    int call;
    const char* out;
  };
  const Row rows[] = {
      {Step::open, 0, "Can not open file /work/G.COM\n"},
      {Step::read, 0, "Can not open file /work/G.COM\n"},
      {Step::open, 1, "Can not open file /work/L.KZL\n"},
      {Step::read, 1, "Can not open file /work/L.KZL\n"},  // the module takes one read
      {Step::create_temp, 0, "**Error** Can not write file /work/L.KZL (No space left on device)\n"},
      {Step::write, 1, "**Error** Can not write file /work/L.KZL (No space left on device)\n"},
      {Step::set_mode, 0, "**Error** Can not write file /work/L.KZL (No space left on device)\n"},
      {Step::sync, 0, "**Error** Can not write file /work/L.KZL (No space left on device)\n"},
      {Step::close_written, 0,
       "**Error** Can not write file /work/L.KZL (No space left on device)\n"},
      {Step::rename, 0, "**Error** Can not write file /work/L.KZL (No space left on device)\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(step_name(r.step)) + " " + std::to_string(r.call));
    MemoryHost host;
    files_for_merge(host);
    host.fault = {r.step, r.call};
    host.fault_errno = ENOSPC;
    EXPECT_EQ(run_args(host, {"G.COM", "L.KZL"}), 1);
    EXPECT_EQ(host.out, r.out);
  }
}

}  // namespace
}  // namespace kzl::test

// Compaction with each I/O step failing in turn: the library survives
// every failure byte for byte, whether or not it had duplicates.
#include "anomaly_harness.h"
#include "fixtures.h"

namespace kzl::test {
namespace {

// FILE twice in the text table, DRAW twice in the graphic table.
void library_with_duplicates(MemoryHost& host) {
  host.write_chunk = 64;  // modules of 300 code bytes take several writes
  Bytes lib = build_ok(menus_module(kIdText, {"FILE", "EDIT"}, 300), std::nullopt);
  lib = build_ok(menus_module(kIdGraphic, {"DRAW", "DRAW"}, 300), lib);
  lib = build_ok(menus_module(kIdText, {"FILE"}, 300), lib);
  host.put("/work/L.KZL", lib, 0640);
}

void library_without_duplicates(MemoryHost& host) {
  host.write_chunk = 64;
  host.put("/work/L.KZL", build_ok(menus_module(kIdText, {"FILE", "EDIT"}, 300), std::nullopt));
}

void library_through_a_link(MemoryHost& host) {
  library_with_duplicates(host);
  host.files["/data/L.KZL"] = host.files.at("/work/L.KZL");
  host.files.erase("/work/L.KZL");
  host.links["/work/L.KZL"] = "/data/L.KZL";
}

const Scenario kScenarios[] = {
    {"duplicates in both tables", library_with_duplicates, {"L.KZL", "/C"}, kEverySteps},
    {"no duplicates", library_without_duplicates, {"L.KZL", "/c"}, kEverySteps},
    {"through a symbolic link", library_through_a_link, {"L.KZL", "/CX"}, kEverySteps},
};

TEST(AnomalyCompact, EveryCallOfEveryStepFails) {
  for (const Scenario& sc : kScenarios)
    for (const int err : {EIO, ENOSPC, EACCES, EDQUOT}) EXPECT_GE(fail_every_step(sc, err), 12) << sc.name;
}

// Reading fails as an open does, before anything is reported; a failed
// write comes behind the duplicates reported.
TEST(AnomalyCompact, MessagesOfEachStep) {
  struct Row {
    Step step;
    const char* out;
  };
  const std::string dups = "Duplicate main menu found -> FILE\nDuplicate main menu found -> DRAW\n";
  const std::string write = dups + "**Error** Can not write file /work/L.KZL (No space left on device)\n";
  const Row rows[] = {
      {Step::open, "Can not open file /work/L.KZL\n"},
      {Step::read, "Can not open file /work/L.KZL\n"},
      {Step::create_temp, write.c_str()},
      {Step::write, write.c_str()},
      {Step::set_mode, write.c_str()},
      {Step::sync, write.c_str()},
      {Step::close_written, write.c_str()},
      {Step::rename, write.c_str()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(step_name(r.step));
    MemoryHost host;
    library_with_duplicates(host);
    host.fault = {r.step, 0};
    host.fault_errno = ENOSPC;
    EXPECT_EQ(run_args(host, {"L.KZL", "/C"}), 1);
    EXPECT_EQ(host.out, r.out);
  }
}

TEST(AnomalyCompact, WriteThatTakesNothing) {
  MemoryHost host;
  library_with_duplicates(host);
  const Bytes old = host.get("/work/L.KZL");
  host.write_chunk = 0;
  EXPECT_EQ(run_args(host, {"L.KZL", "/C"}), 1);
  EXPECT_EQ(std::string(after_duplicate_lines(host.out)),
            "**Error** Can not write file /work/L.KZL (No space left on device)\n");
  EXPECT_EQ(host.get("/work/L.KZL"), old);
  EXPECT_EQ(host.files.size(), 1u);
}

}  // namespace
}  // namespace kzl::test

// Shared records, items and jump tables survive packing with each record's
// words changed once and every reference to it changed each time.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "format/library_format.h"
#include "process.h"

namespace kzl::test {
namespace {

using testkit::word_at;

TEST(SharedStructureE2e, EveryReferenceRelocatedOnce) {
  testkit::ModuleParts s;
  s.id = kIdGraphic;
  s.version = "shared";
  // Slots 1 and 3 name menu A; A and B both list item J; J and K share
  // jump table 0; L has a core offset.
  s.items = {{"J", 0}, {"K", 0}, {"L", -1, 0x0123}};
  s.menus = {{"A", {0, 1}}, {"B", {0, 2}}};
  s.slots = {0, 1, 0};
  s.jump_tables = 1;
  // Each jump table is 6 bytes long and ends in two words, so the block's offset is at jt + 6 - 4
  // = jt + 2 and its length at jt + 4.
  s.ljtab = 6;
  const auto m = testkit::build_module(s);

  TempDir dir;
  write_bytes(dir / "S.COM", m.bytes);
  // The fixed epoch gives the stamp build_ok uses by default; otherwise the whole-file comparison
  // below would depend on the clock.
  const RunResult r = run_program({KZLMAK_PATH, "S.COM", "S.KZL"}, dir.path(),
                                  {{"SOURCE_DATE_EPOCH", kEpoch26}});
  ASSERT_EQ(r.status, 0) << r.out;
  const Bytes lib = read_bytes(dir / "S.KZL");
  // Packing moves the body to byte 32, so offsets into it shift by this much: a body starting at
  // 21 would give 11.
  const int fixup = 32 - m.body;
  const kzlh h = *read_kzlh(lib);
  ASSERT_EQ(h.nge, 3);
  EXPECT_EQ(word_at(lib, h.gmmp), m.menu_at[0] + fixup);
  EXPECT_EQ(word_at(lib, h.gmmp + 2), m.menu_at[1] + fixup);
  EXPECT_EQ(word_at(lib, h.gmmp + 4), m.menu_at[0] + fixup);
  const std::size_t a = m.menu_at[0] + fixup, b = m.menu_at[1] + fixup;
  // Two slots lead to A, so relocating its list once per slot would leave item_at[0] + 2 * fixup
  // here.
  EXPECT_EQ(word_at(lib, a + 2), m.item_at[0] + fixup);
  EXPECT_EQ(word_at(lib, a + 4), m.item_at[1] + fixup);
  EXPECT_EQ(word_at(lib, b + 2), m.item_at[0] + fixup);
  EXPECT_EQ(word_at(lib, b + 4), m.item_at[2] + fixup);
  const std::size_t jt = m.jump_at[0] + fixup;
  EXPECT_EQ(word_at(lib, m.item_at[0] + fixup + 4), jt);
  EXPECT_EQ(word_at(lib, m.item_at[1] + fixup + 4), jt);
  // A 0 means no jump table and must stay 0; the core offset in the next word moves instead.
  EXPECT_EQ(word_at(lib, m.item_at[2] + fixup + 4), 0);
  EXPECT_EQ(word_at(lib, m.item_at[2] + fixup + 6), 0x0123 + fixup);
  EXPECT_EQ(word_at(lib, jt + 2), m.block_at + fixup);
  // This word is a length, not an offset, so it takes no fixup.
  EXPECT_EQ(word_at(lib, jt + 4), m.bytes.size() - m.block_at);
  EXPECT_EQ(lib, build_ok(m.bytes, std::nullopt));
}

TEST(SharedStructureE2e, BundledExamplesPackAsTheCoreDoes) {
  TempDir dir;
  Bytes expect;
  std::optional<Bytes> lib;
  for (const char* name : {"TEXTMENU.COM", "GRAFMENU.COM", "TEXTMORE.COM"}) {
    SCOPED_TRACE(name);
    const Bytes mod = read_bytes(std::string(KZL_EXAMPLES_DIR) + "/" + name);
    write_bytes(dir / name, mod);
    const RunResult r = run_program({KZLMAK_PATH, name, "DEMO.KZL"}, dir.path(),
                                    {{"SOURCE_DATE_EPOCH", kEpoch26}});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    // Each pass feeds the previous result back in, just as DEMO.KZL grows on disk, so both sides
    // depend on the order of the names.
    lib = build_ok(mod, lib);
    EXPECT_EQ(read_bytes(dir / "DEMO.KZL"), *lib);
  }
  const kzlh h = *read_kzlh(*lib);
  EXPECT_EQ(h.nte, 4);
  EXPECT_EQ(h.nge, 2);
}

TEST(SharedStructureE2e, CommittedExamplesAreWhatTheBuilderMakes) {
  TempDir dir;
  const RunResult r = run_program({MAKE_EXAMPLES_PATH, dir.path()}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"TEXTMENU.COM", "GRAFMENU.COM", "TEXTMORE.COM"}) {
    SCOPED_TRACE(name);
    // A change in the builder's output fails here until the committed examples are regenerated.
    EXPECT_EQ(read_bytes(dir / name), read_bytes(std::string(KZL_EXAMPLES_DIR) + "/" + name));
  }
}

}  // namespace
}  // namespace kzl::test

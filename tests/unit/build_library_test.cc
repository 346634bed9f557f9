// Building in process: the hand-worked libraries, byte by byte.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "format/library_format.h"
#include "worked_modules.h"

namespace kzl::test {
namespace {

using testkit::word_at;

TEST(CreateLibrary, WorkedTextModuleGivesThe162ByteLibrary) {
  const auto mod = worked_text_module();
  ASSERT_EQ(mod.bytes.size(), 120u);
  ASSERT_EQ(mod.mmp, 19);
  ASSERT_EQ(mod.menu_at[0], 23);

  const Bytes lib = build_ok(mod.bytes, std::nullopt);
  ASSERT_EQ(lib.size(), 162u);
  EXPECT_TRUE(std::equal(wprefix.begin(), wprefix.end(), lib.begin()));
  const kzlh h = *read_kzlh(lib);
  EXPECT_EQ(h.tmmp, 129);
  EXPECT_EQ(h.nte, 2);
  EXPECT_EQ(h.ltjt, 8);
  EXPECT_EQ(h.vers, 133);
  EXPECT_EQ(h.gmmp, 0);
  EXPECT_EQ(h.nge, 0);
  EXPECT_EQ(h.lgjt, 0);

  // fixup 9: every module offset X is X + 9 in the library.
  EXPECT_EQ(word_at(lib, 129), 32);  // menu AB, the first byte of the body
  EXPECT_EQ(word_at(lib, 131), 41);  // menu CD
  EXPECT_EQ(word_at(lib, 32 + 3), 39 + 9);  // AB's first item word: X
  EXPECT_EQ(word_at(lib, 32 + 5), 45 + 9);  // AB's second: Y
  EXPECT_EQ(word_at(lib, 32 + 7), 0);       // end of AB's list
  EXPECT_EQ(word_at(lib, 41 + 3), 39 + 9);  // CD lists X too
  const std::size_t x = 39 + 9;
  EXPECT_EQ(word_at(lib, x + 4), 53 + 9);  // X's jump-table word
  const std::size_t y = 45 + 9;
  EXPECT_EQ(word_at(lib, y + 4), 0);            // Y has no jump table ...
  EXPECT_EQ(word_at(lib, y + 6), 0x0050 + 9);   // ... and a relocated core offset
  // The jump table's tail: the block's library offset and its length.
  EXPECT_EQ(word_at(lib, 53 + 9 + 4), 89);
  EXPECT_EQ(word_at(lib, 53 + 9 + 6), 40);
  // The block itself is carried unchanged from module offset 80.
  EXPECT_TRUE(std::equal(mod.bytes.begin() + 80, mod.bytes.end(), lib.begin() + 89));

  const std::string vers(lib.begin() + 133, lib.end());
  EXPECT_EQ(vers, "V1" + kStamp26 + std::string(1, '\0'));
  EXPECT_EQ(h.chk, byte_sum(mod.bytes));
}

TEST(MergeLibrary, WorkedGraphicModuleGivesThe323ByteLibrary) {
  const auto text = worked_text_module();
  const auto gfx = worked_graphic_module();
  ASSERT_EQ(gfx.bytes.size(), 152u);
  ASSERT_EQ(gfx.mmp, 23);
  const Bytes lib1 = build_ok(text.bytes, std::nullopt);
  const Bytes lib = build_ok(gfx.bytes, lib1);
  ASSERT_EQ(lib.size(), 323u);

  const kzlh h = *read_kzlh(lib);
  EXPECT_EQ(h.tmmp, 252);
  EXPECT_EQ(h.nte, 2);
  EXPECT_EQ(h.gmmp, 256);
  EXPECT_EQ(h.nge, 3);
  EXPECT_EQ(h.lgjt, 10);
  EXPECT_EQ(h.ltjt, 8);
  EXPECT_EQ(h.vers, 262);
  // The old bodies and the first 16 bytes stay as they were.
  EXPECT_TRUE(std::equal(lib1.begin() + 32, lib1.begin() + 129, lib.begin() + 32));
  EXPECT_TRUE(std::equal(lib1.begin(), lib1.begin() + 16, lib.begin()));
  // The text slots are copied unchanged; fixup 100 puts the first graphic
  // record (module offset 29) at 129.
  EXPECT_EQ(word_at(lib, 252), 32);
  EXPECT_EQ(word_at(lib, 254), 41);
  EXPECT_EQ(word_at(lib, 256), 129);
  EXPECT_EQ(word_at(lib, 258), gfx.menu_at[1] + 100);
  EXPECT_EQ(word_at(lib, 260), gfx.menu_at[2] + 100);
  // Graphic jump tails name the graphic block.
  const std::uint16_t block = static_cast<std::uint16_t>(gfx.block_at + 100);
  EXPECT_EQ(word_at(lib, gfx.jump_at[0] + 100 + 6), block);
  EXPECT_EQ(word_at(lib, gfx.jump_at[0] + 100 + 8), 152 - gfx.block_at);
  const std::string vers(lib.begin() + 262, lib.end());
  EXPECT_EQ(vers, "V1" + kStamp26 + "GRAF.1" + kStamp26 + std::string(1, '\0'));
  EXPECT_EQ(h.chk, static_cast<std::uint16_t>(byte_sum(text.bytes) + byte_sum(gfx.bytes)));
}

TEST(CreateLibrary, ChecksumCountsEveryByteOfModulesOfAnyLength) {
  // Blocks of 0xFF, so that the sum wraps as often as it can, at lengths
  // that are not multiples of any step a loop over the bytes may take, up
  // to near the largest module.
  for (const std::size_t length : {80u, 81u, 87u, 1023u, 1024u, 1025u, 1031u, 2049u, 65000u}) {
    SCOPED_TRACE("module of " + std::to_string(length) + " bytes");
    testkit::ModuleParts s;
    s.items = {{"X", -1}};
    s.menus = {{"M", {0}}};
    s.length = length;
    s.code_fill = 0xFF;
    const Bytes module = testkit::build_module(s).bytes;
    ASSERT_EQ(module.size(), length);
    EXPECT_EQ(read_kzlh(build_ok(module, std::nullopt))->chk, byte_sum(module));
  }
}

// kzlmak reads the module behind room for the prefix and creates the
// library in that buffer, or merges in the buffer the library was read
// into: the same bytes and messages as building from copies, whether the
// buffer has the room behind or must grow.
TEST(BuildInReadBuffer, GivesWhatBuildingFromACopyGives) {
  const Bytes text = worked_text_module().bytes;
  const Bytes graphic = worked_graphic_module().bytes;
  const Bytes lib = build_ok(text, std::nullopt);
  Bytes long_module = menus_module(kIdText, {"A", "B"}, 65000);
  Bytes too_long = menus_module(kIdText, {"A"}, 65520);
  Bytes not_module = text;
  not_module[0] ^= 0xFF;
  struct Case {
    const char* label;
    const Bytes& module;
    std::optional<Bytes> library;
  };
  const Case cases[] = {
      {"creating", text, std::nullopt},
      {"creating from a long module", long_module, std::nullopt},
      {"merging", graphic, lib},
      {"a module too long", too_long, std::nullopt},
      {"not a module", not_module, std::nullopt},
      {"not a module, merging", not_module, lib},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Result<Bytes> want = build(c.module, c.library);
    for (const std::size_t spare : {std::size_t{0}, std::size_t{1} << 17}) {
      SCOPED_TRACE("room behind: " + std::to_string(spare));
      Bytes buffer;
      buffer.reserve(kPrefixSize + c.module.size() + spare);
      buffer.assign(kPrefixSize, 0);
      buffer.insert(buffer.end(), c.module.begin(), c.module.end());
      const std::uint8_t* read_into = buffer.data();
      WorkingState st;
      st.fn1 = kModulePath;
      st.fn2 = kLibraryPath;
      st.date_id = kStamp26;
      std::optional<Bytes> library;
      const std::uint8_t* library_read_into = nullptr;
      if (c.library) {
        library.emplace();
        library->reserve(c.library->size() + c.module.size() + spare);
        library->assign(c.library->begin(), c.library->end());
        library_read_into = library->data();
      }
      const Result<Bytes> got = merge(st, std::move(buffer), std::move(library));
      ASSERT_EQ(failed(got), failed(want));
      if (failed(want)) {
        EXPECT_EQ(std::get<Error>(got).message, std::get<Error>(want).message);
        continue;
      }
      EXPECT_EQ(std::get<Bytes>(got), std::get<Bytes>(want));
      // With the room there, building writes no second buffer.
      if (spare != 0) {
        EXPECT_EQ(std::get<Bytes>(got).data(), c.library ? library_read_into : read_into);
      }
    }
  }
}

}  // namespace
}  // namespace kzl::test

// Inputs the fuzz targets found faults with, kept as cases. Each names the
// fault it found; the inputs are the bytes the fuzzer gave, cut to what the
// fault needs, or made from a few named words where the fault needs size.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "fixtures.h"
#include "format/library_check.h"
#include "format/library_format.h"

namespace kzl::test {
namespace {

using testkit::set_word;

// A library of prefix, header, `bodies` bytes of module bodies, both tables
// at the same offset right behind them with `slots` slots each, and the
// version text "x". Only the header words matter to building.
Bytes overlapping_tables(std::size_t bodies, std::uint16_t slots) {
  const auto at = static_cast<std::uint16_t>(kBodiesOffset + bodies);
  const std::uint16_t tmmp = at, gmmp = at, nte = slots, nge = slots;
  Bytes lib(at + 2u * slots, 0);
  std::copy(wprefix.begin(), wprefix.end(), lib.begin());
  const std::uint16_t vers = static_cast<std::uint16_t>(lib.size());
  lib.push_back('x');
  lib.push_back(0);
  set_word(lib, kKzlhVers, vers);
  set_word(lib, kKzlhTmmp, tmmp);
  set_word(lib, kKzlhNte, nte);
  set_word(lib, kKzlhGmmp, gmmp);
  set_word(lib, kKzlhNge, nge);
  return lib;
}

Bytes graphic_module() {
  testkit::ModuleSpec s;
  s.id = kIdGraphic;
  s.version = "G";
  s.items = {{"I", 0}};
  s.menus = {{"M", {0}}};
  s.jump_tables = 1;
  return testkit::build_module(s).bytes;
}

// A text module whose version text lies on an item-list word: menu record
// of a 475-character name at 21, its one list word at 497 naming the item
// at 501 (0x01F5), then the list's 0 word. `vers` = 497 reads the text
// "\xF5\x01", two characters as the table at 19 asks. The walk adds 11 to
// the word (0x0200), and the copy made the library's version text begin
// with a NUL.
Bytes version_text_on_a_list_word() {
  testkit::ModuleSpec s;
  s.version = "V1";
  s.items = {{"I", 0}};
  s.menus = {{std::string(475, 'A'), {0}}};
  s.jump_tables = 1;
  auto m = testkit::build_module(s);
  if (m.item_at[0] != 0x01F5) throw std::logic_error("the item moved");
  set_word(m.bytes, 0, 497);
  return m.bytes;
}

// A 96-byte text module whose menu record at 21 ("FI", 63 bytes 0xFF,
// "LE") lists items at 32 and 50, both inside its own name, so that the
// items' jump-table words are the menu's list words. The walk adjusted
// those words once as list words and again as jump-table words, and the
// library written listed items outside every module body.
const Bytes kItemsInsideTheirMenusName = [] {
  Bytes b = {0x10, 0x00, 0x74, 0x74, 0x13, 0x00, 0x01, 0x00, 0x50, 0x00, 0x11, 0x11, 0x22, 0x22,
             0x08, 0x00, 0x54, 0x31, 0x00, 0x15, 0x00, 0x46, 0x49};
  b.insert(b.end(), 63, 0xFF);
  const Bytes tail = {0x4C, 0x45, 0x00, 0x20, 0x00, 0x32, 0x00, 0x00, 0x00, 0x4F};
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}();

struct BuildCase {
  const char* name;
  std::function<Bytes()> module;
  std::function<std::optional<Bytes>()> library;
  std::string message;  // empty: the library is written
};

const BuildCase kBuildCases[] = {
    // Both tables over the same 30,000 bytes behind 8,000 bytes of bodies:
    // the inputs pass the size test, but each table is copied whole into
    // the new tail; the library written was over 68,000 bytes long, its
    // offsets wrapped.
    {"overlapping tables grow the library past 64 KB", graphic_module,
     [] { return std::optional<Bytes>(overlapping_tables(8000, 15000)); },
     "**Error** File1 + File2 > 64k ***\n"},
    // The same tables shorter: the library fits and is written.
    {"overlapping tables that still fit", graphic_module,
     [] { return std::optional<Bytes>(overlapping_tables(8000, 14000)); }, ""},
    {"items inside their menu's name, creating", [] { return kItemsInsideTheirMenusName; },
     [] { return std::optional<Bytes>(); },
     "**Error** /work/M.COM Menu Structure Overlaps Itself\n"},
    // Merging relocates by more: the word adjusted first then names an
    // item outside the body, and the walk itself stops there.
    {"items inside their menu's name, merging", [] { return kItemsInsideTheirMenusName; },
     [] { return std::optional<Bytes>(build_ok(graphic_module(), std::nullopt)); },
     "**Error** /work/M.COM Item Record Outside Module Body\n"},
    {"version text on a relocated word, creating", version_text_on_a_list_word,
     [] { return std::optional<Bytes>(); },
     "**Error** /work/M.COM Version Text Not In Front Of Main Menu Table\n"},
    {"version text on a relocated word, merging", version_text_on_a_list_word,
     [] { return std::optional<Bytes>(build_ok(graphic_module(), std::nullopt)); },
     "**Error** /work/M.COM Version Text Not In Front Of Main Menu Table\n"},
};

TEST(FuzzRegressions, Building) {
  for (const BuildCase& c : kBuildCases) {
    SCOPED_TRACE(c.name);
    const auto result = build(c.module(), c.library());
    if (!c.message.empty()) {
      if (!failed(result)) {
        ADD_FAILURE() << "written, not refused";
        continue;
      }
      EXPECT_EQ(std::get<Error>(result).message, c.message);
      continue;
    }
    if (failed(result)) {
      ADD_FAILURE() << std::get<Error>(result).message;
      continue;
    }
    const Bytes& out = std::get<Bytes>(result);
    EXPECT_LE(out.size(), 65535u);
    EXPECT_TRUE(library_tail_sound(out));
    const auto h = read_kzlh(out);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(text_length(out, h->vers, out.size()), out.size() - h->vers - 1);
  }
}

}  // namespace
}  // namespace kzl::test

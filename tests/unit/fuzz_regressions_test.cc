// Inputs the fuzz targets found faults with, kept as cases. Each names the
// fault it found; the inputs are the bytes the fuzzer gave, cut to what the
// fault needs, or made from a few named words where the fault needs size.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>

#include "compact/compaction.h"
#include "fixtures.h"
#include "check/library_check.h"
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
  testkit::ModuleParts s;
  s.id = kIdGraphic;
  s.version = "G";
  s.items = {{"I", 0}};
  s.menus = {{"M", {0}}};
  s.jump_tables = 1;
  return testkit::build_module(s).bytes;
}


// Items inside their menu's name (fixtures.h): the walk adjusted the
// items' jump-table words once as list words and again as jump-table
// words, and the library written listed items outside every module body.
const Bytes kItemsInsideTheirMenusName = items_inside_their_menus_name();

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
    // offsets wrapped. Building now checks the library it extends as
    // compaction does, and tables sharing bytes are a damaged library.
    {"overlapping tables grow the library past 64 KB", graphic_module,
     [] { return std::optional<Bytes>(overlapping_tables(8000, 15000)); },
     "**Error** /work/L.KZL Not Valid 5.1 KZL File Format\n"},
    {"overlapping tables that would still fit", graphic_module,
     [] { return std::optional<Bytes>(overlapping_tables(8000, 14000)); },
     "**Error** /work/L.KZL Not Valid 5.1 KZL File Format\n"},
    {"items inside their menu's name, creating", [] { return kItemsInsideTheirMenusName; },
     [] { return std::optional<Bytes>(); },
     "**Error** /work/M.COM Menu Structure Overlaps Itself\n"},
    // Merging relocates by more, and the relocating walk would then stop
    // at an item outside the body; the sharing is found before relocating.
    {"items inside their menu's name, merging", [] { return kItemsInsideTheirMenusName; },
     [] { return std::optional<Bytes>(build_ok(graphic_module(), std::nullopt)); },
     "**Error** /work/M.COM Menu Structure Overlaps Itself\n"},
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

// A library image: the prefix, then `behind` from offset 16 on.
Bytes library_image(std::initializer_list<std::uint8_t> behind) {
  Bytes b(kPrefixSize + behind.size());
  std::copy(wprefix.begin(), wprefix.end(), b.begin());
  std::copy(behind.begin(), behind.end(), b.begin() + kPrefixSize);
  return b;
}

// Compaction. Libraries whose records share bytes pass compaction's
// library check (it asks every record to lie in the bodies, not apart), but
// a fold then removes or shifts bytes that belong to another record as well.
// Each library below is the fuzzer's input cut down to the records the fault
// needs; compaction before the fix wrote each of them, damaged.

// Slot 3's record lies inside the item list of slot 2's: its name "" is the
// high byte of A's item word, its list A's 0 word. Folding it into slot 1
// removed that byte, and A's 0 word became 0x4000, an item outside every
// module body.
const Bytes kRecordInsideAnItemList = library_image({
    0x37, 0x00, 0x00, 0x00, 0x31, 0x00, 0x03, 0x00,  // vers 0x37, chk 0, text table 0x31, 3 slots
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // ltjt 0, no graphic table
    0x00, 0x00, 0x00,                  // 0x20 slot 1: "", no items
    'A', 0x00, 0x2A, 0x00, 0x00, 0x00, // 0x23 slot 2: "A", item 0x2a; 0x26 slot 3: "", no items
    '@',                               // 0x29
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC3,  // 0x2a item "": no jump table, core 0xc300
    0x20, 0x00, 0x23, 0x00, 0x26, 0x00,  // 0x31 text table
    0x00,                                // 0x37 version text ""
});

// Slot 3's record "FILE" is the end of slot 2's name "TFILE". Folding it
// into slot 1 removed the end of that name and the name's NUL, and TFILE's
// list then began with 0xc300, an item outside every module body.
const Bytes kRecordInsideAName = library_image({
    0x36, 0x00, 0x00, 0x00, 0x30, 0x00, 0x03, 0x00,  // vers 0x36, chk 0, text table 0x30, 3 slots
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // ltjt 0, no graphic table
    'F', 'I', 'L', 'E', 0x00, 0x00, 0x00,       // 0x20 slot 1: "FILE", no items
    'T', 'F', 'I', 'L', 'E', 0x00, 0x00, 0x00,  // 0x27 slot 2: "TFILE"; 0x28 slot 3: "FILE"
    0xC3,                                       // 0x2f
    0x20, 0x00, 0x27, 0x00, 0x28, 0x00,  // 0x30 text table
    0x00,                                // 0x36 version text ""
});

// A graphic item whose core offset is 0xfffe, a number no walk follows.
// Folding the second FILE inserts its item word into the first, two bytes
// in front of the graphic item, which turns the core offset into 0; the
// walk of the fold's deletion meets an item without jump table or core
// offset. Compaction by plan added up both halves of the fold at once,
// never saw the 0, and wrote a library where folding one duplicate at a
// time stops with Core Name.
const Bytes kCoreOffsetThroughZero = library_image({
    0x49, 0x00, 0x00, 0x00, 0x43, 0x00, 0x02, 0x00,  // vers 0x49, chk 0, text table 0x43, 2 slots
    0x00, 0x00, 0x47, 0x00, 0x01, 0x00, 0x00, 0x00,  // ltjt 0, graphic table 0x47, 1 slot, lgjt 0
    'F', 'I', 'L', 'E', 0x00, 0x00, 0x00,  // 0x20 text slot 1: "FILE", no items
    0x00, 0x2C, 0x00, 0x00, 0x00,          // 0x27 graphic slot 1: "", item 0x2c
    0x00, 0x00, 0x00, 0x00, 0x00, 0xFE, 0xFF,         // 0x2c item "": core 0xfffe
    'F', 'I', 'L', 'E', 0x00, 0x3C, 0x00, 0x00, 0x00,  // 0x33 text slot 2: "FILE", item 0x3c
    0x00, 0x00, 0x00, 0x00, 0x00, 0xC3, 0x00,         // 0x3c item "": core 0x00c3
    0x20, 0x00, 0x33, 0x00,  // 0x43 text table
    0x27, 0x00,              // 0x47 graphic table
    0x00,                    // 0x49 version text ""
});

struct CompactCase {
  const char* name;
  const Bytes& library;
  std::string output;  // what compaction prints, error included
};

const CompactCase kCompactCases[] = {
    {"a record inside another record's item list", kRecordInsideAnItemList,
     "**Error** /work/L.KZL Not Valid 5.1 KZL File Format\n"},
    {"a record inside another record's name", kRecordInsideAName,
     "**Error** /work/L.KZL Not Valid 5.1 KZL File Format\n"},
    {"a core offset that a fold turns into 0", kCoreOffsetThroughZero,
     "Duplicate main menu found -> FILE\n**Error004** Core Name\n"},
};

TEST(FuzzRegressions, Compaction) {
  for (const CompactCase& c : kCompactCases) {
    SCOPED_TRACE(c.name);
    for (const auto compact : {compact_image, compact_image_one_by_one}) {
      const Compacted r = compact(c.library, "/work/L.KZL");
      if (const auto* img = std::get_if<Bytes>(&r.image)) {
        ADD_FAILURE() << "compacted, to a library the check "
                      << (check_library(*img, LibraryRules::compaction).empty() ? "passes" : "fails");
        continue;
      }
      EXPECT_EQ(r.output + std::get<Error>(r.image).message, c.output);
    }
  }
}

// Text slot 1 names a record "3" that is the low byte of the item word of
// slot 4, an "ALPHA" that duplicates slot 3. Folding slot 4 removes those
// bytes, and slot 1 then names the two zero bytes left where the duplicate
// began: its name is now "", as slot 2's is. The scan has passed slot 1, so
// the library written names "" twice, as folding one at a time leaves it;
// compacting it again folds those. (The fuzz target once took a name met
// twice for a fault of the plan; the test holds what the target now
// accepts.)
TEST(FuzzRegressions, AFoldRenamesARecordThatLiesInTheDuplicate) {
  const Bytes lib = library_image({
      0x42, 0x00, 0x00, 0x00, 0x3A, 0x00, 0x04, 0x00,  // vers 0x42, chk 0, text table 0x3a, 4 slots
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // ltjt 0, no graphic table
      0x00, 0x00, 0x00,                              // 0x20 slot 2: "", no items
      'A', 'L', 'P', 'H', 'A', 0x00, 0x00, 0x00,     // 0x23 slot 3: "ALPHA", no items
      'A', 'L', 'P', 'H', 'A', 0x00, 0x33, 0x00,     // 0x2b slot 4: "ALPHA", item 0x33
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x47,      // 0x31 slot 1: "3"; 0x33 item "": core 0x4700
      0x31, 0x00, 0x20, 0x00, 0x23, 0x00, 0x2B, 0x00,  // 0x3a text table
      0x00,                                            // 0x42 version text ""
  });
  const Compacted planned = compact_image(lib, "/work/L.KZL");
  const Compacted one_by_one = compact_image_one_by_one(lib, "/work/L.KZL");
  ASSERT_FALSE(failed(planned.image));
  ASSERT_FALSE(failed(one_by_one.image));
  EXPECT_EQ(planned.output, "Duplicate main menu found -> ALPHA\n");
  EXPECT_EQ(one_by_one.output, planned.output);
  const Bytes& out = std::get<Bytes>(planned.image);
  EXPECT_EQ(std::get<Bytes>(one_by_one.image), out);

  const kzlh h = *read_kzlh(out);
  ASSERT_EQ(h.nte, 3);
  const auto name_of_slot = [&](unsigned s) {
    const std::uint16_t rec = *load_u16(out, h.tmmp + 2u * (s - 1));
    return std::string(reinterpret_cast<const char*>(out.data() + rec),
                       *text_length(out, rec, out.size()));
  };
  EXPECT_EQ(name_of_slot(1), "");
  EXPECT_EQ(name_of_slot(2), "");
  EXPECT_EQ(name_of_slot(3), "ALPHA");
  EXPECT_EQ(compact_image(out, "/work/L.KZL").output, "Duplicate main menu found -> \n");
}

}  // namespace
}  // namespace kzl::test

// Small fixtures shared by the tests: the stamps and the core's building
// run on images.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "building/build_library.h"
#include "format/menu_walk.h"
#include "format/module_format.h"
#include "testkit/module_builder.h"

namespace kzl::test {

// " ** 09:05:07 3/4/1991 ** \n": 26 characters.
inline const std::string kStamp26 = " ** 09:05:07 3/4/1991 ** \n";
// " ** 09:05:07 10/4/1991 ** \n": 27 characters.
inline const std::string kStamp27 = " ** 09:05:07 10/4/1991 ** \n";
// SOURCE_DATE_EPOCH values giving those stamps.
inline const std::string kEpoch26 = "668077507";
inline const std::string kEpoch27 = "686567107";

inline constexpr const char* kModulePath = "/work/M.COM";
inline constexpr const char* kLibraryPath = "/work/L.KZL";

// Runs building in process, as kzlmak does after reading the files.
inline Result<Bytes> build(const Bytes& module, const std::optional<Bytes>& library,
                           const std::string& stamp = kStamp26) {
  WorkingState st;
  st.fn1 = kModulePath;
  st.fn2 = kLibraryPath;
  st.date_id = stamp;
  return merge(st, module, library ? std::optional<ByteSpan>(*library) : std::nullopt);
}

// A module of the given kind whose menus each list item I (jump table 0)
// and item J (a core offset), with a loadable block of `code_len` bytes.
inline Bytes menus_module(std::uint16_t id, const std::vector<std::string>& menus,
                          std::size_t code_len = 16) {
  testkit::ModuleParts s;
  s.id = id;
  s.version = "v1";
  s.items = {{"I", 0}, {"J", -1}};
  for (const auto& m : menus) s.menus.push_back({m, {0, 1}});
  s.jump_tables = 1;
  s.code_len = code_len;
  return testkit::build_module(s).bytes;
}

// `n` menus M0.., each listing its own item I0.. with its own jump table:
// far more records and jump tables than a walk of the DOS tool could hold.
inline testkit::ModuleParts menus_with_own_items(int n) {
  testkit::ModuleParts s;
  for (int k = 0; k < n; ++k) {
    s.items.push_back({"I" + std::to_string(k), k});
    s.menus.push_back({"M" + std::to_string(k), {k}});
  }
  s.jump_tables = n;
  return s;
}

// Menus A (items I, J) and B (item I again), slots A, A, B: I and J share
// jump table 0. Shared records, items and tables are one object each.
inline testkit::BuiltModule shared_structure_module() {
  testkit::ModuleParts s;
  s.items = {{"I", 0}, {"J", 0}};
  s.menus = {{"A", {0, 1}}, {"B", {0}}};
  s.slots = {0, 0, 1};
  s.jump_tables = 1;
  return testkit::build_module(s);
}

// The walk of a built module's main-menu table over its bodies, under the
// rules given; not `judged`: the jump tables' length is left unknown.
inline MenuWalk module_walk(const testkit::BuiltModule& m, bool jump_tables_once, bool carry_on,
                            bool judged = true) {
  const auto h = *read_comh(m.bytes);
  MenuWalk w;
  w.image = m.bytes;
  w.table = m.mmp;
  w.slots = h.nme;
  w.begin = m.body;
  w.end = m.bytes.size();
  if (judged) w.ljtab = h.ljtab;
  w.jump_tables_once = jump_tables_once;
  w.carry_on = carry_on;
  return w;
}

// A text module whose version text lies on an item-list word: menu record
// of a 475-character name at 21, its one list word at 497 naming the item
// at 501 (0x01F5), then the list's 0 word. `vers` = 497 reads the text
// "\xF5\x01", two characters as the table at 19 asks. The walk adds 11 to
// the word (0x0200) when creating, and a copy of the text made after it
// would begin with a NUL.
inline Bytes version_text_on_a_list_word() {
  testkit::ModuleParts s;
  s.version = "V1";
  s.items = {{"I", 0}};
  s.menus = {{std::string(475, 'A'), {0}}};
  s.jump_tables = 1;
  auto m = testkit::build_module(s);
  if (m.item_at[0] != 0x01F5) throw std::logic_error("the item moved");
  testkit::set_word(m.bytes, kComhVers, 497);
  return m.bytes;
}

// A 96-byte text module whose every word lies inside the body, but whose
// menu record at 21 ("FI", 63 bytes 0xFF, "LE") lists items at 32 and 50,
// both inside its own name, so that the items' jump-table words are the
// menu's list words.
inline Bytes items_inside_their_menus_name() {
  Bytes b = {0x10, 0x00, 0x74, 0x74, 0x13, 0x00, 0x01, 0x00, 0x50, 0x00, 0x11, 0x11, 0x22, 0x22,
             0x08, 0x00, 0x54, 0x31, 0x00, 0x15, 0x00, 0x46, 0x49};
  b.insert(b.end(), 63, 0xFF);
  const Bytes tail = {0x4C, 0x45, 0x00, 0x20, 0x00, 0x32, 0x00, 0x00, 0x00, 0x4F};
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// The byte sum of a module file, as the library's checksum counts it.
inline std::uint16_t byte_sum(const Bytes& b) {
  std::uint32_t sum = 0;
  for (const auto v : b) sum += v;
  return static_cast<std::uint16_t>(sum);
}

// The duplicates a kzlinfo listing names, as the lines compaction prints
// for them.
std::string listed_duplicates(const std::string& listing);

// Building that must succeed; throws with the message otherwise.
Bytes build_ok(const Bytes& module, const std::optional<Bytes>& library,
               const std::string& stamp = kStamp26);

// The message of a building that must fail.
std::string build_error(const Bytes& module, const std::optional<Bytes>& library,
                        const std::string& stamp = kStamp26);

}  // namespace kzl::test

/*
 * Draws module descriptions from a seeded generator and merges the built modules one by one into a
 * library. Each round feeds in the library of the round before, with a fresh working state. The
 * order of the draws decides the result, so an added or moved `pick` changes what a seed yields.
 */
#include "testkit/random_modules.h"

#include <string>

#include "building/build_library.h"

namespace kzl::testkit {

namespace {
int pick(std::mt19937& rng, int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}
}  // namespace

ModuleParts random_module(std::mt19937& rng, std::uint16_t id, std::uint16_t ljtab,
                         const RandomShape& shape) {
  static const char* const kNames[] = {"FILE", "EDIT", "VIEW", "HELP", "TOOLS", "file", "Edit", "X"};
  // `kNames` has eight entries, so a larger alphabet is cut to that.
  const int alphabet = std::min(shape.name_alphabet, 8);
  ModuleParts s;
  s.id = id;
  s.ljtab = ljtab;
  if (pick(rng, 0, 3) != 0) s.version = "m" + std::to_string(pick(rng, 0, 999));
  s.jump_tables = pick(rng, 0, 3);
  const int items = pick(rng, 1, shape.max_items);
  for (int k = 0; k < items; ++k) {
    Item it;
    it.name = "I" + std::to_string(k);
    if (s.jump_tables > 0 && pick(rng, 0, 2) != 0) it.jump_table = pick(rng, 0, s.jump_tables - 1);
    // Starts at 1 because a core offset of 0 is refused when the library is built.
    if (it.jump_table < 0 && pick(rng, 0, 2) == 0) it.core = static_cast<std::uint16_t>(pick(rng, 1, 0xFFFF));
    s.items.push_back(it);
  }
  const int menus = pick(rng, 1, shape.max_menus);
  for (int k = 0; k < menus; ++k) {
    Menu m;
    m.name = kNames[pick(rng, 0, alphabet - 1)];
    const int n = pick(rng, 0, shape.max_items_per_menu);
    for (int j = 0; j < n; ++j) m.items.push_back(pick(rng, 0, items - 1));
    s.menus.push_back(m);
  }
  for (int k = 0; k < menus; ++k) s.slots.push_back(k);
  if (shape.allow_shared_slots && pick(rng, 0, 3) == 0) s.slots.push_back(pick(rng, 0, menus - 1));
  s.code_len = static_cast<std::size_t>(pick(rng, 0, 40));
  return s;
}

// With `modules` 0 the loop never runs, and the result is nothing as well.
std::optional<Bytes> random_library(std::mt19937& rng, int modules, const RandomShape& shape) {
  // Drawn once per kind, because merging refuses a jump-table length that differs from the one the
  // library has for that kind; 4 bytes just hold a table's tail.
  const std::uint16_t ltjt = static_cast<std::uint16_t>(pick(rng, 4, 12));
  const std::uint16_t lgjt = static_cast<std::uint16_t>(pick(rng, 4, 12));
  std::optional<Bytes> lib;
  for (int k = 0; k < modules; ++k) {
    const bool text = pick(rng, 0, 1) == 0;
    const Bytes mod =
        build_module(random_module(rng, text ? kIdText : kIdGraphic, text ? ltjt : lgjt, shape)).bytes;
    WorkingState st;
    st.fn1 = "M.COM";
    st.fn2 = "L.KZL";
    st.date_id = " ** 09:05:07 3/4/1991 ** \n";
    auto r = merge(st, mod, lib ? std::optional<ByteSpan>(*lib) : std::nullopt);
    if (std::holds_alternative<Error>(r)) return std::nullopt;
    lib = std::move(std::get<Bytes>(r));
  }
  return lib;
}

}  // namespace kzl::testkit

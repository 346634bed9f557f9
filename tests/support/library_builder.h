// Libraries built by the tool's own core from modules of the module builder,
// with the library offset of every record the builder laid out.
#pragma once

#include <cstddef>
#include <vector>

#include "fixtures.h"
#include "format/library_format.h"

namespace kzl::test {

struct BuiltLibrary {
  Bytes lib;
  std::vector<testkit::BuiltModule> mods;
  std::vector<std::ptrdiff_t> fix;  // module offset + fix[m] = library offset

  std::size_t at(std::size_t m, std::size_t module_offset) const {
    return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(module_offset) + fix[m]);
  }
  std::size_t menu(std::size_t m, std::size_t k) const { return at(m, mods[m].menu_at[k]); }
  std::size_t item(std::size_t m, std::size_t k) const { return at(m, mods[m].item_at[k]); }
  std::size_t jump(std::size_t m, std::size_t k) const { return at(m, mods[m].jump_at[k]); }
  std::size_t block(std::size_t m) const { return at(m, mods[m].block_at); }
  kzlh header() const { return *read_kzlh(lib); }
};

// Builds the modules into one library in order (the first creates it), with
// the 26-character stamp.
inline BuiltLibrary build_library_from(std::vector<testkit::BuiltModule> mods) {
  BuiltLibrary b;
  std::optional<Bytes> lib;
  for (testkit::BuiltModule& m : mods) {
    const std::size_t start = lib ? mmi_1st_of(*read_kzlh(*lib)) : kBodiesOffset;
    b.fix.push_back(static_cast<std::ptrdiff_t>(start) - static_cast<std::ptrdiff_t>(m.body));
    lib = build_ok(m.bytes, lib);
    b.mods.push_back(std::move(m));
  }
  b.lib = *lib;
  return b;
}

inline BuiltLibrary build_library(const std::vector<testkit::ModuleParts>& all_parts) {
  std::vector<testkit::BuiltModule> mods;
  for (const testkit::ModuleParts& s : all_parts) mods.push_back(testkit::build_module(s));
  return build_library_from(std::move(mods));
}

}  // namespace kzl::test

// A small builder of module files from named parts, for the tests, the
// examples, the fuzz seeds and the benchmarks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/byte_image.h"
#include "format/module_format.h"

namespace kzl::testkit {

struct Item {
  std::string name;
  int jump_table = -1;                // index into the module's jump tables, -1: none
  std::optional<std::uint16_t> core;  // core offset when there is no jump table;
                                      // default: the loadable block's offset
  std::array<std::uint8_t, 2> extra{0xA1, 0xA2};  // the two uninterpreted bytes
};

struct Menu {
  std::string name;
  std::vector<int> items;  // indices into ModuleParts::items
};

struct ModuleParts {
  std::uint16_t id = kIdText;
  std::optional<std::string> version;  // nothing: `vers` = 0
  std::vector<Menu> menus;
  std::vector<int> slots;  // menu indices; empty: one slot per menu, in order
  std::vector<Item> items;
  int jump_tables = 0;
  std::uint16_t ljtab = 8;
  std::size_t code_len = 16;           // loadable block length
  std::optional<std::uint16_t> scode;  // exact `scode`; default: 16-aligned behind the records
  std::optional<std::size_t> length;   // total file length (sets the block length)
  std::uint8_t code_fill = 0xC3;
};

struct BuiltModule {
  Bytes bytes;
  std::uint16_t mmp = 0;
  std::uint16_t body = 0;  // first byte of the body: mmp + 2 * nme
  std::vector<std::uint16_t> menu_at, item_at, jump_at;
  std::uint16_t block_at = 0;  // rounded scode
};

// Lays out header, version text, table, menus, items, jump tables, padding
// and the loadable block, in that order.
[[nodiscard]] BuiltModule build_module(const ModuleParts& parts);

// Reads and writes 16-bit words of an image, for tests that edit bytes.
[[nodiscard]] std::uint16_t word_at(ByteSpan img, std::size_t off);
void set_word(Bytes& img, std::size_t off, std::uint16_t v);

}  // namespace kzl::testkit

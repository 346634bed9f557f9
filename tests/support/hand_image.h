// A hand-laid image for the walks: a menu structure written field by field
// at chosen offsets, so that a test shows the bytes that matter.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/byte_image.h"
#include "testkit/module_builder.h"

namespace kzl::test {

struct HandImage {
  Bytes b;
  explicit HandImage(std::size_t size) : b(size, 0) {}

  void word(std::size_t at, std::uint16_t v) { testkit::set_word(b, at, v); }
  // A NUL-terminated text.
  void text(std::size_t at, const std::string& s) {
    std::copy(s.begin(), s.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    b[at + s.size()] = 0;
  }
  // A main-menu record: its name, its item words, the 0 word.
  void menu(std::size_t at, const std::string& name, const std::vector<std::uint16_t>& items) {
    text(at, name);
    std::size_t p = at + name.size() + 1;
    for (std::uint16_t i : items) {
      word(p, i);
      p += 2;
    }
    word(p, 0);
  }
  // An item record: its name, two bytes, the jump-table word and, when that
  // is 0, the core word.
  void item(std::size_t at, const std::string& name, std::uint16_t jump, std::uint16_t core = 0) {
    text(at, name);
    word(at + name.size() + 3, jump);
    if (jump == 0) word(at + name.size() + 5, core);
  }
};

}  // namespace kzl::test

/*
 * Turns a description of menus, items and jump tables into the bytes of a module file.
 * `build_module` makes two passes: the first gives each record its offset, the second writes the
 * bytes in the same order, since menus point ahead to items and items to jump tables. The word
 * helpers throw on an access past the image.
 */
#include "testkit/module_builder.h"

#include <stdexcept>

namespace kzl::testkit {

namespace {
// Low byte first: 0x1234 is written as 34 12.
void put_word(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_text(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}
}  // namespace

std::uint16_t word_at(ByteSpan img, std::size_t off) {
  const auto w = load_u16(img, off);
  if (!w) throw std::out_of_range("word_at past the image");
  return *w;
}

void set_word(Bytes& img, std::size_t off, std::uint16_t v) {
  if (!store_u16(img, off, v)) throw std::out_of_range("set_word past the image");
}

BuiltModule build_module(const ModuleParts& parts) {
  std::vector<int> slots = parts.slots;
  if (slots.empty())
    for (int k = 0; k < static_cast<int>(parts.menus.size()); ++k) slots.push_back(k);

  BuiltModule m;
  Bytes& b = m.bytes;
  b.assign(kComhSize, 0);
  if (parts.version) {
    put_text(b, *parts.version);
  } else {
    b.push_back(0);
  }
  m.mmp = static_cast<std::uint16_t>(b.size());
  m.body = static_cast<std::uint16_t>(m.mmp + 2 * slots.size());
  b.resize(m.body, 0);

  // Offsets first, then the bytes.
  std::size_t at = m.body;
  for (const Menu& mn : parts.menus) {
    m.menu_at.push_back(static_cast<std::uint16_t>(at));
    at += mn.name.size() + 1 + 2 * mn.items.size() + 2;
  }
  // These sizes must match what the writing loop emits: "I1" with a jump table takes 2 + 1 + 2 + 2
  // = 7 bytes, without one 9, as a zero word and the core offset follow.
  for (const Item& it : parts.items) {
    m.item_at.push_back(static_cast<std::uint16_t>(at));
    at += it.name.size() + 1 + 2 + 2 + (it.jump_table < 0 ? 2 : 0);
  }
  for (int j = 0; j < parts.jump_tables; ++j) {
    m.jump_at.push_back(static_cast<std::uint16_t>(at));
    at += parts.ljtab;
  }
  const std::size_t records_end = at;
  // Rounds up to a multiple of 16: records ending at 52 give 64.
  const std::uint16_t scode =
      parts.scode ? *parts.scode : static_cast<std::uint16_t>((records_end + 15) & ~std::size_t{15});
  m.block_at = static_cast<std::uint16_t>(round_scode(scode));
  if (m.block_at < records_end) throw std::invalid_argument("scode inside the records");
  const std::size_t total = parts.length ? *parts.length : m.block_at + parts.code_len;
  if (total < m.block_at) throw std::invalid_argument("length ends before the block");

  for (std::size_t k = 0; k < slots.size(); ++k) set_word(b, m.mmp + 2 * k, m.menu_at.at(slots[k]));
  for (const Menu& mn : parts.menus) {
    put_text(b, mn.name);
    for (int i : mn.items) put_word(b, m.item_at.at(i));
    put_word(b, 0);
  }
  for (const Item& it : parts.items) {
    put_text(b, it.name);
    b.push_back(it.extra[0]);
    b.push_back(it.extra[1]);
    if (it.jump_table >= 0) {
      put_word(b, m.jump_at.at(it.jump_table));
    } else {
      put_word(b, 0);
      put_word(b, it.core ? *it.core : m.block_at);
    }
  }
  // The last four bytes of a table are 0xEE, those before tell the tables apart: with `ljtab` 8,
  // table 1 is four times 0x91, then four times 0xEE.
  for (int j = 0; j < parts.jump_tables; ++j) {
    for (std::uint16_t k = 0; k < parts.ljtab; ++k)
      b.push_back(k + 4 >= parts.ljtab ? 0xEE : static_cast<std::uint8_t>(0x90 + j));
  }
  b.resize(m.block_at, 0xCC);
  b.resize(total, parts.code_fill);

  // The header is filled last because `mmp` and `scode` follow from the layout; its eight words
  // overwrite the zeros set aside at the start.
  comh h;
  h.vers = parts.version ? 16 : 0;
  h.id = parts.id;
  h.mmp = m.mmp;
  h.nme = static_cast<std::uint16_t>(slots.size());
  h.scode = scode;
  h.lcode = 0x1111;
  h.ldata = 0x2222;
  h.ljtab = parts.ljtab;
  const std::uint16_t words[8] = {h.vers, h.id, h.mmp, h.nme, h.scode, h.lcode, h.ldata, h.ljtab};
  for (std::size_t k = 0; k < 8; ++k) set_word(b, 2 * k, words[k]);
  return m;
}

}  // namespace kzl::testkit

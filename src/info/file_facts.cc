#include "info/file_facts.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "building/module_check.h"
#include "format/menu_walk.h"
#include "info/show_text.h"

namespace kzl {

namespace {

// Reads one menu structure for the listing, by the walk's reading of each
// record, item and tail (format/menu_walk.h), anywhere inside the file: a
// listing shows every record by its slots and every list word's item, also
// where the walk would take an offset as one seen before. Records may be
// shared and lists may overlap; every record is read once per table and the
// item budget, the most items the file can hold side by side, bounds the
// whole.
class Reader {
 public:
  Reader(ByteSpan img, bool library)
      : img_(img), read_(img, 0, img.size()), library_(library), budget_(img.size() / 2 + 1) {}

  TableFacts table(std::size_t at, std::uint16_t slots, std::uint16_t ljtab) {
    TableFacts t;
    std::map<std::uint16_t, std::uint32_t> first_slot;
    for (std::uint32_t s = 1; s <= slots; ++s) {
      const auto v = load_u16(img_, at + 2 * std::size_t{s - 1});
      if (!v) {
        t.damage = "slot " + std::to_string(s) + " outside the file";
        break;
      }
      MenuFacts m;
      m.slot = s;
      m.at = *v;
      const auto [it, added] = first_slot.try_emplace(*v, s);
      if (!added) m.same_as = it->second;
      menu(m, ljtab, added);
      t.menus.push_back(std::move(m));
    }
    return t;
  }

 private:
  std::optional<ByteSpan> name_at(std::size_t at) const {
    std::size_t len = 0;
    if (!read_.inside(at) || !read_.name(at, len)) return std::nullopt;
    return img_.subspan(at, len);
  }
  std::optional<std::uint16_t> word_at(std::size_t at) const {
    std::uint16_t w = 0;
    if (!read_.word(at, w)) return std::nullopt;
    return w;
  }

  void menu(MenuFacts& m, std::uint16_t ljtab, bool first) {
    if (m.at >= img_.size()) {
      m.damage = "record outside the file";
      return;
    }
    m.name = name_at(m.at);
    if (!m.name) {
      m.damage = "name not terminated inside the file";
      return;
    }
    if (!first) return;
    for (std::size_t p = m.at + m.name->size() + 1;; p += 2) {
      const auto w = word_at(p);
      if (!w) {
        m.damage = "item list not ended inside the file";
        return;
      }
      if (*w == 0) return;
      if (budget_ == 0) {
        m.damage = "item lists overlap; the listing of items stops here";
        return;
      }
      --budget_;
      m.items.push_back(item(*w, ljtab));
    }
  }

  ItemFacts item(std::uint16_t at, std::uint16_t ljtab) const {
    ItemFacts f;
    f.at = at;
    if (!read_.inside(at)) {
      f.damage = "item outside the file";
      return f;
    }
    f.name = name_at(at);
    if (!f.name) {
      f.damage = "name not terminated inside the file";
      return f;
    }
    f.jump = word_at(item_jump_word_at(at, f.name->size()));
    if (!f.jump) {
      f.damage = "jump-table word outside the file";
      return f;
    }
    if (*f.jump == 0) {
      f.core = word_at(item_core_word_at(at, f.name->size()));
      if (!f.core) f.damage = "core word outside the file";
      return f;
    }
    if (!library_) return f;
    if (ljtab < kJumpTailSize) {
      f.damage = "jump-table length " + hex_word(ljtab) + " shorter than the tail";
      return f;
    }
    const std::size_t tail = jump_tail_at(*f.jump, ljtab);
    f.block = word_at(tail);
    f.cdlen = word_at(tail + 2);
    if (!f.block || !f.cdlen) {
      f.block.reset();
      f.cdlen.reset();
      f.damage = "jump-table tail outside the file";
    }
    return f;
  }

  ByteSpan img_;
  WalkReader read_;
  bool library_;
  std::size_t budget_;
};

ModuleFacts module_facts(ByteSpan img) {
  ModuleFacts m;
  m.header = *read_comh(img);
  const comh& h = m.header;
  m.version_length = text_length(img, h.vers, img.size());
  if (h.vers != 0 && m.version_length) m.version = img.subspan(h.vers, *m.version_length);
  m.layout_kept = m.version_length && h.mmp == layout_mmp(*m.version_length);
  m.body = std::size_t{h.mmp} + 2 * std::size_t{h.nme};
  m.block = round_scode(h.scode);
  m.cdlen = wrap16(static_cast<long long>(img.size()) - m.block);
  m.table = Reader(img, false).table(h.mmp, h.nme, h.ljtab);
  return m;
}

// The loadable blocks that the jump tables of the items name, and the
// tables whose items name them. Each module body ends with its loadable
// block and the next body starts right behind it, so the blocks in file
// order cut the bodies apart.
struct BlockKey {
  std::uint16_t block, cdlen;
  auto operator<=>(const BlockKey&) const = default;
};

void collect_blocks(const TableFacts& t, bool text, std::map<BlockKey, PackedModule>& blocks) {
  for (const MenuFacts& m : t.menus) {
    for (const ItemFacts& f : m.items) {
      if (!f.block || !f.cdlen) continue;
      PackedModule& p = blocks[BlockKey{*f.block, *f.cdlen}];
      p.block = *f.block;
      p.cdlen = *f.cdlen;
      (text ? p.text : p.graphic) = true;
    }
  }
}

std::vector<std::optional<ByteSpan>> names_of(const TableFacts& t) {
  std::vector<std::optional<ByteSpan>> names;
  for (const MenuFacts& m : t.menus) names.push_back(m.name);
  return names;
}

LibraryFacts library_facts(ByteSpan img) {
  LibraryFacts l;
  l.header = read_kzlh(img);
  if (!l.header) return l;
  const kzlh& h = *l.header;
  if (h.tmmp != 0) l.text = Reader(img, true).table(h.tmmp, h.nte, h.ltjt);
  if (h.gmmp != 0) l.graphic = Reader(img, true).table(h.gmmp, h.nge, h.lgjt);

  std::map<BlockKey, PackedModule> blocks;
  collect_blocks(l.text, true, blocks);
  collect_blocks(l.graphic, false, blocks);
  std::size_t body = kBodiesOffset;
  for (auto& [key, mod] : blocks) {
    mod.body = body;
    mod.end = std::size_t{key.block} + key.cdlen;
    body = std::max(body, mod.end);
    l.modules.push_back(mod);
  }
  auto place = [&](const TableFacts& t, bool text) {
    for (const MenuFacts& m : t.menus) {
      const SlotRef slot{text, m.slot};
      const auto k = module_of(l, m.at);
      (k ? l.modules[*k].menus : l.outside).push_back(slot);
    }
  };
  place(l.text, true);
  place(l.graphic, false);

  const auto vlen = text_length(img, h.vers, img.size());
  if (h.vers == 0) {
    l.history_damage = "no version text";
  } else if (!vlen) {
    l.history_damage = "version text not terminated inside the file";
  } else {
    l.history = split_version_text(img.subspan(h.vers, *vlen));
  }

  for (const Duplicate& d : duplicate_scan(img, names_of(l.text)))
    l.duplicates.push_back({true, d, *l.text.menus[d.slot - 1].name});
  for (const Duplicate& d : duplicate_scan(img, names_of(l.graphic)))
    l.duplicates.push_back({false, d, *l.graphic.menus[d.slot - 1].name});
  return l;
}

}  // namespace

FileKind kind_of(ByteSpan img) {
  if (has_prefix(img)) return FileKind::library;
  const auto h = read_comh(img);
  if (h && (is_text_id(h->id) || is_graphic_id(h->id))) return FileKind::module;
  return FileKind::unknown;
}

std::vector<HeaderField> header_fields(const comh& h) {
  return {{"vers", h.vers, false, true},    {"id", h.id, false, false},
          {"mmp", h.mmp, false, true},      {"nme", h.nme, true, false},
          {"scode", h.scode, false, true},  {"lcode", h.lcode, false, false},
          {"ldata", h.ldata, false, false}, {"ljtab", h.ljtab, false, false}};
}

std::vector<HeaderField> header_fields(const kzlh& h) {
  return {{"vers", h.vers, false, true},  {"chk", h.chk, false, false},
          {"tmmp", h.tmmp, false, true},  {"nte", h.nte, true, false},
          {"ltjt", h.ltjt, false, false}, {"gmmp", h.gmmp, false, true},
          {"nge", h.nge, true, false},    {"lgjt", h.lgjt, false, false}};
}

std::optional<std::size_t> module_of(const LibraryFacts& l, std::size_t at) {
  for (std::size_t k = 0; k < l.modules.size(); ++k)
    if (at >= l.modules[k].body && at < l.modules[k].end) return k;
  return std::nullopt;
}

std::optional<std::size_t> module_of_block(const LibraryFacts& l, std::uint16_t block,
                                           std::uint16_t cdlen) {
  for (std::size_t k = 0; k < l.modules.size(); ++k)
    if (l.modules[k].block == block && l.modules[k].cdlen == cdlen) return k;
  return std::nullopt;
}

Room room_of(std::size_t library_length, std::size_t stamp_length) {
  const auto length = static_cast<std::int64_t>(library_length);
  Room r;
  r.free = static_cast<std::size_t>(std::max<std::int64_t>(kLongestMergedLibrary - length, 0));
  r.largest_module =
      static_cast<std::size_t>(largest_module_for(length, static_cast<std::int64_t>(stamp_length)));
  r.stamp_length = stamp_length;
  return r;
}

FileFacts read_facts(ByteSpan img, std::size_t stamp_length) {
  FileFacts f;
  f.kind = kind_of(img);
  f.length = img.size();
  if (f.kind == FileKind::module) f.module = module_facts(img);
  if (f.kind == FileKind::library) {
    f.library = library_facts(img);
    f.room = room_of(img.size(), stamp_length);
  }
  return f;
}

}  // namespace kzl

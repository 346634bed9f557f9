#include "info/file_facts.h"

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

#include "building/module_check.h"
#include "format/menu_walk.h"
#include "info/show_text.h"

namespace kzl {

namespace {

// Gathers one table's facts for the listing as a visitor of the walk
// (format/menu_walk.h), with the walk's order and visited-set rule, inside
// the whole file, carrying on past each fault so that a damaged file is
// listed as far as it can be. What the walk enters once and then only
// names again is listed from what it was first met as: a slot naming an
// earlier slot's record as "same record", an item listed again as it was
// first listed; an offset met again as the other kind (an item list naming
// a main-menu record, a slot naming an item) by its name, not read again.
// Jump tables stay out of the visited set (each item names its tail, as a
// module's walk has it), so that every item lists its loadable block.
//
// The item budget, the most items the file can hold side by side, bounds
// the work: records may overlap so that their lists run over the same
// words, and the table is walked a slot at a time (one walk, its visited
// set kept) so that the listing ends once the budget is spent.
class TableLister {
 public:
  TableLister(ByteSpan img, std::optional<std::uint16_t> ljtab)
      : img_(img), ljtab_(ljtab), budget_(img.size() / 2 + 1) {}

  TableFacts table(std::size_t at, std::uint16_t slots) {
    const auto visited = std::make_unique<VisitedSet>();
    MenuWalk w;
    w.image = img_;
    w.begin = 0;
    w.end = img_.size();
    w.ljtab = ljtab_;
    w.carry_on = true;
    for (std::uint32_t s = 1; s <= slots && !ended_; ++s) {
      MenuFacts m;
      m.slot = s;
      t_.menus.push_back(std::move(m));
      record_entered_ = record_named_ = item_open_ = fresh_ = false;
      w.table = at + 2 * std::size_t{s - 1};
      w.slots = 1;
      walk_menu(w, *visited, *this);
      if (spent_ && !ended_ && s < slots) {
        t_.damage = "item lists overlap; slots from " + std::to_string(s + 1) + " on are not listed";
        ended_ = true;
      }
    }
    return std::move(t_);
  }

  void object(const WalkObject& o, const WalkTrail& trail) {
    if (o.kind == ObjectKind::record) {
      record_entered_ = true;
      item_open_ = false;
      menu().at = o.at;
      note(o.at, {ObjectKind::record, t_.menus.size() - 1, 0});
    } else if (o.kind == ObjectKind::item) {
      pending_ = ItemFacts{};
      pending_.at = o.at;
      fresh_ = true;
      item_open_ = false;
      open_word_ = trail.list_word;
      item_ranges_ = 0;
    }
  }

  void range(const WalkObject& o, std::size_t b, std::size_t e, const WalkTrail&) {
    if (o.kind == ObjectKind::record) {
      if (!record_named_) menu().name = img_.subspan(b, e - 1 - b);
      record_named_ = true;
      return;
    }
    if (o.kind != ObjectKind::item || !item_open_) return;
    ItemFacts& f = item();
    switch (item_ranges_++) {
      case 0: f.name = img_.subspan(b, e - 1 - b); break;
      case 1: f.jump = *load_u16(img_, b); break;
      default: f.core = *load_u16(img_, b); break;
    }
  }

  void word(const WalkWord& w, const WalkTrail&) {
    if (w.kind == WordKind::slot && !record_entered_) {
      named_again(w.value);
    } else if (w.kind == WordKind::item_word) {
      if (fresh_) {
        fresh_ = false;
        if (take()) {
          list_item(pending_);
          item_open_ = true;
        }
      } else {
        item_open_ = false;
        if (take()) list_item(listed_again(w.value));
      }
    }
  }

  void tail(const WalkTail& t, const WalkTrail&) {
    if (!item_open_) return;
    item().block = t.block;
    item().cdlen = t.length;
  }

  void fault(WalkFault f, const WalkTrail& trail) {
    switch (f) {
      case WalkFault::table_outside:
        t_.menus.pop_back();
        t_.damage = "slot " + std::to_string(t_.menus.size() + 1) + " outside the file";
        ended_ = true;
        return;
      case WalkFault::record_outside:
        if (!record_entered_) {
          menu().at = trail.record;
          menu().damage = "record outside the file";
          note(trail.record, {ObjectKind::record, t_.menus.size() - 1, 0});
        } else if (!record_named_) {
          menu().damage = "name not terminated inside the file";
        } else if (!spent_) {
          menu().damage = "item list not ended inside the file";
        }
        return;
      case WalkFault::item_outside:
        if (spent_) return;
        if (!item_open_ || open_word_ != trail.list_word) {
          // Outside the file: the walk enters nothing, only takes the key.
          item_open_ = false;
          if (!take()) return;
          ItemFacts g;
          g.at = trail.item;
          g.damage = "item outside the file";
          list_item(g);
          return;
        }
        item().damage = item_ranges_ == 0   ? "name not terminated inside the file"
                        : item_ranges_ == 1 ? "jump-table word outside the file"
                                            : "core word outside the file";
        return;
      case WalkFault::jump_table_size:
        if (!item_open_) return;
        item().damage = "jump-table length " + hex_word(*ljtab_) +
                        (*ljtab_ < kJumpTailSize ? " shorter than the tail" : " longer than 0x7fff");
        return;
      case WalkFault::jump_table_outside:
        if (item_open_) item().damage = "jump-table tail outside the file";
        return;
      case WalkFault::core_name:  // the core word 0, listed as it is
      case WalkFault::none:
        return;
    }
  }

 private:
  // Where an offset was first met: a slot's record, or an item of a list.
  struct Seen {
    ObjectKind kind{};
    std::size_t menu = 0, item = 0;
  };

  // The first object met at `at` is kept; the walk meets each key once.
  void note(std::uint16_t at, const Seen& s) {
    if (first_[at] != 0) return;
    seen_.push_back(s);
    first_[at] = static_cast<std::uint32_t>(seen_.size());
  }
  [[nodiscard]] const Seen* seen(std::uint16_t at) const {
    return first_[at] == 0 ? nullptr : &seen_[first_[at] - 1];
  }

  MenuFacts& menu() { return t_.menus.back(); }
  ItemFacts& item() { return menu().items.back(); }

  // One more list word's item, while the budget lasts.
  bool take() {
    if (spent_) return false;
    if (budget_ == 0) {
      menu().damage = "item lists overlap; the listing of items stops here";
      spent_ = true;
      item_open_ = false;
      return false;
    }
    --budget_;
    return true;
  }

  void list_item(const ItemFacts& f) {
    menu().items.push_back(f);
    note(f.at, {ObjectKind::item, t_.menus.size() - 1, menu().items.size() - 1});
  }

  // What nothing could be read of at `at`, by the object met there first.
  std::string unread(const char* kind, std::uint16_t at, const std::optional<ByteSpan>& name) const {
    if (at >= img_.size()) return std::string(kind) + " outside the file";
    if (!name) return "name not terminated inside the file";
    return {};
  }

  // A slot naming a record the walk entered before: an earlier slot's, or
  // an item of a list.
  void named_again(std::uint16_t at) {
    MenuFacts& m = menu();
    m.at = at;
    const Seen* found = seen(at);
    if (!found) return;
    const Seen& s = *found;
    if (s.kind == ObjectKind::record) {
      const MenuFacts& first = t_.menus[s.menu];
      m.same_as = first.slot;
      m.name = first.name;
      m.damage = unread("record", at, m.name);
      return;
    }
    m.name = t_.menus[s.menu].items[s.item].name;
    m.damage = unread("record", at, m.name);
    if (m.damage.empty()) m.damage = "met before as an item; its item list is not listed";
  }

  // A list word naming an item the walk entered before, or a main-menu
  // record.
  ItemFacts listed_again(std::uint16_t at) const {
    const Seen* found = seen(at);
    ItemFacts f;
    f.at = at;
    if (!found) return f;
    const Seen& s = *found;
    if (s.kind == ObjectKind::item) return t_.menus[s.menu].items[s.item];
    f.name = t_.menus[s.menu].name;
    f.damage = unread("item", at, f.name);
    if (f.damage.empty()) f.damage = "met before as a main-menu record; not read as an item";
    return f;
  }

  ByteSpan img_;
  std::optional<std::uint16_t> ljtab_;
  std::size_t budget_;
  bool spent_ = false, ended_ = false;
  TableFacts t_;
  // Where each key was first met: an index into seen_ from 1, 0 for none,
  // by offset (a flat table: a hash map's node for each record and item
  // was 1.5 M of the 31 M instructions of a 64 KB library's listing).
  std::unique_ptr<std::uint32_t[]> first_ = std::make_unique<std::uint32_t[]>(kOffsetRange);
  std::vector<Seen> seen_;
  // The slot's record: entered by the walk, its name read.
  bool record_entered_ = false, record_named_ = false;
  // The item the walk entered last (fresh: its list word not yet met),
  // listed as items.back() while open; open_word_ its list word.
  ItemFacts pending_;
  bool fresh_ = false, item_open_ = false;
  std::size_t open_word_ = 0;
  int item_ranges_ = 0;  // name, jump-table word, core word
};

static_assert(MenuVisitor<TableLister>);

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
  // A module's jump tables are not judged: their tails are filled when it is packed.
  m.table = TableLister(img, std::nullopt).table(h.mmp, h.nme);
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
  if (h.tmmp != 0) l.text = TableLister(img, h.ltjt).table(h.tmmp, h.nte);
  if (h.gmmp != 0) l.graphic = TableLister(img, h.lgjt).table(h.gmmp, h.nge);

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

#include "info/listing.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "format/library_format.h"
#include "format/module_format.h"
#include "info/duplicates.h"
#include "info/version_history.h"

namespace kzl {

namespace {

std::string hex(std::size_t v) { return hex_word(v); }

class Lines {
 public:
  void put(int depth, std::string_view key, std::string_view value) {
    text.append(2 * static_cast<std::size_t>(depth), ' ');
    text += key;
    text += ':';
    if (!value.empty()) {
      text += ' ';
      text += value;
    }
    text += '\n';
  }
  std::string text;
};

// One item of a main-menu record's list, as far as it can be read.
struct ItemFacts {
  std::uint16_t at = 0;
  std::optional<ByteSpan> name;
  std::uint16_t jump = 0;
  std::optional<std::uint16_t> core;
  std::optional<std::uint16_t> block, cdlen;  // libraries: the jump-table tail
  std::string damage;
};

struct MenuFacts {
  std::uint32_t slot = 0;
  std::uint16_t at = 0;
  std::optional<ByteSpan> name;
  std::optional<std::uint32_t> same_as;  // an earlier slot of the table names this record
  std::vector<ItemFacts> items;
  std::string damage;
};

struct TableFacts {
  std::vector<MenuFacts> menus;
  std::string damage;
};

// Reads one menu structure. Records may be shared and lists may overlap;
// every record is read once per table and the item budget, the most items
// the file can hold side by side, bounds the whole.
class Reader {
 public:
  Reader(ByteSpan img, bool library) : img_(img), library_(library), budget_(img.size() / 2 + 1) {}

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
    const auto len = text_length(img_, at, img_.size());
    if (!len) return std::nullopt;
    return img_.subspan(at, *len);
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
      const auto w = load_u16(img_, p);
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
    if (at >= img_.size()) {
      f.damage = "item outside the file";
      return f;
    }
    f.name = name_at(at);
    if (!f.name) {
      f.damage = "name not terminated inside the file";
      return f;
    }
    const std::size_t jword = at + f.name->size() + kItemJumpWordSkip;
    const auto jump = load_u16(img_, jword);
    if (!jump) {
      f.damage = "jump-table word outside the file";
      return f;
    }
    f.jump = *jump;
    if (f.jump == 0) {
      f.core = load_u16(img_, at + f.name->size() + kItemCoreWordSkip);
      if (!f.core) f.damage = "core word outside the file";
      return f;
    }
    if (!library_) return f;
    if (ljtab < kJumpTailSize) {
      f.damage = "jump-table length " + hex(ljtab) + " shorter than the tail";
      return f;
    }
    const std::size_t tail = static_cast<std::size_t>(f.jump) + ljtab - kJumpTailSize;
    f.block = load_u16(img_, tail);
    f.cdlen = load_u16(img_, tail + 2);
    if (!f.block || !f.cdlen) {
      f.block.reset();
      f.cdlen.reset();
      f.damage = "jump-table tail outside the file";
    }
    return f;
  }

  ByteSpan img_;
  bool library_;
  std::size_t budget_;
};

class Writer {
 public:
  explicit Writer(const ShowText& show) : show_(show) {}

  std::string quoted(ByteSpan bytes) const { return "\"" + show_(bytes) + "\""; }

  void table(int depth, const TableFacts& t) {
    for (const MenuFacts& m : t.menus) {
      out.put(depth, "slot " + std::to_string(m.slot), hex(m.at));
      if (m.name) out.put(depth + 1, "menu name", quoted(*m.name));
      if (m.same_as) out.put(depth + 1, "same record as slot", std::to_string(*m.same_as));
      for (std::size_t k = 0; k < m.items.size(); ++k) item(depth + 1, k + 1, m.items[k]);
      if (!m.damage.empty()) out.put(depth + 1, "damaged", m.damage);
    }
    if (!t.damage.empty()) out.put(depth, "damaged", t.damage);
  }

  void item(int depth, std::size_t number, const ItemFacts& f) {
    out.put(depth, "item " + std::to_string(number), hex(f.at));
    if (f.name) out.put(depth + 1, "item name", quoted(*f.name));
    if (f.jump != 0) {
      out.put(depth + 1, "jump table", hex(f.jump));
      if (f.block) out.put(depth + 1, "loadable block", hex(*f.block));
      if (f.cdlen) out.put(depth + 1, "cdlen", hex(*f.cdlen));
    } else if (f.core) {
      out.put(depth + 1, "core", hex(*f.core));
    }
    if (!f.damage.empty()) out.put(depth + 1, "damaged", f.damage);
  }

  Lines out;

 private:
  const ShowText& show_;
};

std::string shown_file_name(std::string_view name) {
  std::string s;
  append_escaped(s, name);
  return s;
}

void describe_module(Writer& w, ByteSpan img) {
  const comh h = *read_comh(img);
  Lines& out = w.out;
  out.put(0, "kind", is_text_id(h.id) ? "text module" : "graphic module");
  out.put(0, "length", hex(img.size()));
  out.put(0, "header", "");
  out.put(1, "vers", hex(h.vers));
  out.put(1, "id", hex(h.id));
  out.put(1, "mmp", hex(h.mmp));
  out.put(1, "nme", std::to_string(h.nme));
  out.put(1, "scode", hex(h.scode));
  out.put(1, "lcode", hex(h.lcode));
  out.put(1, "ldata", hex(h.ldata));
  out.put(1, "ljtab", hex(h.ljtab));

  // With `vers` 0 the text is measured at offset 0, where the low byte of
  // `vers` is 0: the module has an empty text, and the table belongs at 17.
  const auto vlen = text_length(img, h.vers, img.size());
  if (h.vers == 0) {
    out.put(0, "version text", "none");
  } else if (vlen) {
    out.put(0, "version text", w.quoted(img.subspan(h.vers, *vlen)));
  } else {
    out.put(0, "version text", "not terminated inside the file");
  }
  if (vlen && h.mmp == 17 + *vlen) {
    out.put(0, "layout rule", "kept");
  } else if (vlen) {
    out.put(0, "layout rule", "broken: table at " + hex(h.mmp) + ", version text ends at " +
                                  hex(16 + *vlen));
  } else {
    out.put(0, "layout rule", "broken: version text not terminated");
  }
  const std::size_t body = std::size_t{h.mmp} + 2 * std::size_t{h.nme};
  out.put(0, "body", hex(body));
  const std::uint32_t block = round_scode(h.scode);
  out.put(0, "loadable block", hex(block));
  out.put(0, "cdlen", hex(wrap16(static_cast<long long>(img.size()) - block)));

  out.put(0, "main-menu table", hex(h.mmp));
  w.table(1, Reader(img, false).table(h.mmp, h.nme, h.ljtab));
}

// The loadable blocks that the jump tables of the items name, and the
// tables whose items name them. Each module body ends with its loadable
// block and the next body starts right behind it, so the blocks in file
// order cut the bodies apart.
struct BlockKey {
  std::uint16_t block, cdlen;
  auto operator<=>(const BlockKey&) const = default;
};
struct Named {
  bool text = false, graphic = false;
};

void collect_blocks(const TableFacts& t, bool text, std::map<BlockKey, Named>& blocks) {
  for (const MenuFacts& m : t.menus) {
    for (const ItemFacts& f : m.items) {
      if (!f.block || !f.cdlen) continue;
      Named& n = blocks[BlockKey{*f.block, *f.cdlen}];
      (text ? n.text : n.graphic) = true;
    }
  }
}

std::string joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) {
    if (!s.empty()) s += ", ";
    s += p;
  }
  return s;
}

std::vector<std::optional<ByteSpan>> names_of(const TableFacts& t) {
  std::vector<std::optional<ByteSpan>> names;
  for (const MenuFacts& m : t.menus) names.push_back(m.name);
  return names;
}

void describe_library(Writer& w, ByteSpan img) {
  Lines& out = w.out;
  out.put(0, "kind", "library");
  out.put(0, "length", hex(img.size()));
  const auto h = read_kzlh(img);
  if (!h) {
    out.put(0, "damaged", "header outside the file");
    return;
  }
  out.put(0, "header", "");
  out.put(1, "vers", hex(h->vers));
  out.put(1, "chk", hex(h->chk));
  out.put(1, "tmmp", hex(h->tmmp));
  out.put(1, "nte", std::to_string(h->nte));
  out.put(1, "ltjt", hex(h->ltjt));
  out.put(1, "gmmp", hex(h->gmmp));
  out.put(1, "nge", std::to_string(h->nge));
  out.put(1, "lgjt", hex(h->lgjt));

  TableFacts text, graphic;
  if (h->tmmp != 0) text = Reader(img, true).table(h->tmmp, h->nte, h->ltjt);
  if (h->gmmp != 0) graphic = Reader(img, true).table(h->gmmp, h->nge, h->lgjt);
  out.put(0, "text table", h->tmmp != 0 ? hex(h->tmmp) : "none");
  w.table(1, text);
  out.put(0, "graphic table", h->gmmp != 0 ? hex(h->gmmp) : "none");
  w.table(1, graphic);

  std::map<BlockKey, Named> blocks;
  collect_blocks(text, true, blocks);
  collect_blocks(graphic, false, blocks);
  struct Module {
    std::size_t body, end;
    std::vector<std::string> menus;
  };
  std::vector<Module> modules;
  std::size_t body = kBodiesOffset;
  for (const auto& [key, named] : blocks) {
    const std::size_t end = std::size_t{key.block} + key.cdlen;
    modules.push_back(Module{body, end, {}});
    body = std::max(body, end);
  }
  std::vector<std::string> outside;
  auto place = [&](const TableFacts& t, const char* kind) {
    for (const MenuFacts& m : t.menus) {
      const std::string slot = std::string(kind) + " " + std::to_string(m.slot);
      auto it = std::find_if(modules.begin(), modules.end(),
                             [&](const Module& mod) { return m.at >= mod.body && m.at < mod.end; });
      (it != modules.end() ? it->menus : outside).push_back(slot);
    }
  };
  place(text, "text");
  place(graphic, "graphic");
  out.put(0, "packed modules", std::to_string(blocks.size()));
  std::size_t n = 0;
  for (const auto& [key, named] : blocks) {
    const Module& mod = modules[n];
    out.put(1, "module " + std::to_string(++n),
            named.text && named.graphic ? "text and graphic" : (named.text ? "text" : "graphic"));
    out.put(2, "body", hex(mod.body));
    out.put(2, "loadable block", hex(key.block));
    out.put(2, "cdlen", hex(key.cdlen));
    out.put(2, "menus", mod.menus.empty() ? "none" : joined(mod.menus));
  }
  if (!outside.empty()) out.put(1, "menus outside every module", joined(outside));

  const auto vlen = text_length(img, h->vers, img.size());
  if (h->vers == 0 || !vlen) {
    out.put(0, "version history", "0");
    out.put(1, "damaged", h->vers == 0 ? "no version text" : "version text not terminated inside the file");
  } else {
    const VersionHistory vh = split_version_text(img.subspan(h->vers, *vlen));
    out.put(0, "version history", std::to_string(vh.entries.size()));
    for (std::size_t k = 0; k < vh.entries.size(); ++k) {
      out.put(1, "entry " + std::to_string(k + 1), w.quoted(vh.entries[k].text));
      out.put(2, "stamp", vh.entries[k].stamp);
    }
    if (!vh.rest.empty()) out.put(1, "not stamped", w.quoted(vh.rest));
  }

  struct Found {
    const char* table;
    const TableFacts* facts;
    Duplicate d;
  };
  std::vector<Found> dups;
  for (const Duplicate& d : duplicate_scan(names_of(text))) dups.push_back({"text", &text, d});
  for (const Duplicate& d : duplicate_scan(names_of(graphic)))
    dups.push_back({"graphic", &graphic, d});
  out.put(0, "duplicates", std::to_string(dups.size()));
  for (std::size_t k = 0; k < dups.size(); ++k) {
    const MenuFacts& m = dups[k].facts->menus[dups[k].d.slot - 1];
    out.put(1, "duplicate " + std::to_string(k + 1), w.quoted(*m.name));
    out.put(2, "table", dups[k].table);
    out.put(2, "slot", std::to_string(dups[k].d.slot));
    out.put(2, "kept slot", std::to_string(dups[k].d.kept_slot));
  }
}

}  // namespace

FileKind kind_of(ByteSpan img) {
  if (has_prefix(img)) return FileKind::library;
  const auto h = read_comh(img);
  if (h && (is_text_id(h->id) || is_graphic_id(h->id))) return FileKind::module;
  return FileKind::unknown;
}

std::string describe_file(ByteSpan img, std::string_view name, const ShowText& show) {
  Writer w(show);
  w.out.put(0, "file", shown_file_name(name));
  switch (kind_of(img)) {
    case FileKind::library:
      describe_library(w, img);
      break;
    case FileKind::module:
      describe_module(w, img);
      break;
    case FileKind::unknown:
      w.out.put(0, "kind", "unknown");
      w.out.put(0, "length", hex(img.size()));
      break;
  }
  return std::move(w.out.text);
}

}  // namespace kzl

/*
 * Turns the facts of a module or library into indented "key: value" lines. Every line goes through
 * Lines::put, which appends to one growing text, so the order of the calls is the order of the
 * listing. Writer owns that text and adds what both kinds of file share: quoting through the
 * caller's ShowText, and the layout of menu tables. describe_file reads the facts and passes them
 * to listing_text, which picks the module or the library lister and moves the finished text out.
 */
#include "info/listing.h"

#include "format/module_format.h"

namespace kzl {

namespace {

std::string hex(std::size_t v) { return hex_word(v); }

class Lines {
 public:
  // An empty value ends the line right after the colon, with no trailing space; group headings
  // such as "header:" are written that way. Depth 2, key "cdlen" and value "0x0040" give four
  // spaces and then "cdlen: 0x0040".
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

class Writer {
 public:
  // Keeps a reference to `show`, not a copy, so it must outlive the Writer.
  explicit Writer(const ShowText& show) : show_(show) {}

  std::string quoted(ByteSpan bytes) const { return "\"" + show_(bytes) + "\""; }

  // Damage is written after the menus that were read, so a damaged table still shows them; menus
  // and items follow the same order.
  void table(int depth, const TableFacts& t) {
    for (const MenuFacts& m : t.menus) {
      out.put(depth, "slot " + std::to_string(m.slot), hex(m.at));
      if (m.name) out.put(depth + 1, "menu name", quoted(*m.name));
      if (m.same_as) out.put(depth + 1, "same record as slot", std::to_string(*m.same_as));
      // Items are numbered from 1 by their position in the menu, while a menu shows the slot
      // stored in its facts.
      for (std::size_t k = 0; k < m.items.size(); ++k) item(depth + 1, k + 1, m.items[k]);
      if (!m.damage.empty()) out.put(depth + 1, "damaged", m.damage);
    }
    if (!t.damage.empty()) out.put(depth, "damaged", t.damage);
  }

  void item(int depth, std::size_t number, const ItemFacts& f) {
    out.put(depth, "item " + std::to_string(number), hex(f.at));
    if (f.name) out.put(depth + 1, "item name", quoted(*f.name));
    // A jump offset of 0 counts as no jump table, and the item then shows its core offset if it
    // has one. With jump 0 and core 0x0120 the only line from this choice is "core: 0x0120".
    if (f.jump && *f.jump != 0) {
      out.put(depth + 1, "jump table", hex(*f.jump));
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

void header(Lines& out, const std::vector<HeaderField>& fields) {
  out.put(0, "header", "");
  // A field marked as a count is shown in decimal, the others in hex: the value 16 becomes "16" or
  // "0x0010".
  for (const HeaderField& f : fields)
    out.put(1, f.name, f.count ? std::to_string(f.value) : hex(f.value));
}

// The file name comes from the caller, not from the bytes of the file, so it is escaped here
// instead of going through ShowText.
std::string shown_file_name(std::string_view name) {
  std::string s;
  append_escaped(s, name);
  return s;
}

void list_module(Writer& w, const ModuleFacts& m, std::size_t length) {
  const comh& h = m.header;
  Lines& out = w.out;
  out.put(0, "kind", is_text_id(h.id) ? "text module" : "graphic module");
  out.put(0, "length", hex(length));
  header(out, header_fields(h));

  // The test for 0 comes first, so "none" is shown whatever m.version holds; a nonzero vers
  // without a version is what counts as not terminated.
  if (h.vers == 0) {
    out.put(0, "version text", "none");
  } else if (m.version) {
    out.put(0, "version text", w.quoted(*m.version));
  } else {
    out.put(0, "version text", "not terminated inside the file");
  }
  if (m.layout_kept) {
    out.put(0, "layout rule", "kept");
  } else if (m.version_length) {
    // Both offsets are given so that the mismatch can be seen: a version_length of 10 is shown as
    // an end at kComhSize + 10, next to the table offset from the header.
    out.put(0, "layout rule", "broken: table at " + hex(h.mmp) + ", version text ends at " +
                                  hex(kComhSize + *m.version_length));
  } else {
    out.put(0, "layout rule", "broken: version text not terminated");
  }
  out.put(0, "body", hex(m.body));
  out.put(0, "loadable block", hex(m.block));
  out.put(0, "cdlen", hex(m.cdlen));
  out.put(0, "main-menu table", hex(h.mmp));
  w.table(1, m.table);
}

// An empty list gives an empty string, which put would turn into a bare "key:", so callers test
// for emptiness first. Text slot 1 and graphic slot 3 give "text 1, graphic 3".
std::string slot_names(const std::vector<SlotRef>& slots) {
  std::string s;
  for (const SlotRef& r : slots) {
    if (!s.empty()) s += ", ";
    s += (r.text ? "text " : "graphic ") + std::to_string(r.slot);
  }
  return s;
}

void list_library(Writer& w, const LibraryFacts& l, std::size_t length, const Room& room) {
  Lines& out = w.out;
  out.put(0, "kind", "library");
  out.put(0, "length", hex(length));
  out.put(0, "room", "");
  out.put(1, "free", hex(room.free));
  out.put(1, "largest module", hex(room.largest_module));
  out.put(1, "stamp length", std::to_string(room.stamp_length));
  // The return guards the dereference of l.header below. The length and room lines are already
  // written, so they appear even without a header.
  if (!l.header) {
    out.put(0, "damaged", "header outside the file");
    return;
  }
  const kzlh& h = *l.header;
  header(out, header_fields(h));

  // An offset of 0 is shown as "none". The call to table still follows and writes nothing when the
  // facts hold no menus and no damage.
  out.put(0, "text table", h.tmmp != 0 ? hex(h.tmmp) : "none");
  w.table(1, l.text);
  out.put(0, "graphic table", h.gmmp != 0 ? hex(h.gmmp) : "none");
  w.table(1, l.graphic);

  out.put(0, "packed modules", std::to_string(l.modules.size()));
  for (std::size_t k = 0; k < l.modules.size(); ++k) {
    const PackedModule& mod = l.modules[k];
    out.put(1, "module " + std::to_string(k + 1),
            mod.text && mod.graphic ? "text and graphic" : (mod.text ? "text" : "graphic"));
    out.put(2, "body", hex(mod.body));
    out.put(2, "loadable block", hex(mod.block));
    out.put(2, "cdlen", hex(mod.cdlen));
    out.put(2, "menus", mod.menus.empty() ? "none" : slot_names(mod.menus));
  }
  if (!l.outside.empty()) out.put(1, "menus outside every module", slot_names(l.outside));

  if (!l.history) {
    // A missing history still gets its heading, with a count of 0 and the reason beneath it.
    out.put(0, "version history", "0");
    out.put(1, "damaged", l.history_damage);
  } else {
    const VersionHistory& vh = *l.history;
    out.put(0, "version history", std::to_string(vh.entries.size()));
    for (std::size_t k = 0; k < vh.entries.size(); ++k) {
      out.put(1, "entry " + std::to_string(k + 1), w.quoted(vh.entries[k].text));
      out.put(2, "stamp", vh.entries[k].stamp);
    }
    if (!vh.rest.empty()) out.put(1, "not stamped", w.quoted(vh.rest));
  }

  out.put(0, "duplicates", std::to_string(l.duplicates.size()));
  for (std::size_t k = 0; k < l.duplicates.size(); ++k) {
    const DuplicateFacts& d = l.duplicates[k];
    out.put(1, "duplicate " + std::to_string(k + 1), w.quoted(d.name));
    out.put(2, "table", d.text ? "text" : "graphic");
    out.put(2, "slot", std::to_string(d.d.slot));
    out.put(2, "kept slot", std::to_string(d.d.kept_slot));
  }
}

}  // namespace

std::string listing_text(const FileFacts& facts, std::string_view name, const ShowText& show) {
  Writer w(show);
  w.out.put(0, "file", shown_file_name(name));
  if (facts.module) {
    list_module(w, *facts.module, facts.length);
  } else if (facts.library) {
    // The room is dereferenced without a test, so facts that hold a library must hold a room too.
    list_library(w, *facts.library, facts.length, *facts.room);
  } else {
    w.out.put(0, "kind", "unknown");
    w.out.put(0, "length", hex(facts.length));
  }
  // Returning a member would copy it; the move hands over the whole text, and the Writer is not
  // used again.
  return std::move(w.out.text);
}

std::string describe_file(ByteSpan img, std::string_view name, const ShowText& show,
                          std::size_t stamp_length) {
  return listing_text(read_facts(img, stamp_length), name, show);
}

}  // namespace kzl

/*
 * Lists a module or library by names and distances instead of offsets where it can, so that
 * content which merely moved can read the same. Renderer collects the lines and holds the state
 * the steps share: menu names must be set before modules are named, and both before the tables are
 * walked. During the walk, the first path to each item and jump table is remembered, and later
 * visits refer back to it. offset_free_lines returns the lines with their depths, and
 * offset_free_listing joins them into text under a file line.
 */
#include "info/offset_free_listing.h"

#include <map>
#include <optional>

namespace kzl {

namespace {

std::string hex(std::size_t v) { return hex_word(v); }

// A distance in 16-bit offset arithmetic, as the nearer of the two ways.
std::string distance(std::size_t from, std::size_t to) {
  // The cast wraps the difference to 16 bits. From 0x0100 to 0x0180 it is 0x0080, shown as "+
  // 0x0080"; the other way it is 0xff80, shown as "- 0x0080". Exactly 0x8000 counts as negative.
  const auto d = static_cast<std::uint16_t>(to - from);
  return d < 0x8000 ? "+ " + hex(d) : "- " + hex(0x10000u - d);
}

// Keys that repeat among the siblings of one group get " #2", " #3"...
// from their second occurrence on, so that every key stays a name.
class Occurrences {
 public:
  // The counts are never reset, so each group of siblings needs an Occurrences of its own.
  std::string name(const std::string& base) {
    const int n = ++seen_[base];
    return n == 1 ? base : base + " #" + std::to_string(n);
  }

 private:
  std::map<std::string, int> seen_;
};

class Renderer {
 public:
  // `library` is null for a module; core then measures from module_block, and item leaves out the
  // block lines. Both arguments are kept by reference or pointer and must outlive the Renderer.
  Renderer(const ShowText& show, const LibraryFacts* library) : show_(show), lib_(library) {}

  std::vector<FreeLine> out;

  void put(int depth, std::string key, std::string value = {}) {
    out.push_back(FreeLine{depth, std::move(key), std::move(value)});
  }
  std::string quoted(ByteSpan b) const {
    std::string s = "\"";
    s += show_(b);
    s += '"';
    return s;
  }

  // The keys of a table's menus: the menu's name, or its slot when the
  // name cannot be read.
  std::vector<std::string> menu_keys(const TableFacts& t) const {
    Occurrences names;
    std::vector<std::string> keys;
    // Adds one key per menu, so keys[k] belongs to t.menus[k]. Only named menus are counted for
    // repeats, as a slot key carries its own number.
    for (const MenuFacts& m : t.menus)
      keys.push_back(m.name ? names.name("menu " + quoted(*m.name)) : "slot " + std::to_string(m.slot));
    return keys;
  }

  // `prefix`: "text ", "graphic ", or "" in a module, whose one table
  // needs no word.
  void name_table(const TableFacts& t, const std::string& prefix, std::vector<std::string>& refs) {
    // Other code finds a menu's name as refs[slot - 1], so the menus must stand in slot order from
    // 1 with no gaps.
    refs.clear();
    for (const std::string& k : menu_keys(t)) refs.push_back(prefix + k);
  }

  // The names of the packed modules, each by its first menu, or by the
  // first item whose jump table names its block; the latter are known only
  // once the tables have been gone through, so the tables are gone through
  // twice.
  void name_modules(const LibraryFacts& l) {
    // Needs text_refs and graphic_refs filled. A module without menus keeps an empty name, which
    // is the mark item looks for when it hands out names.
    module_names.assign(l.modules.size(), "");
    for (std::size_t k = 0; k < l.modules.size(); ++k) {
      const PackedModule& m = l.modules[k];
      if (m.menus.empty()) continue;
      const SlotRef& r = m.menus.front();
      module_names[k] = "module with " + (r.text ? text_refs : graphic_refs)[r.slot - 1];
    }
  }

  // The refs carry their table's prefix so that paths tell the two tables apart. Under the table's
  // own heading `skip` cuts it off again: 5 characters for "text ", 8 for "graphic ", 0 in a
  // module.
  void table(int depth, const TableFacts& t, const std::vector<std::string>& refs, std::size_t skip) {
    for (std::size_t k = 0; k < t.menus.size(); ++k) {
      const MenuFacts& m = t.menus[k];
      put(depth, refs[k].substr(skip));
      if (m.same_as) put(depth + 1, "same record as", refs[*m.same_as - 1]);
      for (std::size_t j = 0; j < m.items.size(); ++j) item(depth + 1, refs[k], j + 1, m.items[j]);
      if (!m.damage.empty()) put(depth + 1, "damaged", m.damage);
    }
    if (!t.damage.empty()) put(depth, "damaged", t.damage);
  }

  void item(int depth, const std::string& menu, std::size_t number, const ItemFacts& f) {
    std::string key = "item " + std::to_string(number);
    if (f.name) {
      key += ' ';
      key += quoted(*f.name);
    }
    const std::string path = menu + " > " + key;
    put(depth, key);
    // try_emplace stores the path only if the offset is new. A second menu that leads to the same
    // item gets a "same item as" line with the first path, and the return keeps the details from
    // being listed twice.
    const auto [seen, first] = items_.try_emplace(f.at, path);
    if (!first) {
      put(depth + 1, "same item as", seen->second);
      return;
    }
    if (f.jump && *f.jump != 0) {
      // Different items can share a jump table, so these are remembered apart from the items, by
      // the jump offset.
      const auto [table, first_table] = jumps_.try_emplace(*f.jump, path);
      if (!first_table) {
        put(depth + 1, "jump table", "same as " + table->second);
      } else {
        put(depth + 1, "jump table");
        if (lib_ && f.block && f.cdlen) {
          const auto k = module_of_block(*lib_, *f.block, *f.cdlen);
          // Names a module that has no menu after the first item whose jump table leads to it. The
          // test for empty keeps a name once given, so later items show the same one.
          if (k && module_names[*k].empty()) module_names[*k] = "module named by " + path;
          put(depth + 2, "loadable block", k ? module_names[*k] : "none");
          put(depth + 2, "cdlen", hex(*f.cdlen));
        }
      }
    } else if (f.core) {
      put(depth + 1, "core", core(f.at, *f.core));
    }
    if (!f.damage.empty()) put(depth + 1, "damaged", f.damage);
  }

  // A core offset by its distance from the loadable block of the module
  // that holds the item: building moves both by the same amount.
  std::string core(std::size_t item_at, std::uint16_t core) const {
    // With a loadable block at 0x0400, a core at 0x0410 is shown as "loadable block + 0x0010". An
    // item in no module body has no block to measure from, so its plain offset is shown.
    if (!lib_) return "loadable block " + distance(module_block, core);
    const auto k = module_of(*lib_, item_at);
    if (!k) return hex(core) + ", the item lying in no module body";
    return "loadable block " + distance(lib_->modules[*k].block, core);
  }

  // Forgets the paths but keeps module_names, so names found in one pass are there for the next.
  void reset_walk() {
    items_.clear();
    jumps_.clear();
  }

  std::vector<std::string> text_refs, graphic_refs, module_refs;
  std::vector<std::string> module_names;
  std::size_t module_block = 0;

 private:
  const ShowText& show_;
  const LibraryFacts* lib_;
  std::map<std::uint16_t, std::string> items_, jumps_;  // the first path to each, by offset
};

void header(Renderer& r, const std::vector<HeaderField>& fields) {
  r.put(0, "header");
  // Fields marked as offsets are left out, because they can change when content only moves.
  for (const HeaderField& f : fields)
    if (!f.offset) r.put(1, f.name, f.count ? std::to_string(f.value) : hex(f.value));
}

void list_module(Renderer& r, const ModuleFacts& m, std::size_t length) {
  const comh& h = m.header;
  r.put(0, "kind", is_text_id(h.id) ? "text module" : "graphic module");
  header(r, header_fields(h));
  if (h.vers == 0) {
    r.put(0, "version text", "none");
  } else {
    r.put(0, "version text", m.version ? r.quoted(*m.version) : "not terminated inside the file");
  }
  r.put(0, "layout rule", m.layout_kept ? "kept" : "broken");
  // A body that starts at or past the end gives 0, where the unsigned subtraction would wrap.
  // Length 0x0300 and body 0x0120 give 0x01e0.
  r.put(0, "body length", hex(length > m.body ? length - m.body : 0));
  r.put(0, "loadable block length", hex(m.cdlen));
  // Must be set before the table is walked, since core measures from it when there is no library.
  r.module_block = m.block;
  r.name_table(m.table, "", r.module_refs);
  r.put(0, "main-menu table");
  r.table(1, m.table, r.module_refs, 0);
}

std::string menu_list(const Renderer& r, const std::vector<SlotRef>& slots) {
  std::string s;
  for (const SlotRef& ref : slots) {
    if (!s.empty()) s += ", ";
    s += (ref.text ? r.text_refs : r.graphic_refs)[ref.slot - 1];
  }
  return s;
}

void list_library(Renderer& r, const LibraryFacts& l) {
  r.put(0, "kind", "library");
  if (!l.header) {
    r.put(0, "damaged", "header outside the file");
    return;
  }
  const kzlh& h = *l.header;
  header(r, header_fields(h));
  // Both tables are named before name_modules, which reads either one; menu_list and the
  // duplicates below use the same names.
  r.name_table(l.text, "text ", r.text_refs);
  r.name_table(l.graphic, "graphic ", r.graphic_refs);
  r.name_modules(l);
  // A first pass names the modules that have no menu of their own.
  bool unnamed = false;
  for (const std::string& n : r.module_names) unnamed = unnamed || n.empty();
  const std::size_t tables = r.out.size();
  // Runs once when every module already has a name, otherwise twice. Each pass cuts the output
  // back to where the tables begin and clears the remembered paths; without that, the second pass
  // would list the tables again and call each item the same as itself.
  for (int pass = unnamed ? 0 : 1; pass < 2; ++pass) {
    r.out.resize(tables);
    r.reset_walk();
    // An offset of 0 leaves out the heading along with the table, so no "none" line is written
    // here.
    if (h.tmmp != 0) {
      r.put(0, "text table");
      r.table(1, l.text, r.text_refs, std::string("text ").size());
    }
    if (h.gmmp != 0) {
      r.put(0, "graphic table");
      r.table(1, l.graphic, r.graphic_refs, std::string("graphic ").size());
    }
  }

  r.put(0, "packed modules");
  for (std::size_t k = 0; k < l.modules.size(); ++k) {
    const PackedModule& mod = l.modules[k];
    // A module that neither a menu nor a jump table has named goes by its position, counted from
    // 1.
    r.put(1, r.module_names[k].empty() ? "module " + std::to_string(k + 1) : r.module_names[k]);
    r.put(2, "kind", mod.text && mod.graphic ? "text and graphic" : (mod.text ? "text" : "graphic"));
    r.put(2, "body length", hex(mod.end > mod.body ? mod.end - mod.body : 0));
    r.put(2, "loadable block length", hex(mod.cdlen));
    r.put(2, "menus", mod.menus.empty() ? "none" : menu_list(r, mod.menus));
  }
  if (!l.outside.empty()) r.put(0, "menus outside every module", menu_list(r, l.outside));

  r.put(0, "version history");
  if (!l.history) {
    r.put(1, "damaged", l.history_damage);
  } else {
    Occurrences entries;
    for (const VersionEntry& e : l.history->entries) {
      // Entries with equal text are told apart by " #2" and so on, which gives each stamp a path
      // of its own.
      r.put(1, entries.name("entry " + r.quoted(e.text)));
      r.put(2, "stamp", e.stamp);
    }
    if (!l.history->rest.empty()) r.put(1, "not stamped", r.quoted(l.history->rest));
  }

  r.put(0, "duplicates");
  for (const DuplicateFacts& d : l.duplicates) {
    // Both slots of a duplicate are looked up in the same table, the one its text flag picks.
    const auto& refs = d.text ? r.text_refs : r.graphic_refs;
    r.put(1, refs[d.d.slot - 1], "folded into " + refs[d.d.kept_slot - 1]);
  }
}

}  // namespace

std::vector<FreeLine> offset_free_lines(const FileFacts& facts, const ShowText& show) {
  // The pointer leads into `facts`, which outlives the local Renderer.
  Renderer r(show, facts.library ? &*facts.library : nullptr);
  if (facts.module) {
    list_module(r, *facts.module, facts.length);
  } else if (facts.library) {
    list_library(r, *facts.library);
  } else {
    r.put(0, "kind", "unknown");
  }
  return std::move(r.out);
}

// Adds no newline, so the result can serve as one line of a diff; offset_free_listing adds the
// newlines itself.
std::string line_text(const FreeLine& line) {
  std::string s(2 * static_cast<std::size_t>(line.depth), ' ');
  s += line.key;
  s += ':';
  if (!line.value.empty()) {
    s += ' ';
    s += line.value;
  }
  return s;
}

std::string offset_free_listing(const FileFacts& facts, std::string_view name, const ShowText& show) {
  // The file line is written here and not in offset_free_lines, so those lines do not depend on
  // the file's name.
  std::string out = "file: ";
  append_escaped(out, name);
  out += '\n';
  for (const FreeLine& l : offset_free_lines(facts, show)) {
    out += line_text(l);
    out += '\n';
  }
  return out;
}

}  // namespace kzl

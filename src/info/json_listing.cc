/*
 * Turns the facts and problems gathered for each file into one JSON text. json_document opens the
 * outer object and hands the files one by one to a Writer, whose methods append to the shared Json
 * j, so call order is output order and each open needs its matching close. Stored bytes go through
 * text(), which gives them converted and in hex. path_steps keeps no state in the Writer: it cuts
 * a problem's where string outside quotes, and one_step takes each piece apart.
 */
#include "info/json_listing.h"

#include <cstdio>

#include "info/json_writer.h"

namespace kzl {

namespace {

std::string hex_bytes(ByteSpan bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : bytes) {
    s += kHex[b >> 4];
    s += kHex[b & 0xF];
  }
  return s;
}

class Writer {
 public:
  explicit Writer(const ShowText& show) : show_(show) {}

  void text(std::string_view key, ByteSpan bytes) {
    j.open('{', key);
    j.string("text", show_(bytes));
    j.string("hex", hex_bytes(bytes));
    j.close('}');
  }

  void table(std::string_view key, std::size_t at, const TableFacts& t) {
    j.open('{', key);
    j.number("at", at);
    j.open('[', "slots");
    for (const MenuFacts& m : t.menus) slot(m);
    j.close(']');
    if (!t.damage.empty()) j.string("damaged", t.damage);
    j.close('}');
  }

  void slot(const MenuFacts& m) {
    j.open('{');
    j.number("slot", m.slot);
    j.number("at", m.at);
    if (m.name) text("name", *m.name);
    if (m.same_as) j.number("same_record_as_slot", *m.same_as);
    j.open('[', "items");
    for (std::size_t k = 0; k < m.items.size(); ++k) item(k + 1, m.items[k]);
    j.close(']');
    if (!m.damage.empty()) j.string("damaged", m.damage);
    j.close('}');
  }

  void item(std::size_t number, const ItemFacts& f) {
    j.open('{');
    j.number("item", number);
    j.number("at", f.at);
    if (f.name) text("name", *f.name);
    // The test is for presence, not value: a jump word of 0 was read and is written as 0, while a
    // word that could not be read gets no key.
    if (f.jump) j.number("jump_table", *f.jump);
    if (f.block) j.number("loadable_block", *f.block);
    if (f.cdlen) j.number("cdlen", *f.cdlen);
    if (f.core) j.number("core", *f.core);
    if (!f.damage.empty()) j.string("damaged", f.damage);
    j.close('}');
  }

  void slot_refs(std::string_view key, const std::vector<SlotRef>& refs) {
    j.open('[', key);
    for (const SlotRef& r : refs) {
      j.open('{');
      j.string("table", r.text ? "text" : "graphic");
      j.number("slot", r.slot);
      j.close('}');
    }
    j.close(']');
  }

  void header(const std::vector<HeaderField>& fields) {
    j.open('{', "header");
    for (const HeaderField& f : fields) j.number(f.name, f.value);
    j.close('}');
  }

  void module(const ModuleFacts& m) {
    const comh& h = m.header;
    header(header_fields(h));
    // Three outcomes share this key: null for vers 0, the text object, or an object holding just
    // the damage when no terminator was found.
    if (h.vers == 0) {
      j.null("version_text");
    } else if (m.version) {
      text("version_text", *m.version);
    } else {
      j.open('{', "version_text");
      j.string("damaged", "not terminated inside the file");
      j.close('}');
    }
    j.string("layout_rule", m.layout_kept ? "kept" : "broken");
    j.number("body", m.body);
    j.number("loadable_block", m.block);
    j.number("cdlen", m.cdlen);
    table("main_menu_table", h.mmp, m.table);
  }

  void library(const LibraryFacts& l, const Room& room) {
    // Room comes before the header test because it depends on the file's length, not on the
    // header, so it is written even when the header is cut off.
    j.open('{', "room");
    j.number("free", room.free);
    j.number("largest_module", room.largest_module);
    j.number("stamp_length", room.stamp_length);
    j.close('}');
    if (!l.header) {
      j.string("damaged", "header outside the file");
      return;
    }
    const kzlh& h = *l.header;
    header(header_fields(h));
    // An offset of 0 means there is no such table and gives null, which a reader can tell from a
    // table without slots.
    if (h.tmmp != 0) table("text_table", h.tmmp, l.text);
    else j.null("text_table");
    if (h.gmmp != 0) table("graphic_table", h.gmmp, l.graphic);
    else j.null("graphic_table");

    j.open('[', "packed_modules");
    for (std::size_t k = 0; k < l.modules.size(); ++k) {
      const PackedModule& p = l.modules[k];
      j.open('{');
      j.number("module", k + 1);
      // An entry exists because some item named its block, so at least one flag is set and the
      // last case needs no test.
      j.string("kind", p.text && p.graphic ? "text and graphic" : (p.text ? "text" : "graphic"));
      j.number("body", p.body);
      j.number("loadable_block", p.block);
      j.number("cdlen", p.cdlen);
      slot_refs("menus", p.menus);
      j.close('}');
    }
    j.close(']');
    slot_refs("menus_outside_every_module", l.outside);

    j.open('{', "version_history");
    j.open('[', "entries");
    // The entries array is written even without a history; it is then empty and the reason follows
    // it.
    if (l.history) {
      for (std::size_t k = 0; k < l.history->entries.size(); ++k) {
        j.open('{');
        j.number("entry", k + 1);
        text("text", l.history->entries[k].text);
        j.string("stamp", l.history->entries[k].stamp);
        j.close('}');
      }
    }
    j.close(']');
    if (l.history && !l.history->rest.empty()) text("not_stamped", l.history->rest);
    if (!l.history) j.string("damaged", l.history_damage);
    j.close('}');

    j.open('[', "duplicates");
    for (std::size_t k = 0; k < l.duplicates.size(); ++k) {
      const DuplicateFacts& d = l.duplicates[k];
      j.open('{');
      j.number("duplicate", k + 1);
      text("name", d.name);
      j.string("table", d.text ? "text" : "graphic");
      j.number("slot", d.d.slot);
      j.number("kept_slot", d.d.kept_slot);
      j.close('}');
    }
    j.close(']');
  }

  void problems(const std::vector<Problem>& list) {
    j.boolean("sound", list.empty());
    j.open('[', "problems");
    for (const Problem& p : list) {
      j.open('{');
      j.string("where", p.where);
      j.open('[', "path");
      for (const PathStep& s : path_steps(p.where)) {
        j.open('{');
        j.string("step", s.step);
        if (s.at) j.number("at", *s.at);
        if (s.name) text("name", *s.name);
        j.close('}');
      }
      j.close(']');
      j.string("what", p.what);
      j.close('}');
    }
    j.close(']');
  }

  void file(const JsonFile& f) {
    j.open('{');
    std::string name;
    append_escaped(name, f.name);
    j.string("file", name);
    // A file that was not read gets no kind, length or problems, so a reader of the document must
    // look for the error key first.
    if (!f.facts) {
      j.string("error", f.read_error);
      j.close('}');
      return;
    }
    const FileFacts& facts = *f.facts;
    j.string("kind", facts.library  ? "library"
                     : !facts.module ? "unknown"
                     : is_text_id(facts.module->header.id) ? "text module"
                                                           : "graphic module");
    j.number("length", facts.length);
    problems(f.problems);
    if (facts.module) module(*facts.module);
    if (facts.library) library(*facts.library, *facts.room);
    j.close('}');
  }

  Json j;

 private:
  // Held by reference, so the converter must outlive the Writer.
  const ShowText& show_;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a name shown with \xNN escapes.
Bytes unescaped(std::string_view s) {
  Bytes b;
  for (std::size_t k = 0; k < s.size(); ++k) {
    // The length test comes first so that the three characters after the backslash exist. A
    // cut-off or malformed escape is kept as plain bytes; \x4a gives 4 * 16 + 10 = 74.
    if (s[k] == '\\' && s.size() - k >= 4 && s[k + 1] == 'x' && hex_digit(s[k + 2]) >= 0 &&
        hex_digit(s[k + 3]) >= 0) {
      b.push_back(static_cast<std::uint8_t>(hex_digit(s[k + 2]) * 16 + hex_digit(s[k + 3])));
      k += 3;
    } else {
      b.push_back(static_cast<std::uint8_t>(s[k]));
    }
  }
  return b;
}

// Works from the end: the quoted name goes first, because the offset is accepted only when its
// digits run to the end of what is left. For item 2 @0x1a0 "OPEN" the name is OPEN, the offset
// 0x1a0 and the step item 2.
PathStep one_step(std::string_view s) {
  PathStep p;
  if (s.size() >= 2 && s.back() == '"') {
    const std::size_t open = s.rfind(" \"", s.size() - 2);
    if (open != std::string_view::npos) {
      p.name = unescaped(s.substr(open + 2, s.size() - open - 3));
      s = s.substr(0, open);
    }
  }
  const std::size_t at = s.rfind(" @0x");
  if (at != std::string_view::npos && s.size() > at + 4) {
    std::size_t v = 0;
    bool digits = true;
    // One character that is no hex digit voids the offset, and the text then stays in the step.
    // For 1a0 the value goes 1, 26, 416.
    for (char c : s.substr(at + 4)) {
      digits = digits && hex_digit(c) >= 0;
      if (digits) v = v * 16 + static_cast<std::size_t>(hex_digit(c));
    }
    if (digits) {
      p.at = v;
      s = s.substr(0, at);
    }
  }
  p.step = std::string(s);
  return p;
}

}  // namespace

std::vector<PathStep> path_steps(std::string_view where) {
  std::vector<PathStep> steps;
  bool quoted = false;
  std::size_t begin = 0;
  // Runs one past the last character so that the end of the string acts as a separator and the
  // last step is pushed like the others.
  for (std::size_t k = 0; k <= where.size(); ++k) {
    // Separators inside quotes belong to a name: in slot 1 "A, B" > item 2 the comma does not cut.
    // After an unclosed quote the rest becomes one step, since the end is handled even while
    // quoted.
    if (k < where.size() && where[k] == '"') quoted = !quoted;
    if (k < where.size() && quoted) continue;
    std::size_t sep = 0;
    if (k == where.size()) sep = 1;
    else if (where.substr(k, 3) == " > ") sep = 3;
    else if (where.substr(k, 2) == ", ") sep = 2;
    if (sep == 0) continue;
    // Empty pieces are dropped, so an empty path gives no steps.
    if (k > begin) steps.push_back(one_step(where.substr(begin, k - begin)));
    begin = k + sep;
    // The loop's own ++k then lands on begin, just behind the separator.
    k = begin - 1;
  }
  return steps;
}

std::string json_document(const std::vector<JsonFile>& files, const ShowText& show) {
  Writer w(show);
  w.j.open('{');
  w.j.string("schema", kJsonSchemaName);
  w.j.open('[', "files");
  for (const JsonFile& f : files) w.file(f);
  w.j.close(']');
  w.j.close('}');
  w.j.out += '\n';
  return std::move(w.j.out);
}

}  // namespace kzl

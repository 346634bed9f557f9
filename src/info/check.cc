#include "info/check.h"

#include <string>

#include "building/build_library.h"
#include "building/module_check.h"
#include "building/stamp.h"
#include "compact/compaction.h"
#include "check/library_check.h"
#include "format/library_format.h"
#include "format/module_format.h"
#include "info/listing.h"
#include "info/show_text.h"
#include "format/menu_walk.h"
#include "state/working_state.h"

namespace kzl {

namespace {


std::string hex(std::size_t v) { return hex_word(v); }
std::string at(std::size_t v) { return "@" + hex(v); }

// First and last byte of [begin, end).
std::string range(std::size_t begin, std::size_t end) {
  return end > begin ? hex(begin) + ".." + hex(end - 1) : hex(begin) + " (empty)";
}

// Names in problem lines are the stored bytes, as the library check shows
// them, whatever code page the listing uses.
std::string quoted(ByteSpan name) { return "\"" + show_raw(name) + "\""; }

// Turns where the module walk met a fault into the path from the slot to
// the faulty word, written as the library check writes its paths.
class Locator {
 public:
  Locator(ByteSpan img, std::size_t body, std::uint16_t ljtab)
      : img_(img), body_(body), ljtab_(ljtab) {}

  // The path down to an object the walk entered (so in the body, named).
  std::string object_path(const WalkObject& o, const WalkTrail& tr) const {
    std::string p = "slot " + std::to_string(tr.slot) + " " + at(tr.slot_at) + " > menu " +
                    at(tr.record) + " " + quoted(name(tr.record).value_or(ByteSpan()));
    if (o.kind == ObjectKind::record) return p;
    const ByteSpan item = name(tr.item).value_or(ByteSpan());
    p += " > item word " + at(tr.list_word) + " > item " + at(tr.item) + " " + quoted(item);
    if (o.kind == ObjectKind::item) return p;
    return p + " > jump-table word " + at(tr.item_word) + " > jump table " + at(o.at);
  }

  Problem locate(WalkFault f, const WalkTrail& tr) const {
    Problem p{"slot " + std::to_string(tr.slot) + " " + at(tr.slot_at), ""};
    if (f == WalkFault::table_outside) return {p.where, "slot outside the file"};
    if (!inside(tr.record)) return {p.where, "main-menu record " + hex(tr.record) + " outside " + body()};
    p.where += " > menu " + at(tr.record);
    const auto menu = name(tr.record);
    if (!menu) return {p.where, "menu name not terminated inside " + body()};
    p.where += " " + quoted(*menu);
    if (f == WalkFault::record_outside || tr.list_word == 0)
      return {p.where, "item list not ended inside " + body()};

    p.where += " > item word " + at(tr.list_word);
    if (!inside(tr.item)) return {p.where, "item " + hex(tr.item) + " outside " + body()};
    p.where += " > item " + at(tr.item);
    const auto item = name(tr.item);
    if (!item) return {p.where, "item name not terminated inside " + body()};
    p.where += " " + quoted(*item);

    const bool jump = tr.item_word == tr.item + item->size() + kItemJumpWordSkip;
    p.where += (jump ? " > jump-table word " : " > core word ") + at(tr.item_word);
    p.what = walk_fault_text(f, tr.jump_table, "ljtab", ljtab_, body())
                 .value_or(std::string(jump ? "jump-table" : "core") + " word outside " + body());
    return p;
  }

 private:
  bool inside(std::size_t off) const { return off >= body_ && off < img_.size(); }
  std::string body() const { return "the module body " + range(body_, img_.size()); }
  std::optional<ByteSpan> name(std::size_t off) const {
    const auto len = text_length(img_, off, img_.size());
    if (!len) return std::nullopt;
    return img_.subspan(off, *len);
  }

  ByteSpan img_;
  std::size_t body_;
  std::uint16_t ljtab_;
};

// The header's faults, in the order building meets them; true when the
// module cannot be walked.
bool header_problems(ByteSpan img, const comh& h, std::vector<Problem>& out) {
  if (new_library_too_large(img.size(), kShortestStampLength))
    out.push_back({"file length " + hex(img.size()),
                   "too large: with the stamp a library made from it passes 64 KB"});
  if (h.nme == 0)
    out.push_back({"header nme " + at(kComhNme), "no main-menu slots: no library can be made from it"});
  const std::string body = range(h.mmp + 2u * h.nme, img.size());
  switch (module_layout_fault(img)) {
    case LayoutFault::none:
      return false;
    case LayoutFault::version_unterminated:
      out.push_back({"header vers " + at(kComhVers),
                     "version text at " + hex(h.vers) + " not terminated inside the file"});
      break;
    case LayoutFault::table_not_behind:
      out.push_back({"header mmp " + at(kComhMmp),
                     "main-menu table at " + hex(h.mmp) + ", not at " +
                         hex(layout_mmp(module_version_length(img))) +
                         " right behind the version text"});
      break;
    case LayoutFault::table_past_end:
      out.push_back({"header mmp " + at(kComhMmp) + ", nme " + at(kComhNme),
                     "main-menu table " + range(h.mmp, h.mmp + 2u * h.nme) +
                         " ends past the end of the file"});
      break;
    case LayoutFault::block_outside_body:
      out.push_back({"header scode " + at(kComhScode),
                     "loadable block at " + hex(round_scode(h.scode)) +
                         " outside the module body " + body});
      break;
    case LayoutFault::version_in_table:
      out.push_back({"header vers " + at(kComhVers),
                     "version text at " + hex(h.vers) + " runs into the main-menu table at " +
                         hex(h.mmp)});
      break;
  }
  return true;
}

// A refusal of the operation itself, with the message it prints.
Problem refusal(std::string_view operation, const Error& e) {
  // An internal fault prints nothing on standard output: its own line.
  std::string why = e.message.empty() && e.cause ? e.cause->why : e.message;
  while (!why.empty() && why.back() == '\n') why.pop_back();
  return {"menu structure", std::string(operation) + " refuses it: " + why};
}

}  // namespace

std::vector<Problem> check_module(ByteSpan img, std::string_view name) {
  if (check_module_file(img, "")) {
    if (img.size() < kComhSize)
      return {{"file length " + hex(img.size()),
               "shorter than a module header, and no library prefix"}};
    return {{"header id " + at(kComhId),
             hex(read_comh(img)->id) + " is no module kind, and the file has no library prefix"}};
  }
  const comh h = *read_comh(img);
  std::vector<Problem> out;
  if (header_problems(img, h, out)) return out;

  // The building walk, carrying on past each fault, and every two objects
  // it finds sharing bytes, which building refuses.
  const std::size_t body = std::size_t{h.mmp} + 2 * std::size_t{h.nme};
  struct Findings : WalkVisitor {
    std::vector<std::pair<WalkFault, WalkTrail>> faults;
    OverlapLog overlaps;
    void fault(WalkFault f, const WalkTrail& t) { faults.emplace_back(f, t); }
    void overlap(const WalkOverlap& o, const WalkTrail& t) { overlaps.overlap(o, t); }
    void object(const WalkObject& o, const WalkTrail& t) { overlaps.object(o, t); }
  } found;
  VisitedSet visited;
  (void)walk_menu(module_walk(img, true), visited, found);
  const Locator locator(img, body, h.ljtab);
  for (const auto& [fault, trail] : found.faults) out.push_back(locator.locate(fault, trail));
  for (const OverlapLog::Entry& e : found.overlaps.entries())
    out.push_back({locator.object_path(e.overlap.object, e.object),
                   "shares byte " + hex(e.overlap.byte) + " with " +
                       locator.object_path(e.overlap.other, e.other)});
  if (!out.empty()) return out;

  // Whatever else building refuses: build a library from it, with the
  // shortest stamp.
  WorkingState trial;
  trial.fn1 = std::string(name);
  trial.fn2 = "new library";
  trial.date_id = " ** 00:00:00 1/1/1970 ** \n";
  const auto built = merge(trial, img, std::nullopt);
  if (const auto* e = std::get_if<Error>(&built)) out.push_back(refusal("building", *e));
  return out;
}

std::vector<Problem> check_library_file(ByteSpan img, std::string_view name) {
  std::vector<Problem> out = check_library(img, LibraryRules::finished);
  if (!out.empty()) return out;
  // Whatever else compaction refuses (a fold that would carry a table past
  // the 16-bit offsets): compact a copy.
  const Compacted c = compact_image(img, std::string(name));
  if (const auto* e = std::get_if<Error>(&c.image)) out.push_back(refusal("compaction", *e));
  return out;
}

std::vector<Problem> check_file(ByteSpan img, std::string_view name) {
  if (kind_of(img) == FileKind::library) return check_library_file(img, name);
  return check_module(img, name);
}

}  // namespace kzl

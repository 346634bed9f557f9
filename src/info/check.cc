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
#include "format/structure_map.h"
#include "state/working_state.h"

namespace kzl {

namespace {

using check_line::at;
using check_line::hex;
using check_line::range;

// The header's faults, in the order building meets them; true when the
// module cannot be walked.
bool header_problems(ByteSpan img, const comh& h, std::vector<Problem>& out) {
  if (new_library_too_large(img.size(), kShortestStampLength))
    out.push_back({"file length " + hex(img.size()),
                   "too large: with the stamp a library made from it passes 64 KB"});
  if (h.nme == 0)
    out.push_back({"header nme " + at(kComhNme), "no main-menu slots: no library can be made from it"});
  const auto layout = module_layout_problem(img);
  if (!layout) return false;
  out.push_back(*layout);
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
  StructureMap<kModuleCheckNotes> found(img.size());
  VisitedSet visited;
  walk_menu(module_walk(img, true), visited, found);
  for (const auto& [fault, trail] : found.faults())
    out.push_back(module_fault_at(img, body, h.ljtab, fault, trail));
  for (const SharedBytes& e : found.shared())
    out.push_back({module_object_path(img, e.object, e.object_trail),
                   "shares byte " + hex(e.byte) + " with " + module_object_path(img, e.other, e.other_trail)});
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

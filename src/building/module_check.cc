/*
 * Checks a module's header and layout, works out where its body goes, and relocates it in the
 * working buffer, turning what it refuses into an Error. The functions rely on an order:
 * check_module_file first, since later ones dereference read_comh untested, then
 * check_module_layout, after which the version text's length and the body's start can be used by
 * module_walk and module_amounts. module_layout_fault holds the layout rules, and
 * module_layout_problem and check_module_layout put its answer into words. relocate_module runs
 * the walk over the bytes in `st` and reports what that walk noted.
 */
#include "building/module_check.h"

#include "check/library_check.h"
#include "format/module_format.h"
#include "state/messages.h"

namespace kzl {

std::optional<Error> check_module_file(ByteSpan module, std::string_view path) {
  const auto h = read_comh(module);
  // `!h` must come first, as `h->id` exists only when a header could be read; a file too short for
  // one and an unknown kind get the same message.
  if (!h || !(is_text_id(h->id) || is_graphic_id(h->id))) return msg::not_com(path, module);
  return std::nullopt;
}

// The tests run in a fixed order because each builds on the one before: the table's place needs
// the text's length, and the body's start needs a table that is in its place. The first broken
// rule is the answer, so a module with two faults reports one.
LayoutFault module_layout_fault(ByteSpan module) {
  const comh h = *read_comh(module);
  // With `vers` 0 the text is measured at offset 0, where the low byte of
  // `vers` is 0: an empty text.
  const auto vlen = text_length(module, h.vers, module.size());
  if (!vlen) return LayoutFault::version_unterminated;
  if (h.mmp != layout_mmp(*vlen)) return LayoutFault::table_not_behind;
  // Computed as size_t so that the sum keeps its carry: `mmp` 65534 with `nme` 2 gives 65538, not
  // 2, and fails the next test.
  const std::size_t body = static_cast<std::size_t>(h.mmp) + std::size_t{2} * h.nme;
  if (body > module.size()) return LayoutFault::table_past_end;
  const std::uint32_t block = round_scode(h.scode);
  // A block equal to the file's size is accepted and gives a loadable block of length 0 in
  // module_amounts.
  if (block < body || block > module.size()) return LayoutFault::block_outside_body;
  // The version text is copied after the walk has relocated the table; a
  // text lying on it would be copied changed, perhaps with a NUL inside it.
  // (A text in the body that the walk changes: relocate_module refuses it.)
  if (h.vers != 0 && h.vers < body && std::size_t{h.vers} + *vlen >= h.mmp)
    return LayoutFault::version_in_table;
  return LayoutFault::none;
}

std::optional<Problem> module_layout_problem(ByteSpan module) {
  using check_line::at;
  using check_line::hex;
  using check_line::range;
  // The header is read again here because the fault says only which rule broke, while the text
  // also shows the offsets.
  const comh h = *read_comh(module);
  switch (module_layout_fault(module)) {
    case LayoutFault::none:
      return std::nullopt;
    case LayoutFault::version_unterminated:
      return Problem{"header vers " + at(kComhVers),
                     "version text at " + hex(h.vers) + " not terminated inside the file"};
    // module_version_length may be called here although the layout check failed: an unterminated
    // text would have been reported first.
    case LayoutFault::table_not_behind:
      return Problem{"header mmp " + at(kComhMmp),
                     "main-menu table at " + hex(h.mmp) + ", not at " +
                         hex(layout_mmp(module_version_length(module))) + " right behind the version text"};
    case LayoutFault::table_past_end:
      return Problem{"header mmp " + at(kComhMmp) + ", nme " + at(kComhNme),
                     "main-menu table " + range(h.mmp, h.mmp + 2u * h.nme) +
                         " ends past the end of the file"};
    case LayoutFault::block_outside_body:
      return Problem{"header scode " + at(kComhScode),
                     "loadable block at " + hex(round_scode(h.scode)) + " outside the module body " +
                         range(h.mmp + 2u * h.nme, module.size())};
    case LayoutFault::version_in_table:
      break;
  }
  return Problem{"header vers " + at(kComhVers),
                 "version text at " + hex(h.vers) + " runs into the main-menu table at " + hex(h.mmp)};
}

std::optional<Error> check_module_layout(ByteSpan module, std::string_view path) {
  const LayoutFault f = module_layout_fault(module);
  if (f == LayoutFault::none) return std::nullopt;
  // Dereferenced without a test: module_layout_problem repeats the same check on the same bytes,
  // and gives a value for each fault but `none`, which has returned above.
  const Problem p = *module_layout_problem(module);
  const std::string why = p.where + ": " + p.what;
  switch (f) {
    case LayoutFault::none:
    case LayoutFault::version_in_table:
      break;
    case LayoutFault::version_unterminated:
      return msg::module_fault(path, "Version Text Not Terminated", why);
    case LayoutFault::table_not_behind:
      return msg::module_fault(path, "Main Menu Table Not Behind Version Text", why);
    case LayoutFault::table_past_end:
      return msg::module_fault(path, "Main Menu Table Past End Of File", why);
    case LayoutFault::block_outside_body:
      return msg::module_fault(path, "Loadable Block Outside Module Body", why);
  }
  return msg::module_fault(path, "Version Text Not In Front Of Main Menu Table", why);
}

// Dereferences both results, so the header must be readable and the version text terminated.
std::size_t module_version_length(ByteSpan module) {
  return *text_length(module, read_comh(module)->vers, module.size());
}

MenuWalk module_walk(ByteSpan module, bool carry_on) {
  const comh h = *read_comh(module);
  MenuWalk w;
  w.image = module;
  w.table = h.mmp;
  w.slots = h.nme;
  // The body starts behind the table's last slot; [begin, end) is in module offsets, counted from
  // the header's first byte.
  w.begin = std::size_t{h.mmp} + std::size_t{2} * h.nme;
  w.end = module.size();
  w.ljtab = h.ljtab;
  w.carry_on = carry_on;
  return w;
}

std::optional<Error> relocate_module(WorkingState& st, WalkArgs walk) {
  // `body_end` serves as the length, so it is a module offset. The view lies on the working buffer
  // itself and shows the bytes as the walk changes them.
  const ByteSpan module(st.buf.data() + walk.pbeg, walk.body_end);
  // The version text's range is taken before fix_up runs, while its bytes are still unchanged.
  // `text_end` lies behind the NUL: `vers` 16 with 5 characters gives [16, 22), the NUL at 21.
  RelocationFacts facts;
  if (st.tcomh.vers != 0) {
    facts.text_begin = st.tcomh.vers;
    facts.text_end = std::size_t{st.tcomh.vers} + module_version_length(module) + 1;
  }
  facts.moved = st.moved;
  // `walk` is this function's own copy, so the caller's arguments never point to the local
  // `facts`.
  walk.facts = &facts;
  // The walk asks the bits alone, which keep no list to empty them by.
  clear_all_visited(st.visited);
  WalkTrail trail;
  const WalkFault f = fix_up(st.buf, st.visited.seen, walk, &trail);
  // The facts are looked at before `f`, so a walk that also met a fault is still reported by its
  // cause. The walk has run by now, so on an error the buffer may already hold relocated words.
  if (facts.text_changed)
    return msg::module_fault(st.fn1, "Version Text Not In Front Of Main Menu Table",
                             "header vers " + check_line::at(kComhVers) + ": version text " +
                                 check_line::range(facts.text_begin, facts.text_end) +
                                 " holds a word the relocation changes or a jump table's tail");
  if (facts.overlaps)
    return msg::module_fault(st.fn1, "Menu Structure Overlaps Itself",
                             "menu structure: two of its objects share a byte (kzlinfo --check "
                             "names them)");
  if (f == WalkFault::none) return std::nullopt;
  // The names the path shows are not offsets: the walk left them as they were.
  const Problem p = module_fault_at(module, walk.body_begin, walk.ljtab, f, trail);
  return module_walk_error(f, st.fn1, p.where + ": " + p.what);
}

// `fixup` carries the body's first byte to `mmi_1st`, modulo 65,536. With `mmp` 22 and `nme` 2 the
// body starts at 26, and `mmi_1st` 32 gives 6. With `mmp` 40 and `nme` 4 it starts at 48, and -16
// wraps to 65520, which added to 48 gives 32 again.
ModuleAmounts module_amounts(ByteSpan module, std::uint16_t mmi_1st) {
  const comh h = *read_comh(module);
  const std::size_t vlen = module_version_length(module);
  ModuleAmounts a;
  // The bytes in front of the body: the header, the version text with its
  // NUL and the table.
  a.fixup = wrap16(static_cast<long long>(mmi_1st) - static_cast<long long>(layout_mmp(vlen)) -
                   2LL * h.nme);
  const std::uint32_t block = round_scode(h.scode);
  a.cdlen = wrap16(static_cast<long long>(module.size()) - static_cast<long long>(block));
  a.cfix = wrap16(block + a.fixup);
  a.body = std::size_t{h.mmp} + std::size_t{2} * h.nme;
  return a;
}

// `none` is no fault and shares the closing return with `record_outside`, so callers must test for
// it first.
Error module_walk_error(WalkFault f, std::string_view path, std::string_view why) {
  switch (f) {
    case WalkFault::core_name:
      return msg::core_name(msg::CoreNameTag::fix_up, path, why);
    case WalkFault::item_outside:
      return msg::module_fault(path, "Item Record Outside Module Body", why);
    case WalkFault::jump_table_outside:
      return msg::module_fault(path, "Jump Table Outside Module Body", why);
    case WalkFault::jump_table_size:
      return msg::module_fault(path, "Invalid Jump Table Size", why);
    case WalkFault::table_outside:
      return msg::module_fault(path, "Main Menu Table Past End Of File", why);
    case WalkFault::record_outside:
    case WalkFault::none:
      break;
  }
  return msg::module_fault(path, "Main Menu Record Outside Module Body", why);
}

}  // namespace kzl

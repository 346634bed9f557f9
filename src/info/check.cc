#include "info/check.h"

#include <string>

#include "build/module_check.h"
#include "format/library_check.h"
#include "format/library_format.h"
#include "format/module_format.h"
#include "info/listing.h"
#include "reloc/relocation.h"
#include "state/working_state.h"

namespace kzl {

namespace {

constexpr std::size_t kMaxImage = 65535;
constexpr std::size_t kShortestStamp = 26;  // " ** hh:mm:ss m/d/yyyy ** \n"

std::string hex(std::size_t v) { return hex_word(v); }

// First and last byte of [begin, end).
std::string range(std::size_t begin, std::size_t end) {
  return end > begin ? hex(begin) + ".." + hex(end - 1) : hex(begin) + " (empty)";
}

// Turns where a module walk stopped into the path to the faulty word.
class Locator {
 public:
  Locator(ByteSpan img, const ShowText& show, std::size_t body, std::uint16_t ljtab)
      : img_(img), show_(show), body_(body), ljtab_(ljtab) {}

  Problem locate(WalkFault f, const WalkTrail& t, std::uint32_t slot) const {
    std::string where = "slot " + std::to_string(slot) + " (" + hex(t.slot_at) + ")";
    const std::string body = "the module body " + range(body_, img_.size());
    if (f == WalkFault::table_outside) return {where, "slot outside the file"};

    if (!inside(t.record)) return {where, "main-menu record " + hex(t.record) + " outside " + body};
    where += " > menu " + hex(t.record);
    const auto menu_name = name(t.record);
    if (!menu_name) return {where, "menu name not terminated inside " + body};
    where += " \"" + show_(*menu_name) + "\"";
    if (f == WalkFault::record_outside)
      return {where, "item list not ended inside " + body};

    where += " > item word " + hex(t.list_word);
    if (!inside(t.item)) return {where, "item " + hex(t.item) + " outside " + body};
    where += " > item " + hex(t.item);
    const auto item_name = name(t.item);
    if (!item_name) return {where, "item name not terminated inside " + body};
    where += " \"" + show_(*item_name) + "\"";

    const std::size_t jword = t.item + item_name->size() + kItemJumpWordSkip;
    if (t.item_word == jword) {
      where += " > jump-table word " + hex(jword);
      if (f == WalkFault::item_outside) return {where, "jump-table word outside " + body};
      if (f == WalkFault::jump_table_size)
        return {where, "jump table " + hex(t.jump_table) + " with ljtab " + hex(ljtab_) +
                           ", which is not between 4 and 32767"};
      return {where, "jump table " + range(t.jump_table, std::size_t{t.jump_table} + ljtab_) +
                         " outside " + body};
    }
    where += " > core word " + hex(t.item_word);
    if (f == WalkFault::item_outside) return {where, "core word outside " + body};
    return {where, "neither a jump table nor a core offset (Core Name)"};
  }

 private:
  bool inside(std::size_t off) const { return off >= body_ && off < img_.size(); }
  std::optional<ByteSpan> name(std::size_t at) const {
    const auto len = text_length(img_, at, img_.size());
    if (!len) return std::nullopt;
    return img_.subspan(at, *len);
  }

  ByteSpan img_;
  const ShowText& show_;
  std::size_t body_;
  std::uint16_t ljtab_;
};

}  // namespace

std::vector<Problem> check_module(ByteSpan img, const ShowText& show) {
  std::vector<Problem> out;
  if (check_module_file(img, "")) {
    if (img.size() < kComhSize)
      return {{"length " + hex(img.size()), "shorter than a module header, and no library prefix"}};
    return {{"header id (" + hex(2) + ")",
             hex(read_comh(img)->id) + " is no module kind, and the file has no library prefix"}};
  }
  const comh h = *read_comh(img);
  if (img.size() + kShortestStamp + 1 > kMaxImage)
    out.push_back({"length " + hex(img.size()),
                   "too large: with the stamp a library made from it passes 64 KB"});
  if (h.nme == 0)
    out.push_back({"header nme (" + hex(6) + ")", "no main-menu slots: no library can be made from it"});

  switch (module_layout_fault(img)) {
    case LayoutFault::none:
      break;
    case LayoutFault::version_unterminated:
      out.push_back({"header vers (" + hex(0) + ")",
                     "version text at " + hex(h.vers) + " not terminated inside the file"});
      return out;
    case LayoutFault::table_not_behind:
      out.push_back({"header mmp (" + hex(4) + ")",
                     "main-menu table at " + hex(h.mmp) + ", not at " +
                         hex(17 + module_version_length(img)) + " right behind the version text"});
      return out;
    case LayoutFault::table_past_end:
      out.push_back({"header mmp (" + hex(4) + "), nme (" + hex(6) + ")",
                     "main-menu table " + range(h.mmp, h.mmp + 2u * h.nme) +
                         " ends past the end of the file"});
      return out;
    case LayoutFault::block_outside_body:
      out.push_back({"header scode (" + hex(8) + ")",
                     "loadable block at " + hex(round_scode(h.scode)) + " outside the module body " +
                         range(h.mmp + 2u * h.nme, img.size())});
      return out;
  }

  // The building walk, on a copy: it fills the jump-table tails. One slot
  // at a time with one visited set, which is what the whole walk does up to
  // its first fault.
  const std::size_t body = static_cast<std::size_t>(h.mmp) + 2u * h.nme;
  const Locator locator(img, show, body, h.ljtab);
  // The amounts of a new library, so that the copy changes as building
  // changes it.
  const std::uint32_t block = round_scode(h.scode);
  const std::uint16_t fixup =
      wrap16(16 - static_cast<long long>(module_version_length(img) + 1) - 2LL * h.nme);
  const std::uint16_t cfix = wrap16(block + fixup);
  WorkingState st;
  st.buf.assign(img.begin(), img.end());
  st.cdlen = wrap16(static_cast<long long>(img.size()) - block);
  for (std::uint32_t s = 0; s < h.nme; ++s) {
    const WalkSpec w{0, h.mmp + 2u * s, fixup, cfix, h.ljtab, 1, body, img.size()};
    WalkTrail trail;
    if (const WalkFault f = fix_up(st, w, &trail); f != WalkFault::none)
      out.push_back(locator.locate(f, trail, s + 1));
  }
  return out;
}

std::vector<Problem> check_file(ByteSpan img, const ShowText& show) {
  if (kind_of(img) == FileKind::library) {
    if (library_tail_sound(img)) return {};
    return {{"", "PENDING library checker"}};
  }
  return check_module(img, show);
}

}  // namespace kzl

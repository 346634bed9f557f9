// A module added to an existing library: the module body goes where the old
// tail began, and the tail is rebuilt behind it.
#include <algorithm>

#include "building/build_library.h"
#include "building/module_check.h"
#include "building/tail_fill.h"
#include "reloc/relocation.h"
#include "state/byte_moves.h"
#include "state/messages.h"

namespace kzl {

Result<Bytes> merge_f2(WorkingState& st, std::uint16_t mmi_1st) {
  const comh& m = st.tcomh;
  const kzlh& old = st.tkzlh;
  const ByteSpan module(st.buf.data() + st.b1_ptr, static_cast<std::size_t>(st.f1_len));
  const std::size_t vlen = module_version_length(module);
  const bool text = is_text_id(m.id);
  const ModuleAmounts a = module_amounts(module, mmi_1st);
  const std::uint16_t fixup = a.fixup;
  const std::uint16_t fixup2 =
      wrap16(static_cast<long long>(mmi_1st) - st.f2_len - m.mmp - 2LL * m.nme);
  const std::size_t body = a.body;
  st.cdlen = a.cdlen;

  const WalkArgs walk{st.b1_ptr, st.b1_ptr + m.mmp, fixup, a.cfix, m.ljtab, m.nme,
                      body, static_cast<std::size_t>(st.f1_len), st.cdlen};
  if (auto e = relocate_module(st, walk)) return *e;

  kzlh h2 = old;
  std::size_t p2 = st.b2_ptr + static_cast<std::size_t>(st.f2_len) + static_cast<std::size_t>(st.f1_len);
  // The library offset a byte written at p2 has after the final move.
  auto final_offset = [&](std::size_t p) { return wrap16(static_cast<long long>(p - st.b2_ptr) + fixup2); };
  bool ok = true;

  // Text table, then graphic table: each the old one extended by the
  // module's slots when the module is of its kind.
  auto table = [&](std::uint16_t old_at, std::uint16_t& at, std::uint16_t& slots,
                   std::uint16_t& jump, bool of_kind) {
    if (old_at == 0 && !of_kind) return;
    at = final_offset(p2);
    if (old_at != 0) {
      ok = ok && append_copy(st.buf, st.b2_ptr + old_at, p2, std::size_t{2} * slots);
    } else {
      slots = 0;
      jump = m.ljtab;
    }
    if (of_kind) {
      ok = ok && append_copy(st.buf, st.b1_ptr + m.mmp, p2, std::size_t{2} * m.nme);
      slots = wrap16(slots + m.nme);
    }
  };
  table(old.tmmp, h2.tmmp, h2.nte, h2.ltjt, text);
  table(old.gmmp, h2.gmmp, h2.nge, h2.lgjt, !text);

  h2.vers = final_offset(p2);
  ok = ok && append_copy(st.buf, st.b2_ptr + old.vers, p2, st.f2_vers_len);
  if (m.vers != 0) ok = ok && append_copy(st.buf, st.b1_ptr + m.vers, p2, vlen);
  ok = ok && append_text(st.buf, p2, st.date_id);
  const std::size_t end_ptr = p2;

  // Final move: the module body and the new tail down to the old tail's
  // start, over the module's header, version text and table.
  const std::size_t from = st.b1_ptr + body;
  std::size_t to = st.b2_ptr + mmi_1st;
  // The size test counts the inputs only; a library whose tables overlap
  // grows by each copy, and nothing past 65,535 bytes can be addressed.
  if (ok && mmi_1st + (end_ptr - from) > 0xFFFF)
    return msg::merged_too_large(st.fn2, mmi_1st + (end_ptr - from));
  ok = ok && append_copy(st.buf, from, to, end_ptr - from);
  // Loading sized the buffer for the old library, the module and the tail.
  if (!ok) return msg::internal("the library does not fit its work buffer");
  h2.chk = wrap16(h2.chk + st.check);

  // The library is the front of the work buffer itself: no second image.
  Bytes out = std::move(st.buf);
  out.resize(to);
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(st.b2_ptr));
  if (!write_kzlh(out, h2)) return msg::internal("no room for the library's header");
  return out;
}

}  // namespace kzl

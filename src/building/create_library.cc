// A new library from one loaded module.
#include <algorithm>

#include "building/build_library.h"
#include "building/module_check.h"
#include "building/tail_fill.h"
#include "reloc/relocation.h"
#include "state/byte_moves.h"
#include "state/messages.h"

namespace kzl {

Result<Bytes> create_f2(WorkingState& st) {
  const comh& m = st.tcomh;
  const ByteSpan module(st.buf.data() + st.b1_ptr, static_cast<std::size_t>(st.f1_len));
  const std::size_t vlen = module_version_length(module);
  const ModuleAmounts a = module_amounts(module, kBodiesOffset);
  const std::uint16_t fixup = a.fixup;
  const std::size_t body = a.body;
  st.cdlen = a.cdlen;

  const WalkArgs walk{st.b1_ptr, st.b1_ptr + m.mmp, fixup, a.cfix, m.ljtab, m.nme,
                      body, static_cast<std::size_t>(st.f1_len), st.cdlen};
  if (auto e = relocate_module(st, walk)) return *e;

  // Tail behind the image: table, version text without its NUL, stamp.
  std::size_t p = st.b1_ptr + static_cast<std::size_t>(st.f1_len);
  bool ok = append_copy(st.buf, st.b1_ptr + m.mmp, p, std::size_t{2} * m.nme);
  if (m.vers != 0) ok = ok && append_copy(st.buf, st.b1_ptr + m.vers, p, vlen);
  ok = ok && append_text(st.buf, p, st.date_id);
  const std::size_t end_ptr = p;

  kzlh h;
  const std::uint16_t table = wrap16(st.f1_len + fixup);
  h.vers = wrap16(table + 2LL * m.nme);
  if (is_text_id(m.id)) {
    h.tmmp = table;
    h.nte = m.nme;
    h.ltjt = m.ljtab;
  } else {
    h.gmmp = table;
    h.nge = m.nme;
    h.lgjt = m.ljtab;
  }
  if (h.nte == 0 && h.nge == 0) return msg::invalid_id(st.fn1);

  // Close the gap left by the module's version text and table.
  std::size_t dst = st.b1_ptr + kComhSize;
  ok = ok && append_copy(st.buf, st.b1_ptr + body, dst, end_ptr - (st.b1_ptr + body));
  h.chk = st.check;

  const std::size_t written = static_cast<std::size_t>(st.f1_len) + st.date_id.size();
  // Loading sized the buffer for all of it, with the prefix's room in front.
  if (!ok || st.b1_ptr < kPrefixSize || st.b1_ptr + written > st.buf.size())
    return msg::internal("the new library does not fit its work buffer");
  // The library is the work buffer itself, the prefix in the room loading
  // left in front of the module: no second image.
  Bytes out = std::move(st.buf);
  const auto start = out.begin() + static_cast<std::ptrdiff_t>(st.b1_ptr - kPrefixSize);
  std::copy(wprefix.begin(), wprefix.end(), start);
  out.erase(out.begin(), start);
  out.resize(kPrefixSize + written);
  if (!write_kzlh(out, h)) return msg::internal("no room for the new library's header");
  return out;
}

}  // namespace kzl

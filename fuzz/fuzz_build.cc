// Building, in process: one module image and an optional library image.
//
// Input: a flag byte (bit 0: a library is given; bits 1-2: which fixed
// stamp; bit 7: build twice and compare), a 16-bit little-endian module
// length, the module, and the rest is the library. A module length past
// the end takes all that is left.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "building/build_library.h"
#include "format/module_format.h"
#include "fuzz_support.h"

namespace {

using kzl::Bytes;
using kzl::ByteSpan;
using kzl::kBodiesOffset;
using kzl::kPrefixSize;

std::string text_at(ByteSpan img, std::size_t off) {
  const auto n = kzl::text_length(img, off, img.size());
  kzl::fuzz::require(n.has_value(), "text without its NUL");
  return std::string(reinterpret_cast<const char*>(img.data() + off), *n);
}

std::uint16_t byte_sum(ByteSpan b) {
  std::uint32_t s = 0;
  for (const std::uint8_t x : b) s += x;
  return static_cast<std::uint16_t>(s);
}

kzl::Result<Bytes> run(ByteSpan module, std::optional<ByteSpan> library, std::string_view stamp) {
  kzl::WorkingState st;
  st.fn1 = "/work/M.COM";
  st.fn2 = "/work/L.KZL";
  st.date_id = std::string(stamp);
  return kzl::merge(st, module, library);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kzl::fuzz;
  Cursor in(data, size);
  const std::uint8_t flags = in.byte();
  const std::string_view stamp = kStamps[((flags >> 1) & 3) % 3];
  const ByteSpan module = in.take(in.u16());
  std::optional<ByteSpan> library;
  if ((flags & 1) != 0) library = in.rest();

  const auto result = run(module, library, stamp);
  if (const auto* e = std::get_if<kzl::Error>(&result)) {
    require(!e->message.empty() && e->message.back() == '\n', "message without its newline");
    require(e->exit_code == kzl::kExitError, "building error with a status other than 1");
    return 0;
  }
  const Bytes& out = std::get<Bytes>(result);
  require_written_library(out, stamp);
  // Creation may pass 64 KB by the stamp's last bytes (the size test
  // counts the module and the stamp only); merging may not.
  require(out.size() <= (library ? kzl::kOffsetRange - 1 : kzl::kLongestLibrary),
          "written library past its size bound");

  // Independent statements of what the output must be.
  const auto h = *kzl::read_kzlh(out);
  const auto m = *kzl::read_comh(module);
  const bool text = kzl::is_text_id(m.id);
  require(text || kzl::is_graphic_id(m.id), "module of no known kind accepted");
  const std::size_t body_len = module.size() - m.mmp - 2u * m.nme;
  // Building checks the library it extends; what it writes passes the same
  // check. (Not always compaction's: a first module of a kind without jump
  // tables leaves the length 0, and later ones bring tables of their own.)
  require(!library || check_library(*library, kzl::LibraryRules::extending).empty(),
          "a library the check of building refuses was extended");
  require_sound(out, kzl::LibraryRules::extending, "written library fails the library check");
  // Building refuses a version text that the walk would change, so the
  // module's text is copied as it stands, wherever it lies.
  const std::string module_text = m.vers == 0 ? std::string() : text_at(module, m.vers);
  const std::string new_text = text_at(out, h.vers);
  if (!library) {
    require(out.size() == kPrefixSize + module.size() + stamp.size(),
            "created library of the wrong length");
    require(std::equal(kzl::wprefix.begin(), kzl::wprefix.end(), out.begin()),
            "created library without the prefix");
    require(h.chk == byte_sum(module), "created library's checksum is not the module's sum");
    require(text ? (h.tmmp != 0 && h.gmmp == 0 && h.nte == m.nme)
                 : (h.gmmp != 0 && h.tmmp == 0 && h.nge == m.nme),
            "created library's tables do not follow the module's kind");
    require(h.vers == kBodiesOffset + body_len + 2u * m.nme,
            "created library's version text misplaced");
    require(new_text == module_text + std::string(stamp),
            "created version text is not the module's and the stamp");
  } else {
    const ByteSpan lib = *library;
    const auto old = *kzl::read_kzlh(lib);
    require(std::equal(lib.begin(), lib.begin() + kPrefixSize, out.begin()),
            "merging changed the prefix");
    require(h.chk == static_cast<std::uint16_t>(old.chk + byte_sum(module)),
            "merged checksum is not the old one plus the module's sum");
    // An absent table counts no slots, whatever its count word says.
    const std::uint16_t old_nte = old.tmmp == 0 ? 0 : old.nte;
    const std::uint16_t old_nge = old.gmmp == 0 ? 0 : old.nge;
    require(h.tmmp == 0 || h.nte == static_cast<std::uint16_t>(old_nte + (text ? m.nme : 0)),
            "merged text slot count");
    require(h.gmmp == 0 || h.nge == static_cast<std::uint16_t>(old_nge + (text ? 0 : m.nme)),
            "merged graphic slot count");
    require((h.tmmp != 0) == (old.tmmp != 0 || text) && (h.gmmp != 0) == (old.gmmp != 0 || !text),
            "merged library has a table too many or too few");
    const std::size_t mmi = kzl::mmi_1st_of(old);
    const std::size_t slots = (h.tmmp == 0 ? 0u : h.nte) + (h.gmmp == 0 ? 0u : h.nge);
    require(out.size() == mmi + body_len + 2u * slots + (out.size() - h.vers - 1) + 1,
            "merged library of the wrong length");
    require(std::equal(lib.begin() + kBodiesOffset,
                       lib.begin() + static_cast<std::ptrdiff_t>(mmi), out.begin() + kBodiesOffset),
            "merging changed the old module bodies");
    require(new_text == text_at(lib, old.vers) + module_text + std::string(stamp),
            "merged version text is not the old one, the module's and the stamp");
    const auto old_slots_kept = [&](std::uint16_t old_at, std::uint16_t new_at, std::uint16_t n) {
      return old_at == 0 || (new_at + 2u * n <= out.size() &&
             std::equal(lib.begin() + old_at, lib.begin() + old_at + 2 * n, out.begin() + new_at));
    };
    require(old_slots_kept(old.tmmp, h.tmmp, old.nte) && old_slots_kept(old.gmmp, h.gmmp, old.nge),
            "merging changed the old table slots");
  }

  // The same inputs give the same bytes (checked when the flag byte's top
  // bit is set: a second run doubles the time an input takes).
  if ((flags & 0x80) == 0) return 0;
  const auto again = run(module, library, stamp);
  require(!kzl::failed(again) && std::get<Bytes>(again) == out, "building is not deterministic");
  return 0;
}

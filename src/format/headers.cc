/*
 * Reads both headers word by word into structs and writes the library's back, testing the image's
 * length first, so a short one yields nothing or false.
 */
#include <algorithm>

#include "format/library_format.h"
#include "format/module_format.h"

namespace kzl {

namespace {
// Dereferences the load untested, so callers check the length first; i counts words: 3 reads bytes
// 6 and 7.
std::uint16_t word(ByteSpan img, std::size_t i) { return *load_u16(img, i * 2); }
}  // namespace

std::optional<comh> read_comh(ByteSpan img) {
  if (img.size() < kComhSize) return std::nullopt;
  comh h;
  h.vers = word(img, 0);
  h.id = word(img, 1);
  h.mmp = word(img, 2);
  h.nme = word(img, 3);
  h.scode = word(img, 4);
  h.lcode = word(img, 5);
  h.ldata = word(img, 6);
  h.ljtab = word(img, 7);
  return h;
}

std::optional<kzlh> read_kzlh(ByteSpan img) {
  if (img.size() < kKzlhOffset + kKzlhSize) return std::nullopt;
  ByteSpan hdr = img.subspan(kKzlhOffset, kKzlhSize);
  kzlh h;
  h.vers = word(hdr, 0);
  h.chk = word(hdr, 1);
  h.tmmp = word(hdr, 2);
  h.nte = word(hdr, 3);
  h.ltjt = word(hdr, 4);
  h.gmmp = word(hdr, 5);
  h.nge = word(hdr, 6);
  h.lgjt = word(hdr, 7);
  return h;
}

bool write_kzlh(std::span<std::uint8_t> img, const kzlh& h) {
  // Tested before the loop, so a short image is refused unchanged.
  if (img.size() < kKzlhOffset + kKzlhSize) return false;
  const std::uint16_t words[8] = {h.vers, h.chk, h.tmmp, h.nte, h.ltjt, h.gmmp, h.nge, h.lgjt};
  for (std::size_t i = 0; i < 8; ++i) {
    if (!store_u16(img, kKzlhOffset + 2 * i, words[i])) return false;
  }
  return true;
}

bool has_prefix(ByteSpan img) {
  // The length test must come first: std::equal takes no end for img.
  return img.size() >= kPrefixSize && std::equal(wprefix.begin(), wprefix.end(), img.begin());
}

}  // namespace kzl

/*
 * Tests the header's offsets against the image's size before the version text is scanned for its
 * end.
 */
#include "format/library_check.h"

#include "format/library_format.h"

namespace kzl {

namespace {
bool table_inside(std::uint16_t at, std::uint16_t slots, std::size_t size) {
  // An absent table passes whatever its slot count; 3 slots at 40 need bytes 40 to 45.
  return at == 0 || span_inside(at, 2u * slots, kBodiesOffset, size);
}
}  // namespace

bool library_tail_sound(ByteSpan img) {
  const auto h = read_kzlh(img);
  if (!h) return false;
  if (h->tmmp == 0 && h->gmmp == 0) return false;
  if (h->vers < kBodiesOffset) return false;
  if (!table_inside(h->tmmp, h->nte, img.size()) || !table_inside(h->gmmp, h->nge, img.size()))
    return false;
  return text_length(img, h->vers, img.size()).has_value();
}

}  // namespace kzl

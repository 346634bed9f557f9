/*
 * Feeds the names of one table to the scan and follows its links between equal names, turning
 * 0-based indices into slot numbers from 1.
 */
#include "info/duplicates.h"

#include "format/duplicate_scan.h"

namespace kzl {

std::vector<Duplicate> duplicate_scan(ByteSpan img, const std::vector<std::optional<ByteSpan>>& names) {
  DuplicateScan scan;
  scan.start(img, static_cast<std::uint32_t>(names.size()));
  for (const auto& n : names) {
    const auto at = n ? static_cast<std::size_t>(n->data() - img.data()) : 0;
    // The scan takes 16-bit offsets and lengths, so a name past 0xFFFF is passed over like an
    // unreadable one; skip() keeps scan index k in step with names[k].
    if (n && at <= 0xFFFF && n->size() <= 0xFFFF) {
      (void)scan.add({static_cast<std::uint16_t>(at), static_cast<std::uint16_t>(n->size())});
    } else {
      scan.skip();
    }
  }
  std::vector<Duplicate> found;
  for (std::uint32_t k = 0; k < names.size(); ++k) {
    if (!names[k] || !scan.first(k)) continue;
    for (std::uint16_t j = scan.next(k); j != DuplicateScan::kEnd; j = scan.next(j))
      found.push_back(Duplicate{j + 1u, k + 1});
  }
  return found;
}

}  // namespace kzl

// An independent statement of compaction, for tests: each fold written as
// the net change it makes (where every byte goes, what every offset word
// becomes), not as span operations and relocation walks.
#pragma once

#include <set>
#include <string>

#include "format/byte_image.h"

namespace kzl::test {

// Buffer positions of every offset word of a library's menu structure: the
// table slots, the list words of every record reached, the jump-table word
// (when not 0) or core word of every item reached, the first tail word of
// every jump table reached.
[[nodiscard]] std::set<std::size_t> offset_words(ByteSpan lib);

struct ModelResult {
  std::string output;  // the duplicate lines
  Bytes image;
};

// Compacts `lib` fold by fold in net form. A fold of record D into record K
// inserts D's item words at K's 0 word (ap), deletes D's name and item words
// (dlen bytes) and its table slot; a byte at p goes to where the insertion
// and the deletions put it, and an offset word of value v becomes
// step(step(v, ap, +alen), start of D after the insertion, -dlen), where
// step moves a value at or above its threshold, in 16-bit arithmetic.
// REQUIRES: a library the tool built (passes the check of compaction, no
// Core Name item, nothing pointing into a record's name or list but its
// slots).
[[nodiscard]] ModelResult model_compact(ByteSpan lib);

}  // namespace kzl::test

// The relocation walks over a menu structure: every offset the walk of the
// format layer meets is adjusted where it stands. Records may be shared;
// the visited set makes each record's contents change once, while every
// slot or list word naming it changes each time it is met.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "format/menu_walk.h"
#include "format/visited_set.h"

namespace kzl {

// What building learns from its one relocating walk, before it writes
// anything: whether two objects of the module share bytes, and whether a
// word the walk changes or a tail lies on the version text.
struct RelocationFacts {
  std::size_t text_begin = 0;  // image offsets of the version text with its NUL
  std::size_t text_end = 0;    // (empty: none)
  bool overlaps = false;
  bool text_changed = false;
  // When given: the image offset of every word that fix_up moves with the
  // module's place (the offsets, and each tail's block word), as it meets
  // them; a word met twice is noted twice.
  std::vector<std::uint32_t>* moved = nullptr;
};

struct WalkArgs {
  std::size_t pbeg = 0;        // buffer position of the image's first byte
  std::size_t pmmi = 0;        // buffer position of the main-menu table
  std::uint16_t fixup = 0;     // amount added to each offset (wraps)
  std::uint16_t cfix = 0;      // fix_up: block offset for the tails; c_fix_up: threshold
  std::uint16_t ljtab = 0;     // jump-table length; the tail starts at ljtab - 4
  std::uint16_t nme = 0;       // table slots
  std::size_t body_begin = 0;  // image offsets that records must lie inside
  std::size_t body_end = 0;
  std::uint16_t cdlen = 0;     // fix_up: the block length written into the tails
  RelocationFacts* facts = nullptr;  // fix_up: noted when given
};

// Both walks stop at the first fault and return it; everything but `none`
// leaves the image partly relocated, so callers work on a copy they can
// drop. `trail`, when given, is where the walk stood at that fault.

// Relocates a freshly loaded module by `fixup` and fills every jump-table
// tail with `cfix` and `cdlen`. The walk reads each record as it lies when
// reached, so objects sharing bytes would read words already changed; the
// first byte two objects share is met before any such read, so `facts`
// tells of it whatever the walk met afterwards. The visited set is its
// bits alone, empty when the walk begins: nothing lists the entries of a
// module's one walk (create: 3,500 entries, 27,000 instructions and four
// reallocations of the list), and the caller empties the bits whole.
[[nodiscard]] WalkFault fix_up(std::span<std::uint8_t> buf, VisitedSet::Bits& visited,
                               const WalkArgs& w, WalkTrail* trail = nullptr);

// Adds `fixup` to every offset of a library structure that is, unsigned,
// at or above the threshold `cfix`; the first word of each jump-table tail
// moves the same way, the second (a length) never.
[[nodiscard]] WalkFault c_fix_up(std::span<std::uint8_t> buf, VisitedSet& visited,
                                 const WalkArgs& w, WalkTrail* trail = nullptr);

}  // namespace kzl

// The relocation walks over a menu structure: from a main-menu table through
// main-menu records, their item lists, item records, jump tables and core
// offsets. Records may be shared; the visited set makes each record's
// contents change once, while every slot or list word naming it changes
// each time it is met.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "state/working_state.h"

namespace kzl {

// What stopped a walk. Everything but `none` leaves the image partly
// relocated, so callers work on a copy they can drop.
enum class WalkFault {
  none,
  table_outside,       // a table slot lies outside the buffer
  record_outside,      // a main-menu record, its name or its item list
  item_outside,        // an item record, its name or its offset words
  jump_table_outside,  // a jump table (all its bytes) outside the bodies
  jump_table_size,     // an item has a jump table and the length is not 4..32,767
  core_name,           // an item with neither jump table nor core offset
};

// Where a walk was when it stopped: each field is the image offset of the
// word or record it had reached (valid up to the fault), for messages that
// point at the faulty word.
struct WalkTrail {
  std::uint32_t slot = 0;            // slot number, from 1
  std::size_t slot_at = 0;           // buffer position of the slot
  std::uint16_t record = 0;          // main-menu record offset (slot value)
  std::size_t list_word = 0;         // image offset of the item-list word
  std::uint16_t item = 0;            // item record offset
  std::size_t item_word = 0;         // image offset of the jump-table or core word
  std::uint16_t jump_table = 0;      // jump-table offset
};

// What a checking walk met. A walk given a report goes on past every fault
// (with the next list word after a faulty item, with the next slot after a
// faulty record) and past every object that `claimed` holds, which it
// records and does not enter. Give it a fixup of 0 so that it changes
// nothing.
struct WalkReport {
  const VisitedSet* claimed = nullptr;  // keys an earlier walk reached
  std::vector<std::pair<WalkFault, WalkTrail>> faults;  // in the order met
  // Objects of `claimed` met on a first visit: the trail ends at the record
  // (no item), the item (no jump table) or the jump table.
  std::vector<WalkTrail> claimed_hits;
  std::vector<WalkTrail> jump_tables;  // c_fix_up: the first visit of each jump table
  // Offsets met again as another kind of object (a slot naming an item, an
  // item word naming a main-menu record, a jump table at an item): the one
  // visited set takes them as seen, so the walk does not look inside them.
  std::vector<WalkTrail> kind_clashes;
  std::vector<std::uint8_t> kinds;  // the walk's own: the kind each key was first met as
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
  WalkReport* report = nullptr;  // checking only: collect and carry on
};

// Without a report, a walk stops at the first fault and returns it; with
// one, it returns the first fault it recorded (or none).

// Relocates a freshly loaded module by `fixup` and fills every jump-table
// tail with `cfix` and `st.cdlen`.
[[nodiscard]] WalkFault fix_up(WorkingState& st, const WalkArgs& w, WalkTrail* trail = nullptr);

// Adds `fixup` to every offset of a library structure that is, unsigned,
// at or above the threshold `cfix`; the first word of each jump-table tail
// moves the same way, the second (a length) never.
[[nodiscard]] WalkFault c_fix_up(WorkingState& st, const WalkArgs& w,
                                 WalkTrail* trail = nullptr);

}  // namespace kzl

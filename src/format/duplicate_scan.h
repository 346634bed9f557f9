// The duplicate scan of one main-menu table, as compaction makes it: each
// slot is compared with the slots after it, so that the later slots of a
// name are all found, in slot order, while the scan stands at the name's
// first slot, and the names come in the order of their first slots. Names
// are compared byte for byte up to their NUL.
//
// The names are kept in a flat table with open addressing, each as the
// 16-bit offset of its first byte in the image, beside one chain word per
// slot: a scan allocates nothing per name, its table grows with the names
// that differ (not with the slots), and a scanner reused for the next table
// keeps its room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/byte_image.h"

namespace kzl {

class DuplicateScan {
 public:
  static constexpr std::uint16_t kEnd = 0xFFFF;

  // Where a slot's name lies: `at` its first byte in the image, `len` its
  // length without the NUL, which lies at `at + len`.
  struct Name {
    std::uint16_t at = 0;
    std::uint16_t len = 0;
  };

  // Forgets the last scan and makes room for one of `slots` slots (at most
  // 32,768, all a table can hold) whose names lie in `img`; every slot must
  // then be added in order.
  void start(ByteSpan img, std::uint32_t slots);
  // Adds the next slot. Returns whether an earlier slot has the same name.
  bool add(Name name);
  // Adds the next slot as one whose name cannot be read: it equals no other.
  void skip() { ++added_; }

  // After every slot is added: whether slot k is the first of its name, and
  // the next later slot of the same name (kEnd after the last).
  [[nodiscard]] bool first(std::uint32_t k) const { return first_[k]; }
  [[nodiscard]] std::uint16_t next(std::uint32_t k) const { return next_[k]; }
  // The later slots of all names: the duplicates the scan reports.
  [[nodiscard]] std::uint32_t duplicates() const { return duplicates_; }
  // Gives back the room of the names once every slot is added; first() and
  // next() still answer.
  void forget_names();

 private:
  struct Entry {
    std::uint16_t at = 0;       // the name's offset
    std::uint16_t last = kEnd;  // the last slot added with this name; kEnd: empty
  };
  void grow();
  ByteSpan img_;
  std::vector<Entry> table_;
  std::uint32_t names_ = 0;
  std::vector<std::uint16_t> next_;
  std::vector<bool> first_;
  std::uint32_t added_ = 0;
  std::uint32_t duplicates_ = 0;
};

}  // namespace kzl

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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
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
  // (Inline: the scan calls it for every slot of a table.)
  bool add(Name name) {
    const std::uint32_t k = added_++;
    // A name like the slot's before goes to that slot's entry without a
    // probe: the slots of one name often stand one behind the other (8,000
    // slots of one name: 0.18 M instructions fewer in all, 3 %).
    if (recent_ != kNone && is(table_[recent_], name)) return later(table_[recent_], k);
    return probe(name, k);
  }
  // Adds the next slot as add() does, its name the text at `at` ended by a
  // NUL in front of `end` (at most the image's end); false, and nothing
  // added, when no NUL lies in [at, end). A name like the slot's before is
  // compared with that one's bytes and NUL without being measured first
  // (8,000 slots of one name: 0.78 M instructions for the whole scan ->
  // 0.37 M, bench/callgrind.sh compact-worst).
  bool add_text(std::size_t at, std::size_t end) {
    end = std::min(end, img_.size());
    if (recent_ != kNone && at <= kEnd) {
      const std::size_t len = recent_len_;
      Entry& e = table_[recent_];
      if (named_as(img_.data(), at, end, img_.data() + e.at, len)) {
        ++added_;
        (void)later(e, added_ - 1);
        return true;
      }
    }
    const auto len = text_length(img_, at, end);
    if (!len || at > kEnd || *len > kEnd) return false;
    (void)probe({static_cast<std::uint16_t>(at), static_cast<std::uint16_t>(*len)}, added_++);
    return true;
  }
  // Adds the slots whose values (16-bit little-endian offsets) are the
  // `count` words at `words`, each by add_text(value, end); false at the
  // first whose name cannot be read, the slots in front of it added. A run
  // of slots named like the one in front is chained in a loop of its own,
  // its state in locals (8,000 slots of one name: 0.41 M instructions for
  // the whole scan -> 0.24 M).
  bool add_slots(const std::uint8_t* words, std::uint32_t count, std::size_t end) {
    end = std::min(end, img_.size());
    const std::uint8_t* const img = img_.data();
    for (std::uint32_t n = 0; n < count;) {
      const std::uint32_t before = duplicates_;
      if (!add_text(word_at(words, n), end)) return false;
      ++n;
      if (duplicates_ == before) continue;  // a name met first
      // A later slot of a name: the slots behind it are often of that name.
      const std::size_t len = recent_len_;
      const std::uint8_t* const name = img + table_[recent_].at;
      std::uint16_t last = table_[recent_].last;
      const std::uint32_t slot_of_n = added_ - n;  // slot n's number in the scan
      std::uint16_t* const next = next_;
      auto named_so = [&](std::size_t at) { return named_as(img, at, end, name, len); };
      if (n == count || !named_so(word_at(words, n))) continue;
      next[last] = static_cast<std::uint16_t>(slot_of_n + n);
      last = static_cast<std::uint16_t>(slot_of_n + n);
      ++n;
      // A name of up to 7 bytes and its NUL met three times in a row: the
      // slots behind compared in one load of 8 bytes each that ends in
      // front of `end`, the bytes behind the NUL masked out, in a loop of
      // its own (8,000 slots of one name: 0.19 M instructions for the whole
      // scan -> 0.09 M).
      if (Short short_name{}; len < 8 && short_form(name, len, short_name)) {
        const std::uint32_t m = short_run(words, n, count, end, short_name);
        if (m != 0) {
          // Each slot of the run chained to the one in front.
          const std::uint32_t k = slot_of_n + n;
          next[last] = static_cast<std::uint16_t>(k);
          auto v = static_cast<std::uint16_t>(k + 1);
          for (std::uint16_t *p = next + k, *const e = next + k + m - 1; p != e; ++p) *p = v++;
          last = static_cast<std::uint16_t>(k + m - 1);
          n += m;
        }
      }
      for (; n < count && named_so(word_at(words, n)); ++n) {
        next[last] = static_cast<std::uint16_t>(slot_of_n + n);
        last = static_cast<std::uint16_t>(slot_of_n + n);
      }
      next[last] = kEnd;
      duplicates_ += slot_of_n + n - added_;
      added_ = slot_of_n + n;
      table_[recent_].last = last;
    }
    return true;
  }
  // Adds the next slot as one whose name cannot be read: it equals no other.
  void skip() { next_[added_++] = kEnd; }

  // After every slot is added: whether slot k is the first of its name, and
  // the next later slot of the same name (kEnd after the last).
  [[nodiscard]] bool first(std::uint32_t k) const { return ((first_[k >> 4] >> (k & 15)) & 1) != 0; }
  [[nodiscard]] std::uint16_t next(std::uint32_t k) const { return next_[k]; }
  // The first() of slots 64w to 64w + 63, as bits 0 to 63.
  [[nodiscard]] std::uint64_t first_flags(std::uint32_t w) const {
    const std::uint16_t* const f = first_ + std::size_t{4} * w;
    return std::uint64_t{f[0]} | std::uint64_t{f[1]} << 16 | std::uint64_t{f[2]} << 32 | std::uint64_t{f[3]} << 48;
  }
  // The first slot at or behind `from` that is the first of a name with
  // later slots; kEnd when none is. (A bitmap of first slots, 64 a step:
  // 8,000 slots of one name are 125 steps, where testing every slot took
  // 0.1 M instructions.)
  [[nodiscard]] std::uint16_t next_repeated(std::uint32_t from) const;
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
  // Slot k's name looked up in the table, and entered when it is new.
  bool probe(Name name, std::uint32_t k) {
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = hash_of(img_.data() + name.at, name.len) & mask;; i = (i + 1) & mask) {
      Entry& e = table_[i];
      if (e.last == kEnd) {
        e = Entry{name.at, static_cast<std::uint16_t>(k)};
        next_[k] = kEnd;
        first_[k >> 4] = static_cast<std::uint16_t>(first_[k >> 4] | 1u << (k & 15));
        recent_ = i;
        recent_len_ = name.len;
        if (std::size_t{2} * ++names_ > table_.size()) grow();
        return false;
      }
      if (is(e, name)) {
        recent_ = i;
        recent_len_ = name.len;
        return later(e, k);
      }
    }
  }
  static constexpr std::size_t kNone = ~std::size_t{0};
  // Whether `e` holds `name`: the same bytes, and the NUL right behind them
  // in both. The last bytes first: names of one table often differ only
  // there (MENU01, MENU02).
  [[nodiscard]] bool is(const Entry& e, Name name) const {
    if (e.at == name.at) return true;
    if (std::size_t{e.at} + name.len >= img_.size() || img_[e.at + name.len] != 0) return false;
    return name.len == 0 || (img_[e.at + name.len - 1] == img_[name.at + name.len - 1] &&
                             same_bytes(img_.data() + e.at, img_.data() + name.at, name.len - 1));
  }
  // Slot k, a later slot of the name in `e`.
  bool later(Entry& e, std::uint32_t k) {
    next_[e.last] = static_cast<std::uint16_t>(k);
    next_[k] = kEnd;
    e.last = static_cast<std::uint16_t>(k);
    ++duplicates_;
    return true;
  }
  // FNV-1a over the name's bytes.
  static std::uint32_t hash_of(const std::uint8_t* p, std::size_t n) {
    std::uint32_t h = 2166136261u;
    for (std::size_t k = 0; k < n; ++k) h = (h ^ p[k]) * 16777619u;
    return h;
  }
  // The n-th of 16-bit little-endian words.
  static std::size_t word_at(const std::uint8_t* words, std::uint32_t n) {
    return le16_at(words + std::size_t{2} * n);
  }
  // A short name as 8 bytes in memory order: its bytes and NUL, and a mask
  // of them.
  struct Short {
    std::uint64_t bytes;
    std::uint64_t mask;
  };
  // The name of `len` < 8 bytes at `name`, its NUL behind it; false when
  // that is not the image's NUL (the name then lies at the image's end).
  bool short_form(const std::uint8_t* name, std::size_t len, Short& out) const {
    if (name + len >= img_.data() + img_.size() || name[len] != 0) return false;
    std::uint8_t bytes[8] = {}, mask[8] = {};
    std::memcpy(bytes, name, len + 1);
    std::memset(mask, 0xFF, len + 1);
    out.bytes = load8(bytes);
    out.mask = load8(mask);
    return true;
  }
  // How many of the slots n, n + 1, ... before `count` are named `name`,
  // one behind the other (out of line: its loop keeps all in registers).
  [[gnu::noinline]] std::uint32_t short_run(const std::uint8_t* words, std::uint32_t n, std::uint32_t count,
                                            std::size_t end, Short name) const {
    const std::uint8_t* const img = img_.data();
    if (end < 8) return 0;
    const std::size_t last = end - 8;  // where the last 8 bytes in front of `end` begin
    std::uint32_t j = n;
    for (; j < count; ++j) {
      const std::size_t at = le16_at(words + std::size_t{2} * j);
      if (at > last || (load8(img + at) & name.mask) != name.bytes) break;
    }
    return j - n;
  }
  static std::uint64_t load8(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  // Whether the text at `at` of `img`, its NUL in front of `end`, is the
  // name of `len` bytes at `name`: its NUL first, then its last byte, as
  // is() compares.
  static bool named_as(const std::uint8_t* img, std::size_t at, std::size_t end, const std::uint8_t* name,
                       std::size_t len) {
    return at + len < end && img[at + len] == 0 &&
           (len == 0 || (img[at + len - 1] == name[len - 1] && same_bytes(name, img + at, len - 1)));
  }
  // Menu names are short: a plain loop beats a call.
  static bool same_bytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
      if (a[k] != b[k]) return false;
    return true;
  }
  ByteSpan img_;
  std::vector<Entry> table_;
  std::uint32_t names_ = 0;
  // The first flags and the chain in one block, given back as one: as two
  // blocks, glibc's malloc kept the flags' (up to 1 KB) in a cache of its
  // own, never joined to its neighbours, and the hole left by the chain
  // was split (8,000 slots: 1 KB between 16 KB and the 16 KB that
  // compaction frees beside them, and its 32 KB image fitted neither).
  std::unique_ptr<std::uint16_t[]> room_;
  std::uint32_t slot_room_ = 0;  // the slots room_ holds
  // A bit per slot, 16 slots a word: the first of its name.
  std::uint16_t* first_ = nullptr;
  std::uint32_t first_words_ = 0;  // the words of 64 flags the slots take
  // Written as slots are added: each later slot of a name in the slot
  // before it, kEnd in the last (a fill of the whole room, 16 KB for
  // 8,000 slots, took as many instructions).
  std::uint16_t* next_ = nullptr;
  std::uint32_t added_ = 0;
  std::uint32_t duplicates_ = 0;
  std::size_t recent_ = kNone;  // the entry of the slot added last
  std::uint16_t recent_len_ = 0;  // the length of its name
};

}  // namespace kzl

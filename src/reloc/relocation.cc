#include "reloc/relocation.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "format/structure_map.h"

namespace kzl {

namespace {

// Which relocation a walk makes: a freshly loaded module's (fix_up) or a
// library's (c_fix_up). A walk for each, 2.8 KB of code more than one walk
// for both, which tested the other's rules at every word and range (with
// each word written in one store: create 1,121,000 -> 1,042,000
// instructions, whole process).
enum class Relocation { module, library };

// The piece of moved words: 256 bytes, so that no buffer on the stack
// exceeds a few hundred bytes and a stack of 32 KB is enough.
constexpr std::size_t kPiece = 64;

// Adjusts each word where it stands as the walk hands it over, and, for
// the module walk, fills each tail it meets. In the module walk the
// structure map `map` tells whether two objects share bytes (the fact
// alone: a bit for each byte).
//
// Nothing of the adjuster is handed to a function out of line (the piece
// of moved words lies outside it, its count goes by value), so that GCC
// keeps its fields in registers instead of loading them again behind each
// store into the image or a bitmap (create 1,059,000 -> 1,016,000).
template <Relocation R>
class Adjuster {
 public:
  // `lowest`: no word the walk hands over lies in front of it.
  Adjuster(std::span<std::uint8_t> image, const WalkArgs& w, std::size_t lowest,
           StructureMap<kBuildingNotes>* map, std::uint32_t* piece)
      : image_(image.data()), size_(image.size()), fixup_(w.fixup), cfix_(w.cfix), cdlen_(w.cdlen),
        piece_(piece), map_(map) {
    if (R == Relocation::module && w.facts != nullptr) {
      facts_ = w.facts;
      text_begin_ = w.facts->text_begin;
      text_end_ = w.facts->text_end;
      moved_ = w.facts->moved;
      // A text in front of every word (a module's, in front of its table)
      // is never changed.
      noting_ = moved_ != nullptr || text_end_ > lowest;
    }
  }

  // The hooks forced inline: out of line, GCC called them for every word
  // and range (create 1,200,592 -> 1,352,331 instructions).
  void object(const WalkObject&, const WalkTrail&) {}
  // A record's ranges (its name, then each list word behind the one
  // before), and those of the records laid right behind it, are held as
  // one run when a record's range begins elsewhere or the walk ends:
  // building asks the map only whether two objects share a byte, which no
  // order of holding changes, and each range is held once either way (the
  // ranges of a run share no byte). The items' ranges come in between and
  // are held as they come. (create: 853,000 -> 813,000 instructions.)
  [[gnu::always_inline]] void range(const WalkObject& o, std::size_t b, std::size_t e, const WalkTrail& t) {
    if constexpr (R == Relocation::module) {
      if (o.kind != ObjectKind::record) return map_->range(o, b, e, t);
      if (b == record_e_) {
        record_e_ = e;
        return;
      }
      hold_record(t);
      record_ = o;
      record_b_ = b;
      record_e_ = e;
    }
  }
  // The run of records' ranges not yet held.
  void hold_record(const WalkTrail& t) {
    if (record_e_ > record_b_) map_->range(record_, record_b_, record_e_, t);
  }

  [[gnu::always_inline]] void word(const WalkWord& word, const WalkTrail&) {
    if constexpr (R == Relocation::library) {
      if (word.value < cfix_) return;
    } else if (noting_) [[unlikely]] {
      note(word.pos, word.pos + 2);
    }
    // The walk read the word there, in this image: it fits.
    store(word.pos, wrap16(word.value + fixup_));
  }
  [[gnu::always_inline]] void tail(const WalkTail& t, const WalkTrail&) {
    if constexpr (R == Relocation::library) return;  // its block word comes as a word
    if (noting_) [[unlikely]]
      note(t.at, t.at + kJumpTailSize);
    // Each word where it lies in the image (bounds wider than the image
    // leave a tail past its end unwritten), both in one test where they do.
    if (t.at + kJumpTailSize <= size_) [[likely]] {
      store(t.at, cfix_);
      store(t.at + 2, cdlen_);
    } else if (t.at + 2 <= size_) {
      store(t.at, cfix_);
    }
  }
  // A walk stops at its first fault: the trail there is where it ended.
  void fault(WalkFault f, const WalkTrail& trail) {
    fault_ = f;
    trail_ = trail;
  }
  WalkFault fault_ = WalkFault::none;
  WalkTrail trail_;

  // The walk is over: the moved words still in the piece go to the list,
  // the run of records' ranges to the map.
  void finish() {
    pending_ = hand_over(moved_, piece_, pending_);
    if constexpr (R == Relocation::module) hold_record(trail_);
  }

 private:
  // Both bytes in one store: two stores of a byte each made GCC load the
  // image's place again in between.
  [[gnu::always_inline]] void store(std::size_t at, std::uint16_t v) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)};
    std::memcpy(image_ + at, b, 2);
  }

  // The words moved, gathered in the piece and handed to the list a piece
  // at a time: GCC called the list's push_back out of line for every word
  // (create 88,160 instructions more).
  [[gnu::always_inline]] void moved(std::size_t at) {
    if (pending_ == kPiece) pending_ = hand_over(moved_, piece_, pending_);
    piece_[pending_++] = static_cast<std::uint32_t>(at);
  }
  // Returns the count left in the piece: 0.
  [[gnu::noinline]] static std::size_t hand_over(std::vector<std::uint32_t>* list, const std::uint32_t* piece,
                                                 std::size_t pending) {
    if (list != nullptr) list->insert(list->end(), piece, piece + pending);
    return 0;
  }

  // The bytes [b, e) changed: whether they lie on the text, and the word
  // moved. Only when the facts ask for either (one test of a word where
  // there were two: create 927,000 -> 897,000 instructions).
  [[gnu::always_inline]] void note(std::size_t b, std::size_t e) {
    if (b < text_end_ && text_begin_ < e) [[unlikely]]
      facts_->text_changed = true;
    if (moved_ != nullptr) moved(b);
  }

  std::uint8_t* image_;
  std::size_t size_;
  std::uint16_t fixup_, cfix_, cdlen_;
  RelocationFacts* facts_ = nullptr;
  std::size_t text_begin_ = 0, text_end_ = 0;
  std::vector<std::uint32_t>* moved_ = nullptr;
  bool noting_ = false;
  std::uint32_t* piece_;
  std::size_t pending_ = 0;
  StructureMap<kBuildingNotes>* map_;  // the module walk's
  WalkObject record_{};  // the first record of the run [record_b_, record_e_) not yet held
  std::size_t record_b_ = 0, record_e_ = 0;
};

template <Relocation R, typename Set>
WalkFault relocate(std::span<std::uint8_t> buf, Set& visited, const WalkArgs& w, WalkTrail* trail) {
  const std::span<std::uint8_t> image =
      w.pbeg <= buf.size() ? buf.subspan(w.pbeg) : std::span<std::uint8_t>();
  MenuWalk walk;
  walk.image = image;
  walk.table = w.pmmi - w.pbeg;
  walk.slots = w.nme;
  walk.begin = w.body_begin;
  walk.end = w.body_end;
  walk.ljtab = w.ljtab;
  walk.jump_tables_once = R == Relocation::library;
  // The module walk holds its map whether or not the facts are asked for
  // (the callers that do not ask are tests), so that no range tests for it.
  std::optional<StructureMap<kBuildingNotes>> map;
  if (R == Relocation::module) map.emplace(w.body_end);
  std::uint32_t piece[kPiece]{};
  // Every word the walk hands over lies in the table or in the bounds.
  Adjuster<R> adjust(image, w, std::min(walk.table, walk.begin), map ? &*map : nullptr, piece);
  walk_menu(walk, visited, adjust);
  adjust.finish();
  if (trail != nullptr) *trail = adjust.trail_;
  if (map && map->shares_bytes() && w.facts != nullptr) w.facts->overlaps = true;
  return adjust.fault_;
}

}  // namespace

WalkFault fix_up(std::span<std::uint8_t> buf, VisitedSet::Bits& visited, const WalkArgs& w,
                 WalkTrail* trail) {
  return relocate<Relocation::module>(buf, visited, w, trail);
}

WalkFault c_fix_up(std::span<std::uint8_t> buf, VisitedSet& visited, const WalkArgs& w,
                   WalkTrail* trail) {
  return relocate<Relocation::library>(buf, visited, w, trail);
}

}  // namespace kzl

#include "reloc/relocation.h"

#include <optional>

#include "format/structure_map.h"

namespace kzl {

namespace {

// Adjusts each word where it stands as the walk hands it over, and, for
// the module walk, fills each tail it meets. With facts asked for, the
// structure map `map` tells whether two objects share bytes (the fact
// alone: a bit for each byte).
class Adjuster {
 public:
  Adjuster(std::span<std::uint8_t> image, const WalkArgs& w, bool compacting,
           StructureMap<kBuildingNotes>* map)
      : image_(image), w_(w), compacting_(compacting), map_(map) {
    if (w.facts != nullptr) {
      text_begin_ = w.facts->text_begin;
      text_end_ = w.facts->text_end;
      moved_ = w.facts->moved;
    }
  }

  // The hooks forced inline: out of line, GCC called them for every word
  // and range (create 1,200,592 -> 1,352,331 instructions).
  void object(const WalkObject&, const WalkTrail&) {}
  [[gnu::always_inline]] void range(const WalkObject& o, std::size_t b, std::size_t e, const WalkTrail& t) {
    if (map_ != nullptr) map_->range(o, b, e, t);
  }

  [[gnu::always_inline]] void word(const WalkWord& word, const WalkTrail&) {
    changes(word.pos, word.pos + 2);
    if (compacting_ && word.value < w_.cfix) return;
    if (moved_ != nullptr) moved(word.pos);
    // The walk read the word there, in this image: it fits.
    const std::uint16_t v = wrap16(word.value + w_.fixup);
    image_[word.pos] = static_cast<std::uint8_t>(v & 0xFF);
    image_[word.pos + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  [[gnu::always_inline]] void tail(const WalkTail& t, const WalkTrail&) {
    if (compacting_) return;  // its block word comes as a word
    changes(t.at, t.at + kJumpTailSize);
    if (moved_ != nullptr) moved(t.at);
    (void)store_u16(image_, t.at, w_.cfix);
    (void)store_u16(image_, t.at + 2, w_.cdlen);
  }
  // A walk stops at its first fault: the trail there is where it ended.
  void fault(WalkFault f, const WalkTrail& trail) {
    fault_ = f;
    trail_ = trail;
  }
  WalkFault fault_ = WalkFault::none;
  WalkTrail trail_;

 private:
  // The words moved, gathered in a piece of the adjuster's own and handed
  // to the list a piece at a time: GCC called the list's push_back out of
  // line for every word (create 88,160 instructions more).
  [[gnu::always_inline]] void moved(std::size_t at) {
    if (pending_ == kPiece) flush();
    piece_[pending_++] = static_cast<std::uint32_t>(at);
  }

 public:
  [[gnu::noinline]] void flush() {
    if (moved_ != nullptr) moved_->insert(moved_->end(), piece_, piece_ + pending_);
    pending_ = 0;
  }

 private:
  // Noted when the facts are asked for: without them the text is empty.
  void changes(std::size_t b, std::size_t e) {
    if (b < text_end_ && text_begin_ < e) w_.facts->text_changed = true;
  }

  std::span<std::uint8_t> image_;
  const WalkArgs w_;  // a copy: its fields are one load away
  bool compacting_;
  std::size_t text_begin_ = 0, text_end_ = 0;
  std::vector<std::uint32_t>* moved_ = nullptr;
  // 256 bytes: no buffer on the stack of more than a few hundred bytes,
  // so that a stack of 32 KB is enough.
  static constexpr std::size_t kPiece = 64;
  std::uint32_t piece_[kPiece]{};
  std::size_t pending_ = 0;
  // One walk for both relocations, the map tested for at each range: a
  // walk for each cost the program 6 KB of code.
  StructureMap<kBuildingNotes>* map_;
};

WalkFault relocate(std::span<std::uint8_t> buf, VisitedSet& visited, const WalkArgs& w,
                   WalkTrail* trail, bool compacting) {
  const std::span<std::uint8_t> image =
      w.pbeg <= buf.size() ? buf.subspan(w.pbeg) : std::span<std::uint8_t>();
  MenuWalk walk;
  walk.image = image;
  walk.table = w.pmmi - w.pbeg;
  walk.slots = w.nme;
  walk.begin = w.body_begin;
  walk.end = w.body_end;
  walk.ljtab = w.ljtab;
  walk.jump_tables_once = compacting;
  std::optional<StructureMap<kBuildingNotes>> map;
  if (w.facts != nullptr) map.emplace(w.body_end);
  Adjuster adjust(image, w, compacting, map ? &*map : nullptr);
  walk_menu(walk, visited, adjust);
  adjust.flush();
  if (trail != nullptr) *trail = adjust.trail_;
  if (map && map->shares_bytes()) w.facts->overlaps = true;
  return adjust.fault_;
}

}  // namespace

WalkFault fix_up(std::span<std::uint8_t> buf, VisitedSet& visited, const WalkArgs& w,
                 WalkTrail* trail) {
  return relocate(buf, visited, w, trail, false);
}

WalkFault c_fix_up(std::span<std::uint8_t> buf, VisitedSet& visited, const WalkArgs& w,
                   WalkTrail* trail) {
  return relocate(buf, visited, w, trail, true);
}

}  // namespace kzl

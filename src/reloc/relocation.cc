#include "reloc/relocation.h"

namespace kzl {

namespace {

// Adjusts each word where it stands as the walk hands it over, and, for
// the module walk, fills each tail it meets.
class Adjuster : public WalkVisitor {
 public:
  Adjuster(std::span<std::uint8_t> image, const WalkArgs& w, bool compacting)
      : image_(image), w_(w), compacting_(compacting) {
    if (w.facts != nullptr) {
      text_begin_ = w.facts->text_begin;
      text_end_ = w.facts->text_end;
      moved_ = w.facts->moved;
    }
  }

  void word(const WalkWord& word, const WalkTrail&) {
    changes(word.pos, word.pos + 2);
    if (compacting_ && word.value < w_.cfix) return;
    if (moved_ != nullptr) moved_->push_back(static_cast<std::uint32_t>(word.pos));
    // The walk read the word there, in this image: it fits.
    const std::uint16_t v = wrap16(word.value + w_.fixup);
    image_[word.pos] = static_cast<std::uint8_t>(v & 0xFF);
    image_[word.pos + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  void tail(std::size_t at, const WalkTrail&) {
    if (compacting_) return;  // its block word comes as a word
    changes(at, at + kJumpTailSize);
    if (moved_ != nullptr) moved_->push_back(static_cast<std::uint32_t>(at));
    (void)store_u16(image_, at, w_.cfix);
    (void)store_u16(image_, at + 2, w_.cdlen);
  }
  // A walk stops at its first fault: the trail there is where it ended.
  void fault(WalkFault, const WalkTrail& trail) { trail_ = trail; }
  void overlap(const WalkOverlap&, const WalkTrail&) { w_.facts->overlaps = true; }

  WalkTrail trail_;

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
  walk.note_overlaps = w.facts != nullptr;
  walk.overlap_owners = false;  // the fact is all building asks
  Adjuster adjust(image, w, compacting);
  const WalkFault f = walk_menu(walk, visited, adjust);
  if (trail != nullptr) *trail = adjust.trail_;
  return f;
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

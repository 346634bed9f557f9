// A module's body as it lies at one place of a library, and as it would lie
// at another: how a module added again is recognised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "format/byte_image.h"

namespace kzl {

// The words of a module body that move with its place, into `words`, as
// offsets from the body's first byte, ascending, each once: from the module offsets that
// relocating it noted (WorkingState::moved), `body` the module offset of
// its body. A module whose checks passed shares no bytes between its
// objects, so relocating it meets the same words wherever it goes, and the
// body at another place differs only in those words, each by the distance.
// `len`: the body's length; offsets past it are not the body's.
void body_words(std::span<const std::uint32_t> module_offsets, std::size_t body, std::size_t len,
                std::vector<std::uint32_t>& words);

// True iff the `len` bytes of `library` at `other` are the body at `body`
// moved there: equal, but each word of `words` is larger by other - body
// (modulo 65,536).
[[nodiscard]] bool same_body_at(ByteSpan library, std::size_t body, std::size_t len,
                                std::span<const std::uint32_t> words, std::size_t other);

// A digest of the body at `body` that does not depend on its place: each
// word of `words` taken less `body`. Two places of one module's body have
// the same digest.
[[nodiscard]] std::uint64_t place_free_digest(ByteSpan library, std::size_t body, std::size_t len,
                                              std::span<const std::uint32_t> words);

}  // namespace kzl

// The two byte moves every operation is built from. Positions are indices
// into one buffer; a move that would leave the buffer copies nothing and
// returns nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kzl {

// Copies n bytes from p1 to p2 upward, one at a time (safe towards lower
// addresses when the blocks overlap). Returns p2 + n.
[[nodiscard]] std::optional<std::size_t> movit(std::span<std::uint8_t> buf, std::size_t p1,
                                               std::size_t p2, std::uint16_t n);

// Copies n bytes downward: p1 to p2, p1 - 1 to p2 - 1, ...; p1 and p2 name
// the last byte of each block (safe towards higher addresses). Returns p2 - n.
[[nodiscard]] std::optional<std::ptrdiff_t> movit2(std::span<std::uint8_t> buf, std::size_t p1,
                                                   std::size_t p2, std::uint16_t n);

}  // namespace kzl

#include "building/module_place.h"

#include <bit>
#include <cstring>

namespace kzl {

void body_words(std::span<const std::uint32_t> module_offsets, std::size_t body, std::size_t len,
                std::vector<std::uint32_t>& words) {
  // Ascending and each once through a bit for each byte of the body: the
  // walk meets the words in its own order, a tail once for each item naming
  // it, and the table's slots in front of the body.
  std::vector<std::uint64_t> bits((len + 63) / 64);
  for (const std::uint32_t pos : module_offsets) {
    if (pos < body || pos - body >= len) continue;
    const std::size_t w = pos - body;
    bits[w / 64] |= std::uint64_t{1} << (w % 64);
  }
  words.clear();
  for (std::size_t k = 0; k < bits.size(); ++k) {
    for (std::uint64_t b = bits[k]; b != 0; b &= b - 1)
      words.push_back(static_cast<std::uint32_t>(k * 64 + static_cast<std::size_t>(std::countr_zero(b))));
  }
}

namespace {

// Calls same(from, n) for each run of bytes between the words, and
// word(at) for each word, in order; stops at the first false. False, too,
// for words that do not lie apart inside the body.
template <typename Same, typename Word>
bool each_part(std::size_t len, std::span<const std::uint32_t> words, Same same, Word word) {
  std::size_t at = 0;
  for (const std::uint32_t w : words) {
    if (w < at || std::size_t{w} + 2 > len) return false;
    if (!same(at, w - at) || !word(w)) return false;
    at = std::size_t{w} + 2;
  }
  return same(at, len - at);
}

}  // namespace

bool same_body_at(ByteSpan library, std::size_t body, std::size_t len,
                  std::span<const std::uint32_t> words, std::size_t other) {
  if (body > library.size() || library.size() - body < len || other > library.size() ||
      library.size() - other < len)
    return false;
  const std::uint8_t* const a = library.data() + body;
  const std::uint8_t* const b = library.data() + other;
  const long long distance = static_cast<long long>(other) - static_cast<long long>(body);
  return each_part(
      len, words, [&](std::size_t from, std::size_t n) { return std::memcmp(a + from, b + from, n) == 0; },
      [&](std::size_t w) { return le16_at(b + w) == wrap16(le16_at(a + w) + distance); });
}

std::uint64_t place_free_digest(ByteSpan library, std::size_t body, std::size_t len,
                                std::span<const std::uint32_t> words) {
  // Eight bytes at a time, each run between the words and each word taken
  // at offset 0, with its position: two bodies of one digest are compared
  // byte for byte before they count as one module.
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ len;
  const auto mix = [&](std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h *= 0xFF51AFD7ED558CCDULL;
  };
  if (body > library.size() || library.size() - body < len) return h;
  const std::uint8_t* const a = library.data() + body;
  (void)each_part(
      len, words,
      [&](std::size_t from, std::size_t n) {
        for (; n >= 8; from += 8, n -= 8) {
          std::uint64_t v;
          std::memcpy(&v, a + from, 8);
          mix(v);
        }
        std::uint64_t v = 0;
        for (std::size_t k = 0; k < n; ++k) v |= std::uint64_t{a[from + k]} << (8 * k);
        mix(v);
        return true;
      },
      [&](std::size_t w) {
        mix((std::uint64_t{wrap16(le16_at(a + w) - static_cast<long long>(body))} << 32) | w);
        return true;
      });
  return h;
}

}  // namespace kzl

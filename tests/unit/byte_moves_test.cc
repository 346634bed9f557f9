#include <gtest/gtest.h>

#include <vector>

#include <numeric>

#include "format/byte_image.h"
#include "state/byte_moves.h"

namespace kzl {
namespace {

Bytes counting(std::size_t n) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), std::uint8_t{0});
  return b;
}

TEST(Movit, OverlappingCopyDownward) {
  Bytes b = counting(32);
  const auto end = movit(b, 10, 8, 6);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 14u);
  EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 14), (Bytes{10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(b[7], 7);
  EXPECT_EQ(b[14], 14);
}

// Upward byte by byte: a target that starts inside the source repeats the
// bytes in front of it, as the DOS tool's move does; apart, a plain copy.
TEST(Movit, UpwardIntoItsOwnSourceRepeats) {
  struct Case {
    std::size_t from, to;
    std::uint16_t n;
    Bytes moved;  // bytes from `to` on afterwards
  };
  const std::vector<Case> cases = {
      {2, 4, 6, {2, 3, 2, 3, 2, 3}},
      {2, 3, 4, {2, 2, 2, 2}},
      {2, 8, 6, {2, 3, 4, 5, 6, 7}},
      {2, 20, 6, {2, 3, 4, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    Bytes b = counting(32);
    ASSERT_EQ(movit(b, c.from, c.to, c.n), std::optional<std::size_t>(c.to + c.n));
    EXPECT_EQ(Bytes(b.begin() + static_cast<std::ptrdiff_t>(c.to),
                    b.begin() + static_cast<std::ptrdiff_t>(c.to + c.n)),
              c.moved);
    EXPECT_EQ(b[c.to - 1], c.to - 1);
    EXPECT_EQ(b[c.to + c.n], c.to + c.n);
  }
}

TEST(Movit2, OverlappingCopyUpward) {
  Bytes b = counting(32);
  const auto low = movit2(b, 20, 22, 11);
  ASSERT_TRUE(low);
  EXPECT_EQ(*low, 11);
  for (int k = 12; k <= 22; ++k) EXPECT_EQ(b[k], k - 2) << k;
  EXPECT_EQ(b[11], 11);
  EXPECT_EQ(b[23], 23);
}

TEST(Moves, ZeroCountChangesNothing) {
  Bytes b = counting(8);
  EXPECT_EQ(movit(b, 1, 5, 0), std::optional<std::size_t>(5));
  EXPECT_EQ(movit2(b, 1, 5, 0), std::optional<std::ptrdiff_t>(5));
  EXPECT_EQ(b, counting(8));
}

TEST(Moves, RefuseToLeaveTheBuffer) {
  Bytes b = counting(16);
  EXPECT_FALSE(movit(b, 10, 0, 7));   // source runs past the end
  EXPECT_FALSE(movit(b, 0, 12, 5));   // destination runs past the end
  EXPECT_FALSE(movit2(b, 16, 10, 1));  // last source byte past the end
  EXPECT_FALSE(movit2(b, 3, 10, 5));  // source would start below 0
  EXPECT_EQ(b, counting(16));
  EXPECT_TRUE(movit(b, 0, 11, 5));    // exactly to the end
}

}  // namespace
}  // namespace kzl

// Reading words and texts from an image: a word's low byte first; a
// text's NUL found wherever it lies, against the bounds given and the
// image's end, eight bytes a step or one.
#include <gtest/gtest.h>

#include "format/byte_image.h"

namespace kzl {
namespace {

TEST(Words, ReadLowByteFirstWhereverTheyLie) {
  const Bytes img = {0x34, 0x12, 0xFF, 0x00, 0x80, 0x01};
  struct Case {
    std::size_t at;
    std::uint16_t word;
  };
  for (const Case c : {Case{0, 0x1234}, Case{1, 0xFF12}, Case{2, 0x00FF}, Case{3, 0x8000}, Case{4, 0x0180}}) {
    SCOPED_TRACE("at " + std::to_string(c.at));
    EXPECT_EQ(le16_at(img.data() + c.at), c.word);
    EXPECT_EQ(load_u16(img, c.at), c.word);
  }
  EXPECT_EQ(load_u16(img, 5), std::nullopt);
  EXPECT_EQ(load_u16(img, 6), std::nullopt);
}

TEST(TextLength, FindsTheFirstNulWhereverItLies) {
  // A text of every length up to 40 at every start up to 9, followed by
  // further NULs and letters: the first NUL counts, also when bytes
  // before it have the high bit set or are 0x01 (those the step tests
  // could mistake).
  for (std::size_t start = 0; start < 9; ++start) {
    for (std::size_t len = 0; len <= 40; ++len) {
      Bytes img(start + len + 12, 0x81);
      for (std::size_t k = 0; k < len; ++k) img[start + k] = k % 2 == 0 ? 0x01 : 0xFF;
      img[start + len] = 0;
      img[start + len + 3] = 0;
      SCOPED_TRACE("start " + std::to_string(start) + ", length " + std::to_string(len));
      EXPECT_EQ(text_length(img, start, img.size()), len);
      // The bounds end right behind the NUL, or on it.
      EXPECT_EQ(text_length(img, start, start + len + 1), len);
      EXPECT_EQ(text_length(img, start, start + len), std::nullopt);
    }
  }
}

TEST(TextLength, NoNulInsideTheBoundsOrTheImage) {
  const Bytes img(30, 'A');
  for (std::size_t end : {0u, 5u, 8u, 9u, 29u, 30u, 31u, 1000u}) {
    SCOPED_TRACE("end " + std::to_string(end));
    EXPECT_EQ(text_length(img, 0, end), std::nullopt);
    EXPECT_EQ(text_length(img, 3, end), std::nullopt);
  }
  // A NUL past the bounds is not seen; one past the image is not read.
  Bytes with_nul(img);
  with_nul[20] = 0;
  EXPECT_EQ(text_length(with_nul, 2, 20), std::nullopt);
  EXPECT_EQ(text_length(with_nul, 2, 21), 18u);
  EXPECT_EQ(text_length(with_nul, 25, 1000), std::nullopt);
  EXPECT_EQ(text_length(with_nul, 30, 1000), std::nullopt);
  EXPECT_EQ(text_length(with_nul, 31, 1000), std::nullopt);
}

}  // namespace
}  // namespace kzl

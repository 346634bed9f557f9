// Shared by the fuzz targets: how an input is cut into parts, the fixed
// stamps, and the properties every written library must have. A property
// that fails prints what was wrong and aborts, which libFuzzer reports as a
// crash and keeps the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "format/byte_image.h"
#include "check/library_check.h"
#include "format/library_format.h"

namespace kzl::fuzz {

// Stamps of the three lengths a four-digit year allows: 26, 27, 28.
inline constexpr std::string_view kStamps[3] = {
    " ** 09:05:07 3/4/1991 ** \n",
    " ** 09:05:07 10/4/1991 ** \n",
    " ** 23:59:59 12/31/9999 ** \n",
};

[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

inline void require(bool ok, const char* what) {
  if (!ok) broken(what);
}

// Reads the input front to back; whatever is missing reads as zero or empty.
class Cursor {
 public:
  Cursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t u16() {
    const std::uint16_t lo = byte();
    return static_cast<std::uint16_t>(lo | (byte() << 8));
  }
  // The next n bytes, or fewer when the input ends first.
  ByteSpan take(std::size_t n) {
    const std::size_t k = n < size_ - pos_ ? n : size_ - pos_;
    const ByteSpan s(data_ + pos_, k);
    pos_ += k;
    return s;
  }
  ByteSpan rest() { return take(size_ - pos_); }
  // Text up to the next NUL (which is consumed) or the end.
  std::string text() {
    std::string s;
    while (pos_ < size_ && data_[pos_] != 0) s += static_cast<char>(data_[pos_++]);
    if (pos_ < size_) ++pos_;
    return s;
  }
  [[nodiscard]] bool done() const { return pos_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Prints the problems the library check found and aborts when there are any.
inline void require_sound(ByteSpan img, LibraryRules rules, const char* what) {
  const auto problems = check_library(img, rules);
  if (problems.empty()) return;
  for (const auto& p : problems) std::fprintf(stderr, "  %s: %s\n", p.where.c_str(), p.what.c_str());
  broken(what);
}

// What every library the tool writes has, whatever it was given: a header,
// a table, both tables and the version text inside the file, and the
// version text ending with the file: its NUL is the last byte, the stamp's
// newline the one before.
inline void require_written_library(ByteSpan img, std::string_view stamp) {
  require(library_tail_sound(img), "written library has an unsound tail");
  const auto h = read_kzlh(img);
  const auto vlen = text_length(img, h->vers, img.size());
  require(vlen && h->vers + *vlen + 1 == img.size(), "version text does not end the file");
  require(img.size() >= stamp.size() + 1, "library shorter than its stamp");
  const std::size_t at = img.size() - 1 - stamp.size();
  require(std::string_view(reinterpret_cast<const char*>(img.data() + at), stamp.size()) == stamp,
          "version text does not end with the stamp of the run");
}

}  // namespace kzl::fuzz

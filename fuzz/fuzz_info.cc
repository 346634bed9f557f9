// Listing and checking, in process: the input is one file, module or
// library or neither, as kzlinfo reads it.
//
// Properties: a listing is lines of "indentation, key, colon, value" with
// no byte below 0x20 but the newlines, bounded by the file's size, and the
// same each time; a check is the same each time and names every problem
// with a text.
#include <cstdint>
#include <string>

#include "format/byte_image.h"
#include "fuzz_support.h"
#include "info/check.h"
#include "building/stamp.h"
#include "info/listing.h"
#include "info/show_text.h"

namespace {

void lines_well_formed(const std::string& listing, std::size_t file_size) {
  using kzl::fuzz::require;
  require(!listing.empty() && listing.back() == '\n', "listing does not end with a newline");
  // A few lines per slot and per listed item, each short but for names.
  require(listing.size() <= 600 * (file_size + 64), "listing longer than its bound");
  std::size_t start = 0;
  while (start < listing.size()) {
    const std::size_t end = listing.find('\n', start);
    const std::string line = listing.substr(start, end - start);
    const std::size_t key = line.find_first_not_of(' ');
    require(key != std::string::npos && key % 2 == 0, "line without a key at an even indent");
    require(line.find(':') != std::string::npos, "line without a colon");
    for (const char c : line) require(static_cast<unsigned char>(c) >= 0x20, "control byte in a line");
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kzl::ByteSpan img(data, size);
  const std::string cp437 = kzl::describe_file(img, "F", kzl::show_cp437, kzl::kShortestStampLength);
  const std::string raw = kzl::describe_file(img, "F", kzl::show_raw, kzl::kShortestStampLength);
  lines_well_formed(cp437, size);
  lines_well_formed(raw, size);
  kzl::fuzz::require(kzl::describe_file(img, "F", kzl::show_cp437, kzl::kShortestStampLength) == cp437, "listing not repeatable");

  const auto problems = kzl::check_file(img, "F");
  for (const kzl::Problem& p : problems) kzl::fuzz::require(!p.what.empty(), "problem without a text");
  kzl::fuzz::require(kzl::check_file(img, "F").size() == problems.size(), "check not repeatable");
  return 0;
}

// Listing and checking, in process: the input is one file, module or
// library or neither, as kzlinfo reads it.
//
// Properties: a listing is lines of "indentation, key, colon, value" with
// no byte below 0x20 but the newlines, bounded by the file's size, and the
// same each time; a check is the same each time and names every problem
// with a text; the JSON document is one object of lines without control
// bytes, bounded like the listing; the listing without offsets is lines
// like the listing, compares with itself as the same, and with the listing
// of the file cut short by a diff that removes no more lines than it has;
// the graph is one digraph, bounded by the file's size.
#include <cstdint>
#include <string>

#include "building/stamp.h"
#include "format/byte_image.h"
#include "fuzz_support.h"
#include "info/check.h"
#include "info/dot_graph.h"
#include "info/file_facts.h"
#include "info/json_listing.h"
#include "info/listing.h"
#include "info/listing_diff.h"
#include "info/offset_free_listing.h"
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
  using kzl::fuzz::require;
  const kzl::ByteSpan img(data, size);
  const std::size_t stamp = kzl::kShortestStampLength;
  const std::string cp437 = kzl::describe_file(img, "F", kzl::show_cp437, stamp);
  const std::string raw = kzl::describe_file(img, "F", kzl::show_raw, stamp);
  lines_well_formed(cp437, size);
  lines_well_formed(raw, size);
  require(kzl::describe_file(img, "F", kzl::show_cp437, stamp) == cp437, "listing not repeatable");

  const auto problems = kzl::check_file(img, "F");
  for (const kzl::Problem& p : problems) require(!p.what.empty(), "problem without a text");
  require(kzl::check_file(img, "F").size() == problems.size(), "check not repeatable");

  const kzl::FileFacts facts = kzl::read_facts(img, stamp);
  const std::string json = kzl::json_document({kzl::JsonFile{"F", facts, problems, ""}}, kzl::show_cp437);
  require(json.rfind("{\n", 0) == 0 && json.size() >= 3 && json.substr(json.size() - 2) == "}\n",
          "JSON document is not one object");
  // Each problem's path comes twice, as the text and as its steps, their
  // names in hex as well.
  std::size_t problem_text = 0;
  for (const kzl::Problem& p : problems) problem_text += 200 + p.where.size() + p.what.size();
  require(json.size() <= 1200 * (size + 64) + 8 * problem_text, "JSON longer than its bound");
  for (const char c : json)
    require(static_cast<unsigned char>(c) >= 0x20 || c == '\n', "control byte in the JSON");

  const auto lines = kzl::offset_free_lines(facts, kzl::show_cp437);
  std::string listing = "file: F\n";
  for (const kzl::FreeLine& l : lines) listing += kzl::line_text(l) + "\n";
  lines_well_formed(listing, size);
  require(kzl::diff_listings(lines, lines, "A", "B").unified.empty(), "a listing differs from itself");
  // A diff of two large listings takes a good part of a second: the
  // property is tried on the files that leave the fuzzer its pace.
  if (size <= 8192) {
    const kzl::FileFacts cut = kzl::read_facts(img.first(size / 2), stamp);
    const kzl::ListingDiff d =
        kzl::diff_listings(lines, kzl::offset_free_lines(cut, kzl::show_cp437), "A", "B");
    require(d.removed.size() + d.changed.size() <= lines.size(), "a diff removes more lines than there are");
  }

  const std::string dot = kzl::dot_graph(facts, problems, "F", kzl::show_cp437);
  require(dot.rfind("digraph kzlinfo {\n", 0) == 0 && dot.substr(dot.size() - 2) == "}\n",
          "the graph is not one digraph");
  require(dot.size() <= 1200 * (size + 64) + 8 * problem_text, "graph longer than its bound");
  return 0;
}

// Two files compared by what they hold: the differences of their
// offset-free listings, as a unified diff and as the lines added, removed
// and changed, each with its path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "info/offset_free_listing.h"

namespace kzl {

// A line of one listing only: its path (the keys from the top down to its
// own) and its value.
struct LineChange {
  std::vector<std::string> path;
  std::string value;
};

// A line whose path both listings hold, with another value.
struct ValueChange {
  std::vector<std::string> path;
  std::string old_value, new_value;
};

struct ListingDiff {
  std::string unified;  // empty when the listings are the same
  std::vector<LineChange> removed, added;
  std::vector<ValueChange> changed;
};

// `old_name` and `new_name` are shown as given in the diff's first lines.
[[nodiscard]] ListingDiff diff_listings(const std::vector<FreeLine>& old_lines,
                                        const std::vector<FreeLine>& new_lines,
                                        std::string_view old_name, std::string_view new_name);

// The differences as one JSON document (schema "kzlinfo/1", member "diff").
[[nodiscard]] std::string json_diff_document(const ListingDiff& d, std::string_view old_name,
                                             std::string_view new_name);

}  // namespace kzl

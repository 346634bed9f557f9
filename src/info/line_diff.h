// The differences of two texts line by line, and the unified diff that
// shows them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kzl {

enum class Edit : std::uint8_t { keep, remove, add };

// An edit script turning `a` into `b`: one `keep` or `remove` per line of
// `a` and one `keep` or `add` per line of `b`, in order, each run of
// changes its removals first. Shortest (Myers' algorithm in linear space)
// unless two texts differ so much that the search would take long; it then
// settles for a longer script, found in bounded time.
[[nodiscard]] std::vector<Edit> edit_script(const std::vector<std::string>& a,
                                            const std::vector<std::string>& b);

// The script as a unified diff: "--- " and `old_label`, "+++ " and
// `new_label`, then hunks "@@ -l,n +l,n @@" with `context` lines of
// context around each change; empty when nothing changes.
[[nodiscard]] std::string unified_diff(const std::vector<std::string>& a,
                                       const std::vector<std::string>& b,
                                       const std::vector<Edit>& script, std::string_view old_label,
                                       std::string_view new_label, std::size_t context = 3);

}  // namespace kzl

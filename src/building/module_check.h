// Checks on a module file before anything is built from it.
#pragma once

#include <cstdint>

#include <optional>
#include <string_view>

#include "check/library_check.h"
#include "format/byte_image.h"
#include "format/menu_walk.h"
#include "reloc/relocation.h"
#include "state/working_state.h"
#include "state/error.h"

namespace kzl {

// At least a header and a known kind ("TT", "tt", "GG", "gg").
[[nodiscard]] std::optional<Error> check_module_file(ByteSpan module, std::string_view path);

// The layout in front of the body and the loadable block: the version text
// ends inside the file, the table starts right behind it and ends inside the
// file, and the rounded `scode` lies in the body (or at its end).
// REQUIRES: check_module_file passed.
[[nodiscard]] std::optional<Error> check_module_layout(ByteSpan module, std::string_view path);

// Which of those rules a module breaks first, for callers that locate it.
// (module_layout_problem, below, says it as a check line.)
enum class LayoutFault {
  none,
  version_unterminated,  // no NUL behind `vers` inside the file
  table_not_behind,      // `mmp` is not layout_mmp(the version text's length)
  table_past_end,        // `mmp` + 2 * `nme` lies past the end of the file
  block_outside_body,    // the rounded `scode` lies outside the body
  version_in_table,      // the version text or its NUL shares bytes with the table
};
// REQUIRES: check_module_file passed.
[[nodiscard]] LayoutFault module_layout_fault(ByteSpan module);
// That fault as the check lines of modules say it: the header field and
// what is wrong, with the offsets; nothing when the layout is sound.
// REQUIRES: check_module_file passed.
[[nodiscard]] std::optional<Problem> module_layout_problem(ByteSpan module);

// Length of the module's version text (0 when `vers` is 0).
// REQUIRES: check_module_layout passed.
[[nodiscard]] std::size_t module_version_length(ByteSpan module);

// The walk of a module's structure as building walks it: from its table,
// records inside the body, every tail met once for each item naming it.
// REQUIRES: check_module_layout passed.
[[nodiscard]] MenuWalk module_walk(ByteSpan module, bool carry_on);

// Where a module's offsets go in a library whose tail began at `mmi_1st`
// (32 for a new library): the amounts of relocation.
struct ModuleAmounts {
  std::uint16_t fixup = 0;  // added to every offset of the structure
  std::uint16_t cfix = 0;   // library offset of the loadable block
  std::uint16_t cdlen = 0;  // its length
  std::size_t body = 0;     // module offset of the body: mmp + 2 * nme
};
// REQUIRES: check_module_layout passed.
[[nodiscard]] ModuleAmounts module_amounts(ByteSpan module, std::uint16_t mmi_1st);

// The size test of building, on the inputs: a module of n bytes, with a
// stamp of s characters, makes a new library, or joins a library of m
// bytes, while n + m + s + 1 (m = 0 when creating) stays at or below this.
inline constexpr std::int64_t kBuildSizeLimit = 65535;

// The longest module that the size test lets join a library of
// `library_length` bytes with a stamp of `stamp_length` characters; 0 when
// none does.
[[nodiscard]] constexpr std::int64_t largest_module_for(std::int64_t library_length,
                                                        std::int64_t stamp_length) {
  const std::int64_t n = kBuildSizeLimit - library_length - (stamp_length + 1);
  return n > 0 ? n : 0;
}

// The longest library that adding a module can give: a module of n bytes
// that keeps the layout rule leaves its 16-byte header, its version text's
// NUL and its table behind and brings the stamp, so the library grows by
// n + s - 17, and the size test keeps that at or below this, whatever the
// stamp's length.
inline constexpr std::int64_t kLongestMergedLibrary = kBuildSizeLimit - 1 - kHeaderAndNul;

// True when a new library made from a module of `module_size` bytes with
// a stamp of `stamp_size` characters would not fit 16-bit offsets.
[[nodiscard]] constexpr bool new_library_too_large(std::size_t module_size, std::size_t stamp_size) {
  return static_cast<std::int64_t>(module_size + stamp_size + 1) > kBuildSizeLimit;
}

// Relocates the module loaded in `st` as `walk` says (fix_up), and returns
// what building refuses in its structure, in this order: a version text
// that a changed word or a tail lies on, objects sharing bytes (relocating
// one breaks the other, and may make the walk meet a fault only because of
// that), a fault of the walk.
[[nodiscard]] std::optional<Error> relocate_module(WorkingState& st, WalkArgs walk);

// The message for a fault met while walking a module's structure; `why`
// the fault as a check line says it, told on standard error.
[[nodiscard]] Error module_walk_error(WalkFault f, std::string_view path, std::string_view why);

}  // namespace kzl

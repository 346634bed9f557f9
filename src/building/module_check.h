// Checks on a module file before anything is built from it.
#pragma once

#include <optional>
#include <string_view>

#include "format/byte_image.h"
#include "reloc/relocation.h"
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
enum class LayoutFault {
  none,
  version_unterminated,  // no NUL behind `vers` inside the file
  table_not_behind,      // `mmp` is not 17 + the version text's length
  table_past_end,        // `mmp` + 2 * `nme` lies past the end of the file
  block_outside_body,    // the rounded `scode` lies outside the body
  version_in_table,      // the version text runs into the table or the body
};
// REQUIRES: check_module_file passed.
[[nodiscard]] LayoutFault module_layout_fault(ByteSpan module);

// Length of the module's version text (0 when `vers` is 0).
// REQUIRES: check_module_layout passed.
[[nodiscard]] std::size_t module_version_length(ByteSpan module);

// The message for a fault met while walking a module's structure.
[[nodiscard]] Error module_walk_error(WalkFault f, std::string_view path);

}  // namespace kzl

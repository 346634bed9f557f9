// Checking a file without changing it: a module by every rule building
// applies to it, a library by every rule building and compaction apply to
// it and by what only a finished library shows.
#pragma once

#include <string_view>
#include <vector>

#include "format/byte_image.h"
#include "check/library_check.h"

namespace kzl {

// Every problem found, in the order the checks meet them; empty when the
// file is sound. `where` is the path from the table slot to the faulty word,
// or the header field; names in it are the stored bytes, non-printable
// ones as \xNN. `name` is the file's name as building would show it.
[[nodiscard]] std::vector<Problem> check_file(ByteSpan img, std::string_view name);

// A module alone: its length and kind, the size a library made from it
// would have, its layout, and its menu structure walked as building walks
// it, carrying on past each fault so that one does not hide the others;
// when all that passes, building itself, on a copy: whatever it still
// refuses is a problem too.
[[nodiscard]] std::vector<Problem> check_module(ByteSpan img, std::string_view name);

// A library: the library check under the rules of a finished library,
// which include those of compaction; when it passes, compaction itself, on
// a copy: whatever it still refuses is a problem too.
[[nodiscard]] std::vector<Problem> check_library_file(ByteSpan img, std::string_view name);

}  // namespace kzl

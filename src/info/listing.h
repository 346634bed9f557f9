// What a module or a library holds, as text: one fact per line, each line
// an indentation of two spaces per level, a fixed key, ": " and a value
// (a hex number 0x%04x, a decimal count, a quoted name, or a word). Facts
// that cannot be read from a damaged file are lines with the key "damaged".
// Listing only reads, within the file, and its length is bounded by the
// file's size whatever the records hold.
#pragma once

#include <string>
#include <string_view>

#include "format/byte_image.h"
#include "info/show_text.h"

namespace kzl {

enum class FileKind { library, module, unknown };

// A library by its prefix, a module by its kind ("TT", "tt", "GG", "gg").
[[nodiscard]] FileKind kind_of(ByteSpan img);

// The listing of one file, starting with "file: <name>" and ending with a
// newline. `name` is shown as given.
[[nodiscard]] std::string describe_file(ByteSpan img, std::string_view name, const ShowText& show);

}  // namespace kzl

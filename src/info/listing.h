// What a module or a library holds, as text: one fact per line, each line
// an indentation of two spaces per level, a fixed key, ": " and a value
// (a hex number 0x%04x, a decimal count, a quoted name, or a word). Facts
// that cannot be read from a damaged file are lines with the key "damaged".
#pragma once

#include <string>
#include <string_view>

#include "format/byte_image.h"
#include "info/file_facts.h"
#include "info/show_text.h"

namespace kzl {

// The listing of one file, starting with "file: <name>" and ending with a
// newline. `name` is shown as given.
[[nodiscard]] std::string listing_text(const FileFacts& facts, std::string_view name,
                                       const ShowText& show);

// The facts of `img`, listed, the room with a stamp of `stamp_length`
// characters.
[[nodiscard]] std::string describe_file(ByteSpan img, std::string_view name, const ShowText& show,
                                        std::size_t stamp_length);

}  // namespace kzl

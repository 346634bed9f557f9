// Names shown from a DOS code page through the C library's converter.
#pragma once

#include <optional>

#include "info/show_text.h"

namespace kzl {

// Shows bytes of code page `n` as UTF-8, converted by iconv from "CP<n>"
// or, when the C library knows no such name, "IBM<n>". Bytes it cannot
// convert are shown as \xNN. Nothing when it knows neither name.
[[nodiscard]] std::optional<ShowText> codepage_text(unsigned n);

}  // namespace kzl

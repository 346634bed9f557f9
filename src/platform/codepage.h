// Names shown from a DOS code page: through iconv on POSIX systems, through
// the system's own tables on Windows.
#pragma once

#include <optional>

#include "state/text_escapes.h"

namespace kzl {

// Shows bytes of code page `n` as UTF-8. On POSIX systems iconv converts
// from "CP<n>" or, when the C library knows no such name, "IBM<n>"; on
// Windows the page of that number converts (437, 850, 932 and every other
// the system knows). Bytes that cannot be converted are shown as \xNN.
// Nothing when the page is unknown.
[[nodiscard]] std::optional<ShowText> codepage_text(unsigned n);

}  // namespace kzl

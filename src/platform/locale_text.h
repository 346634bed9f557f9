// The character set of the user's locale, for names shown on a terminal.
#pragma once

#include "state/text_escapes.h"

namespace kzl {

// Takes the locale from the environment (LC_ALL, LC_CTYPE, LANG) and gives
// the conversion of UTF-8 text into its character set, through iconv;
// empty when the set is UTF-8, or when iconv cannot convert into it (the
// text then stays UTF-8).
[[nodiscard]] ToLocale locale_conversion();

}  // namespace kzl

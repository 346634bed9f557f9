// Text between the programs and Windows: UTF-8 inside, UTF-16 at every
// Win32 call; standard output and error as a console or a file shows them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kzl {

[[nodiscard]] std::wstring wide_from_utf8(std::string_view utf8);
[[nodiscard]] std::string utf8_from_wide(std::wstring_view wide);

// The command line as the system holds it (UTF-16), without the program's
// name, in UTF-8.
[[nodiscard]] std::vector<std::string> windows_arguments();

enum class StdStream { out, err };

// Writes `text` to standard output or error: to a console as UTF-16 text,
// to a file or pipe as UTF-8 with each "\n" written "\r\n", as text files
// of Windows programs end their lines. False when it did not all go out.
bool write_std(StdStream which, std::string_view text);

}  // namespace kzl

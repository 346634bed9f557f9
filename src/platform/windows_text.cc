/*
 * Converts text between UTF-8 and UTF-16, reads the command line and writes to the standard
 * streams. Both converters ask Win32 for the length first, then fill a string of that size. The
 * stream writer chooses by handle: a console gets UTF-16, a file or pipe gets UTF-8 bytes with
 * line ends expanded.
 */
#include "platform/windows_text.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <climits>

namespace kzl {

std::wstring wide_from_utf8(std::string_view utf8) {
  // Win32 takes the length as an int, so a longer input gives an empty result, as do empty input
  // and a failed length query.
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int in = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, out.data(), n);
  return out;
}

std::string utf8_from_wide(std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const int in = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, out.data(), n, nullptr, nullptr);
  return out;
}

std::vector<std::string> windows_arguments() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  if (argv == nullptr) return args;
  for (int k = 1; k < argc; ++k) args.push_back(utf8_from_wide(argv[k]));
  // The array and its strings are one block, released by this one call.
  LocalFree(argv);
  return args;
}

namespace {

bool write_all(HANDLE h, const char* data, std::size_t n) {
  while (n > 0) {
    const DWORD chunk = n > (1u << 20) ? (1u << 20) : static_cast<DWORD>(n);
    DWORD put = 0;
    // A write may take less than was asked, so the loop advances by what went out; zero bytes
    // written counts as failure, or the loop could spin forever.
    if (!WriteFile(h, data, chunk, &put, nullptr) || put == 0) return false;
    data += put;
    n -= put;
  }
  return true;
}

}  // namespace

bool write_std(StdStream which, std::string_view text) {
  const HANDLE h = GetStdHandle(which == StdStream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return text.empty();
  if (text.empty()) return true;
  DWORD mode = 0;
  // This call fails for a file or pipe, which is how the two routes are told apart.
  if (GetConsoleMode(h, &mode)) {
    // A console shows UTF-16 whatever its code page.
    const std::wstring w = wide_from_utf8(text);
    std::size_t done = 0;
    while (done < w.size()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(w.size() - done, 8192));
      DWORD put = 0;
      if (!WriteConsoleW(h, w.data() + done, chunk, &put, nullptr) || put == 0) return false;
      done += put;
    }
    return true;
  }
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return write_all(h, crlf.data(), crlf.size());
}

}  // namespace kzl

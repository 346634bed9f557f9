// The host of the system the programs are built for, and what the mains
// take from the system beside it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/windows_host.h"
#include "platform/windows_text.h"
#else
#include <cstdio>

#include "platform/posix_host.h"
#endif

namespace kzl {

#ifdef _WIN32
using NativeHost = WindowsHost;

// The arguments after the program's name, in UTF-8.
inline std::vector<std::string> program_arguments(int /*argc*/, char** /*argv*/) {
  return windows_arguments();
}

// Nothing to open: a file's handle is never one of the standard ones, which
// the system keeps apart from the files a program opens.
inline bool standard_streams_open() { return true; }

// Standard input as bytes: no "\r\n" taken for "\n", no end at Ctrl-Z.
inline void binary_stdin() { (void)_setmode(_fileno(stdin), _O_BINARY); }

// Writes a run's output; false when some of it did not reach the reader.
inline bool write_stdout(std::string_view text) { return write_std(StdStream::out, text); }
inline bool write_stderr(std::string_view text) { return write_std(StdStream::err, text); }
#else
using NativeHost = PosixHost;

inline std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

// Before any file is opened: a closed standard stream is opened on
// /dev/null, so that no file can be taken for it.
inline bool standard_streams_open() { return open_standard_streams(); }

inline void binary_stdin() {}

inline bool write_stdout(std::string_view text) {
  const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return std::fflush(stdout) == 0 && ok;
}
inline bool write_stderr(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stderr) == text.size();
}
#endif

}  // namespace kzl

// The two operations as the command runs them: files in, library out.
#pragma once

#include <optional>
#include <string>

#include "cli/held_report.h"
#include "platform/file_io.h"
#include "platform/host.h"
#include "state/error.h"

namespace kzl {

// What a command prints and the status it ends with. Nothing is printed
// while the library is locked: the command returns it all, and it is
// printed once the library is written or refused and the lock released.
struct CommandResult {
  std::string output;
  int status = 0;
  std::optional<Cause> cause;  // of a failure, told on standard error
  HeldReport report;           // compaction's duplicate lines, printed in front of `output`
};

// Both hold the library's lock from before they read it until after it is
// replaced, so that runs on one library take turns.
[[nodiscard]] CommandResult run_build(Host& host, const FilePath& module, const FilePath& library);
[[nodiscard]] CommandResult run_compact(Host& host, const FilePath& library);

// The whole command line of `kzlmak` (arguments without the program name).
// Prints through the host and returns the exit status.
int run_kzlmak(Host& host, int argc, const char* const* argv);

}  // namespace kzl

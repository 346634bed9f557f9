// The two operations as the command runs them: files in, library out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  std::string notes;           // more lines for standard error (warnings), in front of the cause
};

// Both hold the library's lock from before they read it until after it is
// replaced, so that runs on one library take turns.
// `module_typed`, `library_typed`: the files as the user gave them, for a
// warning; empty: as joined.
[[nodiscard]] CommandResult run_build(Host& host, const FilePath& module, const FilePath& library,
                                      std::string_view module_typed = {},
                                      std::string_view library_typed = {});
[[nodiscard]] CommandResult run_compact(Host& host, const FilePath& library);

// `kzlmak --build|--add [--compact] LIBRARY MODULE...`: the library made
// anew from the modules (`build`), or the modules added to it, in order,
// then compacted (`compact`); the same bytes and standard output as the
// runs of one module each, one after the other, up to the first that
// fails, from one stamp, under one lock, written once. `typed`: each
// file as the user gave it, for the lines on standard error.
struct ModuleList {
  bool build = false;
  bool compact = false;
  FilePath library;
  std::string library_typed;
  std::vector<FilePath> modules;
  std::vector<std::string> modules_typed;
};
[[nodiscard]] CommandResult run_modules(Host& host, const ModuleList& list);

// The whole command line of `kzlmak` (arguments without the program name).
// Prints through the host and returns the exit status.
int run_kzlmak(Host& host, int argc, const char* const* argv);

}  // namespace kzl

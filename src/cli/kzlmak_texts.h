// kzlmak's own texts beyond the DOS tool's messages: its help and version
// on standard output, and on standard error the usage line and the system's
// cause of a failure.
#pragma once

#include <string>
#include <string_view>

#include "state/error.h"

namespace kzl::kzlmak_text {

// `kzlmak --help`: the synopsis (as the README shows it), the exit status,
// SOURCE_DATE_EPOCH and where every message is described.
extern const std::string_view kHelp;

// `kzlmak --version`.
[[nodiscard]] std::string version();

// "kzlmak: WHY; usage: ..." with both forms of the command, one line.
[[nodiscard]] std::string usage_line(std::string_view why);

// "kzlmak: PATH: WHY: SYSTEM'S REASON", the parts the cause has, followed by
// " (given as TYPED)" when the argument as typed differs from the path. A
// system's reason with neither path nor words is the working directory's:
// "kzlmak: working directory: REASON".
[[nodiscard]] std::string cause_line(const Cause& cause, std::string_view typed);

// An argument shown in a line of its own: control bytes as \xNN, so that
// the line stays one line.
[[nodiscard]] std::string shown(std::string_view arg);

}  // namespace kzl::kzlmak_text

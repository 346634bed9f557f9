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

// The warning for a module added to a library that holds it already:
// "kzlmak: warning: MODULE is packed in LIBRARY already, as its module N
// (stamp S); it is added again (kzlmak --build LIBRARY MODULE... makes a
// library anew from its modules)". `stamp` empty: not known.
[[nodiscard]] std::string added_again_line(std::string_view module, std::string_view library,
                                           std::size_t number, std::string_view stamp);

// The line naming the module a run of several stopped at:
// "kzlmak: module K of N, PATH: WHY; LIBRARY is not written", WHY as
// cause_reason words it (shown already).
[[nodiscard]] std::string module_in_list_line(std::size_t k, std::size_t n, std::string_view path,
                                              std::string_view why, std::string_view library);

// The cause's words and the system's reason, as cause_line puts them
// behind the path: "WHY: REASON", "WHY" or "REASON".
[[nodiscard]] std::string cause_reason(const Cause& cause);

// An argument shown in a line of its own: control bytes as \xNN, so that
// the line stays one line.
[[nodiscard]] std::string shown(std::string_view arg);

}  // namespace kzl::kzlmak_text

// Failures as values: the finished text the tool prints and its exit status.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kzl {

inline constexpr int kExitWritten = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

// The system's reason for a failed step on a file: told beside the message,
// on standard error, since the DOS tool's message stands as it was.
struct OsCause {
  std::string path;  // as the message names it; empty for the working directory
  int err = 0;       // errno value
};

struct Error {
  std::string message;  // printed as it stands, newline included
  int exit_code = kExitError;
  std::optional<OsCause> cause;
};

template <typename T>
using Result = std::variant<T, Error>;

[[nodiscard]] inline bool failed(const auto& r) { return std::holds_alternative<Error>(r); }

}  // namespace kzl

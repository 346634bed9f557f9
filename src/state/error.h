// Failures as values: the finished text the tool prints, its exit status,
// and the cause told beside it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kzl {

inline constexpr int kExitWritten = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

// Why a failure happened, told in one line on standard error, since the
// DOS tool's message on standard output stands as it was: the file it
// concerns and the cause in today's words, the system's reason, or both
// (the words first).
struct Cause {
  std::string path;  // the file as the message names it; empty: no file
  std::string why;   // the cause in words; empty when `err` alone tells it
  int err = 0;       // errno value, 0 when the system gave none
};

struct Error {
  std::string message;  // printed on standard output as it stands, newline included
  int exit_code = kExitError;
  std::optional<Cause> cause;
};

template <typename T>
using Result = std::variant<T, Error>;

[[nodiscard]] inline bool failed(const auto& r) { return std::holds_alternative<Error>(r); }

}  // namespace kzl

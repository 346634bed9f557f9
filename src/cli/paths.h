// Turning the two file arguments into full paths and choosing the operation.
#pragma once

#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "state/error.h"

namespace kzl {

struct Invocation {
  enum class Mode { build, compact, none };
  Mode mode = Mode::none;
  std::string fn1;  // the first file, always
  std::string fn2;  // the library, when building
  // The same files as the system calls reach them: on an absolute POSIX
  // directory the argument as typed (when not empty), relative to the
  // working directory, so that a working directory of any depth works; the
  // joined path elsewhere.
  std::string at1;
  std::string at2;
  std::string option;  // the second argument read as an option, from its "/" on
};

// `cwd` is the working directory as the host reports it (nothing when it
// could not be fetched). A DOS directory ("C:\WORK") keeps the DOS rules: a
// backslash joins, a directory of 40 characters or more is refused, and the
// first "/" anywhere in the second argument makes it an option. A POSIX
// directory joins with "/", takes absolute arguments as they stand, and
// reads the second argument as an option only when it starts with "/" and
// holds no other. With `options_ended` (the arguments followed "--") the
// second argument is a file, whatever it holds.
[[nodiscard]] Result<Invocation> build_paths(const std::optional<std::string>& cwd,
                                             std::string_view arg1, std::string_view arg2,
                                             bool options_ended = false);

// The same on a Windows host, whose directory always has the DOS form but
// no length limit: a relative argument is joined with "\" (after a root
// such as "C:\" too, as the DOS tool shows it); "X:\...", "X:/...",
// "\\server\share\..." and "\\?\..." stand as given; "\dir\f" is taken
// on the directory's drive or share, and "X:f" in the directory when X is its
// drive (else as given, for Windows to place). Both separators count. The
// second argument is an option only when it starts with "/" and holds no
// other "/" or "\".
[[nodiscard]] Result<Invocation> build_windows_paths(const std::optional<std::string>& cwd,
                                                     std::string_view arg1, std::string_view arg2,
                                                     bool options_ended = false);

// A file of the forms that name several (the library and its modules),
// joined as each rule above joins the first file argument.
struct JoinedFile {
  std::string shown;  // as `fn1`
  std::string at;     // as `at1`
};
[[nodiscard]] Result<std::vector<JoinedFile>> join_files(const std::optional<std::string>& cwd,
                                                        PathKind kind,
                                                        std::span<const std::string_view> args);

}  // namespace kzl

#include "cli/paths.h"

#include "state/messages.h"

namespace kzl {

namespace {

constexpr std::size_t kDosDirLimit = 40;  // buffer for the directory, NUL included

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_dos_directory(std::string_view d) {
  return d.size() >= 3 && is_letter(d[0]) && d[1] == ':' && d[2] == '\\';
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_windows_separator(char c) { return c == '\\' || c == '/'; }

bool has_drive(std::string_view p) { return p.size() >= 2 && is_letter(p[0]) && p[1] == ':'; }

// The drive ("C:") or share ("\\server\share") a Windows path starts with.
std::string_view windows_root(std::string_view dir) {
  if (has_drive(dir)) return dir.substr(0, 2);
  if (dir.size() >= 2 && is_windows_separator(dir[0]) && is_windows_separator(dir[1])) {
    // "\\server\share", or "\\?\C:" and "\\.\device": two more components.
    std::size_t pos = 2;
    for (int part = 0; part < 2 && pos < dir.size(); ++part) {
      while (pos < dir.size() && !is_windows_separator(dir[pos])) ++pos;
      if (part == 0 && pos < dir.size()) ++pos;
    }
    return dir.substr(0, pos);
  }
  return {};
}

std::string windows_join(const std::string& dir, std::string_view arg) {
  const bool unc = arg.size() >= 2 && is_windows_separator(arg[0]) && is_windows_separator(arg[1]);
  const bool drive_absolute = has_drive(arg) && arg.size() >= 3 && is_windows_separator(arg[2]);
  if (unc || drive_absolute) return std::string(arg);
  if (has_drive(arg)) {
    // "X:f": in the working directory of drive X, which is known only for
    // the drive of this one.
    if (!has_drive(dir) || upper(dir[0]) != upper(arg[0])) return std::string(arg);
    arg.remove_prefix(2);
  } else if (!arg.empty() && is_windows_separator(arg[0])) {
    return std::string(windows_root(dir)) + std::string(arg);
  }
  return dir + "\\" + std::string(arg);
}

std::string posix_join(const std::string& dir, std::string_view arg) {
  if (!arg.empty() && arg[0] == '/') return std::string(arg);
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += arg;
  return out;
}

Invocation option(std::string fn1, std::string_view from_slash) {
  const std::string_view after_slash = from_slash.substr(1);
  Invocation inv;
  inv.fn1 = std::move(fn1);
  inv.option = std::string(from_slash);
  inv.mode = (!after_slash.empty() && upper(after_slash[0]) == 'C') ? Invocation::Mode::compact
                                                                    : Invocation::Mode::none;
  return inv;
}

}  // namespace

namespace {

// What makes the working directory unusable, by its rules.
std::optional<Error> directory_fault(const std::optional<std::string>& cwd, PathKind kind) {
  if (kind == PathKind::windows) {
    if (!cwd || cwd->empty()) return msg::working_path();
    return std::nullopt;
  }
  if (!cwd) return msg::working_path();
  if (is_dos_directory(*cwd) && cwd->size() >= kDosDirLimit)
    return msg::working_path_too_long(*cwd);
  return std::nullopt;
}

// One file argument joined to a directory that passed directory_fault.
JoinedFile joined(const std::string& dir, PathKind kind, std::string_view arg) {
  if (kind == PathKind::windows) {
    // The system calls take the joined paths: the host lifts the length
    // limit on them itself.
    std::string fn = windows_join(dir, arg);
    return JoinedFile{fn, fn};
  }
  if (is_dos_directory(dir)) {
    std::string fn = dir + "\\" + std::string(arg);
    return JoinedFile{fn, fn};
  }
  std::string fn = posix_join(dir, arg);
  // The argument as typed reaches the same file as the joined path, when
  // the directory is the absolute one the process is in.
  const bool typed = !dir.empty() && dir[0] == '/' && !arg.empty();
  std::string at = typed ? std::string(arg) : fn;
  return JoinedFile{std::move(fn), std::move(at)};
}

// The second argument read as an option, from its "/" on, by each rule.
std::optional<std::string_view> option_of(const std::string& dir, PathKind kind,
                                          std::string_view arg2) {
  if (kind == PathKind::windows) {
    if (!arg2.empty() && arg2[0] == '/' && arg2.find_first_of("/\\", 1) == std::string_view::npos)
      return arg2;
    return std::nullopt;
  }
  if (is_dos_directory(dir)) {
    const auto slash = arg2.find('/');
    if (slash != std::string_view::npos) return arg2.substr(slash);
    return std::nullopt;
  }
  if (!arg2.empty() && arg2[0] == '/' && arg2.find('/', 1) == std::string_view::npos) return arg2;
  return std::nullopt;
}

Result<Invocation> invocation(const std::optional<std::string>& cwd, PathKind kind,
                              std::string_view arg1, std::string_view arg2, bool options_ended) {
  if (auto e = directory_fault(cwd, kind)) return *e;
  const std::string& dir = *cwd;
  JoinedFile first = joined(dir, kind, arg1);
  if (const auto from_slash = options_ended ? std::nullopt : option_of(dir, kind, arg2)) {
    Invocation inv = option(std::move(first.shown), *from_slash);
    inv.at1 = std::move(first.at);
    return inv;
  }
  JoinedFile second = joined(dir, kind, arg2);
  Invocation inv{Invocation::Mode::build, std::move(first.shown), std::move(second.shown)};
  inv.at1 = std::move(first.at);
  inv.at2 = std::move(second.at);
  return inv;
}

}  // namespace

Result<Invocation> build_paths(const std::optional<std::string>& cwd, std::string_view arg1,
                               std::string_view arg2, bool options_ended) {
  return invocation(cwd, PathKind::posix, arg1, arg2, options_ended);
}

Result<Invocation> build_windows_paths(const std::optional<std::string>& cwd,
                                       std::string_view arg1, std::string_view arg2,
                                       bool options_ended) {
  return invocation(cwd, PathKind::windows, arg1, arg2, options_ended);
}

Result<std::vector<JoinedFile>> join_files(const std::optional<std::string>& cwd, PathKind kind,
                                           std::span<const std::string_view> args) {
  if (auto e = directory_fault(cwd, kind)) return *e;
  std::vector<JoinedFile> files;
  files.reserve(args.size());
  for (const std::string_view arg : args) files.push_back(joined(*cwd, kind, arg));
  return files;
}

}  // namespace kzl

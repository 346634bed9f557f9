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

Result<Invocation> build_paths(const std::optional<std::string>& cwd, std::string_view arg1,
                               std::string_view arg2, bool options_ended) {
  if (!cwd) return msg::working_path();
  const std::string& dir = *cwd;

  if (is_dos_directory(dir)) {
    if (dir.size() >= kDosDirLimit) return msg::working_path_too_long(dir);
    std::string fn1 = dir + "\\" + std::string(arg1);
    if (const auto slash = arg2.find('/'); slash != std::string_view::npos && !options_ended) {
      Invocation inv = option(std::move(fn1), arg2.substr(slash));
      inv.at1 = inv.fn1;
      return inv;
    }
    Invocation inv{Invocation::Mode::build, std::move(fn1), dir + "\\" + std::string(arg2)};
    inv.at1 = inv.fn1;
    inv.at2 = inv.fn2;
    return inv;
  }

  std::string fn1 = posix_join(dir, arg1);
  // The argument as typed reaches the same file as the joined path, when
  // the directory is the absolute one the process is in.
  const bool typed = !dir.empty() && dir[0] == '/';
  const std::string at1 = arg1.empty() || !typed ? fn1 : std::string(arg1);
  if (!options_ended && !arg2.empty() && arg2[0] == '/' &&
      arg2.find('/', 1) == std::string_view::npos) {
    Invocation inv = option(std::move(fn1), arg2);
    inv.at1 = at1;
    return inv;
  }
  Invocation inv{Invocation::Mode::build, std::move(fn1), posix_join(dir, arg2)};
  inv.at1 = at1;
  inv.at2 = arg2.empty() || !typed ? inv.fn2 : std::string(arg2);
  return inv;
}

Result<Invocation> build_windows_paths(const std::optional<std::string>& cwd,
                                       std::string_view arg1, std::string_view arg2,
                                       bool options_ended) {
  if (!cwd || cwd->empty()) return msg::working_path();
  const std::string& dir = *cwd;
  // The system calls take the joined paths: the host lifts the length
  // limit on them itself.
  std::string fn1 = windows_join(dir, arg1);
  if (!options_ended && !arg2.empty() && arg2[0] == '/' &&
      arg2.find_first_of("/\\", 1) == std::string_view::npos) {
    Invocation inv = option(std::move(fn1), arg2);
    inv.at1 = inv.fn1;
    return inv;
  }
  Invocation inv{Invocation::Mode::build, std::move(fn1), windows_join(dir, arg2)};
  inv.at1 = inv.fn1;
  inv.at2 = inv.fn2;
  return inv;
}

Result<JoinedFile> join_file(const std::optional<std::string>& cwd, PathKind kind,
                             std::string_view arg) {
  // The first file argument is joined before the second is looked at: the
  // second is one that makes no option.
  const auto inv = kind == PathKind::windows ? build_windows_paths(cwd, arg, "x", true)
                                             : build_paths(cwd, arg, "x", true);
  if (const auto* e = std::get_if<Error>(&inv)) return *e;
  const Invocation& i = std::get<Invocation>(inv);
  return JoinedFile{i.fn1, i.at1};
}

}  // namespace kzl

/*
 * Dispatches a command line to its form and turns the result into output and an exit code. The
 * argument count is looked at first, then the first argument; argv starts at the first real
 * argument, not at the program name. Both file forms then take the same path: fetch the working
 * directory, join the arguments to it, run the command, print what it returned. A failure in an
 * early step goes out at once, so no command starts without its paths.
 */
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "cli/kzlmak_texts.h"
#include "cli/paths.h"
#include "state/messages.h"

namespace kzl {

namespace {

// Standard output gets the DOS tool's message, as it stands; standard error
// the system's cause of the failure, if it has one, naming the argument as
// it was typed.
int report(Host& host, const CommandResult& r, const char* const* argv, const Invocation* call) {
  r.report.print(host);
  host.print(r.output);
  if (!r.notes.empty()) host.print_error(r.notes);
  if (r.cause) {
    std::string_view typed = r.cause->path;
    // The cause carries the joined path, so it is matched against the joined names to find the
    // argument behind it. A path that matches neither is shown as it stands.
    if (call != nullptr && r.cause->path == call->fn1) typed = argv[0];
    // Tested only when building, since otherwise the second argument is no library. When both
    // arguments join to the same path, the second one's spelling wins.
    if (call != nullptr && call->mode == Invocation::Mode::build && r.cause->path == call->fn2)
      typed = argv[1];
    host.print_error(kzlmak_text::cause_line(*r.cause, typed));
  }
  return r.status;
}

CommandResult failure(const Error& e) { return CommandResult{e.message, e.exit_code, e.cause}; }

// The two-argument forms: `pair` holds the two arguments; with
// `options_ended` ("--" came in front) the second is a file whatever it holds.
int run_pair(Host& host, const char* const* pair, bool options_ended) {
  const auto cwd = host.working_directory();
  // No paths exist yet, so report gets a null call and leaves the cause's path alone.
  if (const auto* f = std::get_if<IoFailure>(&cwd))
    return report(host, failure(msg::working_path(f->err)), pair, nullptr);
  const std::string& dir = std::get<std::string>(cwd);
  auto inv = host.path_kind() == PathKind::windows
                 ? build_windows_paths(dir, pair[0], pair[1], options_ended)
                 : build_paths(dir, pair[0], pair[1], options_ended);
  if (const auto* e = std::get_if<Error>(&inv)) return report(host, failure(*e), pair, nullptr);
  const Invocation& call = std::get<Invocation>(inv);
  switch (call.mode) {
    case Invocation::Mode::none:
      host.print_error(kzlmak_text::usage_line("unknown option \"" +
                                               kzlmak_text::shown(call.option) +
                                               "\", only /C is known"));
      return kExitUsage;
    case Invocation::Mode::build:
      return report(host,
                    run_build(host, {call.fn1, call.at1}, {call.fn2, call.at2}, pair[0], pair[1]),
                    pair, &call);
    case Invocation::Mode::compact:
      return report(host, run_compact(host, {call.fn1, call.at1}), pair, &call);
  }
  return kExitUsage;
}

// `--build|--add [--compact] [--] LIBRARY MODULE...`; argv[0] is --build or --add.
int run_list(Host& host, int argc, const char* const* argv) {
  ModuleList list;
  list.build = std::string_view(argv[0]) == "--build";
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--compact") {
      list.compact = true;
      continue;
    }
    // A lone "-" is one character long and so passes as a file name; a longer name starting with
    // "-" needs "--" in front.
    if (a.size() > 1 && a[0] == '-') {
      host.print_error(kzlmak_text::usage_line("unknown option \"" + kzlmak_text::shown(a) +
                                               "\" in front of the library"));
      return kExitUsage;
    }
    break;
  }
  // With "--add --compact -- -x m", argc is 5 and i stops at 3, which leaves the two files
  // required.
  if (argc - i < 2) {
    host.print_error(kzlmak_text::usage_line(std::string(argv[0]) +
                                             " needs a library and at least one module"));
    return kExitUsage;
  }
  const auto cwd = host.working_directory();
  if (const auto* f = std::get_if<IoFailure>(&cwd))
    return report(host, failure(msg::working_path(f->err)), argv, nullptr);
  const std::optional<std::string> dir = std::get<std::string>(cwd);
  const std::vector<std::string_view> files(argv + i, argv + argc);
  auto joined = join_files(dir, host.path_kind(), files);
  if (const auto* e = std::get_if<Error>(&joined)) return report(host, failure(*e), argv, nullptr);
  std::vector<JoinedFile>& j = std::get<std::vector<JoinedFile>>(joined);
  list.library = {std::move(j[0].shown), std::move(j[0].at)};
  list.library_typed = files[0];
  // Entry k of the joined list is paired with files[k], so join_files must keep the order and
  // number of its arguments. Entry 0 is the library, and the check above ensures at least one
  // module follows.
  for (std::size_t k = 1; k < j.size(); ++k) {
    list.modules.push_back({std::move(j[k].shown), std::move(j[k].at)});
    list.modules_typed.emplace_back(files[k]);
  }
  const CommandResult r = run_modules(host, list);
  r.report.print(host);
  host.print(r.output);
  if (!r.notes.empty()) host.print_error(r.notes);
  return r.status;
}

}  // namespace

int run_kzlmak(Host& host, int argc, const char* const* argv) {
  if (argc == 0) {
    host.print_error(kzlmak_text::usage_line("no argument"));
    return kExitUsage;
  }
  if (argc == 1) {
    const std::string_view arg = argv[0];
    if (arg == "--help" || arg == "-h") {
      host.print(kzlmak_text::kHelp);
      return kExitWritten;
    }
    if (arg == "--version" || arg == "-V") {
      host.print(kzlmak_text::version());
      return kExitWritten;
    }
    host.print(msg::kUsage);
    host.print_error(kzlmak_text::usage_line("one argument, two are needed"));
    return kExitUsage;
  }
  // Every list of one or two arguments is a form of the DOS tool, and
  // keeps its meaning; the forms of our own have three or more.
  if (argc == 2) return run_pair(host, argv, false);
  const std::string_view first = argv[0];
  if (first == "--build" || first == "--add") return run_list(host, argc, argv);
  // "-- A B" passes on A and B alone. "-- A" has two arguments and was taken above, with "--" as
  // the first file.
  if (first == "--" && argc == 3) return run_pair(host, argv + 1, true);
  host.print_error(
      kzlmak_text::usage_line(std::to_string(argc) + " arguments, two are needed"));
  return kExitUsage;
}

}  // namespace kzl

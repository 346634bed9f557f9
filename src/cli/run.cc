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
  if (r.cause) {
    std::string_view typed = r.cause->path;
    if (call != nullptr && r.cause->path == call->fn1) typed = argv[0];
    if (call != nullptr && call->mode == Invocation::Mode::build && r.cause->path == call->fn2)
      typed = argv[1];
    host.print_error(kzlmak_text::cause_line(*r.cause, typed));
  }
  return r.status;
}

CommandResult failure(const Error& e) { return CommandResult{e.message, e.exit_code, e.cause}; }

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
  if (argc != 2) {
    host.print_error(
        kzlmak_text::usage_line(std::to_string(argc) + " arguments, two are needed"));
    return kExitUsage;
  }

  const auto cwd = host.working_directory();
  if (const auto* f = std::get_if<IoFailure>(&cwd))
    return report(host, failure(msg::working_path(f->err)), argv, nullptr);
  const std::string& dir = std::get<std::string>(cwd);
  auto inv = host.path_kind() == PathKind::windows ? build_windows_paths(dir, argv[0], argv[1])
                                                   : build_paths(dir, argv[0], argv[1]);
  if (const auto* e = std::get_if<Error>(&inv)) return report(host, failure(*e), argv, nullptr);
  const Invocation& call = std::get<Invocation>(inv);
  switch (call.mode) {
    case Invocation::Mode::none:
      host.print_error(kzlmak_text::usage_line("unknown option \"" +
                                               kzlmak_text::shown(call.option) +
                                               "\", only /C is known"));
      return kExitUsage;
    case Invocation::Mode::build:
      return report(host, run_build(host, {call.fn1, call.at1}, {call.fn2, call.at2}), argv, &call);
    case Invocation::Mode::compact:
      return report(host, run_compact(host, {call.fn1, call.at1}), argv, &call);
  }
  return kExitUsage;
}

}  // namespace kzl

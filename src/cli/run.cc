#include <string_view>

#include "cli/commands.h"
#include "cli/paths.h"
#include "state/messages.h"

namespace kzl {

int run_kzlmak(Host& host, int argc, const char* const* argv) {
  if (argc == 1) {
    host.print(msg::kUsage);
    return kExitUsage;
  }
  if (argc != 2) return kExitUsage;

  auto inv = build_paths(host.working_directory(), argv[0], argv[1]);
  if (const auto* e = std::get_if<Error>(&inv)) {
    host.print(e->message);
    return e->exit_code;
  }
  const Invocation& call = std::get<Invocation>(inv);
  CommandResult r;
  switch (call.mode) {
    case Invocation::Mode::none:
      return kExitUsage;
    case Invocation::Mode::build:
      r = run_build(host, call.fn1, call.fn2);
      break;
    case Invocation::Mode::compact:
      r = run_compact(host, call.fn1);
      break;
  }
  host.print(r.output);
  return r.status;
}

}  // namespace kzl

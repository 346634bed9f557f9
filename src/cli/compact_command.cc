#include "cli/commands.h"
#include "state/error.h"

namespace kzl {

// Compaction is not built yet: the option is accepted and nothing is done.
CommandResult run_compact(Host& /*host*/, const std::string& /*fn1*/) {
  return CommandResult{"", kExitUsage};
}

}  // namespace kzl

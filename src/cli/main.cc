#include <new>

#include "cli/commands.h"
#include "platform/posix_host.h"
#include "state/messages.h"

int main(int argc, char** argv) {
  kzl::PosixHost host;
  host.guard_signals();
  try {
    return kzl::run_kzlmak(host, argc - 1, argv + 1);
  } catch (const std::bad_alloc&) {
    // Where no command has caught it yet: before any file was touched.
    const kzl::Error e = kzl::msg::no_memory(1);
    host.print(e.message);
    return e.exit_code;
  }
}

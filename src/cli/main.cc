#include "cli/commands.h"
#include "platform/posix_host.h"

int main(int argc, char** argv) {
  kzl::PosixHost host;
  return kzl::run_kzlmak(host, argc - 1, argv + 1);
}

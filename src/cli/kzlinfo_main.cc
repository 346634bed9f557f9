#include <cstdio>

#include "cli/info_command.h"
#include "platform/posix_host.h"

int main(int argc, char** argv) {
  kzl::PosixHost host;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const kzl::InfoResult r = kzl::run_kzlinfo(host, args);
  std::fwrite(r.out.data(), 1, r.out.size(), stdout);
  std::fwrite(r.err.data(), 1, r.err.size(), stderr);
  return std::fflush(stdout) == 0 ? r.status : 1;
}

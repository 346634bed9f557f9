#include <cstdio>

#include "cli/info_command.h"
#include "platform/posix_host.h"

int main(int argc, char** argv) {
  kzl::PosixHost host;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const kzl::InfoResult r = kzl::run_kzlinfo(host, args);
  const bool out_ok = std::fwrite(r.out.data(), 1, r.out.size(), stdout) == r.out.size();
  const bool err_ok = std::fwrite(r.err.data(), 1, r.err.size(), stderr) == r.err.size();
  // A listing that did not reach its reader is a failure of the run.
  if (std::fflush(stdout) != 0 || !out_ok) return 1;
  return err_ok ? r.status : 1;
}

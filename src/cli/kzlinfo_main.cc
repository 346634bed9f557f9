#include <cerrno>
#include <cstdio>

#include "cli/info_command.h"
#include "platform/locale_text.h"
#include "platform/posix_host.h"

namespace {

kzl::IoResult<kzl::Bytes> read_stdin() {
  kzl::Bytes data;
  std::uint8_t buf[65536];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, stdin);
    data.insert(data.end(), buf, buf + n);
    if (n < sizeof buf) break;
  }
  if (std::ferror(stdin)) return kzl::IoFailure{errno != 0 ? errno : EIO};
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  kzl::PosixHost host;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const kzl::InfoSystem sys{read_stdin, kzl::locale_conversion()};
  const kzl::InfoResult r = kzl::run_kzlinfo(host, args, sys);
  const bool out_ok = std::fwrite(r.out.data(), 1, r.out.size(), stdout) == r.out.size();
  const bool err_ok = std::fwrite(r.err.data(), 1, r.err.size(), stderr) == r.err.size();
  // A listing that did not reach its reader is a failure of the run.
  if (std::fflush(stdout) != 0 || !out_ok) return 1;
  return err_ok ? r.status : 1;
}

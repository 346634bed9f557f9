#include <cerrno>
#include <cstdio>

#include "cli/info_command.h"
#include "platform/locale_text.h"
#include "platform/native_host.h"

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
  kzl::NativeHost host;
  const std::vector<std::string> args = kzl::program_arguments(argc, argv);
  kzl::binary_stdin();
  const kzl::InfoSystem sys{read_stdin, kzl::locale_conversion()};
  const kzl::InfoResult r = kzl::run_kzlinfo(host, args, sys);
  const bool out_ok = kzl::write_stdout(r.out);
  const bool err_ok = kzl::write_stderr(r.err);
  // A listing that did not reach its reader is a failure of the run.
  if (!out_ok) return 1;
  return err_ok ? r.status : 1;
}

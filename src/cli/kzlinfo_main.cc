#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "cli/info_command.h"
#include "platform/file_io.h"
#include "platform/locale_text.h"
#include "platform/native_host.h"

namespace {

// Standard input, at most as much as a file is read (kReadLimit), so that
// an endless stream ends as an oversized file does; read into the heap, so
// that a small stack is enough.
kzl::IoResult<kzl::Bytes> read_stdin() {
  constexpr std::size_t kPiece = 65536;
  kzl::Bytes data;
  while (data.size() < kzl::kReadLimit) {
    const std::size_t at = data.size();
    data.resize(at + std::min(kPiece, kzl::kReadLimit - at));
    const std::size_t n = std::fread(data.data() + at, 1, data.size() - at, stdin);
    data.resize(at + n);
    if (n == 0 || std::feof(stdin) || std::ferror(stdin)) break;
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

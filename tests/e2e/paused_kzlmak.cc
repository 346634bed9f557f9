// kzlmak with a host that stops at one step of the write, for the tests of
// what a signal there leaves: KZL_TEST_PAUSE_AT names the step ("write",
// "close_written"), KZL_TEST_NAMED_TEMPS=1 makes temporary files the named
// way. At the step it says "paused at STEP" on standard error and waits
// for SIGUSR1, which lets it go on.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "platform/posix_host.h"

namespace {

extern "C" void resume(int /*sig*/) {}

class PausingHost final : public kzl::PosixHost {
 public:
  PausingHost(TempFiles temps, std::string at) : PosixHost(temps), at_(std::move(at)) {}

  kzl::IoResult<std::size_t> write(kzl::FileHandle f, const std::uint8_t* buf,
                                   std::size_t n) override {
    stop("write");
    return PosixHost::write(f, buf, n);
  }
  std::optional<kzl::IoFailure> close_written(kzl::FileHandle f) override {
    stop("close_written");
    return PosixHost::close_written(f);
  }

 private:
  void stop(const char* step) {
    if (at_ != step) return;
    at_.clear();  // once
    const std::string said = std::string("paused at ") + step + "\n";
    (void)!::write(2, said.data(), said.size());
    sigset_t wait_mask;
    sigprocmask(SIG_SETMASK, nullptr, &wait_mask);
    sigdelset(&wait_mask, SIGUSR1);
    sigsuspend(&wait_mask);
  }
  std::string at_;
};

}  // namespace

int main(int argc, char** argv) {
  struct sigaction on_usr1 {};
  on_usr1.sa_handler = resume;
  sigemptyset(&on_usr1.sa_mask);
  sigaction(SIGUSR1, &on_usr1, nullptr);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, nullptr);

  const char* at = std::getenv("KZL_TEST_PAUSE_AT");
  const char* named = std::getenv("KZL_TEST_NAMED_TEMPS");
  PausingHost host(named != nullptr && std::strcmp(named, "1") == 0
                       ? kzl::PosixHost::TempFiles::always_named
                       : kzl::PosixHost::TempFiles::unnamed_where_possible,
                   at != nullptr ? at : "");
  host.guard_signals();
  return kzl::run_kzlmak(host, argc - 1, argv + 1);
}

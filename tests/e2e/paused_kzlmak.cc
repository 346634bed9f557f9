// kzlmak with a host that stops at one step of the write, for the tests of
// what a signal there leaves: KZL_TEST_PAUSE_AT names the step ("write",
// "close_written", or "sync_directory", behind the rename), KZL_TEST_NAMED_TEMPS=1 makes temporary files the named
// way. At the step it says "paused at STEP" on standard error and waits
// for SIGUSR1, which lets it go on. On Windows it waits until it is ended
// (by Ctrl-Break, for the tests of what that leaves).
#ifdef _WIN32
#include <windows.h>

#include <string>

#include "cli/commands.h"
#include "platform/native_host.h"

namespace {

class PausingHost final : public kzl::WindowsHost {
 public:
  explicit PausingHost(std::string at) : at_(std::move(at)) {}

  kzl::IoResult<std::size_t> write(kzl::FileHandle f, const std::uint8_t* buf,
                                   std::size_t n) override {
    stop("write");
    return WindowsHost::write(f, buf, n);
  }
  std::optional<kzl::IoFailure> close_written(kzl::FileHandle f) override {
    stop("close_written");
    return WindowsHost::close_written(f);
  }

 private:
  void stop(const char* step) {
    if (at_ != step) return;
    at_.clear();
    // Made before it says so, so that the test finds them to set: one lets
    // it go on, the other stands for Ctrl-Break where no console is there
    // to deliver it (as under Wine without a display).
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    const HANDLE events[2] = {
        CreateEventW(nullptr, TRUE, FALSE, (L"Local\\kzltest.resume." + pid).c_str()),
        CreateEventW(nullptr, TRUE, FALSE, (L"Local\\kzltest.break." + pid).c_str())};
    kzl::write_stderr(std::string("paused at ") + step + "\n");
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
      kzl::remove_temp_on_break();
      ExitProcess(0xC000013A);  // as the system's handler ends a run on Ctrl-Break
    }
    CloseHandle(events[0]);
    CloseHandle(events[1]);
  }
  std::string at_;
};

}  // namespace

int main(int argc, char** argv) {
  const auto at = kzl::NativeHost().environment("KZL_TEST_PAUSE_AT");
  PausingHost host(at ? *at : "");
  host.guard_signals();
  const std::vector<std::string> args = kzl::program_arguments(argc, argv);
  std::vector<const char*> texts;
  for (const std::string& a : args) texts.push_back(a.c_str());
  return kzl::run_kzlmak(host, static_cast<int>(texts.size()), texts.data());
}

#else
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
  std::optional<kzl::IoFailure> sync_directory(const std::string& dir) override {
    stop("sync_directory");
    return PosixHost::sync_directory(dir);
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
  if (!kzl::open_standard_streams()) return 1;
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
  // SIGUSR1 lets the run go on: its own handler, in place of the guard's.
  struct sigaction on_usr1 {};
  on_usr1.sa_handler = resume;
  sigemptyset(&on_usr1.sa_mask);
  sigaction(SIGUSR1, &on_usr1, nullptr);
  return kzl::run_kzlmak(host, argc - 1, argv + 1);
}
#endif

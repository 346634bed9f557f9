// The Windows side of running the built programs: CreateProcessW with a
// pipe for each output stream, read by a thread of its own; a fresh
// directory under the user's temporary directory.
#ifdef _WIN32
#include <windows.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/windows_text.h"
#include "process.h"

namespace kzl::test {

namespace {

// One argument as the C runtime's parser reads it back: quoted when it
// holds blanks or quotes, backslashes doubled only before a quote.
std::wstring quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, L'\\');
  out += L'"';
  return out;
}

std::string text_mode(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t k = 0; k < raw.size(); ++k)
    if (!(raw[k] == '\r' && k + 1 < raw.size() && raw[k + 1] == '\n')) out += raw[k];
  return out;
}

std::wstring kept_variable(const wchar_t* name) {
  std::wstring buf(32768, L'\0');
  const DWORD n = GetEnvironmentVariableW(name, buf.data(), 32768);
  if (n == 0 || n >= 32768) return {};
  return std::wstring(name) + L"=" + buf.substr(0, n);
}

// How a program ended by Ctrl-C or Ctrl-Break reports it.
constexpr DWORD kControlCExit = 0xC000013A;

}  // namespace

struct Running::Pipes {
  HANDLE process = nullptr;
  std::mutex m;
  std::condition_variable changed;
  std::string out, err;
  int open = 0;  // readers still running
  int ended_by = 0;  // the signal send() stood for by ending the process
  std::thread out_reader, err_reader;

  void read_into(HANDLE h, std::string& into) {
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) {
      const std::lock_guard<std::mutex> hold(m);
      into.append(buf, got);
      changed.notify_all();
    }
    CloseHandle(h);
    const std::lock_guard<std::mutex> hold(m);
    --open;
    changed.notify_all();
  }
};

Running::Running(const std::vector<std::string>& argv, const std::string& cwd,
                 const RunOptions& opt)
    : pipes_(std::make_unique<Pipes>()), deadline_(std::chrono::steady_clock::now() + opt.limit) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0) ||
      !CreatePipe(&err_read, &err_write, &inherit, 0))
    throw std::runtime_error("CreatePipe");
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  const HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, nullptr);

  std::wstring command;
  for (const std::string& a : argv) {
    if (!command.empty()) command += L' ';
    command += quote(wide_from_utf8(a));
  }
  // What the system needs to start a program, then the test's own.
  std::wstring block;
  for (const wchar_t* name : {L"SystemRoot", L"PATH", L"TEMP", L"TMP"}) {
    const std::wstring v = kept_variable(name);
    if (!v.empty()) block += v + L'\0';
  }
  for (const auto& [k, v] : opt.env) block += wide_from_utf8(k) + L"=" + wide_from_utf8(v) + L'\0';
  block += L'\0';

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null_in;
  si.hStdOutput = out_write;
  si.hStdError = err_write;
  PROCESS_INFORMATION pi{};
  const std::wstring program = wide_from_utf8(argv.at(0));
  const std::wstring dir = wide_from_utf8(cwd);
  // Wine, just after making its prefix, may fail a start once under load:
  // the test is about the program, not about the emulator's start.
  BOOL started = FALSE;
  DWORD why = 0;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (attempt > 0) Sleep(200);
    started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP,
                             block.data(), dir.c_str(), &si, &pi);
    if (!started) why = GetLastError();
  }
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
  if (!started) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    r_.err = "CreateProcessW failed: " + std::to_string(why);
    r_.status = 127;
    done_ = true;
    return;
  }
  CloseHandle(pi.hThread);
  pipes_->process = pi.hProcess;
  pid_ = pi.dwProcessId;
  if (opt.stdout_closed) {
    CloseHandle(out_read);
    out_read = nullptr;
  }
  Pipes& p = *pipes_;
  p.open = out_read != nullptr ? 2 : 1;
  if (out_read != nullptr) p.out_reader = std::thread([&p, out_read] { p.read_into(out_read, p.out); });
  p.err_reader = std::thread([&p, err_read] { p.read_into(err_read, p.err); });
}

Running::~Running() {
  if (!done_) {
    TerminateProcess(pipes_->process, 1);
    (void)finish();
  }
  if (pipes_->out_reader.joinable()) pipes_->out_reader.join();
  if (pipes_->err_reader.joinable()) pipes_->err_reader.join();
  if (pipes_->process != nullptr) CloseHandle(pipes_->process);
}

bool Running::wait_for_err(const std::string& text, std::chrono::milliseconds limit) {
  if (done_) return r_.err.find(text) != std::string::npos;
  const auto until = std::min(deadline_, std::chrono::steady_clock::now() + limit);
  std::unique_lock<std::mutex> hold(pipes_->m);
  return pipes_->changed.wait_until(hold, until, [&] {
    return text_mode(pipes_->err).find(text) != std::string::npos || pipes_->open == 0;
  }) && text_mode(pipes_->err).find(text) != std::string::npos;
}

void Running::send(int sig) const {
  if (done_) return;
  // Ctrl-Break reaches a process group; SIGUSR1 sets the event a paused
  // program waits for; anything else ends the program at once.
  if (sig == SIGINT || sig == SIGBREAK || sig == SIGUSR1) {
    if (sig != SIGUSR1) GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pid_);
    // What a paused program waits for besides (see paused_kzlmak.cc).
    const std::wstring name =
        std::wstring(sig == SIGUSR1 ? L"Local\\kzltest.resume." : L"Local\\kzltest.break.") +
        std::to_wstring(pid_);
    const HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (e != nullptr) {
      SetEvent(e);
      CloseHandle(e);
    }
    return;
  }
  pipes_->ended_by = sig;
  TerminateProcess(pipes_->process, 128u + static_cast<unsigned>(sig));
}

RunResult Running::finish() {
  if (done_) return r_;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline_ - std::chrono::steady_clock::now());
  const DWORD wait_ms = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
  if (WaitForSingleObject(pipes_->process, wait_ms) != WAIT_OBJECT_0) {
    r_.timed_out = true;
    TerminateProcess(pipes_->process, 1);
    WaitForSingleObject(pipes_->process, INFINITE);
  }
  if (pipes_->out_reader.joinable()) pipes_->out_reader.join();
  if (pipes_->err_reader.joinable()) pipes_->err_reader.join();
  DWORD code = 0;
  GetExitCodeProcess(pipes_->process, &code);
  r_.raw_out = pipes_->out;
  r_.out = text_mode(pipes_->out);
  r_.err = text_mode(pipes_->err);
  // A status past 255 is how Windows reports a crash or a break.
  r_.status = code <= 255 ? static_cast<int>(code) : -1;
  r_.signal = pipes_->ended_by != 0 ? pipes_->ended_by : code == kControlCExit ? SIGINT : 0;
  if (pipes_->ended_by != 0) r_.status = -1;
  done_ = true;
  return r_;
}

TempDir::TempDir() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  unsigned long long seed =
      GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 20);
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const std::filesystem::path p = base / ("kzltest." + std::to_string(seed >> 40));
    if (CreateDirectoryW(p.wstring().c_str(), nullptr)) {
      path_ = utf8_from_wide(p.wstring());
      return;
    }
  }
  throw std::runtime_error("CreateDirectoryW");
}

bool file_exists(const std::string& path) {
  return GetFileAttributesW(wide_from_utf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace kzl::test
#endif

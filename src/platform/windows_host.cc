#include "platform/windows_host.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "platform/windows_text.h"

namespace kzl {

namespace {

IoFailure last_error() { return IoFailure{errno_from_win32(GetLastError())}; }

// The read-only attribute is what Windows has of a mode denying writes;
// the owner goes along with the security that the replacement keeps.
FileStatus status_of(DWORD attributes) {
  return FileStatus{(attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444u : 0666u, 0, 0};
}

// The temporary file being written, removed by the handler of Ctrl-C and
// Ctrl-Break (which runs on a thread of its own) before the process ends.
SRWLOCK g_temp_lock = SRWLOCK_INIT;
std::wstring* g_temp_path = nullptr;

// Set once the new library has replaced the old one: from then on the run
// has succeeded.
std::atomic<bool> g_replaced{false};

BOOL WINAPI on_console_break(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
    return FALSE;
  if (g_replaced.load()) {
    // The library is written: the run finishes with status 0 (a closing
    // console ends it at once, with that status).
    if (event == CTRL_CLOSE_EVENT) ExitProcess(0);
    return TRUE;
  }
  remove_temp_on_break();
  return FALSE;  // the system's own handler then ends the process
}

void set_pending_temp(const std::wstring& path) {
  AcquireSRWLockExclusive(&g_temp_lock);
  if (g_temp_path != nullptr) *g_temp_path = path;
  ReleaseSRWLockExclusive(&g_temp_lock);
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Whether two handles are open on one file.
bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
         x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE open_shared(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The name of the mutex that stands for the lock of a library not there
// yet: its full path, in upper case as the file system compares names.
std::wstring mutex_name(const std::wstring& path) {
  std::wstring full(32768, L'\0');
  const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  full.resize(n > 0 && n < full.size() ? n : 0);
  if (full.empty()) full = path;
  CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a, over the UTF-16 units
  for (const wchar_t c : full) {
    h ^= static_cast<std::uint16_t>(c);
    h *= 1099511628211ull;
  }
  wchar_t hex[17];
  for (int k = 15; k >= 0; --k, h >>= 4) hex[k] = L"0123456789abcdef"[h & 15];
  hex[16] = L'\0';
  return std::wstring(L"Local\\kzlmak.library.") + hex;
}

// A temporary name beside `name` that fits wherever `name` fits: a dot in
// front, a dot and six characters behind, within 255 UTF-16 units.
std::string temp_name_for(const std::string& name, unsigned long long& seed) {
  std::wstring w = wide_from_utf8(name);
  constexpr std::size_t kFrame = 8;
  if (w.size() > 255 - kFrame) w.resize(255 - kFrame);
  if (!w.empty() && w.back() >= 0xD800 && w.back() <= 0xDBFF) w.pop_back();  // half a pair
  std::string out = "." + utf8_from_wide(w) + ".";
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int k = 0; k < 6; ++k) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    out += kDigits[(seed >> 33) % 36];
  }
  return out;
}

}  // namespace

void remove_temp_on_break() {
  AcquireSRWLockExclusive(&g_temp_lock);
  if (g_temp_path != nullptr && !g_temp_path->empty()) DeleteFileW(g_temp_path->c_str());
  ReleaseSRWLockExclusive(&g_temp_lock);
}

int errno_from_win32(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CURRENT_DIRECTORY:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return EIO;
  }
}

std::wstring win32_path(const std::string& utf8) {
  std::wstring w = wide_from_utf8(utf8);
  // Below the classic limit (less room for a file name in a directory) the
  // path goes as typed, so that names such as NUL keep their meaning.
  constexpr std::size_t kClassic = MAX_PATH - 12;
  if (w.size() < kClassic || w.rfind(L"\\\\?\\", 0) == 0 || w.rfind(L"\\\\.\\", 0) == 0) return w;
  const DWORD need = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (need == 0) return w;
  std::wstring full(need, L'\0');
  const DWORD got = GetFullPathNameW(w.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return w;
  full.resize(got);
  if (full.size() >= 2 && is_separator(full[0]) && is_separator(full[1]))
    return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

void WindowsHost::guard_signals() {
  AcquireSRWLockExclusive(&g_temp_lock);
  if (g_temp_path == nullptr) g_temp_path = new std::wstring;  // lives as long as the process
  ReleaseSRWLockExclusive(&g_temp_lock);
  SetConsoleCtrlHandler(on_console_break, TRUE);
}

WindowsHost::~WindowsHost() {
  for (const auto& [f, h] : handles_) CloseHandle(h);
  for (const auto& [l, lock] : locks_) {
    if (lock.file != nullptr) CloseHandle(lock.file);
    ReleaseMutex(lock.mutex);
    CloseHandle(lock.mutex);
  }
}

FileHandle WindowsHost::keep(void* handle) {
  const FileHandle f = next_++;
  handles_[f] = handle;
  return f;
}

void* WindowsHost::handle_of(FileHandle f) const {
  const auto it = handles_.find(f);
  return it == handles_.end() ? INVALID_HANDLE_VALUE : it->second;
}

IoResult<std::string> WindowsHost::working_directory() {
  const DWORD need = GetCurrentDirectoryW(0, nullptr);
  if (need == 0) return last_error();
  std::wstring buf(need, L'\0');
  const DWORD got = GetCurrentDirectoryW(need, buf.data());
  if (got == 0) return last_error();
  if (got >= need) return IoFailure{ERANGE};
  buf.resize(got);
  return utf8_from_wide(buf);
}

std::optional<std::string> WindowsHost::environment(const std::string& name) {
  const std::wstring wname = wide_from_utf8(name);
  SetLastError(ERROR_SUCCESS);
  const DWORD need = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (need == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring buf(need, L'\0');
  const DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), need);
  if (got >= need) return std::nullopt;
  buf.resize(got);
  return utf8_from_wide(buf);
}

std::tm WindowsHost::local_now() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  std::tm t{};
  t.tm_year = st.wYear - 1900;
  t.tm_mon = st.wMonth - 1;
  t.tm_mday = st.wDay;
  t.tm_hour = st.wHour;
  t.tm_min = st.wMinute;
  t.tm_sec = st.wSecond;
  t.tm_wday = st.wDayOfWeek;
  return t;
}

void WindowsHost::print(std::string_view text) { (void)write_std(StdStream::out, text); }

void WindowsHost::print_error(std::string_view text) { (void)write_std(StdStream::err, text); }

IoResult<OpenFile> WindowsHost::open_read(const std::string& path, bool update) {
  // Others may read, write and replace the file while it is open here.
  const std::wstring w = win32_path(path);
  // The read-only attribute denies writing as a mode would, for every user.
  if (update) {
    const DWORD a = GetFileAttributesW(w.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        (a & FILE_ATTRIBUTE_READONLY) != 0)
      return IoFailure{EACCES};
  }
  const HANDLE h = open_shared(w, GENERIC_READ | (update ? GENERIC_WRITE : 0));
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    const DWORD a = GetFileAttributesW(w.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return IoFailure{kNotRegularFile};
    return IoFailure{errno_from_win32(err)};
  }
  // Only files on a disk: a pipe, console or device would block or lie.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return IoFailure{kNotRegularFile};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    const IoFailure f = last_error();
    CloseHandle(h);
    return f;
  }
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return OpenFile{keep(h), size, status_of(info.dwFileAttributes)};
}

IoResult<std::size_t> WindowsHost::read(FileHandle f, std::uint8_t* buf, std::size_t n) {
  const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!ReadFile(handle_of(f), buf, want, &got, nullptr)) return last_error();
  return static_cast<std::size_t>(got);
}

void WindowsHost::close(FileHandle f) {
  const auto it = handles_.find(f);
  if (it == handles_.end()) return;
  CloseHandle(it->second);
  handles_.erase(it);
}

IoResult<HeldLock> WindowsHost::lock_library(const std::string& path, bool /*update*/) {
  // First a named mutex of the library's full path, which every run on that
  // path takes, whether the library is there or not: Windows locks no
  // directory, and replacing a file is not one step there (for a moment
  // the library's name names nothing). Then, as on POSIX systems, a lock of
  // the whole library file, for runs that reach it by another name; a run
  // that waited for that one may find the file replaced by the run before
  // it, and then locks the one there now. Both go with the process.
  const std::wstring w = win32_path(path);
  const HANDLE m = CreateMutexW(nullptr, FALSE, mutex_name(w).c_str());
  if (m == nullptr) return last_error();
  // An abandoned mutex (its run was killed) is taken like a free one.
  const DWORD got = WaitForSingleObject(m, INFINITE);
  if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
    const IoFailure f = last_error();
    CloseHandle(m);
    return f;
  }
  Lock lock{m, nullptr};
  // As long as the library keeps being replaced under it: each round is a
  // run that went first.
  for (;;) {
    const HANDLE f = open_shared(w, GENERIC_READ);
    if (f == INVALID_HANDLE_VALUE) break;  // no library yet: the mutex stands for it
    OVERLAPPED whole{};
    if (GetFileType(f) != FILE_TYPE_DISK ||
        !LockFileEx(f, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
      CloseHandle(f);
      break;  // nothing to lock, or no locks here: the read tells
    }
    const HANDLE now = open_shared(w, 0);
    const bool same = now != INVALID_HANDLE_VALUE && same_file(f, now);
    if (now != INVALID_HANDLE_VALUE) CloseHandle(now);
    if (same) {
      lock.file = f;
      break;
    }
    CloseHandle(f);
  }
  const LockHandle l = next_++;
  locks_[l] = lock;
  // The run opens the library itself, for reading or update. Windows
  // follows links itself, and writes at the path.
  return HeldLock{l, std::nullopt, false, path};
}

void WindowsHost::unlock_library(LockHandle lock) {
  const auto it = locks_.find(lock);
  if (it == locks_.end()) return;
  if (it->second.file != nullptr) {
    OVERLAPPED whole{};
    UnlockFileEx(it->second.file, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(it->second.file);
  }
  ReleaseMutex(it->second.mutex);
  CloseHandle(it->second.mutex);
  locks_.erase(it);
}

std::optional<std::string> WindowsHost::read_link(const std::string& /*path*/) {
  // Win32 opens through symbolic links itself.
  return std::nullopt;
}

std::optional<FileStatus> WindowsHost::file_status(const std::string& path) {
  const DWORD a = GetFileAttributesW(win32_path(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return status_of(a);
}

std::optional<IoFailure> WindowsHost::may_write(const std::string& path) {
  const DWORD a = GetFileAttributesW(win32_path(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return last_error();
  if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) return IoFailure{EISDIR};
  if ((a & FILE_ATTRIBUTE_READONLY) != 0) return IoFailure{EACCES};
  return std::nullopt;
}

unsigned WindowsHost::new_file_mode() { return 0666u; }

IoResult<TempFile> WindowsHost::create_temp(const std::string& dir, const std::string& name) {
  std::string prefix = dir;
  if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != '/' && prefix.back() != ':')
    prefix += '\\';
  unsigned long long seed = GetTickCount64() * 1000003ull ^ GetCurrentProcessId() * 7919ull;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = prefix + temp_name_for(name, seed);
    const std::wstring wname = win32_path(temp);
    AcquireSRWLockExclusive(&g_temp_lock);
    // Shared for deleting, so that Ctrl-C can remove it while it is open.
    const HANDLE h = CreateFileW(wname.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD err = GetLastError();
    if (h != INVALID_HANDLE_VALUE && g_temp_path != nullptr) *g_temp_path = wname;
    ReleaseSRWLockExclusive(&g_temp_lock);
    if (h != INVALID_HANDLE_VALUE) {
      // Deleted when its last handle closes, however the run ends (even
      // killed), until name_temp takes that back just before the rename.
      FILE_DISPOSITION_INFO gone{TRUE};
      (void)SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
      return TempFile{keep(h), temp};
    }
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS)
      return IoFailure{errno_from_win32(err)};
  }
  return IoFailure{EEXIST};
}

IoResult<std::size_t> WindowsHost::write(FileHandle f, const std::uint8_t* buf, std::size_t n) {
  const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
  DWORD put = 0;
  if (!WriteFile(handle_of(f), buf, want, &put, nullptr)) return last_error();
  return static_cast<std::size_t>(put);
}

void WindowsHost::set_owner(FileHandle /*f*/, const FileStatus& /*owner*/) {
  // The replacement takes the security of the library it replaces.
}

std::optional<IoFailure> WindowsHost::name_temp(TempFile& t, const std::string& /*dir*/,
                                                const std::string& /*name*/) {
  // Named from the start, but to be deleted on closing: kept from now on.
  FILE_DISPOSITION_INFO keep_it{FALSE};
  if (!SetFileInformationByHandle(handle_of(t.handle), FileDispositionInfo, &keep_it,
                                  sizeof keep_it))
    return last_error();
  return std::nullopt;
}

std::optional<IoFailure> WindowsHost::set_mode(FileHandle /*f*/, unsigned /*mode*/) {
  // The replacement takes the attributes of the library it replaces.
  return std::nullopt;
}

std::optional<IoFailure> WindowsHost::sync(FileHandle f) {
  if (!FlushFileBuffers(handle_of(f))) return last_error();
  return std::nullopt;
}

std::optional<IoFailure> WindowsHost::close_written(FileHandle f) {
  const auto it = handles_.find(f);
  if (it == handles_.end()) return IoFailure{EBADF};
  const BOOL ok = CloseHandle(it->second);
  handles_.erase(it);
  if (!ok) return last_error();
  return std::nullopt;
}

std::optional<IoFailure> WindowsHost::rename(const std::string& from, const std::string& to) {
  const std::wstring wfrom = win32_path(from);
  const std::wstring wto = win32_path(to);
  // Held across the replacement, so that Ctrl-C never removes a file that
  // has just become the library.
  AcquireSRWLockExclusive(&g_temp_lock);
  BOOL ok = FALSE;
  DWORD err = ERROR_SUCCESS;
  const DWORD old_attributes = GetFileAttributesW(wto.c_str());
  if (old_attributes != INVALID_FILE_ATTRIBUTES) {
    // Keeps the attributes, security and creation time of the library.
    ok = ReplaceFileW(wto.c_str(), wfrom.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                      nullptr, nullptr);
    err = GetLastError();
    // Where the system's replacement leaves some attribute behind, it is
    // set again; the data is in place either way.
    constexpr DWORD kKept = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (ok && (GetFileAttributesW(wto.c_str()) & kKept) != (old_attributes & kKept))
      (void)SetFileAttributesW(wto.c_str(), old_attributes & (kKept | FILE_ATTRIBUTE_READONLY));
  }
  if (!ok && (err == ERROR_SUCCESS || err == ERROR_FILE_NOT_FOUND)) {
    ok = MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    err = GetLastError();
  }
  if (ok && g_temp_path != nullptr) g_temp_path->clear();
  if (ok) g_replaced.store(true);
  ReleaseSRWLockExclusive(&g_temp_lock);
  if (!ok) return IoFailure{errno_from_win32(err)};
  return std::nullopt;
}

std::optional<IoFailure> WindowsHost::rename_new(const std::string& from, const std::string& to) {
  const std::wstring wfrom = win32_path(from);
  const std::wstring wto = win32_path(to);
  AcquireSRWLockExclusive(&g_temp_lock);
  // Without MOVEFILE_REPLACE_EXISTING: fails if a file of that name is there.
  const BOOL ok = MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_WRITE_THROUGH);
  const DWORD err = GetLastError();
  if (ok && g_temp_path != nullptr) g_temp_path->clear();
  if (ok) g_replaced.store(true);
  ReleaseSRWLockExclusive(&g_temp_lock);
  if (!ok) return IoFailure{errno_from_win32(err)};
  return std::nullopt;
}

void WindowsHost::remove(const std::string& path) {
  const std::wstring w = win32_path(path);
  DeleteFileW(w.c_str());
  set_pending_temp(std::wstring());
}

std::optional<IoFailure> WindowsHost::sync_directory(const std::string& /*dir*/) {
  // MOVEFILE_WRITE_THROUGH and the file system's journal make the rename
  // durable; Windows has no handle on a directory's entries to flush.
  return std::nullopt;
}

}  // namespace kzl

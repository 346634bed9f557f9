// The host layer on Windows: wide-character Win32 calls throughout, paths
// and texts converted from and to UTF-8 at the boundary.
#pragma once

#include <map>

#include "platform/host.h"

namespace kzl {

class WindowsHost : public Host {
 public:
  WindowsHost() = default;
  ~WindowsHost() override;
  WindowsHost(const WindowsHost&) = delete;
  WindowsHost& operator=(const WindowsHost&) = delete;

  // For a run that replaces a library: Ctrl-C, Ctrl-Break and closing the
  // console remove the temporary file before the run ends as it would have.
  void guard_signals();

  PathKind path_kind() override { return PathKind::windows; }
  IoResult<std::string> working_directory() override;
  std::optional<std::string> environment(const std::string& name) override;
  std::tm local_now() override;
  void print(std::string_view text) override;
  void print_error(std::string_view text) override;
  IoResult<OpenFile> open_read(const std::string& path, bool update) override;
  IoResult<std::size_t> read(FileHandle f, std::uint8_t* buf, std::size_t n) override;
  void close(FileHandle f) override;
  IoResult<HeldLock> lock_library(const std::string& path, bool update) override;
  void unlock_library(LockHandle lock) override;
  std::optional<std::string> read_link(const std::string& path) override;
  std::optional<FileStatus> file_status(const std::string& path) override;
  std::optional<IoFailure> may_write(const std::string& path) override;
  unsigned new_file_mode() override;
  IoResult<TempFile> create_temp(const std::string& dir, const std::string& name) override;
  IoResult<std::size_t> write(FileHandle f, const std::uint8_t* buf, std::size_t n) override;
  void set_owner(FileHandle f, const FileStatus& owner) override;
  std::optional<IoFailure> set_mode(FileHandle f, unsigned mode) override;
  std::optional<IoFailure> sync(FileHandle f) override;
  std::optional<IoFailure> name_temp(TempFile& t, const std::string& dir,
                                     const std::string& name) override;
  std::optional<IoFailure> close_written(FileHandle f) override;
  std::optional<IoFailure> rename(const std::string& from, const std::string& to) override;
  std::optional<IoFailure> rename_new(const std::string& from, const std::string& to) override;
  void remove(const std::string& path) override;
  std::optional<IoFailure> sync_directory(const std::string& dir) override;

 private:
  struct Lock {
    void* mutex;  // the named mutex of the library's path
    void* file;   // the locked library, when there is one
  };
  FileHandle keep(void* handle);
  void* handle_of(FileHandle f) const;
  std::map<FileHandle, void*> handles_;
  std::map<LockHandle, Lock> locks_;
  int next_ = 3;
};

// The path as Win32 calls take it: UTF-16, and one longer than the classic
// limit made absolute with the "\\?\" prefix, which lifts the limit.
[[nodiscard]] std::wstring win32_path(const std::string& utf8);

// What Ctrl-C, Ctrl-Break and closing the console do in a guarded run
// before it ends: the temporary file being written is removed. (Called
// directly by the tests' paused program, where no console can be had.)
void remove_temp_on_break();

// The errno value that stands for a Win32 error code in messages.
[[nodiscard]] int errno_from_win32(unsigned long code);

}  // namespace kzl

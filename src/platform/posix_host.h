#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "platform/host.h"

namespace kzl {

class PosixHost : public Host {
 public:
  // How temporary files are made: unnamed until the rename where the
  // system offers it, or always with a name (the way of older systems,
  // kept for the tests of it).
  enum class TempFiles { unnamed_where_possible, always_named };
  explicit PosixHost(TempFiles temps = TempFiles::unnamed_where_possible) : temps_(temps) {}
  ~PosixHost() override;
  PosixHost(const PosixHost&) = delete;
  PosixHost& operator=(const PosixHost&) = delete;

  // For a run that replaces a library. A temporary file that has no name
  // needs no care: an ending signal goes with it. Where it has a name while
  // it is written, every signal whose default is to end the process
  // removes it and then ends the run as it would have. From the naming to
  // the rename the ending signals are held; from the rename on they stay
  // held until the run ends, with status 0, the library written. SIGPIPE
  // and SIGXFSZ are held (never delivered), so that a closed standard
  // output loses only the messages and a file-size limit fails the write
  // with EFBIG. One host per process may call it.
  void guard_signals();

  IoResult<std::string> working_directory() override;
  std::optional<std::string> environment(const std::string& name) override;
  std::tm local_now() override;
  void print(std::string_view text) override;
  // In one writev for up to 64 texts.
  void print_all(const std::string_view* texts, std::size_t n) override;
  void print_error(std::string_view text) override;
  IoResult<OpenFile> open_read(const std::string& path, bool update) override;
  IoResult<std::size_t> read(FileHandle f, std::uint8_t* buf, std::size_t n) override;
  // At most 96 KB at once, 192 KB in all.
  void expect_memory(std::size_t bytes) override;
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
  // A temporary file made with a name from the start.
  IoResult<TempFile> create_named(const std::string& dir, const std::string& name);
  // Names an unnamed temporary file where /proc is not there to link it
  // through: a named copy takes its place.
  std::optional<IoFailure> name_by_copy(TempFile& t, const std::string& dir,
                                        const std::string& name);
  // The temporary file's name while it has one, for the signal handler.
  void track_temp(const std::string& path);
  void untrack_temp();
  // Holds the ending signals, and lets them come again (not after the
  // rename: the run has succeeded, and they are held until it ends).
  void hold_signals();
  void release_signals();
  // After a rename of the temporary file: the run has succeeded.
  void renamed(const std::string& from);
  std::optional<IoFailure> give_name(TempFile& t, const std::string& dir,
                                     const std::string& name);
  // The temporary file's own lock, held while it is written.
  void hold_temp(int fd);
  void release_temp();
  // Removes the temporary files of the library at `target` that no run
  // holds: while its lock is held, they are ones a killed run left.
  void remove_stale_temps(const std::string& target);
  // Keeps the library's directory open, for its flush after the rename.
  void keep_directory(int fd, const std::string& dir);

  TempFiles temps_;
  std::string temp_path_;
  // The library locked: the rename replaces it only while its name still
  // names it.
  bool holds_file_ = false;
  dev_t held_dev_ = 0;
  ino_t held_ino_ = 0;
  int temp_lock_ = -1;  // the temporary file's lock, on a descriptor of its own
  int dir_fd_ = -1;     // the library's directory, read for stale temporaries
  std::string dir_fd_path_;
  bool guarded_ = false;      // guard_signals was called
  sigset_t mask_before_{};    // the signal mask before they were held
  bool holding_ = false;
  std::uint64_t suffix_state_ = 0;  // of the names of temporary files
  std::size_t memory_expected_ = 0;  // taken for expect_memory so far
};

// Opens /dev/null on each of standard input, output and error that is
// closed, so that no file the run opens can be taken for one of them (the
// report written into the library). Call before anything is opened; false
// when one could not be had.
[[nodiscard]] bool open_standard_streams();

}  // namespace kzl

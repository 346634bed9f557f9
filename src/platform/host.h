// The host layer: everything the tool asks of the system. The real one is
// `PosixHost`; tests put their own in its place to fail any step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kzl {

// A failed system call: its errno value, or one of the host's own below.
struct IoFailure {
  int err = 0;
};

// The host's own reason: the path names something other than a regular
// file (a directory, FIFO, socket or device), so it is not read.
inline constexpr int kNotRegularFile = -1;

// The host's own reason: the file the path named when it was opened is no
// longer the one there (another program replaced or removed it), or the
// path names a file that is in no directory (/proc/self/fd/N of a deleted
// file), so there is nothing to replace.
inline constexpr int kNotTheFileOpened = -2;

// The system's wording of a reason, as standard error shows it.
[[nodiscard]] inline std::string reason_text(int err) {
  if (err == kNotRegularFile) return "Not a regular file";
  if (err == kNotTheFileOpened) return "Not the file that was opened";
  return std::strerror(err);
}

template <typename T>
using IoResult = std::variant<T, IoFailure>;

using FileHandle = int;

// A file being written: `path` is empty while the host keeps it unnamed.
struct TempFile {
  FileHandle handle = -1;
  std::string path;
  // The system made it with the mode it gives any new file (what
  // new_file_mode says, or the directory's default ACL): a new library
  // needs no mode set.
  bool mode_of_new_file = false;
};

// Permission bits and owner of an existing file.
struct FileStatus {
  unsigned mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

// A file opened for reading, with what opening it told of the file.
struct OpenFile {
  FileHandle handle = -1;
  std::uint64_t size = 0;  // its length, known before it is read
  FileStatus status;
};

// The lock a run holds on the library it replaces.
using LockHandle = int;
inline constexpr LockHandle kNoLock = -1;

// What taking the lock found. The library is opened through the system,
// which decides what the path names (following its links with its own
// rules, so that its refusals hold). A host that opens the library in the
// same step gives it in `file`, which goes with the lock (the run reads it
// and never closes it). `absent`: there is no library to read.
struct HeldLock {
  LockHandle lock = kNoLock;  // released by unlock_library
  std::optional<OpenFile> file;
  bool absent = false;
  // Where the write lands: the path of the file opened (its links
  // followed), or, with no library, where creating the path would put a
  // new file (through a dangling link, at its end).
  std::string target;
};

// How the system writes paths: POSIX, or Windows (drive letters, UNC names,
// both separators).
enum class PathKind { posix, windows };

class Host {
 public:
  virtual ~Host() = default;

  virtual PathKind path_kind() { return PathKind::posix; }

  virtual IoResult<std::string> working_directory() = 0;
  virtual std::optional<std::string> environment(const std::string& name) = 0;
  virtual std::tm local_now() = 0;
  // Standard output: the DOS tool's messages, byte for byte.
  virtual void print(std::string_view text) = 0;
  // The texts one behind the other, as print of each would; a host may
  // hand them to the system in fewer calls.
  virtual void print_all(const std::string_view* texts, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) print(texts[k]);
  }
  // Standard error: what a modern user is told beyond them (usage, causes).
  virtual void print_error(std::string_view text) = 0;

  // Opens a regular file for reading; with `update`, for reading and
  // writing (a probe that the file may be rewritten). Opens without
  // blocking, so that a FIFO or a device fails at once (kNotRegularFile).
  virtual IoResult<OpenFile> open_read(const std::string& path, bool update) = 0;
  // Reads up to n bytes; 0 at the end of the file.
  virtual IoResult<std::size_t> read(FileHandle f, std::uint8_t* buf, std::size_t n) = 0;
  // Told, before a file is read into memory and once a compaction knows it
  // will fold, about how much more memory the run will touch; a host may
  // take that from the system in one step instead of a fault at each
  // page's first touch. Only a hint.
  virtual void expect_memory(std::size_t /*bytes*/) {}
  virtual void close(FileHandle f) = 0;

  // Opens the library at `path` and waits until no other run holds its
  // lock, as long as that takes, then takes it. Held from before the
  // library is read until after it is replaced: whoever waited then reads
  // the library that is there. It goes with the process, so a killed run
  // releases it, and it leaves no file behind. A library not there is not
  // locked: it is created only where no file is yet (rename_new), and a run
  // that finds one made meanwhile starts again on it. Only where the file
  // system has no locks does the run go on unlocked. A failure to open or
  // to lock is the failure. `update` is how the run opens the library.
  virtual IoResult<HeldLock> lock_library(const std::string& path, bool update) = 0;
  // Releases the lock, and closes the file it opened.
  virtual void unlock_library(LockHandle lock) = 0;

  // The target of a symbolic link, or nothing when `path` is not one.
  virtual std::optional<std::string> read_link(const std::string& path) = 0;
  // Permission bits and owner of an existing file (following links), or
  // nothing.
  virtual std::optional<FileStatus> file_status(const std::string& path) = 0;
  // Why the user may not write the existing file at `path` (EACCES, EROFS,
  // ...), or nothing when he may.
  virtual std::optional<IoFailure> may_write(const std::string& path) = 0;
  // Mode bits a newly created file gets (0666 less the umask).
  virtual unsigned new_file_mode() = 0;

  // A new file in `dir` for the replacement of the file named `name` there.
  // Where the system allows, it has no name until name_temp; a name it gets
  // fits wherever `name` fits. Until it is renamed or removed, a signal
  // that ends the run removes it.
  virtual IoResult<TempFile> create_temp(const std::string& dir, const std::string& name) = 0;
  virtual IoResult<std::size_t> write(FileHandle f, const std::uint8_t* buf, std::size_t n) = 0;
  // Gives the file the owner and group, where the process may; where it
  // may not, nothing changes and nothing is reported.
  virtual void set_owner(FileHandle f, const FileStatus& owner) = 0;
  virtual std::optional<IoFailure> set_mode(FileHandle f, unsigned mode) = 0;
  virtual std::optional<IoFailure> sync(FileHandle f) = 0;
  // Gives an unnamed temporary file its name in `dir`, for the rename
  // (nothing to do when it has one).
  virtual std::optional<IoFailure> name_temp(TempFile& t, const std::string& dir,
                                             const std::string& name) = 0;
  // Closes a file that was written; a failure means the data may be lost.
  virtual std::optional<IoFailure> close_written(FileHandle f) = 0;
  // Renames the finished temporary file over the library that was locked;
  // kNotTheFileOpened when `to` no longer names it.
  virtual std::optional<IoFailure> rename(const std::string& from, const std::string& to) = 0;
  // Gives the finished temporary file the name `to`, where no file may be:
  // EEXIST when one is (another run created the library first).
  virtual std::optional<IoFailure> rename_new(const std::string& from, const std::string& to) = 0;
  virtual void remove(const std::string& path) = 0;
  // Makes a finished rename durable. A failure is reported, although the
  // new library may already be in place.
  virtual std::optional<IoFailure> sync_directory(const std::string& dir) = 0;
};

}  // namespace kzl

namespace kzl {
template <typename T>
[[nodiscard]] bool failed_io(const IoResult<T>& r) {
  return std::holds_alternative<IoFailure>(r);
}
}  // namespace kzl

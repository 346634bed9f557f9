// Whole-file reading and the safe replacement of a library, over the host
// layer's single steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "format/byte_image.h"
#include "platform/host.h"
#include "state/error.h"

namespace kzl {

// A file as the messages name it (joined to the working directory) and as
// the system calls reach it (the argument as typed, relative to the working
// directory, so that no length of the working directory's path matters).
struct FilePath {
  std::string shown;
  std::string at;
};

// Larger inputs are cut here when nothing smaller is asked for; every image
// the formats allow is far smaller, so a cut file still fails the size tests.
inline constexpr std::size_t kReadLimit = (16u << 20) + 1;

// A file's first bytes, its whole length, and its status.
struct FileContents {
  Bytes data;             // at most the limit asked for, behind what was in front
  std::uint64_t size = 0;  // the file's length; more than data.size() - at when cut
  FileStatus status;
  std::size_t at = 0;     // where the file's bytes begin in data
};

// Reads a regular file, at most `limit` bytes of it: the length is known
// before the reading, so no more than that is ever held. Fails (with the
// errno of the failed step) for anything but a regular file too.
[[nodiscard]] IoResult<FileContents> read_file(Host& host, const std::string& path, bool update,
                                               std::size_t limit);
// The same, the file's bytes put behind `front` zero bytes, with room for
// `back` more bytes reserved behind them: a caller that builds in the
// buffer read needs no copy.
[[nodiscard]] IoResult<FileContents> read_file(Host& host, const std::string& path, bool update,
                                               std::size_t limit, std::size_t front,
                                               std::size_t back);
// The file's bytes, at most kReadLimit.
[[nodiscard]] IoResult<Bytes> read_file(Host& host, const std::string& path, bool update);

// The directory a path names its file in ("." for a bare name), and the
// name itself; on Windows by either separator, "C:\\" for a file in a root,
// "D:" for "D:NAME".
[[nodiscard]] std::string directory_of(const std::string& path,
                                       PathKind kind = PathKind::posix);
[[nodiscard]] std::string name_of(const std::string& path, PathKind kind = PathKind::posix);

// The path a write to `path` lands on: symbolic links followed to their
// final target (which need not exist).
[[nodiscard]] std::string write_target(Host& host, const std::string& path);

// The lock of the library a run replaces, held from before it is read until
// after the rename, and released when it goes. It keeps what the run learns
// of the library on the way, so that nothing is asked of the system twice:
// where a write lands, whether a library is there, its status, and whether
// it was opened for update (which proves it may be written).
class LibraryLock {
 public:
  // `update`: the library is read to be rewritten as it is (compaction),
  // so it is opened for update.
  LibraryLock(Host& host, const std::string& path, bool update);
  ~LibraryLock();
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;

  // Reads the library at `path` (the path the lock was taken for), at most
  // `limit` bytes, as read_file does: through the file the lock opened,
  // when it did. `back`: room to reserve behind the bytes, as read_file.
  // A failure to open or to lock the library is this read's failure.
  [[nodiscard]] IoResult<FileContents> read(const std::string& path, std::size_t limit,
                                            std::size_t back = 0);
  // After a failed replace_file of a new library: another run created the
  // library first. The run starts again, and adds to that one.
  [[nodiscard]] bool beaten() const { return beaten_; }

 private:
  friend std::optional<Error> replace_file(Host& host, const FilePath& path, ByteSpan image,
                                           LibraryLock& lock);
  Host& host_;
  bool update_;
  IoResult<HeldLock> held_;
  bool read_ = false;               // the library was read, or found absent
  std::optional<FileStatus> old_;   // its status then; nothing when absent
  bool beaten_ = false;
};

// Writes `image` to a temporary file beside the target, flushes it, keeps
// the old file's owner, group and permission bits and renames it over the
// target, then flushes the directory. On any failure before the rename the
// temporary file is removed and the old file is untouched. After the rename
// the run has succeeded: a failure of the directory's flush (one that
// cannot be opened too) comes back as an Error of status 0 with no message,
// only its cause, for standard error.
[[nodiscard]] std::optional<Error> replace_file(Host& host, const FilePath& path, ByteSpan image);
// The same for the library read under `lock`, with what the lock learnt;
// a new library is created only where no file is (see LibraryLock::beaten).
[[nodiscard]] std::optional<Error> replace_file(Host& host, const FilePath& path, ByteSpan image,
                                                LibraryLock& lock);

}  // namespace kzl

// The host layer: everything the tool asks of the system. The real one is
// `PosixHost`; tests put their own in its place to fail any step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kzl {

// A failed system call: its errno value.
struct IoFailure {
  int err = 0;
};

template <typename T>
using IoResult = std::variant<T, IoFailure>;

using FileHandle = int;

struct TempFile {
  FileHandle handle = -1;
  std::string path;
};

class Host {
 public:
  virtual ~Host() = default;

  virtual IoResult<std::string> working_directory() = 0;
  virtual std::optional<std::string> environment(const std::string& name) = 0;
  virtual std::tm local_now() = 0;
  // Standard output: the DOS tool's messages, byte for byte.
  virtual void print(std::string_view text) = 0;
  // Standard error: what a modern user is told beyond them (usage, causes).
  virtual void print_error(std::string_view text) = 0;

  // Opens for reading; with `update`, for reading and writing (a probe that
  // the file may be rewritten).
  virtual IoResult<FileHandle> open_read(const std::string& path, bool update) = 0;
  // Reads up to n bytes; 0 at the end of the file.
  virtual IoResult<std::size_t> read(FileHandle f, std::uint8_t* buf, std::size_t n) = 0;
  virtual void close(FileHandle f) = 0;

  // The target of a symbolic link, or nothing when `path` is not one.
  virtual std::optional<std::string> read_link(const std::string& path) = 0;
  // Permission bits of an existing file (following links), or nothing.
  virtual std::optional<unsigned> file_mode(const std::string& path) = 0;
  // Whether the user may write the existing file at `path`.
  virtual bool may_write(const std::string& path) = 0;
  // Mode bits a newly created file gets (0666 less the umask).
  virtual unsigned new_file_mode() = 0;

  virtual IoResult<TempFile> create_temp(const std::string& dir, const std::string& stem) = 0;
  virtual IoResult<std::size_t> write(FileHandle f, const std::uint8_t* buf, std::size_t n) = 0;
  virtual std::optional<IoFailure> set_mode(FileHandle f, unsigned mode) = 0;
  virtual std::optional<IoFailure> sync(FileHandle f) = 0;
  // Closes a file that was written; a failure means the data may be lost.
  virtual std::optional<IoFailure> close_written(FileHandle f) = 0;
  virtual std::optional<IoFailure> rename(const std::string& from, const std::string& to) = 0;
  virtual void remove(const std::string& path) = 0;
  // Makes a finished rename durable; failures are not reported.
  virtual void sync_directory(const std::string& dir) = 0;
};

}  // namespace kzl

namespace kzl {
template <typename T>
[[nodiscard]] bool failed_io(const IoResult<T>& r) {
  return std::holds_alternative<IoFailure>(r);
}
}  // namespace kzl

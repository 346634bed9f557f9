// A host whose files live in memory, whose clock and directory are set by the
// test, and which fails any chosen I/O step.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <vector>
#include <string>
#include <vector>

#include "format/byte_image.h"
#include "platform/host.h"

namespace kzl::test {

enum class Step {
  open,
  read,
  create_temp,
  write,
  set_mode,
  sync,
  close_written,
  rename,
  name_temp,
  sync_directory,
  kCount
};
const char* step_name(Step s);

class MemoryHost : public Host {
 public:
  struct File {
    Bytes data;
    unsigned mode = 0644;
    bool writable = true;  // false: opening for update fails, as for a non-root user
    bool regular = true;   // false: a FIFO, socket or device, which is not read
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
  };

  PathKind kind = PathKind::posix;
  std::optional<std::string> cwd = std::string("/work");  // nothing: fetching it fails
  int cwd_errno = 2;                                      // ENOENT, as when it was removed
  std::map<std::string, std::string> env;
  std::tm now{};
  std::string out;  // standard output
  std::string err;  // standard error
  std::map<std::string, File> files;
  std::map<std::string, std::string> links;
  unsigned umask_mode = 0022;
  int denied_errno = 13;  // EACCES: why a file that is not writable may not be written
  // The owner and group a new file gets, as for the user of the run.
  std::uint32_t user = 0;
  std::uint32_t user_group = 0;
  // What happened, in order: "lock PATH", "unlock", "open PATH", "status PATH",
  // "may_write PATH", "rename FROM TO".
  std::vector<std::string> journal;
  // Fail the n-th (from 0) call of a step with errno `fault_errno`.
  std::optional<std::pair<Step, int>> fault;
  int fault_errno = 5;  // EIO
  std::array<int, static_cast<std::size_t>(Step::kCount)> calls{};
  std::size_t write_chunk = 4096;  // largest write accepted in one call
  std::vector<std::string> temp_dirs;  // where each temporary file was made
  // The lock opens the library for the run's reading, as the POSIX host
  // does (see HeldLock); otherwise the run opens it itself.
  bool lock_opens = false;
  // Taking the lock fails with this errno.
  std::optional<int> lock_fault;

  MemoryHost();
  void put(const std::string& path, const Bytes& data, unsigned mode = 0644);
  [[nodiscard]] const Bytes& get(const std::string& path) const;
  [[nodiscard]] bool has(const std::string& path) const { return files.count(path) != 0; }
  [[nodiscard]] int open_handles() const { return static_cast<int>(handles_.size()); }

  PathKind path_kind() override { return kind; }
  IoResult<std::string> working_directory() override {
    if (cwd) return *cwd;
    return IoFailure{cwd_errno};
  }
  std::optional<std::string> environment(const std::string& name) override;
  std::tm local_now() override { return now; }
  void print(std::string_view text) override { out += text; }
  void print_error(std::string_view text) override { err += text; }
  IoResult<OpenFile> open_read(const std::string& path, bool update) override;
  IoResult<std::size_t> read(FileHandle f, std::uint8_t* buf, std::size_t n) override;
  void close(FileHandle f) override { handles_.erase(f); }
  IoResult<HeldLock> lock_library(const std::string& path, bool update) override;
  void unlock_library(LockHandle lock) override;
  std::optional<std::string> read_link(const std::string& path) override;
  std::optional<FileStatus> file_status(const std::string& path) override;
  std::optional<IoFailure> may_write(const std::string& path) override;
  unsigned new_file_mode() override { return 0666u & ~umask_mode; }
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
  void remove(const std::string& path) override { files.erase(key(path)); }
  std::optional<IoFailure> sync_directory(const std::string& dir) override;

  // The absolute name a path has here: relative ones from `cwd`.
  [[nodiscard]] std::string key(const std::string& path) const;

 private:
  struct Open {
    std::string path;
    std::size_t pos = 0;
  };
  bool fails(Step s);
  std::string resolve(const std::string& path) const;
  std::map<FileHandle, Open> handles_;
  FileHandle next_ = 3;
  std::optional<FileHandle> lock_file_;  // the file the lock opened
  int temp_seq_ = 0;
};

}  // namespace kzl::test

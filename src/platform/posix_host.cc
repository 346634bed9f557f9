#include "platform/posix_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kzl {

namespace {
IoFailure last_error() { return IoFailure{errno}; }
}  // namespace

IoResult<std::string> PosixHost::working_directory() {
  std::vector<char> buf(256);
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    if (errno != ERANGE) return last_error();
    if (buf.size() > (1u << 20)) return IoFailure{ENAMETOOLONG};
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> PosixHost::environment(const std::string& name) {
  const char* v = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): one thread
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::tm PosixHost::local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm out{};
  localtime_r(&now, &out);
  return out;
}

void PosixHost::print(std::string_view text) {
  // A message that cannot be written is lost; the exit status still tells.
  (void)std::fwrite(text.data(), 1, text.size(), stdout);
  (void)std::fflush(stdout);
}

void PosixHost::print_error(std::string_view text) {
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
  (void)std::fflush(stderr);
}

IoResult<FileHandle> PosixHost::open_read(const std::string& path, bool update) {
  const int fd = ::open(path.c_str(), (update ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return last_error();
  return fd;
}

IoResult<std::size_t> PosixHost::read(FileHandle f, std::uint8_t* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(f, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return last_error();
  }
}

void PosixHost::close(FileHandle f) { ::close(f); }

std::optional<std::string> PosixHost::read_link(const std::string& path) {
  std::vector<char> buf(PATH_MAX + 1);
  const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::optional<unsigned> PosixHost::file_mode(const std::string& path) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) return std::nullopt;
  return static_cast<unsigned>(sb.st_mode & 07777);
}

bool PosixHost::may_write(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

unsigned PosixHost::new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666u & ~static_cast<unsigned>(mask);
}

IoResult<TempFile> PosixHost::create_temp(const std::string& dir, const std::string& stem) {
  std::string name = dir + "/." + stem + ".XXXXXX";
  std::vector<char> tmpl(name.begin(), name.end());
  tmpl.push_back('\0');
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return last_error();
  return TempFile{fd, std::string(tmpl.data())};
}

IoResult<std::size_t> PosixHost::write(FileHandle f, const std::uint8_t* buf, std::size_t n) {
  for (;;) {
    const ssize_t put = ::write(f, buf, n);
    if (put >= 0) return static_cast<std::size_t>(put);
    if (errno != EINTR) return last_error();
  }
}

std::optional<IoFailure> PosixHost::set_mode(FileHandle f, unsigned mode) {
  if (::fchmod(f, static_cast<mode_t>(mode)) != 0) return last_error();
  return std::nullopt;
}

std::optional<IoFailure> PosixHost::sync(FileHandle f) {
  if (::fsync(f) != 0) return last_error();
  return std::nullopt;
}

std::optional<IoFailure> PosixHost::close_written(FileHandle f) {
  if (::close(f) != 0) return last_error();
  return std::nullopt;
}

std::optional<IoFailure> PosixHost::rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return std::nullopt;
}

void PosixHost::remove(const std::string& path) { ::unlink(path.c_str()); }

void PosixHost::sync_directory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace kzl

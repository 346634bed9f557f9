#include "platform/file_io.h"

#include <cerrno>
#include <cstring>

#include "state/messages.h"

namespace kzl {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on a lookup

std::string dir_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Error write_error(const std::string& path, int err) {
  Error e = msg::write_failed(path, err != 0 ? std::strerror(err) : "");
  if (err != 0) e.cause = OsCause{path, err};
  return e;
}

}  // namespace

IoResult<Bytes> read_file(Host& host, const std::string& path, bool update) {
  const auto opened = host.open_read(path, update);
  if (const auto* f = std::get_if<IoFailure>(&opened)) return *f;
  const FileHandle fd = std::get<FileHandle>(opened);
  Bytes data;
  std::uint8_t chunk[65536];
  while (data.size() < kReadLimit) {
    const auto got = host.read(fd, chunk, std::min(sizeof chunk, kReadLimit - data.size()));
    if (const auto* f = std::get_if<IoFailure>(&got)) {
      host.close(fd);
      return *f;
    }
    const std::size_t n = std::get<std::size_t>(got);
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
  }
  host.close(fd);
  return data;
}

std::string write_target(Host& host, const std::string& path) {
  std::string target = path;
  for (int k = 0; k < kMaxLinks; ++k) {
    const auto link = host.read_link(target);
    if (!link) break;
    target = (!link->empty() && (*link)[0] == '/') ? *link : dir_of(target) + "/" + *link;
  }
  return target;
}

std::optional<Error> replace_file(Host& host, const std::string& path, ByteSpan image) {
  const std::string target = write_target(host, path);
  const std::string dir = dir_of(target);
  const auto old_mode = host.file_mode(target);
  if (old_mode && !host.may_write(target)) return write_error(path, EACCES);
  const unsigned mode = old_mode ? *old_mode : host.new_file_mode();

  const auto created = host.create_temp(dir, base_of(target));
  if (const auto* f = std::get_if<IoFailure>(&created)) return write_error(path, f->err);
  const TempFile tmp = std::get<TempFile>(created);
  auto discard = [&](int err) {
    host.close(tmp.handle);
    host.remove(tmp.path);
    return write_error(path, err);
  };

  std::size_t done = 0;
  while (done < image.size()) {
    const auto put = host.write(tmp.handle, image.data() + done, image.size() - done);
    if (const auto* f = std::get_if<IoFailure>(&put)) return discard(f->err);
    const std::size_t n = std::get<std::size_t>(put);
    if (n == 0) return discard(ENOSPC);
    done += n;
  }
  if (auto f = host.set_mode(tmp.handle, mode)) return discard(f->err);
  if (auto f = host.sync(tmp.handle)) return discard(f->err);
  if (auto f = host.close_written(tmp.handle)) {
    host.remove(tmp.path);
    return write_error(path, f->err);
  }
  if (auto f = host.rename(tmp.path, target)) {
    host.remove(tmp.path);
    return write_error(path, f->err);
  }
  host.sync_directory(dir);
  return std::nullopt;
}

}  // namespace kzl

#include "memory_host.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace kzl::test {

const char* step_name(Step s) {
  static const char* const names[] = {"open",     "read", "create_temp",   "write",
                                      "set_mode", "sync", "close_written", "rename"};
  return names[static_cast<int>(s)];
}

MemoryHost::MemoryHost() {
  now.tm_year = 1991 - 1900;
  now.tm_mon = 2;
  now.tm_mday = 4;
  now.tm_hour = 9;
  now.tm_min = 5;
  now.tm_sec = 7;
}

void MemoryHost::put(const std::string& path, const Bytes& data, unsigned mode) {
  files[path] = File{data, mode, true};
}

const Bytes& MemoryHost::get(const std::string& path) const {
  const auto it = files.find(path);
  if (it == files.end()) throw std::out_of_range("no file " + path);
  return it->second.data;
}

bool MemoryHost::fails(Step s) {
  const int n = calls[static_cast<std::size_t>(s)]++;
  return fault && fault->first == s && fault->second == n;
}

std::string MemoryHost::resolve(const std::string& path) const {
  std::string p = path;
  for (int k = 0; k < 40; ++k) {
    const auto it = links.find(p);
    if (it == links.end()) break;
    p = it->second;
  }
  return p;
}

std::optional<std::string> MemoryHost::environment(const std::string& name) {
  const auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

IoResult<FileHandle> MemoryHost::open_read(const std::string& path, bool update) {
  if (fails(Step::open)) return IoFailure{fault_errno};
  const auto it = files.find(resolve(path));
  if (it == files.end()) return IoFailure{ENOENT};
  if (update && !it->second.writable) return IoFailure{EACCES};
  const FileHandle h = next_++;
  handles_[h] = Open{it->first, 0};
  return h;
}

IoResult<std::size_t> MemoryHost::read(FileHandle f, std::uint8_t* buf, std::size_t n) {
  if (fails(Step::read)) return IoFailure{fault_errno};
  Open& o = handles_.at(f);
  const Bytes& d = files.at(o.path).data;
  const std::size_t take = std::min(n, d.size() - std::min(o.pos, d.size()));
  std::copy_n(d.begin() + static_cast<std::ptrdiff_t>(o.pos), take, buf);
  o.pos += take;
  return take;
}

std::optional<std::string> MemoryHost::read_link(const std::string& path) {
  const auto it = links.find(path);
  if (it == links.end()) return std::nullopt;
  return it->second;
}

std::optional<unsigned> MemoryHost::file_mode(const std::string& path) {
  const auto it = files.find(resolve(path));
  if (it == files.end()) return std::nullopt;
  return it->second.mode;
}

bool MemoryHost::may_write(const std::string& path) {
  const auto it = files.find(resolve(path));
  return it == files.end() || it->second.writable;
}

IoResult<TempFile> MemoryHost::create_temp(const std::string& dir, const std::string& stem) {
  if (fails(Step::create_temp)) return IoFailure{fault_errno};
  const std::string path = dir + "/." + stem + ".tmp" + std::to_string(temp_seq_++);
  files[path] = File{{}, 0600, true};
  const FileHandle h = next_++;
  handles_[h] = Open{path, 0};
  return TempFile{h, path};
}

IoResult<std::size_t> MemoryHost::write(FileHandle f, const std::uint8_t* buf, std::size_t n) {
  if (fails(Step::write)) return IoFailure{fault_errno};
  const std::size_t take = std::min(n, write_chunk);
  Bytes& d = files.at(handles_.at(f).path).data;
  d.insert(d.end(), buf, buf + take);
  return take;
}

std::optional<IoFailure> MemoryHost::set_mode(FileHandle f, unsigned mode) {
  if (fails(Step::set_mode)) return IoFailure{fault_errno};
  files.at(handles_.at(f).path).mode = mode;
  return std::nullopt;
}

std::optional<IoFailure> MemoryHost::sync(FileHandle /*f*/) {
  if (fails(Step::sync)) return IoFailure{fault_errno};
  return std::nullopt;
}

std::optional<IoFailure> MemoryHost::close_written(FileHandle f) {
  handles_.erase(f);
  if (fails(Step::close_written)) return IoFailure{fault_errno};
  return std::nullopt;
}

std::optional<IoFailure> MemoryHost::rename(const std::string& from, const std::string& to) {
  if (fails(Step::rename)) return IoFailure{fault_errno};
  auto node = files.extract(from);
  if (node.empty()) return IoFailure{ENOENT};
  node.key() = to;
  files.erase(to);
  files.insert(std::move(node));
  return std::nullopt;
}

}  // namespace kzl::test

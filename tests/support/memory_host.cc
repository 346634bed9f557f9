/*
 * Plays a whole host from maps in memory, so that a run's file work can be steered and inspected
 * without a disk. Paths become absolute names through key(), and lookups that follow links go on
 * through resolve(). A handle stands for a file's name and not for its contents, so reads and
 * writes find the file in `files` again at each call. Fallible steps ask fails(), which counts
 * them and picks the one to break, while `journal` keeps the order of the main events.
 */
#include "memory_host.h"

#include "platform/file_io.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace kzl::test {

const char* step_name(Step s) {
  // Indexed by the value of Step, so the names must stand in the order of the enum; kCount has no
  // entry.
  static const char* const names[] = {"open",          "read",   "create_temp", "write",
                                      "set_mode",      "sync",   "close_written",
                                      "rename",        "name_temp", "sync_directory"};
  return names[static_cast<int>(s)];
}

MemoryHost::MemoryHost() {
  // tm counts years from 1900 and months from 0: this is 4 March 1991, 09:05:07.
  now.tm_year = 1991 - 1900;
  now.tm_mon = 2;
  now.tm_mday = 4;
  now.tm_hour = 9;
  now.tm_min = 5;
  now.tm_sec = 7;
}

void MemoryHost::put(const std::string& path, const Bytes& data, unsigned mode) {
  // The path is stored as given, without key(): with the working directory "/work", a run that
  // opens "A" finds only what was put as "/work/A".
  files[path] = File{data, mode, true, true, user, user_group};
}

std::string MemoryHost::key(const std::string& path) const {
  const std::string& p = path;
  std::string dir = cwd.value_or("");
  // Under a DOS directory, or one that is not absolute (never the
  // process's own), kzlmak names files by their joined paths: they stand.
  if ((!p.empty() && p[0] == '/') || dir.empty() || dir[0] != '/') return p;
  // Joined as kzlmak joins an argument to the working directory, so that
  // the name a file is put under and the name a run reaches it by agree.
  if (dir.empty() || dir.back() != '/') dir += '/';
  // No "." or ".." is folded: under "/work", "../a" becomes "/work/../a", another name than "/a".
  return dir + p;
}

const Bytes& MemoryHost::get(const std::string& path) const {
  const auto it = files.find(path);
  if (it == files.end()) throw std::out_of_range("no file " + path);
  // The reference points into the map; removing the file or renaming another onto it leaves the
  // reference dangling.
  return it->second.data;
}

bool MemoryHost::fails(Step s) {
  // Counted even when no fault is set. With the fault {write, 1} the second write fails, and the
  // third goes through again.
  const int n = calls[static_cast<std::size_t>(s)]++;
  return fault && fault->first == s && fault->second == n;
}

std::string MemoryHost::resolve(const std::string& path) const {
  std::string p = key(path);
  // The bound ends a cycle of links. Targets are taken as they stand, so a test must give them as
  // absolute names.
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

IoResult<OpenFile> MemoryHost::open_read(const std::string& path, bool update) {
  // An injected failure comes before the journal entry, but an open of an absent file is
  // journalled.
  if (fails(Step::open)) return IoFailure{fault_errno};
  journal.push_back("open " + key(path));
  const auto it = files.find(resolve(path));
  if (it == files.end()) return IoFailure{ENOENT};
  if (!it->second.regular) return IoFailure{kNotRegularFile};
  if (update && !it->second.writable) return IoFailure{denied_errno};
  const FileHandle h = next_++;
  handles_[h] = Open{it->first, 0};
  const File& f = it->second;
  return OpenFile{h, static_cast<std::uint64_t>(f.data.size()), {f.mode, f.owner, f.group}};
}

IoResult<std::size_t> MemoryHost::read(FileHandle f, std::uint8_t* buf, std::size_t n) {
  if (fails(Step::read)) return IoFailure{fault_errno};
  Open& o = handles_.at(f);
  const Bytes& d = files.at(o.path).data;
  // The inner min keeps the subtraction from wrapping. With 10 bytes, position 8 and n = 4, 2
  // bytes are read; the next call gives 0, the end of the file.
  const std::size_t take = std::min(n, d.size() - std::min(o.pos, d.size()));
  std::copy_n(d.begin() + static_cast<std::ptrdiff_t>(o.pos), take, buf);
  o.pos += take;
  return take;
}

IoResult<HeldLock> MemoryHost::lock_library(const std::string& path, bool update) {
  journal.push_back("lock " + key(path));
  if (lock_fault) return IoFailure{*lock_fault};
  HeldLock held{1, std::nullopt, false, write_target(*this, path)};
  if (!lock_opens) return held;
  // This counts as an open step and is journalled as one, so a fault set on open 0 strikes here
  // when the lock opens the file.
  auto opened = open_read(path, update);
  if (auto* f = std::get_if<OpenFile>(&opened)) {
    held.file = *f;
    lock_file_ = f->handle;
  } else {
    // Absent: known under the lock. Refused: the run's own open tells.
    held.absent = std::get<IoFailure>(opened).err == ENOENT;
  }
  return held;
}

void MemoryHost::unlock_library(LockHandle /*lock*/) {
  journal.emplace_back("unlock");
  // Harmless if the run has closed the handle already: close() erases by number, and numbers are
  // not reused.
  if (lock_file_) close(*lock_file_);
  lock_file_.reset();
}

std::optional<std::string> MemoryHost::read_link(const std::string& path) {
  const auto it = links.find(key(path));
  if (it == links.end()) return std::nullopt;
  return it->second;
}

std::optional<FileStatus> MemoryHost::file_status(const std::string& path) {
  journal.push_back("status " + key(path));
  const auto it = files.find(resolve(path));
  if (it == files.end()) return std::nullopt;
  return FileStatus{it->second.mode, it->second.owner, it->second.group};
}

std::optional<IoFailure> MemoryHost::may_write(const std::string& path) {
  journal.push_back("may_write " + key(path));
  const auto it = files.find(resolve(path));
  // An absent file is no obstacle; only a file marked as not writable is refused.
  if (it == files.end() || it->second.writable) return std::nullopt;
  return IoFailure{denied_errno};
}

IoResult<TempFile> MemoryHost::create_temp(const std::string& dir, const std::string& name) {
  if (fails(Step::create_temp)) return IoFailure{fault_errno};
  temp_dirs.push_back(dir);
  // Named as the run names it; kept under the name that reaches it.
  // A name no file has, as the system makes them.
  std::string path;
  do {
    // For the directory "/work" and the name "L" this gives "/work/.L.tmp0", then "/work/.L.tmp1"
    // if the first is taken.
    path = dir + "/." + name + ".tmp" + std::to_string(temp_seq_++);
  } while (files.count(key(path)) != 0);
  files[key(path)] = File{{}, 0600, true, true, user, user_group};
  const FileHandle h = next_++;
  handles_[h] = Open{key(path), 0};
  return TempFile{h, path};
}

IoResult<std::size_t> MemoryHost::write(FileHandle f, const std::uint8_t* buf, std::size_t n) {
  if (fails(Step::write)) return IoFailure{fault_errno};
  // Short writes make the caller loop: 10000 bytes at the default chunk take three calls, of 4096,
  // 4096 and 1808.
  const std::size_t take = std::min(n, write_chunk);
  Bytes& d = files.at(handles_.at(f).path).data;
  d.insert(d.end(), buf, buf + take);
  return take;
}

void MemoryHost::set_owner(FileHandle f, const FileStatus& owner) {
  // Only root gives a file away; the group may be any the user is in,
  // which here is the user's own group alone.
  File& file = files.at(handles_.at(f).path);
  if (user == 0) {
    file.owner = owner.owner;
    file.group = owner.group;
  } else if (owner.group == user_group) {
    // In the case left over, nothing changes and nobody is told; only the file's status shows it.
    file.group = owner.group;
  }
}

std::optional<IoFailure> MemoryHost::name_temp(TempFile& /*t*/, const std::string& /*dir*/,
                                               const std::string& /*name*/) {
  // create_temp() has already entered the file under its name, so there is nothing left to do but
  // to fail on request.
  if (fails(Step::name_temp)) return IoFailure{fault_errno};
  return std::nullopt;
}

std::optional<IoFailure> MemoryHost::sync_directory(const std::string& /*dir*/) {
  if (fails(Step::sync_directory)) return IoFailure{fault_errno};
  return std::nullopt;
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
  // The handle goes even when the close is made to fail, so open_handles() does not count it as
  // leaked.
  handles_.erase(f);
  if (fails(Step::close_written)) return IoFailure{fault_errno};
  return std::nullopt;
}

std::optional<IoFailure> MemoryHost::rename_new(const std::string& from, const std::string& to) {
  // A refusal here never reaches rename(), so it uses up no rename step of the fault count.
  if (files.count(key(to)) != 0) {
    journal.push_back("rename_new refused " + key(to));
    return IoFailure{EEXIST};
  }
  return rename(from, to);
}

std::optional<IoFailure> MemoryHost::rename(const std::string& from, const std::string& to) {
  if (fails(Step::rename)) return IoFailure{fault_errno};
  journal.push_back("rename " + key(from) + " " + key(to));
  auto node = files.extract(key(from));
  if (node.empty()) return IoFailure{ENOENT};
  node.key() = key(to);
  // The old target must go first: insert() into a map leaves an existing entry alone, and the new
  // contents would be lost.
  files.erase(key(to));
  files.insert(std::move(node));
  return std::nullopt;
}

}  // namespace kzl::test

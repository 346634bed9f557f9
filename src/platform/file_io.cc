#include "platform/file_io.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "state/messages.h"

namespace kzl {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on a lookup

Error write_error(const std::string& path, int err) {
  Error e = msg::write_failed(path, err != 0 ? reason_text(err) : "");
  if (err != 0) e.cause = Cause{path, "", err};
  return e;
}

// The library is written, but the rename may not last a crash: no message
// on standard output (the run has succeeded), the cause on standard error.
Error unflushed(const std::string& path, int err) {
  try {
    return Error{"", kExitWritten,
                 Cause{path, "written, but its directory could not be flushed", err}};
  } catch (const std::bad_alloc&) {
    return Error{"", kExitWritten};  // no memory left to say it: still written
  }
}

}  // namespace

namespace {

// Windows takes both separators; a path there may also be "D:NAME", in the
// working directory of drive D.
std::size_t last_separator(const std::string& path, PathKind kind) {
  return kind == PathKind::windows ? path.find_last_of("/\\") : path.rfind('/');
}

bool drive_relative(const std::string& path, PathKind kind) {
  return kind == PathKind::windows && path.size() >= 2 && path[1] == ':';
}

}  // namespace

std::string directory_of(const std::string& path, PathKind kind) {
  const auto slash = last_separator(path, kind);
  if (slash == std::string::npos) return drive_relative(path, kind) ? path.substr(0, 2) : ".";
  if (kind == PathKind::windows && (slash == 0 || (slash == 2 && path[1] == ':')))
    return path.substr(0, slash + 1);  // "\" or "C:\": the root itself
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path, PathKind kind) {
  const auto slash = last_separator(path, kind);
  if (slash == std::string::npos) return drive_relative(path, kind) ? path.substr(2) : path;
  return path.substr(slash + 1);
}

namespace {

// Reads an open file, at most `limit` bytes, behind `front` zero bytes and
// with `back` bytes of room reserved; the file stays open.
IoResult<FileContents> read_open(Host& host, const OpenFile& file, std::size_t limit,
                                 std::size_t front, std::size_t back) {
  FileContents c;
  c.size = file.size;
  c.status = file.status;
  c.at = front;
  const std::size_t at = front;
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(c.size, static_cast<std::uint64_t>(limit)));
  // One byte more than the length, to see the end (or a file that grew).
  std::size_t room = std::min(want + 1, limit);
  // What a run touches besides: the copies, maps and tables made of the
  // file; measured at 1.4 to 2.5 times its length on every kind of run.
  host.expect_memory(want + want / 2);
  if (back != 0) c.data.reserve(at + room + back);
  c.data.resize(at + room);
  std::size_t done = 0;
  while (done < room) {
    const auto got = host.read(file.handle, c.data.data() + at + done, room - done);
    if (const auto* f = std::get_if<IoFailure>(&got)) return *f;
    const std::size_t n = std::get<std::size_t>(got);
    if (n == 0) break;
    done += n;
    // A read that stops short at the length the system gave stopped at
    // the end: no second read to be told so (had the file grown, the
    // byte more asked for would have come).
    if (done < room && done == c.size) break;
    if (done == room && done < limit) {
      room = std::min(done * 2, limit);
      c.data.resize(at + room);
    }
  }
  c.data.resize(at + done);
  c.size = std::max<std::uint64_t>(c.size, done);
  return c;
}

}  // namespace

IoResult<FileContents> read_file(Host& host, const std::string& path, bool update,
                                 std::size_t limit) {
  return read_file(host, path, update, limit, 0, 0);
}

IoResult<FileContents> read_file(Host& host, const std::string& path, bool update,
                                 std::size_t limit, std::size_t front, std::size_t back) {
  const auto opened = host.open_read(path, update);
  if (const auto* f = std::get_if<IoFailure>(&opened)) return *f;
  // Closed however the reading ends, an exception included.
  struct Closing {
    Host& host;
    FileHandle fd;
    ~Closing() { host.close(fd); }
  } closing{host, std::get<OpenFile>(opened).handle};
  return read_open(host, std::get<OpenFile>(opened), limit, front, back);
}

IoResult<Bytes> read_file(Host& host, const std::string& path, bool update) {
  auto c = read_file(host, path, update, kReadLimit);
  if (const auto* f = std::get_if<IoFailure>(&c)) return *f;
  return std::move(std::get<FileContents>(c).data);
}

std::string write_target(Host& host, const std::string& path) {
  std::string target = path;
  for (int k = 0; k < kMaxLinks; ++k) {
    const auto link = host.read_link(target);
    if (!link) break;
    target = (!link->empty() && (*link)[0] == '/')
                 ? *link
                 : directory_of(target, host.path_kind()) + "/" + *link;
  }
  return target;
}

LibraryLock::LibraryLock(Host& host, const std::string& path, bool update)
    : host_(host), update_(update), held_(host.lock_library(path, update)) {}

LibraryLock::~LibraryLock() {
  if (const auto* h = std::get_if<HeldLock>(&held_)) host_.unlock_library(h->lock);
}

IoResult<FileContents> LibraryLock::read(const std::string& path, std::size_t limit,
                                        std::size_t back) {
  const auto* held = std::get_if<HeldLock>(&held_);
  if (held == nullptr) return std::get<IoFailure>(held_);
  IoResult<FileContents> got = IoFailure{ENOENT};
  if (held->file) {
    got = read_open(host_, *held->file, limit, 0, back);
  } else if (!held->absent) {
    got = read_file(host_, path, update_, limit, 0, back);
  }
  if (const auto* c = std::get_if<FileContents>(&got)) {
    old_ = c->status;
    read_ = true;
  } else if (std::get<IoFailure>(got).err == ENOENT) {
    read_ = true;
  }
  return got;
}

namespace {

// What is known of the file a write replaces before the write begins.
struct Replaced {
  std::string target;             // where the write lands: links followed
  std::optional<FileStatus> old;  // the file there, nothing when none
  bool writable = false;          // known: it was opened for update
  bool beaten = false;            // set: a new library found a file made meanwhile
};

std::optional<Error> replace(Host& host, const std::string& shown, Replaced& r,
                             ByteSpan image) {
  const std::string& target = r.target;
  const std::string dir = directory_of(target, host.path_kind());
  const std::string name = name_of(target, host.path_kind());
  const auto& old = r.old;
  if (old && !r.writable) {
    if (auto f = host.may_write(target)) return write_error(shown, f->err);
  }
  const auto created = host.create_temp(dir, name);
  if (const auto* f = std::get_if<IoFailure>(&created)) return write_error(shown, f->err);
  TempFile tmp = std::get<TempFile>(created);
  // Whatever ends the write before the rename, a failure or an exception,
  // takes the temporary file away with it.
  struct Discard {
    Host& host;
    TempFile& tmp;
    bool open = true;
    bool pending = true;
    ~Discard() {
      if (open) host.close(tmp.handle);
      if (pending && !tmp.path.empty()) host.remove(tmp.path);
    }
  } discard{host, tmp};

  std::size_t done = 0;
  while (done < image.size()) {
    const auto put = host.write(tmp.handle, image.data() + done, image.size() - done);
    if (const auto* f = std::get_if<IoFailure>(&put)) return write_error(shown, f->err);
    const std::size_t n = std::get<std::size_t>(put);
    if (n == 0) return write_error(shown, ENOSPC);
    done += n;
  }
  // The owner first: giving a file away clears its set-id bits. A new
  // library keeps the mode the system gave the file, where that is the
  // mode of a new file.
  if (old) host.set_owner(tmp.handle, *old);
  if (old || !tmp.mode_of_new_file) {
    if (auto f = host.set_mode(tmp.handle, old ? old->mode : host.new_file_mode()))
      return write_error(shown, f->err);
  }
  if (auto f = host.sync(tmp.handle)) return write_error(shown, f->err);
  if (auto f = host.name_temp(tmp, dir, name)) return write_error(shown, f->err);
  discard.open = false;
  if (auto f = host.close_written(tmp.handle)) return write_error(shown, f->err);
  // A new library is published only where no file is, so that of runs
  // creating it at once one creates it and the others add to it.
  if (auto f = old ? host.rename(tmp.path, target) : host.rename_new(tmp.path, target)) {
    r.beaten = !old && f->err == EEXIST;
    return write_error(shown, f->err);
  }
  discard.pending = false;
  if (auto f = host.sync_directory(dir)) return unflushed(shown, f->err);
  return std::nullopt;
}

}  // namespace

std::optional<Error> replace_file(Host& host, const FilePath& path, ByteSpan image) {
  Replaced r;
  r.target = write_target(host, path.at);
  r.old = host.file_status(r.target);
  return replace(host, path.shown, r, image);
}

std::optional<Error> replace_file(Host& host, const FilePath& path, ByteSpan image,
                                  LibraryLock& lock) {
  const auto* held = std::get_if<HeldLock>(&lock.held_);
  if (held == nullptr || !lock.read_) return replace_file(host, path, image);
  Replaced r{held->target, lock.old_, lock.update_};
  auto e = replace(host, path.shown, r, image);
  lock.beaten_ = r.beaten;
  return e;
}

}  // namespace kzl

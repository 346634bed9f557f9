// Building: modules added to a library in memory, each as a run of one
// module adds it, one after the other; the library is written once.
#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "building/build_library.h"
#include "building/module_check.h"
#include "cli/build_inputs.h"
#include "cli/commands.h"
#include "cli/kzlmak_texts.h"
#include "cli/repeat_watch.h"
#include "cli/run_stamp.h"
#include "compact/compaction.h"
#include "format/library_format.h"
#include "platform/file_io.h"
#include "state/messages.h"

namespace kzl {

namespace {

// The module's version text (empty when there is none or it is not
// terminated: building refuses that module anyway).
std::string version_text(ByteSpan module) {
  const comh h = *read_comh(module);
  if (h.vers == 0) return {};
  const auto len = text_length(module, h.vers, module.size());
  if (!len) return {};
  return std::string(reinterpret_cast<const char*>(module.data() + h.vers), *len);
}

class ListRun {
 public:
  // `single`: the two-argument form, whose failures are told as they
  // always were, without the module's place in a list.
  ListRun(Host& host, const ModuleList& list, bool single)
      : host_(host), list_(list), single_(single) {}

  CommandResult run() {
    try {
      // Another run that created the library first, while this one made
      // a new one: the modules are added to that one, read again.
      do {
        attempt();
      } while (beaten_);
    } catch (const std::bad_alloc&) {
      fail(msg::no_memory(memory_tag_, list_.library.shown));
    }
    return std::move(r_);
  }

 private:
  void attempt() {
    beaten_ = false;
    r_ = CommandResult{"", kExitWritten};
    warnings_.clear();
    library_.reset();
    built_ = false;
    watch_.reset();
    lock_.reset();
    if (!build_all() || (list_.compact && !compact())) return;
    // Ready before the write: nothing is allocated once the library is in
    // place, so that nothing can fail then.
    std::string notes = r_.notes + warnings_;
    auto e = replace_file(host_, list_.library, *library_, *lock_);
    beaten_ = e && lock_->beaten();
    if (beaten_) return;
    // Written, unless it failed before the rename (a failed flush of the
    // directory after it comes with status 0).
    if (!e || e->exit_code == kExitWritten) r_.notes = std::move(notes);
    if (e) fail(*e);
  }

  bool build_all() {
    for (step_ = 0; step_ < list_.modules.size(); ++step_)
      if (!add(list_.modules[step_])) return false;
    step_ = kNoStep;
    return true;
  }

  bool add(const FilePath& path) {
    WorkingState& st = next_state();
    st.fn1 = path.shown;
    st.fn2 = list_.library.shown;
    Bytes read;
    if (names_library(path)) {
      // The library as the runs one after the other would find it: made
      // anew by an earlier module, or not there yet with --build.
      if (!library_) return fail(msg::cannot_open(st.fn1, ENOENT));
      read.assign(kPrefixSize, 0);
      read.insert(read.end(), library_->begin(), library_->end());
    } else {
      // Room behind it only where a new library may be built in it (a
      // module added to a library is copied behind it): for a list, room
      // for the longest library, so that the buffer never moves.
      auto got = read_file(host_, path.at, false, kInputLimit, kPrefixSize,
                           step_ != 0 ? 0 : room_for_list());
      if (const auto* f = std::get_if<IoFailure>(&got)) return fail(msg::cannot_open(st.fn1, f->err));
      read = std::move(std::get<FileContents>(got).data);
    }
    const ByteSpan mod = ByteSpan(read).subspan(kPrefixSize);
    if (auto e = check_module_file(mod, st.fn1)) return fail(*e);
    if (step_ == 0 && !open_library(mod.size())) return false;
    st.date_id = *stamp_;

    const comh header = *read_comh(mod);
    const std::size_t module_size = mod.size();
    const std::string version = version_text(mod);
    const bool more_follow = step_ + 1 < list_.modules.size();
    const bool watched = watch_->wants(
        version, library_ ? std::optional<ByteSpan>(*library_) : std::nullopt, more_follow);
    moved_.clear();
    st.moved = watched ? &moved_ : nullptr;
    memory_tag_ = library_ ? msg::MemoryTag::merge : msg::MemoryTag::creation;
    Result<Bytes> image = Error{};
    if (built_) {
      image = merge_into_built(st, std::move(read), std::move(*library_));
    } else {
      image = merge(st, std::move(read), std::move(library_));
    }
    if (const auto* e = std::get_if<Error>(&image)) return fail(*e);
    library_ = std::move(std::get<Bytes>(image));
    built_ = true;
    if (const auto p = watched ? watch_->added(header, module_size, moved_, *library_,
                                               more_follow)
                               : std::nullopt)
      warnings_ += kzlmak_text::added_again_line(typed_module(), typed_library(), p->number, p->stamp);
    return true;
  }

  // The room a library built in memory from a list takes at most.
  std::size_t room_for_list() const {
    return list_.modules.size() > 1 ? kLongestLibrary + kTailRoom : kTailRoom;
  }

  // The state of the next module's run: that of a new run, but kept in the
  // memory the last one had (its strings and visited set; the walks clear
  // the set themselves), which a list of many small modules would
  // otherwise allocate and clear again for each.
  WorkingState& next_state() {
    WorkingState& st = *st_;
    st.tcomh = {};
    st.tkzlh = {};
    st.f1_len = st.f2_len = 0;
    st.f2_vers_len = 0;
    st.buf.clear();
    st.b1_ptr = st.b2_ptr = st.e1_ptr = 0;
    st.check = st.cdlen = 0;
    st.moved = nullptr;
    st.torg = 0;
    st.bmmp = 0;
    return st;
  }

  // What a run of the first module does once the module is known to be
  // one: the stamp (once, however often the run starts again), the lock,
  // and (adding) the library as it is.
  bool open_library(std::size_t module_size) {
    if (!stamp_) {
      auto stamp = stamp_of_run(host_);
      if (const auto* e = std::get_if<Error>(&stamp)) return fail(*e);
      stamp_ = std::get<std::string>(stamp);
    }
    // Only a library that does not exist is created; one that exists but
    // cannot be read is never replaced. --build reads nothing of it (the
    // library is made anew) but takes its lock all the same.
    lock_.emplace(host_, list_.library.at, /*update=*/false);
    auto lib = list_.build ? lock_->read(list_.library.at, 0)
                           : lock_->read(list_.library.at, kInputLimit,
                                         std::max(module_size + kTailRoom, room_for_list()));
    if (const auto* f = std::get_if<IoFailure>(&lib)) {
      if (f->err != ENOENT) return fail(msg::cannot_open(list_.library.shown, f->err));
    } else if (!list_.build) {
      library_ = std::move(std::get<FileContents>(lib).data);
    }
    watch_.emplace(library_ ? std::optional<ByteSpan>(*library_) : std::nullopt);
    return true;
  }

  bool compact() {
    memory_tag_ = msg::MemoryTag::compaction;
    Result<Bytes> image = compact_image(std::move(*library_), list_.library.shown, r_.report);
    if (const auto* e = std::get_if<Error>(&image)) return fail(*e);
    library_ = std::move(std::get<Bytes>(image));
    return true;
  }

  // A module named as the library is the library as the run has it; with
  // the first module that is the library read (none with --build). Named
  // by its path, or the library's links followed; a module that is a link
  // to the library is read where it points.
  bool names_library(const FilePath& path) {
    if (step_ == 0 && !list_.build) return false;
    if (path.shown == list_.library.shown || path.at == list_.library.at) return true;
    if (!library_target_) library_target_ = write_target(host_, list_.library.at);
    return path.at == *library_target_;
  }

  // The failure ends the run: its message behind what was printed, and on
  // standard error the module it stopped at with the cause, or the cause.
  bool fail(const Error& e) {
    r_.output += e.message;
    r_.status = e.exit_code;
    if (single_) {
      r_.cause = e.cause;
    } else if (step_ != kNoStep && !(e.cause && e.cause->path == list_.library.shown &&
                                     e.cause->path != list_.modules[step_].shown)) {
      std::string why;
      if (e.cause) {
        why = kzlmak_text::cause_reason(*e.cause);
      } else {
        why = kzlmak_text::shown(std::string_view(e.message).substr(0, e.message.find('\n')));
      }
      r_.notes += kzlmak_text::module_in_list_line(step_ + 1, list_.modules.size(), typed_module(),
                                                   why, typed_library());
    } else if (e.cause) {
      r_.notes += kzlmak_text::cause_line(*e.cause, typed_library());
    }
    return false;
  }

  std::string_view typed_module() const {
    return step_ < list_.modules_typed.size() ? std::string_view(list_.modules_typed[step_])
                                              : std::string_view(list_.modules[step_].shown);
  }
  std::string_view typed_library() const {
    return list_.library_typed.empty() ? std::string_view(list_.library.shown)
                                       : std::string_view(list_.library_typed);
  }

  static constexpr std::size_t kNoStep = static_cast<std::size_t>(-1);

  Host& host_;
  const ModuleList& list_;
  bool single_;
  CommandResult r_{"", kExitWritten};
  std::string warnings_;  // told once the library is written: only then was anything added
  std::size_t step_ = kNoStep;  // the module being added
  msg::MemoryTag memory_tag_ = msg::MemoryTag::creation;
  std::optional<std::string> stamp_;
  std::optional<LibraryLock> lock_;
  std::optional<Bytes> library_;
  bool built_ = false;   // library_ was made by this run
  bool beaten_ = false;  // another run created the library first
  std::optional<RepeatWatch> watch_;
  std::vector<std::uint32_t> moved_;  // what relocating the module noted
  // See next_state; on the heap, since its visited set's 8 KB would be
  // much of a small stack (ulimit -s 32).
  std::unique_ptr<WorkingState> st_ = std::make_unique<WorkingState>();
  std::optional<std::string> library_target_;
};

}  // namespace

CommandResult run_modules(Host& host, const ModuleList& list) {
  return ListRun(host, list, false).run();
}

CommandResult run_build(Host& host, const FilePath& module, const FilePath& library,
                        std::string_view module_typed, std::string_view library_typed) {
  ModuleList one;
  one.library = library;
  one.library_typed = library_typed;
  one.modules = {module};
  if (!module_typed.empty()) one.modules_typed = {std::string(module_typed)};
  return ListRun(host, one, true).run();
}

}  // namespace kzl

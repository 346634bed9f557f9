#include "cli/held_report.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "state/messages.h"

namespace kzl {

void HeldReport::duplicates(std::string_view name, std::size_t lines) {
  if (lines == 0) return;
  if (!counts_.empty() && std::string_view(names_).substr(last_, names_.size() - 1 - last_) == name) {
    counts_.back() += lines;
    return;
  }
  // A name is a NUL-ended text of the library: it holds no NUL itself.
  last_ = names_.size();
  names_.append(name).push_back('\0');
  counts_.push_back(lines);
}

void HeldReport::print(Host& host) const {
  constexpr std::size_t kPiece = 8192;
  const std::unique_ptr<char[]> piece(new (std::nothrow) char[kPiece]);
  // What goes to the system in one call: parts of the piece, the same
  // part again and again for the lines of one name (the 7,999 lines of
  // one name in one writev, not in 30 writes).
  constexpr std::size_t kPending = 64;
  std::array<std::string_view, kPending> pending;
  std::size_t queued = 0;
  std::size_t filled = 0;  // the piece's bytes in use up to here
  std::size_t taken = 0;   // of them, queued up to here
  const auto flush = [&] {
    if (queued != 0) host.print_all(pending.data(), queued);
    queued = 0;
    if (taken == filled) filled = taken = 0;  // all of the piece written: free again
  };
  const auto queue = [&](std::string_view text) {
    if (queued == kPending) flush();
    pending[queued++] = text;
  };
  const auto take = [&] {
    if (filled == taken) return;
    const std::string_view part(piece.get() + taken, filled - taken);
    taken = filled;
    queue(part);
  };
  std::size_t at = 0;
  for (std::size_t lines : counts_) {
    const std::string_view name(names_.data() + at);
    at += name.size() + 1;
    const std::size_t line = msg::kDuplicateFound.size() + name.size() + 1;
    if (!piece || line > kPiece) {
      // No room for a piece, or a line longer than one: line by line.
      take();
      for (; lines > 0; --lines) {
        queue(msg::kDuplicateFound);
        queue(name);
        queue("\n");
      }
      continue;
    }
    // The lines that fit a whole piece do not fit behind what it holds:
    // what it holds goes out first, and the piece is filled anew.
    if (kPiece - filled < line * std::min(lines, kPiece / line)) {
      take();
      flush();
    }
    // The whole line at once: the words, the name, the newline; then as
    // many more of it as the piece holds, each copy doubling the last.
    char* const to = piece.get() + filled;
    std::memcpy(to, msg::kDuplicateFound.data(), msg::kDuplicateFound.size());
    std::memcpy(to + msg::kDuplicateFound.size(), name.data(), name.size());
    to[line - 1] = '\n';
    const std::size_t fit = std::min(lines, (kPiece - filled) / line);
    for (std::size_t done = 1; done < fit;) {
      const std::size_t more = std::min(done, fit - done);
      std::memcpy(to + done * line, to, more * line);
      done += more;
    }
    filled += fit * line;
    if (fit == lines) continue;
    // More lines than the piece holds: the copies made, again and again.
    take();
    const std::string_view copies(to, fit * line);
    for (std::size_t left = lines - fit; left > 0;) {
      const std::size_t n = std::min(left, fit);
      queue(copies.substr(0, n * line));
      left -= n;
    }
  }
  take();
  flush();
}

}  // namespace kzl

#include "cli/held_report.h"

#include <algorithm>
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
  std::size_t used = 0;
  const auto flush = [&] {
    if (used != 0) host.print(std::string_view(piece.get(), used));
    used = 0;
  };
  std::size_t at = 0;
  for (std::size_t lines : counts_) {
    const std::string_view name(names_.data() + at);
    at += name.size() + 1;
    const std::size_t line = msg::kDuplicateFound.size() + name.size() + 1;
    while (lines > 0) {
      if (!piece || line > kPiece) {
        // No room for a piece, or a line longer than one: line by line.
        flush();
        host.print(msg::kDuplicateFound);
        host.print(name);
        host.print("\n");
        --lines;
        continue;
      }
      if (kPiece - used < line) flush();
      // The whole line at once: the words, the name, the newline; then as
      // many more of it as the piece holds, each copy doubling the last.
      char* const to = piece.get() + used;
      std::memcpy(to, msg::kDuplicateFound.data(), msg::kDuplicateFound.size());
      std::memcpy(to + msg::kDuplicateFound.size(), name.data(), name.size());
      to[line - 1] = '\n';
      const std::size_t fit = std::min(lines, (kPiece - used) / line);
      for (std::size_t done = 1; done < fit;) {
        const std::size_t more = std::min(done, fit - done);
        std::memcpy(to + done * line, to, more * line);
        done += more;
      }
      used += fit * line;
      lines -= fit;
    }
  }
  flush();
}

}  // namespace kzl

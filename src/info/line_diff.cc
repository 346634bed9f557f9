#include "info/line_diff.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace kzl {

namespace {

// Past this many edits in one search for a middle snake, the search stops
// at the furthest point it has reached: two 64 KB listings that share
// nothing are then compared in well under a second.
constexpr int kCostBound = 2048;

class Differ {
 public:
  Differ(std::vector<std::uint32_t> a, std::vector<std::uint32_t> b)
      : a_(std::move(a)), b_(std::move(b)) {
    const std::size_t size = a_.size() + b_.size() + 4;
    forward_.resize(size);
    backward_.resize(size);
  }

  std::vector<Edit> run() {
    compare(0, static_cast<int>(a_.size()), 0, static_cast<int>(b_.size()));
    return std::move(script_);
  }

 private:
  void repeat(Edit e, int n) { script_.insert(script_.end(), static_cast<std::size_t>(n), e); }

  void compare(int a0, int a1, int b0, int b1) {
    while (a0 < a1 && b0 < b1 && a_[a0] == b_[b0]) {
      script_.push_back(Edit::keep);
      ++a0;
      ++b0;
    }
    int common_end = 0;
    while (a0 < a1 && b0 < b1 && a_[a1 - 1] == b_[b1 - 1]) {
      --a1;
      --b1;
      ++common_end;
    }
    if (a0 == a1) {
      repeat(Edit::add, b1 - b0);
    } else if (b0 == b1) {
      repeat(Edit::remove, a1 - a0);
    } else {
      // Both ends differ, so at least two edits: the split point lies
      // strictly between the corners and both halves are smaller.
      const auto [x, y] = split(a0, a1, b0, b1);
      compare(a0, x, b0, y);
      compare(x, a1, y, b1);
    }
    repeat(Edit::keep, common_end);
  }

  // A point on a shortest path through the box [a0, a1) x [b0, b1): the
  // start of the middle snake.
  std::pair<int, int> split(int a0, int a1, int b0, int b1) {
    const int n = a1 - a0, m = b1 - b0, delta = n - m;
    const bool odd = (delta & 1) != 0;
    const int most = (n + m + 1) / 2;
    const int off = most + 1;
    // Diagonal k (from -most - 1 to most + 1) at k + off.
    auto vf = [&](int k) -> int& { return forward_[static_cast<std::size_t>(std::ptrdiff_t{k} + off)]; };
    auto vb = [&](int k) -> int& { return backward_[static_cast<std::size_t>(std::ptrdiff_t{k} + off)]; };
    vf(1) = 0;
    vb(1) = 0;
    for (int d = 0; d <= most; ++d) {
      if (d > kCostBound) return furthest(a0, b0, n, m, d - 1, vf);
      for (int k = -d; k <= d; k += 2) {
        int x = (k == -d || (k != d && vf(k - 1) < vf(k + 1))) ? vf(k + 1) : vf(k - 1) + 1;
        int y = x - k;
        const int x0 = x, y0 = y;
        while (x < n && y < m && a_[a0 + x] == b_[b0 + y]) {
          ++x;
          ++y;
        }
        vf(k) = x;
        const int c = delta - k;
        if (odd && c >= -(d - 1) && c <= d - 1 && vf(k) + vb(c) >= n) return {a0 + x0, b0 + y0};
      }
      for (int k = -d; k <= d; k += 2) {
        int x = (k == -d || (k != d && vb(k - 1) < vb(k + 1))) ? vb(k + 1) : vb(k - 1) + 1;
        int y = x - k;
        while (x < n && y < m && a_[a1 - 1 - x] == b_[b1 - 1 - y]) {
          ++x;
          ++y;
        }
        vb(k) = x;
        const int c = delta - k;
        if (!odd && c >= -d && c <= d && vb(k) + vf(c) >= n) return {a0 + n - x, b0 + m - y};
      }
    }
    return {a0 + (n + 1) / 2, b0 + m / 2};  // not reached: the paths meet by then
  }

  // The forward point furthest from the start after `d` edits, short of
  // the far corner.
  template <class V>
  std::pair<int, int> furthest(int a0, int b0, int n, int m, int d, V& vf) {
    int best_x = -1, best_y = -1;
    for (int k = -d; k <= d; k += 2) {
      const int x = std::min(vf(k), n), y = x - k;
      if (y < 0 || y > m || (x == n && y == m)) continue;
      if (x + y > best_x + best_y) {
        best_x = x;
        best_y = y;
      }
    }
    if (best_x + best_y <= 0) return {a0 + (n + 1) / 2, b0 + m / 2};
    return {a0 + best_x, b0 + best_y};
  }

  std::vector<std::uint32_t> a_, b_;
  std::vector<int> forward_, backward_;
  std::vector<Edit> script_;
};

// Each run of changes as its removals, then its additions.
void removals_first(std::vector<Edit>& script) {
  for (std::size_t k = 0; k < script.size();) {
    if (script[k] == Edit::keep) {
      ++k;
      continue;
    }
    std::size_t end = k, removed = 0;
    for (; end < script.size() && script[end] != Edit::keep; ++end)
      removed += script[end] == Edit::remove ? 1 : 0;
    std::fill(script.begin() + static_cast<std::ptrdiff_t>(k),
              script.begin() + static_cast<std::ptrdiff_t>(k + removed), Edit::remove);
    std::fill(script.begin() + static_cast<std::ptrdiff_t>(k + removed),
              script.begin() + static_cast<std::ptrdiff_t>(end), Edit::add);
    k = end;
  }
}

// "l,n" of a hunk's range, as unified diffs write it: the line before the
// range when it is empty, no count when it is one line.
std::string range(std::size_t start, std::size_t count) {
  if (count == 0) return std::to_string(start) + ",0";
  if (count == 1) return std::to_string(start + 1);
  return std::to_string(start + 1) + "," + std::to_string(count);
}

}  // namespace

std::vector<Edit> edit_script(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::unordered_map<std::string_view, std::uint32_t> ids;
  auto numbered = [&](const std::vector<std::string>& lines) {
    std::vector<std::uint32_t> v;
    v.reserve(lines.size());
    for (const std::string& l : lines)
      v.push_back(ids.try_emplace(l, static_cast<std::uint32_t>(ids.size())).first->second);
    return v;
  };
  auto na = numbered(a);
  auto nb = numbered(b);
  std::vector<Edit> script = Differ(std::move(na), std::move(nb)).run();
  removals_first(script);
  return script;
}

std::string unified_diff(const std::vector<std::string>& a, const std::vector<std::string>& b,
                         const std::vector<Edit>& script, std::string_view old_label,
                         std::string_view new_label, std::size_t context) {
  std::vector<std::size_t> changes;
  for (std::size_t k = 0; k < script.size(); ++k)
    if (script[k] != Edit::keep) changes.push_back(k);
  if (changes.empty()) return "";

  // The line of `a` and of `b` at each step of the script.
  std::vector<std::size_t> at_a(script.size() + 1), at_b(script.size() + 1);
  for (std::size_t k = 0; k < script.size(); ++k) {
    at_a[k + 1] = at_a[k] + (script[k] != Edit::add ? 1 : 0);
    at_b[k + 1] = at_b[k] + (script[k] != Edit::remove ? 1 : 0);
  }
  std::string out = "--- " + std::string(old_label) + "\n+++ " + std::string(new_label) + "\n";
  for (std::size_t c = 0; c < changes.size();) {
    const std::size_t begin = changes[c] > context ? changes[c] - context : 0;
    std::size_t last = changes[c];
    while (c + 1 < changes.size() && changes[c + 1] - last <= 2 * context + 1) last = changes[++c];
    ++c;
    const std::size_t end = std::min(script.size(), last + 1 + context);
    out += "@@ -" + range(at_a[begin], at_a[end] - at_a[begin]) + " +" +
           range(at_b[begin], at_b[end] - at_b[begin]) + " @@\n";
    for (std::size_t k = begin; k < end; ++k) {
      switch (script[k]) {
        case Edit::keep:
          out += ' ';
          out += a[at_a[k]];
          break;
        case Edit::remove:
          out += '-';
          out += a[at_a[k]];
          break;
        case Edit::add:
          out += '+';
          out += b[at_b[k]];
          break;
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace kzl

/*
 * Predicts the image and messages of compacting a library. The offset words are collected first by
 * walking both menu tables; then the text table and after it the graphic table are scanned for
 * records of equal name. Each duplicate is folded into the kept record and its slot removed, and
 * both edits keep the image, the header fields and the set of word positions in step, because the
 * next fold reads all three. The header goes back into the image only at the end.
 */
#include "compaction_model.h"

#include <cstring>
#include <map>
#include <stdexcept>

#include "format/library_format.h"

namespace kzl::test {

namespace {

std::uint16_t word(const Bytes& b, std::size_t p) {
  if (p + 2 > b.size()) throw std::out_of_range("model: word past the image");
  return static_cast<std::uint16_t>(b[p] | (b[p + 1] << 8));
}
void put(Bytes& b, std::size_t p, std::uint16_t v) {
  if (p + 2 > b.size()) throw std::out_of_range("model: word past the image");
  b[p] = static_cast<std::uint8_t>(v);
  b[p + 1] = static_cast<std::uint8_t>(v >> 8);
}
std::string name(const Bytes& b, std::size_t p) {
  std::string s;
  while (p < b.size() && b[p] != 0) s += static_cast<char>(b[p++]);
  if (p >= b.size()) throw std::out_of_range("model: name past the image");
  return s;
}

// One seen set covers records, items and jump tables, so shared ones are walked once. Slot and
// list words are still recorded at each occurrence, since each holds its own copy of the offset.
void table_words(const Bytes& b, std::uint16_t at, std::uint16_t slots, std::uint16_t ljtab,
                 std::set<std::size_t>& out) {
  if (at == 0) return;
  std::set<std::uint16_t> seen;
  for (std::size_t k = 0; k < slots; ++k) {
    out.insert(at + 2 * k);
    const std::uint16_t r = word(b, at + 2 * k);
    if (!seen.insert(r).second) continue;
    for (std::size_t p = r + name(b, r).size() + 1;; p += 2) {
      const std::uint16_t item = word(b, p);
      if (item == 0) break;
      out.insert(p);
      if (!seen.insert(item).second) continue;
      // The jump-table word follows the name, its NUL and two more bytes: an item "J" at 100 has
      // it at 104.
      const std::size_t jw = item + name(b, item).size() + 3;
      const std::uint16_t jt = word(b, jw);
      if (jt == 0) {
        out.insert(jw + 2);
        continue;
      }
      out.insert(jw);
      // Only the first of the two tail words is an offset; with ljtab 6 it is at jt + 2.
      if (seen.insert(jt).second) out.insert(jt + ljtab - 4u);
    }
  }
}

struct Model {
  Bytes img;
  kzlh h;
  std::set<std::size_t> words;
  std::string output;

  std::uint16_t slot(bool text, std::size_t k) const {
    return word(img, (text ? h.tmmp : h.gmmp) + 2 * (k - 1));
  }

  // Offset values stay as they are because the records lie in front of the tables; only positions
  // behind the slot drop by 2. The graphic table follows the text table, so it moves when a text
  // slot goes.
  void remove_slot(bool text, std::size_t i2) {
    const std::size_t s = (text ? h.tmmp : h.gmmp) + 2 * (i2 - 1);
    img.erase(img.begin() + static_cast<std::ptrdiff_t>(s),
              img.begin() + static_cast<std::ptrdiff_t>(s + 2));
    std::set<std::size_t> moved;
    for (std::size_t p : words)
      if (p != s) moved.insert(p > s ? p - 2 : p);
    words = moved;
    if (text) {
      --h.nte;
      if (h.gmmp != 0) h.gmmp -= 2;
    } else {
      --h.nge;
    }
    h.vers -= 2;
  }

  void fold(std::uint16_t k, std::uint16_t d) {
    std::size_t ap = k + name(img, k).size() + 1;
    while (word(img, ap) != 0) ap += 2;
    const std::size_t from = d + name(img, d).size() + 1;
    std::size_t alen = 0;
    while (word(img, from + alen) != 0) alen += 2;
    // D's closing 0 word is not counted and stays behind: ALPHA with three items has alen 6 and
    // dlen 6 + 6 = 12.
    const std::size_t dlen = alen + name(img, d).size() + 1;
    const std::size_t d_after = d < ap ? d : d + alen;  // D's start once the items are in

    auto step = [](std::uint16_t v, std::size_t threshold, long long amount) {
      return v >= threshold ? static_cast<std::uint16_t>(v + amount) : v;
    };
    // The second threshold is in grown coordinates, so the insertion must be applied first. With
    // ap 100, D at 120, alen 6 and dlen 12, 110 becomes 116, while 140 becomes 146 and then 134.
    auto value = [&](std::uint16_t v) {
      return step(step(v, ap, static_cast<long long>(alen)), d_after, -static_cast<long long>(dlen));
    };
    // Where a byte at p (or one inserted at q in the grown image) ends up.
    auto after_delete = [&](std::size_t q) { return q >= d_after + dlen ? q - dlen : q; };
    auto place = [&](std::size_t p) { return after_delete(p >= ap ? p + alen : p); };
    auto deleted = [&](std::size_t p) {
      const std::size_t q = p >= ap ? p + alen : p;
      return q >= d_after && q < d_after + dlen;
    };

    Bytes grown(img.begin(), img.begin() + static_cast<std::ptrdiff_t>(ap));
    for (std::size_t j = 0; j < alen; j += 2) {
      const std::uint16_t v = value(word(img, from + j));
      grown.push_back(static_cast<std::uint8_t>(v));
      grown.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    grown.insert(grown.end(), img.begin() + static_cast<std::ptrdiff_t>(ap), img.end());
    grown.erase(grown.begin() + static_cast<std::ptrdiff_t>(d_after),
                grown.begin() + static_cast<std::ptrdiff_t>(d_after + dlen));

    std::set<std::size_t> moved;
    for (std::size_t p : words) {
      if (deleted(p)) continue;
      // Values are read from the old image at old positions, so img must not be replaced before
      // this loop ends.
      put(grown, place(p), value(word(img, p)));
      moved.insert(place(p));
    }
    // D's own list words were dropped as deleted; their copies in K must be registered or later
    // folds would not relocate them.
    for (std::size_t j = 0; j < alen; j += 2) moved.insert(after_delete(ap + j));
    words = moved;
    img = std::move(grown);
    // The difference is negative and wraps: 6 - 12 becomes 0xFFFA, and adding that in 16 bits
    // subtracts 6.
    const auto net = static_cast<std::uint16_t>(alen - dlen);
    if (h.tmmp != 0) h.tmmp += net;
    if (h.gmmp != 0) h.gmmp += net;
    h.vers += net;
  }

  void scan(bool text) {
    std::size_t total = text ? h.nte : h.nge;
    for (std::size_t i = 1; i <= total; ++i) {
      for (std::size_t i2 = i + 1; i2 <= total; ++i2) {
        const std::uint16_t k = slot(text, i), d = slot(text, i2);
        const std::string kept = name(img, k);
        if (name(img, d) != kept) continue;
        output += "Duplicate main menu found -> " + kept + "\n";
        // Slots sharing one record need no fold, which would list its items twice; only the slot
        // goes.
        if (k != d) {
          // Later slots naming D must be turned to K before the fold deletes D's start. They then
          // match as k == d and print their own line.
          for (std::size_t j = i2 + 1; j <= total; ++j)
            if (slot(text, j) == d) put(img, (text ? h.tmmp : h.gmmp) + 2 * (j - 1), k);
          fold(k, d);
        }
        remove_slot(text, i2);
        --total;
        // The next slot has slid into this place, so the same index is compared again.
        --i2;
      }
    }
  }
};

}  // namespace

std::set<std::size_t> offset_words(ByteSpan lib) {
  const Bytes b(lib.begin(), lib.end());
  const kzlh h = *read_kzlh(b);
  std::set<std::size_t> out;
  table_words(b, h.tmmp, h.nte, h.ltjt, out);
  table_words(b, h.gmmp, h.nge, h.lgjt, out);
  return out;
}

ModelResult model_compact(ByteSpan lib) {
  Model m;
  m.img.assign(lib.begin(), lib.end());
  m.h = *read_kzlh(m.img);
  m.words = offset_words(lib);
  if (m.h.tmmp != 0) m.scan(true);
  if (m.h.gmmp != 0) m.scan(false);
  if (!write_kzlh(m.img, m.h)) throw std::logic_error("model: no header");
  return {m.output, m.img};
}

}  // namespace kzl::test

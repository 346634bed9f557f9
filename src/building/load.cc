// Loading: the checks and the work buffer in front of creation or merging.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "building/build_library.h"
#include "building/module_check.h"
#include "check/library_check.h"
#include "state/messages.h"

namespace kzl {

namespace {

// The sum of the bytes modulo 65,536. Eight bytes at a time: the even and
// the odd bytes of a word are added into its four 16-bit lanes, which hold
// the sums of 128 words before one could overflow into the next; then the
// lanes are added up. A third of the instructions of a byte at a time
// (create: 65,493 bytes).
std::uint16_t byte_sum(ByteSpan bytes) {
  constexpr std::uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
  constexpr std::size_t kWordsPerRound = 128;  // 128 x 2 x 255 < 65,536
  std::uint64_t total = 0;
  std::size_t at = 0;
  while (bytes.size() - at >= 8) {
    const std::size_t words = std::min(kWordsPerRound, (bytes.size() - at) / 8);
    std::uint64_t lanes = 0;
    for (std::size_t k = 0; k < words; ++k, at += 8) {
      std::uint64_t w = 0;
      std::memcpy(&w, bytes.data() + at, sizeof w);
      lanes += (w & kLowBytes) + ((w >> 8) & kLowBytes);
    }
    total += (lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48);
  }
  for (; at < bytes.size(); ++at) total += bytes[at];
  return static_cast<std::uint16_t>(total);
}

// What makes a library unfit to be extended, as the check says it first;
// nothing when it is fit.
std::optional<std::string> library_fault(ByteSpan library) {
  const bool tail = library_tail_sound(library);
  const std::vector<Problem> found = check_library(library, LibraryRules::extending);
  if (tail && found.empty()) return std::nullopt;
  if (found.empty()) return std::string("its tail (tables and version text) is not sound");
  const Problem& p = found.front();
  return p.where.empty() ? p.what : p.where + ": " + p.what;
}

// Room behind the images for the rebuilt tail: its tables and version
// text, or more when an odd library (overlapping tables) needs it.
std::size_t tail_room(const WorkingState& st, ByteSpan module, std::optional<ByteSpan> library) {
  std::size_t room =
      std::size_t{2} * st.tcomh.nme + module_version_length(module) + st.date_id.size() + 1;
  if (library) {
    room += 2u * st.tkzlh.nte + 2u * st.tkzlh.nge;
    room += st.f2_vers_len;
  }
  return room;
}

// `in_place`, when given, becomes the work buffer: it holds the library
// for a merge, the module behind kPrefixSize zero bytes for a creation.
Result<Bytes> load(WorkingState& st, ByteSpan module, std::optional<ByteSpan> library,
                   Bytes* in_place, bool library_built = false) {
  if (auto e = check_module_file(module, st.fn1)) return *e;
  st.tcomh = *read_comh(module);
  st.f1_len = static_cast<std::int32_t>(module.size());
  const std::int64_t u2 = static_cast<std::int64_t>(st.date_id.size()) + 1;
  const bool graphic = is_graphic_id(st.tcomh.id);

  if (library) {
    // A damaged library would stay damaged, and what is built on it too.
    if (!library_built) {
      if (auto why = library_fault(*library)) return msg::not_kzl(st.fn2, *why);
    }
#ifdef KZL_CHECKED_BUILD
    if (library_built && library_fault(*library)) std::abort();  // building made a library it refuses
#endif
    st.f2_len = static_cast<std::int32_t>(library->size());
    st.tkzlh = *read_kzlh(*library);
    // A library building made ends with its version text and the NUL.
    st.f2_vers_len = library_built ? library->size() - st.tkzlh.vers - 1
                                   : *text_length(*library, st.tkzlh.vers, library->size());
#ifdef KZL_CHECKED_BUILD
    if (st.f2_vers_len != *text_length(*library, st.tkzlh.vers, library->size())) std::abort();
#endif
    if (graphic && st.tcomh.ljtab != st.tkzlh.lgjt && st.tkzlh.lgjt != 0)
      return msg::graphic_jump_mismatch(st.fn1, st.tcomh.ljtab, st.fn2, st.tkzlh.lgjt);
    if (!graphic && st.tcomh.ljtab != st.tkzlh.ltjt && st.tkzlh.ltjt != 0)
      return msg::text_jump_mismatch(st.fn1, st.tcomh.ljtab, st.fn2, st.tkzlh.ltjt);
    if (static_cast<std::int64_t>(module.size()) + st.f2_len + u2 > kBuildSizeLimit)
      return msg::files_too_large(
          st.fn1, st.fn2, module.size(), library->size(), st.date_id.size(),
          static_cast<std::size_t>(largest_module_for(st.f2_len, static_cast<std::int64_t>(st.date_id.size()))));
  } else if (new_library_too_large(module.size(), st.date_id.size())) {
    return msg::file1_too_large(
        st.fn1, module.size(), st.date_id.size(),
        static_cast<std::size_t>(largest_module_for(0, static_cast<std::int64_t>(st.date_id.size()))));
  }

  if (auto e = check_module_layout(module, st.fn1)) return *e;

  // A new library's prefix goes in front of the module, so that the work
  // buffer becomes the library written.
  const std::size_t lib_len = library ? library->size() : kPrefixSize;
  const std::size_t buf_len = lib_len + module.size() + tail_room(st, module, library);
  // Summed before the buffer holding the module may move.
  st.check = byte_sum(module);
  try {
    if (in_place != nullptr) {
      st.buf = std::move(*in_place);
      if (library) st.buf.insert(st.buf.end(), module.begin(), module.end());
      st.buf.resize(buf_len);
    } else {
      st.buf.clear();
      st.buf.reserve(buf_len);
    }
  } catch (const std::bad_alloc&) {
    return msg::no_memory(library ? msg::MemoryTag::merge : msg::MemoryTag::creation);
  }
  // Filled by copying, not zeroed first: only the room behind is zeroed.
  if (in_place == nullptr) {
    if (library) {
      st.buf.assign(library->begin(), library->end());
    } else {
      st.buf.assign(kPrefixSize, 0);
    }
    st.buf.insert(st.buf.end(), module.begin(), module.end());
    st.buf.resize(buf_len);
  }
  st.b2_ptr = 0;
  st.b1_ptr = lib_len;

  return library ? merge_f2(st, mmi_1st_of(st.tkzlh)) : create_f2(st);
}

}  // namespace

Result<Bytes> merge(WorkingState& st, ByteSpan module, std::optional<ByteSpan> library) {
  return load(st, module, library, nullptr);
}

Result<Bytes> merge(WorkingState& st, Bytes&& prefixed_module, std::optional<Bytes>&& library) {
  const ByteSpan module = ByteSpan(prefixed_module).subspan(kPrefixSize);
  if (!library) return load(st, module, std::nullopt, &prefixed_module);
  return load(st, module, ByteSpan(*library), &*library);
}

Result<Bytes> merge_into_built(WorkingState& st, Bytes&& prefixed_module, Bytes&& built_library) {
  const ByteSpan module = ByteSpan(prefixed_module).subspan(kPrefixSize);
  return load(st, module, ByteSpan(built_library), &built_library, true);
}

}  // namespace kzl

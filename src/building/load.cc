// Loading: the checks and the work buffer in front of creation or merging.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "building/build_library.h"
#include "building/module_check.h"
#include "check/library_check.h"
#include "state/messages.h"

namespace kzl {

namespace {

// The sum of the bytes modulo 65,536. Where the host has SSE2 (every
// x86-64 host), psadbw adds up each 8 bytes into a 64-bit lane, 64 bytes
// a step into two sums; the bytes behind them, and every byte on another
// host, one at a time. (create, 65,493 bytes: loading took 43,000
// instructions with the sum in 16-bit lanes of a 64-bit word, 8 bytes a
// step, and takes 20,000 so.)
std::uint16_t byte_sum(ByteSpan bytes) {
  std::uint64_t total = 0;
  std::size_t at = 0;
#if defined(__SSE2__)
  const auto load = [&](std::size_t k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + at + k));
  };
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, b = zero;
  for (; bytes.size() - at >= 64; at += 64) {
    a = _mm_add_epi64(a, _mm_add_epi64(_mm_sad_epu8(load(0), zero), _mm_sad_epu8(load(16), zero)));
    b = _mm_add_epi64(b, _mm_add_epi64(_mm_sad_epu8(load(32), zero), _mm_sad_epu8(load(48), zero)));
  }
  for (; bytes.size() - at >= 16; at += 16) a = _mm_add_epi64(a, _mm_sad_epu8(load(0), zero));
  a = _mm_add_epi64(a, b);
  total = static_cast<std::uint64_t>(_mm_cvtsi128_si64(a)) +
          static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(a, a)));
#endif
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

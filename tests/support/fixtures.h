// Small fixtures shared by the tests: the stamps and the core's building
// run on images.
#pragma once

#include <optional>
#include <string>

#include "build/build_library.h"
#include "testkit/module_builder.h"

namespace kzl::test {

// " ** 09:05:07 3/4/1991 ** \n": 26 characters.
inline const std::string kStamp26 = " ** 09:05:07 3/4/1991 ** \n";
// " ** 09:05:07 10/4/1991 ** \n": 27 characters.
inline const std::string kStamp27 = " ** 09:05:07 10/4/1991 ** \n";
// SOURCE_DATE_EPOCH values giving those stamps.
inline const std::string kEpoch26 = "668077507";
inline const std::string kEpoch27 = "686567107";

inline constexpr const char* kModulePath = "/work/M.COM";
inline constexpr const char* kLibraryPath = "/work/L.KZL";

// Runs building in process, as kzlmak does after reading the files.
inline Result<Bytes> build(const Bytes& module, const std::optional<Bytes>& library,
                           const std::string& stamp = kStamp26) {
  WorkingState st;
  st.fn1 = kModulePath;
  st.fn2 = kLibraryPath;
  st.date_id = stamp;
  return merge(st, module, library ? std::optional<ByteSpan>(*library) : std::nullopt);
}

// Building that must succeed; throws with the message otherwise.
Bytes build_ok(const Bytes& module, const std::optional<Bytes>& library,
               const std::string& stamp = kStamp26);

// The message of a building that must fail.
std::string build_error(const Bytes& module, const std::optional<Bytes>& library,
                        const std::string& stamp = kStamp26);

}  // namespace kzl::test

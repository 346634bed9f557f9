// Whole-file reading and the safe replacement of a library, over the host
// layer's single steps.
#pragma once

#include <optional>
#include <string>

#include "format/byte_image.h"
#include "platform/host.h"
#include "state/error.h"

namespace kzl {

// Larger inputs are cut here; every image the formats allow is far smaller,
// so a cut file still fails the size tests.
inline constexpr std::size_t kReadLimit = (16u << 20) + 1;

// The file's bytes (at most kReadLimit), or the errno of the failed step.
[[nodiscard]] IoResult<Bytes> read_file(Host& host, const std::string& path, bool update);

// The path a write to `path` lands on: symbolic links followed to their
// final target (which need not exist).
[[nodiscard]] std::string write_target(Host& host, const std::string& path);

// Writes `image` to a temporary file beside the target, flushes it, keeps
// the old file's permission bits and renames it over the target. On any
// failure the temporary file is removed and the old file is untouched.
[[nodiscard]] std::optional<Error> replace_file(Host& host, const std::string& path,
                                                ByteSpan image);

}  // namespace kzl

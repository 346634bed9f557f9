// The version text of a library: for every module added, its own version
// text followed by the stamp " ** hh:mm:ss m/d/yyyy ** \n" of the run that
// added it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "format/byte_image.h"

namespace kzl {

struct VersionEntry {
  ByteSpan text;      // the module's version text (may be empty)
  std::string stamp;  // "hh:mm:ss m/d/yyyy"
};

struct VersionHistory {
  std::vector<VersionEntry> entries;
  ByteSpan rest;  // what follows the last stamp; empty in a library the tool wrote
};

// Length of the stamp that starts at `at`, or nothing when none does.
[[nodiscard]] std::optional<std::size_t> stamp_at(ByteSpan text, std::size_t at);

// Splits a version text (without its NUL) at its stamps. A module's own
// version text that holds a stamp is split there too: the text does not
// say where a module's part ends.
[[nodiscard]] VersionHistory split_version_text(ByteSpan text);

}  // namespace kzl

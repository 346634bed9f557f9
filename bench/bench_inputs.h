// The inputs of the benchmarks: modules and libraries near the 64 KB limit
// of the formats, laid out by the module builder and built by the core's
// own building, the same bytes on every run and every machine.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "building/module_check.h"
#include "format/byte_image.h"
#include "testkit/module_builder.h"

namespace kzl::bench {

// The stamp of every library built here: what kzlmak writes with
// SOURCE_DATE_EPOCH=668077507 (26 characters).
inline const std::string kStamp = " ** 09:05:07 3/4/1991 ** \n";
inline constexpr const char* kStampEpoch = "668077507";

inline constexpr const char* kModulePath = "/bench/M.COM";
inline constexpr const char* kLibraryPath = "/bench/L.KZL";

// Every offset of both formats is 16 bits wide.
inline constexpr std::size_t kImageLimit = kOffsetRange - 1;
// The longest library a merge can give: the module plus the library plus
// the stamp with its NUL stay below 65,536, and a merge adds the module's
// length + 9 (the stamp, less the 17 bytes in front of the module body).
inline constexpr std::size_t kMergedLimit = kLongestMergedLibrary;

// Records of the full-size worst case of compaction; the half-size one has
// half as many.
inline constexpr int kWorstRecords = 8000;

// The core's building in process, as kzlmak runs it after reading the
// files, with the stamp above. Throws std::runtime_error with the message
// when building fails.
[[nodiscard]] Bytes build_with_core(ByteSpan module, std::optional<ByteSpan> library);

// A library built from `modules` in order (the first creates it). With a
// `length`, the last module's loadable block is grown so that the library
// is exactly that long. Throws when a build fails or the length is out of
// reach.
[[nodiscard]] Bytes library_of(std::vector<testkit::ModuleParts> modules,
                               std::optional<std::size_t> length = std::nullopt);

// A module of one main-menu record per name, in order. Each record lists
// `items_per_menu` items of its own, which share one jump table (every third
// has a core offset instead), and then the module's shared core-offset item.
[[nodiscard]] testkit::ModuleParts menu_module(std::uint16_t id, const std::string& version,
                                              const std::vector<std::string>& names,
                                              int items_per_menu, std::size_t code_len = 256);

// Creating: a text module of 65,493 bytes, whose library is 65,535 bytes long.
[[nodiscard]] Bytes create_module();

// Merging: a library of 60,000 bytes of text and graphic modules, and a text
// module of 5,508 bytes that just fits into it (the result is 65,517 bytes).
struct MergeInput {
  Bytes library;
  Bytes module;
};
[[nodiscard]] MergeInput merge_input();

// Compaction inputs, all libraries built by the core.
// (a) 65,500 bytes of text and graphic modules, every main-menu name once.
[[nodiscard]] Bytes compact_unique();
// (b) the same shape with four duplicates, two in each table.
[[nodiscard]] Bytes compact_few();
// (c) one text module of `records` main-menu records named "F", each
// listing one shared item: `records` - 1 folds into the first record. At
// kWorstRecords the library is about 64,100 bytes long.
[[nodiscard]] Bytes compact_worst(int records);
// (d) 65,500 bytes of text and graphic modules whose main-menu names are
// drawn from a few dozen, so that both tables hold many duplicates, some of
// them in front of the record they fold into.
[[nodiscard]] Bytes compact_mixed();

// The fixed cost of a run, where the work on the bytes is next to nothing:
// a text module of a few hundred bytes (two main menus of three items) to
// create a library from, and the library made from it, whose names are
// all different, to compact.
[[nodiscard]] Bytes tiny_module();
[[nodiscard]] Bytes compact_tiny();

// A module list for building from many modules in one run: `n` small
// modules, text and graphic in turns, each of its own main menus, about
// 250 bytes each (200 of them: about 50 KB, a library of about 45 KB).
[[nodiscard]] std::vector<Bytes> module_list(int n);

// Every input by the name the scripts use: the file stem, what kzlmak does
// with it, and the files.
struct NamedInput {
  std::string name;       // "create", "merge", "compact-unique", ...
  std::string operation;  // "create", "merge" or "compact"
  std::optional<Bytes> module;  // create and merge
  std::optional<Bytes> library;  // merge and compact
};
[[nodiscard]] std::vector<NamedInput> all_inputs();

}  // namespace kzl::bench

// Every message the tool prints, worded in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "format/byte_image.h"
#include "state/error.h"

namespace kzl::msg {

// Usage, printed for exactly one argument.
inline constexpr std::string_view kUsage =
    "**Error** Invalid Syntax\n>kzlmak file1.com file2.kzl\n";

// Each failure below also carries its cause (Error::cause), told on
// standard error: the file and what is wrong with it, with the figures.

// "Can not get working path"; `err`, when not 0, is the system's reason.
Error working_path(int err = 0);
// The same for a DOS working directory of 40 characters or more.
Error working_path_too_long(std::string_view dir);
// "Can not open file %s"; `err`, when not 0, is the system's reason.
Error cannot_open(std::string_view path, int err = 0);
// "**Error** %s Not A Vaild 5.1 COM File": `head` is the file's first
// bytes (all of them when it is shorter than a module header).
Error not_com(std::string_view path, ByteSpan head);
// "**Error** %s Not Valid 5.1 KZL File Format"; `why` says what is wrong,
// as the library check says it.
Error not_kzl(std::string_view path, std::string_view why);
// "*** Error File1 > 64k ***": a module of `module_len` bytes and a stamp of
// `stamp_len` characters; `room` the longest module a new library takes.
Error file1_too_large(std::string_view module_path, std::size_t module_len,
                      std::size_t stamp_len, std::size_t room);
// "**Error** File1 + File2 > 64k ***", from the size test on the inputs;
// `room` the longest module the library takes.
Error files_too_large(std::string_view module_path, std::string_view library_path,
                      std::size_t module_len, std::size_t library_len, std::size_t stamp_len,
                      std::size_t room);
// The same message for a library that the merge would grow past the
// 16-bit offsets although the inputs passed the size test (its tables
// overlap, and each copy of them takes room): `length` the library built.
Error merged_too_large(std::string_view library_path, std::size_t length);
// "**Error** Graphic (Text) Jump Table Sizes Do Not Match": the module's
// `ljtab` against the library's `lgjt` (`ltjt`).
Error graphic_jump_mismatch(std::string_view module_path, std::uint16_t ljtab,
                            std::string_view library_path, std::uint16_t lgjt);
Error text_jump_mismatch(std::string_view module_path, std::uint16_t ljtab,
                         std::string_view library_path, std::uint16_t ltjt);
// "** Invalid Text or Graphic Id **": the module has no main-menu slots.
Error invalid_id(std::string_view module_path);
// The numbered tags of the DOS tool's resource and structure messages,
// named by the step that meets the failure.
enum class MemoryTag : int {
  creation = 1,    // the work buffer of a new library
  merge = 2,       // the work buffer of a module added to a library
  compaction = 5,  // the work buffer of a library compacted
};
enum class CoreNameTag : int {
  fix_up = 3,    // building's walk, relocating the module
  c_fix_up = 4,  // compaction's walk, relocating the library
};
// "**Error00N** Not Enough Memory"; `path` the file being built or compacted
// (empty: none yet).
Error no_memory(MemoryTag tag, std::string_view path = {});
// "**Error00N** Core Name": `where` the item's path from its table slot,
// as kzlinfo --check names it.
Error core_name(CoreNameTag tag, std::string_view path, std::string_view where);

// A fault of the tool's own bookkeeping, met where the checks in front
// have made it impossible: nothing on standard output, and on standard
// error "**Error** internal: WHAT (FILE:LINE)".
// The place is the caller's: the builtins (g++ and clang alike) are read
// where the default is used. std::source_location needs clang 15.
Error internal(std::string_view what, const char* file = __builtin_FILE(), int line = __builtin_LINE());
// "**Error** SOURCE_DATE_EPOCH Not A Valid Time", for the variable's `value`.
Error bad_source_date(std::string_view value);
// "**Error** Can not write file %s (%s)"; its cause is set by the caller.
Error write_failed(std::string_view path, std::string_view why);

// Compaction: one line per duplicate, "Duplicate main menu found -> %s",
// the prefix in front of the name and a newline behind it.
inline constexpr std::string_view kDuplicateFound = "Duplicate main menu found -> ";
std::string duplicate_found(std::string_view name);
// The same line appended to `out`, for reports of thousands of lines.
void append_duplicate_found(std::string& out, std::string_view name);
// A fold whose inserted item words would carry a table past offset 65,535,
// "**Error** %s Too Large To Compact": the duplicate main menu `name`, the
// table's kind ("text", "graphic") and offset, and the words inserted.
Error compact_too_large(std::string_view path, std::string_view name, std::string_view table,
                        std::size_t at, std::size_t inserted);

// Module structure faults, "**Error** <module path> <what>"; `why` the
// fault as kzlinfo --check names it ("where: what").
Error module_fault(std::string_view path, std::string_view what, std::string_view why);

}  // namespace kzl::msg

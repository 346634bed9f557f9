// Every message the tool prints, worded in one place.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "state/error.h"

namespace kzl::msg {

// Usage, printed for exactly one argument.
inline constexpr std::string_view kUsage =
    "**Error** Invalid Syntax\n>kzlmak file1.com file2.kzl\n";

// "Can not get working path"; `err`, when not 0, is the system's reason.
Error working_path(int err = 0);
// "Can not open file %s"; `err`, when not 0, is the system's reason.
Error cannot_open(std::string_view path, int err = 0);
Error not_com(std::string_view path);       // "**Error** %s Not A Vaild 5.1 COM File"
Error not_kzl(std::string_view path);       // "**Error** %s Not Valid 5.1 KZL File Format"
Error file1_too_large();                    // "*** Error File1 > 64k ***"
Error files_too_large();                    // "**Error** File1 + File2 > 64k ***"
Error graphic_jump_mismatch();
Error text_jump_mismatch();
Error invalid_id();                         // "** Invalid Text or Graphic Id **"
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
Error no_memory(MemoryTag tag);             // "**Error00N** Not Enough Memory"
Error core_name(CoreNameTag tag);           // "**Error00N** Core Name"

// A fault of the tool's own bookkeeping, met where the checks in front
// have made it impossible: nothing on standard output, and on standard
// error "**Error** internal: WHAT (FILE:LINE)".
Error internal(std::string_view what, std::source_location where = std::source_location::current());
Error bad_source_date();
Error write_failed(std::string_view path, std::string_view why);

// Compaction: one line per duplicate, "Duplicate main menu found -> %s",
// the prefix in front of the name and a newline behind it.
inline constexpr std::string_view kDuplicateFound = "Duplicate main menu found -> ";
std::string duplicate_found(std::string_view name);
// The same line appended to `out`, for reports of thousands of lines.
void append_duplicate_found(std::string& out, std::string_view name);
// A fold whose inserted item words would carry a table past offset 65,535,
// "**Error** %s Too Large To Compact".
Error compact_too_large(std::string_view path);

// Module structure faults, "**Error** <module path> <what>".
Error module_fault(std::string_view path, std::string_view what);

}  // namespace kzl::msg

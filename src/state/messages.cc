/*
 * Builds the tool's failures as Error values: the fixed text for standard output, and beside it a
 * cause that names the file and gives the figures. Most functions compose the text with the small
 * helpers at the top and hand it to with_cause, which attaches the explanation. Nothing is printed
 * here; the caller receives the finished value. The two size tests share one helper for their
 * arithmetic, and the graphic and text jump-table failures share another, so their wording stays
 * alike.
 */
#include "state/messages.h"

#include <algorithm>

#include "format/module_format.h"
#include "format/shown_bytes.h"

namespace kzl::msg {

namespace {
Error fail(std::string text) { return Error{std::move(text), kExitError}; }
std::string with_path(std::string_view before, std::string_view path, std::string_view after) {
  std::string s(before);
  s += path;
  s += after;
  return s;
}

// Takes the Error by value, so a freshly built one is moved through and returned. The cause's
// errno stays 0, which marks a failure explained in words; an empty path means that no file is
// concerned.
Error with_cause(Error e, std::string_view path, std::string why) {
  e.cause = Cause{std::string(path), std::move(why)};
  return e;
}

// A view of the same characters, not a copy: it is valid no longer than the text behind it.
ByteSpan as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The size test's figures: what the inputs need, by how much that passes
// the limit, and the room there is.
std::string over_limit(std::size_t need, std::size_t stamp_len) {
  // The limit is the highest offset, one less than the count of offsets. Taking the smaller of
  // need and limit keeps the unsigned subtraction from wrapping: a need within the limit reports
  // an excess of 0. With a limit of 65535, a module of 65500 bytes and a stamp of 60 characters
  // need 65561, which is 26 over.
  const std::size_t limit = kOffsetRange - 1;
  return "; with the stamp and its NUL (" + std::to_string(stamp_len + 1) + " bytes) that makes " +
         std::to_string(need) + ", over the " + std::to_string(limit) +
         " that 16-bit offsets reach by " + std::to_string(need - std::min(need, limit));
}

}  // namespace

Error working_path(int err) {
  Error e = fail("Can not get working path\n");
  // With an errno the system's reason stands alone; without one, words take its place, so the
  // cause is not left blank.
  e.cause = err != 0 ? Cause{"", "", err} : Cause{"", "the system names no working directory"};
  return e;
}
Error working_path_too_long(std::string_view dir) {
  return with_cause(fail("Can not get working path\n"), "",
                    "working directory " + std::string(dir) + " is " + std::to_string(dir.size()) +
                        " characters long, a DOS one at most 39");
}
Error cannot_open(std::string_view path, int err) {
  Error e = fail(with_path("Can not open file ", path, "\n"));
  e.cause = Cause{std::string(path), err != 0 ? "" : "cannot be opened", err};
  return e;
}
Error not_com(std::string_view path, ByteSpan head) {
  Error e = fail(with_path("**Error** ", path, " Not A Vaild 5.1 COM File\n"));
  // The length is tested first because the kind is read from bytes 2 and 3, which a shorter head
  // may not have. In this branch the head is the whole file, so its size is the file's length.
  if (head.size() < kComhSize)
    return with_cause(std::move(e), path,
                      "is not a module: it is " + std::to_string(head.size()) +
                          " bytes long, shorter than a module header (16 bytes)");
  return with_cause(std::move(e), path,
                    "is not a module: its kind is " + quoted_bytes(head.subspan(2, 2)) +
                        ", a text or graphic module's is TT/tt or GG/gg");
}
Error not_kzl(std::string_view path, std::string_view why) {
  return with_cause(fail(with_path("**Error** ", path, " Not Valid 5.1 KZL File Format\n")), path,
                    "is not a valid library: " + std::string(why));
}
Error file1_too_large(std::string_view module_path, std::size_t module_len, std::size_t stamp_len,
                      std::size_t room) {
  // The 1 added is the stamp's NUL; over_limit counts it again in the stamp's own figure, so both
  // must change together.
  return with_cause(fail("*** Error File1 > 64k ***\n"), module_path,
                    "is " + std::to_string(module_len) + " bytes" +
                        over_limit(module_len + stamp_len + 1, stamp_len) +
                        "; a new library takes a module of at most " + std::to_string(room) +
                        " bytes");
}
Error files_too_large(std::string_view module_path, std::string_view library_path,
                      std::size_t module_len, std::size_t library_len, std::size_t stamp_len,
                      std::size_t room) {
  // The cause is filed under the module, and the library is named inside the sentence, since a
  // Cause holds a single path.
  return with_cause(fail("**Error** File1 + File2 > 64k ***\n"), module_path,
                    "is " + std::to_string(module_len) + " bytes and the library " +
                        std::string(library_path) + " " + std::to_string(library_len) +
                        over_limit(module_len + library_len + stamp_len + 1, stamp_len) +
                        "; the library has room for a module of at most " + std::to_string(room) +
                        " bytes");
}
Error merged_too_large(std::string_view library_path, std::size_t length) {
  // Same printed text as files_too_large, but the cause names the library and gives the built
  // length without a stamp figure.
  return with_cause(fail("**Error** File1 + File2 > 64k ***\n"), library_path,
                    "its tables overlap, and each copy of them takes room: with the module it "
                    "would be " +
                        std::to_string(length) + " bytes, over the 65535 that 16-bit offsets reach");
}
namespace {
// The caller supplies the printed text, the kind and the name of the library's field, so only
// those differ between the graphic and text failures.
Error jump_mismatch(std::string text, std::string_view kind, std::string_view module_path,
                    std::uint16_t ljtab, std::string_view library_path, std::string_view field,
                    std::uint16_t length) {
  return with_cause(fail(std::move(text)), module_path,
                    "its jump tables are " + std::to_string(ljtab) +
                        " bytes long (ljtab), those of the " + std::string(kind) +
                        " modules in " + std::string(library_path) + " " +
                        std::to_string(length) + " (" + std::string(field) + ")");
}
}  // namespace
Error graphic_jump_mismatch(std::string_view module_path, std::uint16_t ljtab,
                            std::string_view library_path, std::uint16_t lgjt) {
  return jump_mismatch("**Error** Graphic Jump Table Sizes Do Not Match\n", "graphic", module_path,
                       ljtab, library_path, "lgjt", lgjt);
}
Error text_jump_mismatch(std::string_view module_path, std::uint16_t ljtab,
                         std::string_view library_path, std::uint16_t ltjt) {
  return jump_mismatch("**Error** Text Jump Table Sizes Do Not Match\n", "text", module_path, ljtab,
                       library_path, "ltjt", ltjt);
}
Error invalid_id(std::string_view module_path) {
  return with_cause(fail("** Invalid Text or Graphic Id **\n"), module_path,
                    "has no main-menu slots (nme is 0), so a library made from it has no table");
}
Error no_memory(MemoryTag tag, std::string_view path) {
  return with_cause(
      fail("**Error00" + std::to_string(static_cast<int>(tag)) + "** Not Enough Memory\n"), path,
      "out of memory for the work");
}
Error core_name(CoreNameTag tag, std::string_view path, std::string_view where) {
  return with_cause(fail("**Error00" + std::to_string(static_cast<int>(tag)) + "** Core Name\n"),
                    path, std::string(where));
}
Error internal(std::string_view what, const char* source_file, int line) {
  // The source file from the tree's top: the same in every build directory.
  std::string_view file = source_file;
  // The last "/src/" counts, and the slash in front of it is dropped:
  // "/work/src/state/messages.cc" becomes "src/state/messages.cc". A path without that part stays
  // whole.
  if (const auto at = file.rfind("/src/"); at != std::string_view::npos) file.remove_prefix(at + 1);
  // The empty message keeps standard output silent, so the whole report travels in the cause.
  return with_cause(fail(""), "",
                    "**Error** internal: " + std::string(what) + " (" + std::string(file) + ":" +
                        std::to_string(line) + ")");
}
Error bad_source_date(std::string_view value) {
  return with_cause(fail("**Error** SOURCE_DATE_EPOCH Not A Valid Time\n"), "",
                    "SOURCE_DATE_EPOCH " + quoted_bytes(as_bytes(value)) +
                        " is not a time: decimal seconds since 1970, up to the year 9999");
}
Error write_failed(std::string_view path, std::string_view why) {
  std::string s = with_path("**Error** Can not write file ", path, "");
  // An empty reason leaves out the parentheses too: "... file a.kzl (disk full)" or just "... file
  // a.kzl". No cause is attached here.
  if (!why.empty()) {
    s += " (";
    s += why;
    s += ")";
  }
  s += "\n";
  return fail(std::move(s));
}
std::string duplicate_found(std::string_view name) {
  std::string s;
  // Goes through the appending form, so both give the same line.
  append_duplicate_found(s, name);
  return s;
}
void append_duplicate_found(std::string& out, std::string_view name) {
  out.append(kDuplicateFound).append(name).push_back('\n');
}
Error compact_too_large(std::string_view path, std::string_view name, std::string_view table,
                        std::size_t at, std::size_t inserted) {
  // Shows the table's offset before and after the insertion: at 65000 with 600 inserted, the
  // second figure stands for 65600.
  return with_cause(fail(with_path("**Error** ", path, " Too Large To Compact\n")), path,
                    "folding the duplicate main menu " + quoted_bytes(as_bytes(name)) +
                        " would carry the " + std::string(table) + " table from " + shown_offset(at) +
                        " to " + shown_offset(at + inserted) + ", past the 16-bit offsets");
}
Error module_fault(std::string_view path, std::string_view what, std::string_view why) {
  // The fault's name follows the path in the printed line, while the detailed reason goes into the
  // cause.
  return with_cause(fail(with_path("**Error** ", path, " ") + std::string(what) + "\n"), path,
                    std::string(why));
}

}  // namespace kzl::msg

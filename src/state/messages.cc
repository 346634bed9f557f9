#include "state/messages.h"

namespace kzl::msg {

namespace {
Error fail(std::string text) { return Error{std::move(text), kExitError}; }
std::string with_path(std::string_view before, std::string_view path, std::string_view after) {
  std::string s(before);
  s += path;
  s += after;
  return s;
}
}  // namespace

Error working_path(int err) {
  Error e = fail("Can not get working path\n");
  if (err != 0) e.cause = Cause{"", "", err};
  return e;
}
Error cannot_open(std::string_view path, int err) {
  Error e = fail(with_path("Can not open file ", path, "\n"));
  if (err != 0) e.cause = Cause{std::string(path), "", err};
  return e;
}
Error not_com(std::string_view path) {
  return fail(with_path("**Error** ", path, " Not A Vaild 5.1 COM File\n"));
}
Error not_kzl(std::string_view path) {
  return fail(with_path("**Error** ", path, " Not Valid 5.1 KZL File Format\n"));
}
Error file1_too_large() { return fail("*** Error File1 > 64k ***\n"); }
Error files_too_large() { return fail("**Error** File1 + File2 > 64k ***\n"); }
Error graphic_jump_mismatch() { return fail("**Error** Graphic Jump Table Sizes Do Not Match\n"); }
Error text_jump_mismatch() { return fail("**Error** Text Jump Table Sizes Do Not Match\n"); }
Error invalid_id() { return fail("** Invalid Text or Graphic Id **\n"); }
Error no_memory(MemoryTag tag) {
  return fail("**Error00" + std::to_string(static_cast<int>(tag)) + "** Not Enough Memory\n");
}
Error core_name(CoreNameTag tag) {
  return fail("**Error00" + std::to_string(static_cast<int>(tag)) + "** Core Name\n");
}
Error internal(std::string_view what, std::source_location where) {
  // The source file from the tree's top: the same in every build directory.
  std::string_view file = where.file_name();
  if (const auto at = file.rfind("/src/"); at != std::string_view::npos) file.remove_prefix(at + 1);
  Error e = fail("");
  e.cause = Cause{"", "**Error** internal: " + std::string(what) + " (" + std::string(file) + ":" +
                          std::to_string(where.line()) + ")"};
  return e;
}
Error bad_source_date() { return fail("**Error** SOURCE_DATE_EPOCH Not A Valid Time\n"); }
Error write_failed(std::string_view path, std::string_view why) {
  std::string s = with_path("**Error** Can not write file ", path, "");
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
  append_duplicate_found(s, name);
  return s;
}
void append_duplicate_found(std::string& out, std::string_view name) {
  out.append(kDuplicateFound).append(name).push_back('\n');
}
Error compact_too_large(std::string_view path) {
  return fail(with_path("**Error** ", path, " Too Large To Compact\n"));
}
Error module_fault(std::string_view path, std::string_view what) {
  return fail(with_path("**Error** ", path, " ") + std::string(what) + "\n");
}

}  // namespace kzl::msg

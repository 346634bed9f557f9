// What modules and libraries hold, and what their check finds, as one JSON
// document per run (schema "kzlinfo/1", described in kzlinfo(1) and
// doc/kzlinfo.schema.json): numbers as JSON numbers, names and texts as
// objects with the converted text and the stored bytes in hex, problems
// with their path as a list of steps.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "check/library_check.h"
#include "info/file_facts.h"
#include "info/show_text.h"

namespace kzl {

inline constexpr const char* kJsonSchemaName = "kzlinfo/1";

// One file of the run: read, with its facts and its problems, or not read.
struct JsonFile {
  std::string name;  // as given
  std::optional<FileFacts> facts;
  std::vector<Problem> problems;
  std::string read_error;  // why it could not be read, when `facts` is empty
};

// `show` converts names and texts to UTF-8, as the listing does.
[[nodiscard]] std::string json_document(const std::vector<JsonFile>& files, const ShowText& show);

// A problem's `where`, as the check line writes it, cut into its steps:
// " > " between the steps of a path, ", " between header fields. Each step
// is its words, the offset after an "@", and the name in quotes, whose
// \xNN escapes give back the stored bytes.
struct PathStep {
  std::string step;
  std::optional<std::size_t> at;
  std::optional<Bytes> name;
  bool operator==(const PathStep&) const = default;
};
[[nodiscard]] std::vector<PathStep> path_steps(std::string_view where);

}  // namespace kzl

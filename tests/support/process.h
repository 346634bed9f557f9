// Running the built programs in fresh directories, for end-to-end tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "format/byte_image.h"

namespace kzl::test {

struct RunResult {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status; -1 when killed by a signal
};

// Runs `argv` in `cwd` with the environment cleared but for PATH and `env`.
RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                      const std::map<std::string, std::string>& env = {});

// A fresh directory, removed with everything in it when it goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Names of the entries, sorted; shows stray temporary files.
  [[nodiscard]] std::vector<std::string> entries() const;

 private:
  std::string path_;
};

void write_bytes(const std::string& path, const Bytes& data);
[[nodiscard]] Bytes read_bytes(const std::string& path);
[[nodiscard]] bool file_exists(const std::string& path);

}  // namespace kzl::test

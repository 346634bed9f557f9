// The command line of `kzlinfo`: lists or checks module and library files.
#pragma once

#include <string>
#include <vector>

#include "platform/host.h"

namespace kzl {

// Listings, check lines and file failures go to `out`; usage errors to
// `err`. Status 0 when every file was listed or is sound, 1 when one is
// not or cannot be read, 2 for usage errors.
struct InfoResult {
  std::string out;
  std::string err;
  int status = 0;
};

// `args` without the program name.
[[nodiscard]] InfoResult run_kzlinfo(Host& host, const std::vector<std::string>& args);

}  // namespace kzl

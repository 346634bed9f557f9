// The command line of `kzlinfo`: lists or checks module and library files.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "format/byte_image.h"
#include "info/show_text.h"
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

// What kzlinfo takes from its process besides the host: standard input,
// read whole, for the file "-"; and the conversion of shown names into the
// locale's character set, empty when the locale is UTF-8.
struct InfoSystem {
  std::function<IoResult<Bytes>()> read_stdin;
  ToLocale to_locale;
};

// `args` without the program name.
[[nodiscard]] InfoResult run_kzlinfo(Host& host, const std::vector<std::string>& args,
                                     const InfoSystem& sys);

}  // namespace kzl

// kzlmak run as the end-to-end tests of writing and reliability run it:
// in `cwd`, with the stamp of SOURCE_DATE_EPOCH unless `opt` says otherwise.
#pragma once

#include <string>
#include <vector>

#include "fixtures.h"
#include "process.h"

namespace kzl::test {

inline RunOptions with_epoch() {
  RunOptions o;
  o.env = {{"SOURCE_DATE_EPOCH", kEpoch26}};
  return o;
}

inline RunResult kzlmak(const std::string& cwd, const std::vector<std::string>& args,
                        RunOptions opt = with_epoch()) {
  std::vector<std::string> argv = {KZLMAK_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, cwd, opt);
}

}  // namespace kzl::test

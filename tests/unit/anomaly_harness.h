// Fault injection over the in-memory host: a run is made once to count the
// calls of each I/O step, then once more for every call of every step,
// with that one call failing. After each failing run the command must have
// printed one of the tool's messages, ended with status 1, left every file
// byte for byte as it was (the library's absence included) and left no
// temporary file and no open handle. The one step behind the rename, the
// flush of the directory, leaves the run succeeded (status 0, the new
// library in place, the clean run's output) and is said on standard error.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "memory_host.h"

// Windows's C library has no quota error; Linux's number stands in for it.
#ifndef EDQUOT
#define EDQUOT 122
#endif

namespace kzl::test {

inline const std::vector<Step> kEverySteps = {Step::open,     Step::read,  Step::create_temp,
                                              Step::write,    Step::set_mode, Step::sync,
                                              Step::close_written, Step::rename};

struct Scenario {
  const char* name;
  std::function<void(MemoryHost&)> setup;  // the files, directory and clock
  std::vector<const char*> args;
  // The steps the clean run must make: a scenario that stops making one no
  // longer tests it, and fails.
  std::vector<Step> steps_used;
};

inline int run_args(MemoryHost& host, const std::vector<const char*>& args) {
  return run_kzlmak(host, static_cast<int>(args.size()), args.data());
}

inline bool begins_like_a_message(std::string_view out) {
  return out.substr(0, 7) == "**Error" || out.substr(0, 18) == "Can not open file ";
}

// Compaction reports the duplicates it folded before a failure to write;
// what follows them is the one message.
inline std::string_view after_duplicate_lines(std::string_view out) {
  constexpr std::string_view kDuplicate = "Duplicate main menu found -> ";
  while (out.substr(0, kDuplicate.size()) == kDuplicate) {
    const std::size_t nl = out.find('\n');
    if (nl == std::string_view::npos) break;
    out.remove_prefix(nl + 1);
  }
  return out;
}

// The number of calls of each step in a run with no fault.
inline std::array<int, static_cast<std::size_t>(Step::kCount)> count_calls(const Scenario& sc) {
  MemoryHost host;
  sc.setup(host);
  const int status = run_args(host, sc.args);
  EXPECT_EQ(status, 0) << host.out;
  for (const Step s : sc.steps_used)
    EXPECT_GT(host.calls[static_cast<std::size_t>(s)], 0) << "no call of " << step_name(s);
  return host.calls;
}

// Fails call k of step s for every s and k the clean run makes, with the
// given errno, and checks what each failing run leaves. Returns the number
// of failing runs made.
inline int fail_every_step(const Scenario& sc, int err) {
  const auto calls = count_calls(sc);
  MemoryHost clean;
  sc.setup(clean);
  (void)run_args(clean, sc.args);
  int runs = 0;
  for (std::size_t s = 0; s < calls.size(); ++s) {
    for (int k = 0; k < calls[s]; ++k) {
      const Step step = static_cast<Step>(s);
      SCOPED_TRACE(std::string(sc.name) + ": call " + std::to_string(k) + " of " +
                   step_name(step) + " fails with errno " + std::to_string(err));
      MemoryHost host;
      sc.setup(host);
      const auto before = step == Step::sync_directory ? clean.files : host.files;
      host.fault = {step, k};
      host.fault_errno = err;
      const int status = run_args(host, sc.args);
      ++runs;
      if (step == Step::sync_directory) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(host.out, clean.out);
        EXPECT_NE(host.err.find("its directory could not be flushed"), std::string::npos)
            << host.err;
        EXPECT_EQ(host.open_handles(), 0);
        EXPECT_EQ(host.files.size(), before.size());
        for (const auto& [path, f] : before)
          EXPECT_TRUE(host.has(path) && host.files.at(path).data == f.data) << path;
        continue;
      }
      EXPECT_EQ(status, 1);
      const std::string_view message = after_duplicate_lines(host.out);
      EXPECT_TRUE(begins_like_a_message(message)) << host.out;
      EXPECT_EQ(message.find('\n'), message.size() - 1) << "one line: " << host.out;
      EXPECT_EQ(host.open_handles(), 0);
      EXPECT_EQ(host.files.size(), before.size()) << "a file was left behind or removed";
      for (const auto& [path, f] : before) {
        if (!host.has(path)) {
          ADD_FAILURE() << path << " is gone";
          continue;
        }
        EXPECT_EQ(host.files.at(path).data, f.data) << path << " changed";
        EXPECT_EQ(host.files.at(path).mode, f.mode) << path << " changed its mode";
      }
    }
  }
  return runs;
}

}  // namespace kzl::test

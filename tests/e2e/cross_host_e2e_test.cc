// The Windows kzlmak against the Linux one, run side by side from Linux
// (the Windows one under Wine): on the bundled examples, on the usage and
// option cases, and on a few hundred seeded random module sequences with
// compactions between the additions and damaged modules among them, every
// step ends with the same status, the same standard output (the working
// directory and the line ends aside) and the same library bytes.
// scripts/ci-windows.sh names the Windows program in KZL_WINDOWS_KZLMAK.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "process.h"
#include "testkit/random_modules.h"

namespace kzl::test {
namespace {

#ifndef _WIN32

struct Side {
  std::vector<std::string> program;  // the command before the arguments
  std::map<std::string, std::string> env;
};

// Standard output as both hosts would show it: the working directory named
// DIR, "/" between names, "\n" at line ends.
std::string normalized(std::string out, const std::string& shown_dir, char sep) {
  std::string crlf_free;
  for (std::size_t k = 0; k < out.size(); ++k)
    if (!(out[k] == '\r' && k + 1 < out.size() && out[k + 1] == '\n')) crlf_free += out[k];
  out = crlf_free;
  const std::string prefix = shown_dir + sep;
  for (std::size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at))
    out.replace(at, prefix.size(), "DIR/");
  return out;
}

// One step: the files it places, the arguments.
struct Step {
  std::vector<std::pair<std::string, Bytes>> files;
  std::vector<std::string> args;
};

struct Outcome {
  int status = 0;
  std::string out;
  std::string err;  // shown with a difference, not compared: causes are worded by each system
  std::optional<Bytes> library;
};

std::string windows_dir(const std::string& posix_dir) {
  std::string w = "Z:" + posix_dir;
  for (char& c : w)
    if (c == '/') c = '\\';
  return w;
}

Outcome run_step(const Side& side, bool windows, const TempDir& dir, const Step& s,
                 const std::string& library) {
  for (const auto& [name, bytes] : s.files) write_bytes(dir / name, bytes);
  std::vector<std::string> argv = side.program;
  argv.insert(argv.end(), s.args.begin(), s.args.end());
  RunOptions opt;
  opt.env = side.env;
  opt.env["SOURCE_DATE_EPOCH"] = kEpoch26;
  const RunResult r = run_program(argv, dir.path(), opt);
  Outcome o;
  o.status = r.status;
  o.err = r.err;
  o.out = windows ? normalized(r.out, windows_dir(dir.path()), '\\') : normalized(r.out, dir.path(), '/');
  if (file_exists(dir / library)) o.library = read_bytes(dir / library);
  return o;
}

// A sequence of additions to L.KZL with compactions between them; some
// modules damaged by one changed byte, so that their messages compare too.
std::vector<Step> random_sequence(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Step> steps;
  const int modules = 1 + static_cast<int>(rng() % 5);
  for (int k = 0; k < modules; ++k) {
    const bool text = rng() % 2 == 0;
    Bytes m = testkit::build_module(
                  testkit::random_module(rng, text ? kIdText : kIdGraphic, text ? 8 : 10))
                  .bytes;
    if (rng() % 6 == 0 && !m.empty()) m[rng() % m.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    steps.push_back({{{"M.COM", m}}, {"M.COM", "L.KZL"}});
    if (rng() % 3 == 0) steps.push_back({{}, {"L.KZL", rng() % 2 ? "/C" : "/c"}});
  }
  steps.push_back({{}, {"L.KZL", "/C"}});
  return steps;
}

std::vector<Step> fixed_sequence() {
  std::vector<Step> steps;
  for (const char* m : {"TEXTMENU.COM", "GRAFMENU.COM", "TEXTMORE.COM"})
    steps.push_back({{{m, read_bytes(std::string(KZL_EXAMPLES_DIR) + "/" + m)}}, {m, "L.KZL"}});
  steps.push_back({{}, {"L.KZL", "/C"}});
  steps.push_back({{}, {"L.KZL", "/CX"}});
  steps.push_back({{}, {"L.KZL"}});                    // usage
  steps.push_back({{}, {"L.KZL", "/x"}});              // unknown option
  steps.push_back({{}, {"NONE.COM", "L.KZL"}});        // missing module
  steps.push_back({{}, {"NONE.KZL", "/C"}});           // missing library
  steps.push_back({{}, {"TEXTMENU.COM", "sub/L.KZL"}});  // no such directory
  steps.push_back({{}, {"L.KZL", "TEXTMENU.COM"}});      // a library as the module
  return steps;
}

TEST(CrossHostE2e, WindowsProgramWritesWhatTheLinuxOneWrites) {
  const char* exe = std::getenv("KZL_WINDOWS_KZLMAK");
  if (exe == nullptr || *exe == '\0')
    GTEST_SKIP() << "no Windows build named in KZL_WINDOWS_KZLMAK (scripts/ci-windows.sh names it)";
  const char* wine = std::getenv("KZL_WINE");
  Side linux_side{{KZLMAK_PATH}, {}};
  Side windows_side{{wine != nullptr ? wine : "/usr/bin/wine", exe},
                    {{"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}}};
  for (const char* v : {"WINEPREFIX", "HOME"})
    if (const char* value = std::getenv(v)) windows_side.env[v] = value;

  std::vector<std::vector<Step>> sequences = {fixed_sequence()};
  constexpr unsigned kRandom = 300;
  for (unsigned seed = 1; seed <= kRandom; ++seed) sequences.push_back(random_sequence(seed));

  std::mutex m;
  std::vector<std::string> differences;
  std::size_t next = 0, steps_run = 0, written = 0, rerun = 0;
  auto worker = [&] {
    for (;;) {
      std::size_t k;
      {
        const std::lock_guard<std::mutex> hold(m);
        if (next == sequences.size()) return;
        k = next++;
      }
      TempDir lin, win;
      for (std::size_t s = 0; s < sequences[k].size(); ++s) {
        const Step& step = sequences[k][s];
        const Outcome a = run_step(linux_side, false, lin, step, "L.KZL");
        Outcome b = run_step(windows_side, true, win, step, "L.KZL");
        // Wine under this load has once lost a start (no output, status 1,
        // no word of kzlmak's): such a step is run once more, and counted.
        const bool lost = b.out.empty() && b.err.rfind("kzlmak:", 0) != 0 &&
                          (a.out != b.out || a.status != b.status);
        if (lost) b = run_step(windows_side, true, win, step, "L.KZL");
        const std::lock_guard<std::mutex> hold(m);
        ++steps_run;
        if (lost) ++rerun;
        if (a.library) ++written;
        if (a.status != b.status || a.out != b.out || a.library != b.library)
          differences.push_back("sequence " + std::to_string(k) + " step " + std::to_string(s) +
                                ": status " + std::to_string(a.status) + "/" +
                                std::to_string(b.status) + ", output \"" + a.out + "\" / \"" +
                                b.out + "\", library " + (a.library == b.library ? "same" : "differs") +
                                ", standard error \"" + a.err + "\" / \"" + b.err + "\"");
      }
    }
  };
  const unsigned n = std::max(2u, std::min(12u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < n; ++t) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
  std::printf("compared %zu steps of %zu sequences, %zu with a library; %zu Windows runs repeated\n",
              steps_run, sequences.size(), written, rerun);
  EXPECT_GT(written, steps_run / 2);  // most steps leave a library to compare
  EXPECT_TRUE(differences.empty()) << differences.size() << " differences, first: "
                                   << (differences.empty() ? "" : differences.front());
}

#else

TEST(CrossHostE2e, WindowsProgramWritesWhatTheLinuxOneWrites) {
  GTEST_SKIP() << "runs from the Linux side, with the Windows program under Wine";
}

#endif

}  // namespace
}  // namespace kzl::test

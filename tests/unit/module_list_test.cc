// kzlmak --build and --add: one run against the runs of one module each,
// one after the other, of the same command, on generated module lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "cli/commands.h"
#include "fixtures.h"
#include "memory_host.h"
#include "testkit/random_modules.h"

namespace kzl::test {
namespace {

using Files = std::map<std::string, Bytes>;

constexpr const char* kLib = "/work/L.KZL";

MemoryHost host_with(const Files& files) {
  MemoryHost h;
  h.env["SOURCE_DATE_EPOCH"] = kEpoch26;
  for (const auto& [path, bytes] : files) h.put(path, bytes);
  return h;
}

int run(MemoryHost& host, const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return run_kzlmak(host, static_cast<int>(argv.size()), argv.data());
}

Files files_of(const MemoryHost& h) {
  Files f;
  for (const auto& [path, file] : h.files) f[path] = file.data;
  return f;
}

int count_prefix(const std::vector<std::string>& journal, const std::string& prefix) {
  return static_cast<int>(std::count_if(journal.begin(), journal.end(), [&](const std::string& e) {
    return e.rfind(prefix, 0) == 0;
  }));
}

// What the runs one after the other do: the library removed first for
// --build, a run for each module until one fails, then /C.
struct Sequence {
  std::string out;
  bool ok = true;
  Files files;
};
Sequence sequence(const Files& before, bool build, bool compact,
                  const std::vector<std::string>& modules) {
  MemoryHost h = host_with(before);
  if (build) h.files.erase(kLib);
  Sequence s;
  for (const std::string& m : modules) {
    const int status = run(h, {m, "L.KZL"});
    s.out += h.out;
    h.out.clear();
    if (status != 0) {
      s.ok = false;
      return s;
    }
  }
  if (compact) {
    s.ok = run(h, {"L.KZL", "/C"}) == 0;
    s.out += h.out;
  }
  s.files = files_of(h);
  return s;
}

// The one run against the sequence: the same standard output, status 0 or
// 1, the sequence's library when it got through, the files as they were
// when it did not; one lock, and at most one library written.
// Returns what the sequence printed and whether it got through.
Sequence expect_as_sequence(const Files& before, bool build, bool compact,
                            const std::vector<std::string>& modules) {
  Sequence s = sequence(before, build, compact, modules);
  MemoryHost h = host_with(before);
  std::vector<std::string> args = {build ? "--build" : "--add"};
  if (compact) args.emplace_back("--compact");
  args.emplace_back("L.KZL");
  args.insert(args.end(), modules.begin(), modules.end());
  const int status = run(h, args);
  EXPECT_EQ(h.out, s.out);
  EXPECT_EQ(status, s.ok ? 0 : 1) << h.err;
  if (s.ok) {
    // The whole set of files: the library, the modules, no temporary one.
    EXPECT_TRUE(h.has(kLib));
    EXPECT_EQ(files_of(h), s.files);
    EXPECT_EQ(h.calls[static_cast<std::size_t>(Step::create_temp)], 1);
    EXPECT_EQ(count_prefix(h.journal, "rename "), 1);
  } else {
    EXPECT_EQ(files_of(h), before);
    EXPECT_EQ(count_prefix(h.journal, "rename "), 0);
    EXPECT_NE(h.err.find("kzlmak: "), std::string::npos);
  }
  EXPECT_LE(count_prefix(h.journal, "lock "), 1);
  EXPECT_EQ(h.open_handles(), 0);
  return s;
}

// A generated list: text and graphic modules of random shapes (menu names
// from a small set, so that compaction has work), some listed twice.
struct List {
  Files files;
  std::vector<std::string> names;
};
// `pad`: bytes more in each loadable block.
List generated(std::mt19937& rng, int n, int distinct, std::size_t pad = 0) {
  List l;
  for (int k = 0; k < distinct; ++k) {
    const bool text = k % 3 != 2;
    const std::string name = "M" + std::to_string(k) + ".COM";
    Bytes m = testkit::build_module(
                  testkit::random_module(rng, text ? kIdText : kIdGraphic, text ? 8 : 6))
                  .bytes;
    m.resize(m.size() + pad, 0x90);
    l.files["/work/" + name] = std::move(m);
  }
  for (int k = 0; k < n; ++k)
    l.names.push_back("M" + std::to_string(k < distinct ? k : static_cast<int>(rng() % distinct)) +
                      ".COM");
  return l;
}

TEST(ModuleList, AsTheRunsOneAfterTheOther) {
  std::mt19937 rng(18);
  struct Case {
    int modules, distinct;
    std::size_t pad;
  };
  // Up to 200 modules; the last list reaches the size limit of a library
  // on the way: that failure too is the sequence's.
  const std::vector<Case> cases = {{1, 1, 0},     {2, 1, 0},      {5, 3, 0},
                                   {30, 20, 100}, {120, 100, 0}, {200, 150, 0},
                                   {200, 200, 400}};
  int written = 0, refused = 0, reported = 0;
  for (const Case& c : cases) {
    const List l = generated(rng, c.modules, c.distinct, c.pad);
    for (const bool build : {true, false}) {
      for (const bool compact : {false, true}) {
        SCOPED_TRACE(std::to_string(c.modules) + (build ? " --build" : " --add") +
                     (compact ? " --compact" : ""));
        // Onto (or in place of) a library that is there, and without one.
        Files with_old = l.files;
        with_old[kLib] = build_ok(menus_module(kIdText, {"FILE", "OLD"}), std::nullopt);
        for (const Files& before : {l.files, with_old}) {
          const Sequence s = expect_as_sequence(before, build, compact, l.names);
          (s.ok ? written : refused) += 1;
          reported += s.out.find("Duplicate main menu found") != std::string::npos ? 1 : 0;
        }
      }
    }
  }
  // The lists both fit and reach the size limit, and compaction finds work.
  EXPECT_GT(written, 20);
  EXPECT_GT(refused, 0);
  EXPECT_GT(reported, 5);
}

TEST(ModuleList, AFailingModuleAtTheStartInTheMiddleAndAtTheEnd) {
  std::mt19937 rng(1818);
  const List l = generated(rng, 9, 9);
  Bytes layout = l.files.at("/work/M1.COM");
  testkit::set_word(layout, 4, static_cast<std::uint16_t>(testkit::word_at(layout, 4) + 1));  // mmp
  // Too large for any library but a new one of its own.
  Bytes large = testkit::build_module(testkit::random_module(rng, kIdText, 8)).bytes;
  large.resize(65000, 0xC3);
  struct Bad {
    const char* label;
    std::optional<Bytes> bytes;  // nothing: no such file
  };
  const std::vector<Bad> bads = {
      {"missing", std::nullopt},
      {"not a module", Bytes(40, 'x')},
      {"table not behind its version text", layout},
      // A text module whose jump tables are longer than the library's.
      {"jump-table lengths", testkit::build_module(testkit::random_module(rng, kIdText, 10)).bytes},
      {"too large", large},
  };
  for (const Bad& bad : bads) {
    for (const std::size_t at : {std::size_t{0}, std::size_t{4}, std::size_t{9}}) {
      Files files = l.files;
      std::vector<std::string> names = l.names;
      names.insert(names.begin() + static_cast<std::ptrdiff_t>(at), "BAD.COM");
      if (bad.bytes) files["/work/BAD.COM"] = *bad.bytes;
      for (const bool build : {true, false}) {
        for (const bool compact : {false, true}) {
          SCOPED_TRACE(std::string(bad.label) + " at " + std::to_string(at) +
                       (build ? " --build" : " --add") + (compact ? " --compact" : ""));
          expect_as_sequence(files, build, compact, names);
          Files with_old = files;
          with_old[kLib] = build_ok(menus_module(kIdText, {"FILE"}), std::nullopt);
          expect_as_sequence(with_old, build, compact, names);
        }
      }
    }
  }
}

TEST(ModuleList, TheLibraryNamedAsAModule) {
  std::mt19937 rng(7);
  const List l = generated(rng, 3, 3);
  Files with_old = l.files;
  with_old[kLib] = build_ok(menus_module(kIdText, {"FILE"}), std::nullopt);
  for (const auto& names : std::vector<std::vector<std::string>>{
           {"L.KZL", "M0.COM"}, {"M0.COM", "L.KZL"}, {"M0.COM", "/work/L.KZL", "M1.COM"}}) {
    for (const bool build : {true, false}) {
      SCOPED_TRACE(names[0] + " " + names[1] + (build ? " --build" : " --add"));
      expect_as_sequence(l.files, build, false, names);
      expect_as_sequence(with_old, build, false, names);
    }
  }
}

TEST(ModuleList, TheFailingModuleNamedOnStandardError) {
  MemoryHost h = host_with({{"/work/A.COM", menus_module(kIdText, {"A"})},
                            {"/work/X.COM", Bytes(20, 'x')}});
  EXPECT_EQ(run(h, {"--build", "L.KZL", "A.COM", "A.COM", "X.COM", "A.COM"}), 1);
  EXPECT_EQ(h.out, "**Error** /work/X.COM Not A Vaild 5.1 COM File\n");
  // The warnings of the modules added again are not told: nothing was added.
  EXPECT_EQ(h.err,
            "kzlmak: module 3 of 4, X.COM: is not a module: its kind is \"xx\", a text or "
            "graphic module's is TT/tt or GG/gg; L.KZL is not written\n");
  h.err.clear();
  h.out.clear();
  EXPECT_EQ(run(h, {"--add", "L.KZL", "A.COM", "NO.COM"}), 1);
  EXPECT_EQ(h.out, "Can not open file /work/NO.COM\n");
  EXPECT_EQ(h.err, "kzlmak: module 2 of 2, NO.COM: No such file or directory; L.KZL is not written\n");
  EXPECT_FALSE(h.has(kLib));
}

TEST(ModuleList, TheLibraryTheRunCannotReadOrWrite) {
  MemoryHost h = host_with({{"/work/A.COM", menus_module(kIdText, {"A"})}});
  h.put(kLib, build_ok(menus_module(kIdText, {"B"}), std::nullopt));
  const Bytes old = h.get(kLib);
  h.files[kLib].regular = false;
  EXPECT_EQ(run(h, {"--add", "L.KZL", "A.COM"}), 1);
  EXPECT_EQ(h.out, "Can not open file /work/L.KZL\n");
  EXPECT_EQ(h.err, "kzlmak: /work/L.KZL: Not a regular file (given as L.KZL)\n");
  h.files[kLib].regular = true;
  h.out.clear();
  h.err.clear();
  h.fault = {Step::rename, 0};
  EXPECT_EQ(run(h, {"--build", "--compact", "L.KZL", "A.COM"}), 1);
  EXPECT_EQ(h.out, "**Error** Can not write file /work/L.KZL (Input/output error)\n");
  EXPECT_EQ(h.err, "kzlmak: /work/L.KZL: Input/output error (given as L.KZL)\n");
  EXPECT_EQ(h.get(kLib), old);
}

// Another run creates the library while this one writes a new one (its
// temporary file is made after the other's library is there).
struct RacedHost : MemoryHost {
  Bytes others;
  IoResult<TempFile> create_temp(const std::string& dir, const std::string& name) override {
    if (!others.empty()) put(kLib, others);
    others.clear();
    return MemoryHost::create_temp(dir, name);
  }
};

// Adding, the run starts again on the other's library, as its runs one
// after the other would have added to it; building, it makes the library
// anew all the same. A directory that cannot be flushed after the rename:
// written, and told.
TEST(ModuleList, BeatenToTheLibraryAndADirectoryNotFlushed) {
  const Files modules = {{"/work/A.COM", menus_module(kIdText, {"A"})},
                         {"/work/B.COM", menus_module(kIdText, {"B"})},
                         {"/work/C.COM", menus_module(kIdGraphic, {"C"})}};
  for (const bool build : {false, true}) {
    SCOPED_TRACE(build ? "--build" : "--add");
    RacedHost raced;
    raced.env["SOURCE_DATE_EPOCH"] = kEpoch26;
    for (const auto& [path, bytes] : modules) raced.put(path, bytes);
    raced.others = build_ok(modules.at("/work/B.COM"), std::nullopt);
    EXPECT_EQ(run(raced, {build ? "--build" : "--add", "L.KZL", "A.COM", "C.COM"}), 0);
    Files before = modules;
    if (!build) before[kLib] = build_ok(modules.at("/work/B.COM"), std::nullopt);
    const Sequence s = sequence(before, build, false, {"A.COM", "C.COM"});
    EXPECT_EQ(raced.get(kLib), s.files.at(kLib));
    EXPECT_EQ(raced.files.size(), 4u) << "a temporary file was left";
  }
  MemoryHost h = host_with(modules);
  h.fault = {Step::sync_directory, 0};
  EXPECT_EQ(run(h, {"--build", "L.KZL", "A.COM", "A.COM"}), 0);
  EXPECT_EQ(h.out, "");
  EXPECT_EQ(h.err,
            "kzlmak: warning: A.COM is packed in L.KZL already, as its module 1 (stamp 09:05:07 "
            "3/4/1991); it is added again (kzlmak --build L.KZL MODULE... makes a library anew "
            "from its modules)\n"
            "kzlmak: /work/L.KZL: written, but its directory could not be flushed: Input/output "
            "error (given as L.KZL)\n");
  EXPECT_TRUE(h.has(kLib));
}

// The forms of our own have three arguments or more: every shorter list
// keeps the DOS meaning, and "--" ends the options.
TEST(ModuleList, ArgumentsAndTheEndOfOptions) {
  const Bytes a = menus_module(kIdText, {"A"});
  const Bytes one = build_ok(a, std::nullopt);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string library;  // the file built, when one is
    std::string out;
    std::string err_start;
  };
  const std::string usage = "kzlmak: ";
  const std::vector<Case> cases = {
      {{"--", "A.COM", "/lib.kzl"}, 0, "/lib.kzl", "", ""},
      {{"--", "A.COM", "/C"}, 0, "/C", "", ""},
      {{"--build", "--", "/C", "A.COM"}, 0, "/C", "", ""},
      {{"--add", "--compact", "--", "--x", "A.COM"}, 0, "/work/--x", "", ""},
      {{"--build", "L.KZL", "--compact"}, 1, "", "Can not open file /work/--compact\n", "kzlmak: module 1"},
      // Two arguments: a DOS form, the module named "--build".
      {{"--build", "L.KZL"}, 1, "", "Can not open file /work/--build\n", "kzlmak: /work/--build"},
      {{"--", "A.COM"}, 1, "", "Can not open file /work/--\n", "kzlmak: /work/--"},
      {{"--build", "--compact", "L.KZL"}, 2, "", "", usage + "--build needs a library and at least one module"},
      {{"--add", "-x", "L.KZL", "A.COM"}, 2, "", "", usage + "unknown option \"-x\" in front of the library"},
      {{"A.COM", "--", "L.KZL"}, 2, "", "", usage + "3 arguments, two are needed"},
      {{"--", "A.COM", "L.KZL", "B.KZL"}, 2, "", "", usage + "4 arguments, two are needed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    MemoryHost h = host_with({{"/work/A.COM", a}});
    EXPECT_EQ(run(h, c.args), c.status);
    EXPECT_EQ(h.out, c.out);
    EXPECT_EQ(h.err.substr(0, c.err_start.size()), c.err_start);
    if (!c.library.empty()) {
      ASSERT_TRUE(h.has(c.library));
      EXPECT_EQ(h.get(c.library), one);
    }
    EXPECT_EQ(h.files.size(), c.library.empty() ? 1u : 2u);
  }
}

// --build reads nothing of the library it replaces (one that is no
// library, of any length, is replaced all the same, with its permission
// bits): it reads what a run without one reads.
TEST(ModuleList, BuildReplacesALibraryItDoesNotRead) {
  for (const bool lock_opens : {false, true}) {
    MemoryHost none = host_with({{"/work/A.COM", menus_module(kIdText, {"A"})}});
    MemoryHost h = host_with({{"/work/A.COM", menus_module(kIdText, {"A"})}});
    none.lock_opens = h.lock_opens = lock_opens;
    h.put(kLib, Bytes(1 << 20, 'z'), 0640);
    EXPECT_EQ(run(none, {"--build", "L.KZL", "A.COM"}), 0);
    EXPECT_EQ(run(h, {"--build", "L.KZL", "A.COM"}), 0);
    EXPECT_EQ(h.get(kLib), build_ok(menus_module(kIdText, {"A"}), std::nullopt));
    EXPECT_EQ(h.files.at(kLib).mode, 0640u);
    EXPECT_EQ(h.calls[static_cast<std::size_t>(Step::read)],
              none.calls[static_cast<std::size_t>(Step::read)]);
  }
}

// The warning for a module the library holds already.
struct AddedAgain : ::testing::Test {
  Bytes a = menus_module(kIdText, {"OPEN", "SAVE", "QUIT"});
  Bytes b = menus_module(kIdGraphic, {"DRAW"});
  // The same version text as A, other bytes: a longer loadable block; of
  // A's length, other code; of A's length, another core offset (a word
  // that moves with the module's place).
  Bytes a2 = menus_module(kIdText, {"OPEN", "SAVE", "QUIT"}, 32);
  Bytes a3 = like_a([](testkit::ModuleParts& p) { p.code_fill = 0x90; });
  Bytes a4 = like_a([](testkit::ModuleParts& p) { p.items[1].core = 0x0040; });

  template <typename Edit>
  static Bytes like_a(Edit edit) {
    testkit::ModuleParts s;
    s.version = "v1";
    s.items = {{"I", 0}, {"J", -1}};
    for (const char* m : {"OPEN", "SAVE", "QUIT"}) s.menus.push_back({m, {0, 1}});
    s.jump_tables = 1;
    edit(s);
    return testkit::build_module(s).bytes;
  }

  std::string warning(const std::string& module, std::size_t number) {
    return "kzlmak: warning: " + module + " is packed in L.KZL already, as its module " +
           std::to_string(number) +
           " (stamp 09:05:07 3/4/1991); it is added again (kzlmak --build L.KZL MODULE... makes "
           "a library anew from its modules)\n";
  }
  MemoryHost host() {
    return host_with({{"/work/A.COM", a},
                      {"/work/B.COM", b},
                      {"/work/A2.COM", a2},
                      {"/work/A3.COM", a3},
                      {"/work/A4.COM", a4},
                      {"/work/A5.COM", like_a([](testkit::ModuleParts&) {})}});
  }
};

TEST_F(AddedAgain, AloneAndInAList) {
  struct Case {
    std::vector<std::vector<std::string>> runs;  // one after the other
    std::string err;                             // of the last
  };
  const std::vector<Case> cases = {
      {{{"A.COM", "L.KZL"}, {"A.COM", "L.KZL"}}, warning("A.COM", 1)},
      {{{"B.COM", "L.KZL"}, {"A.COM", "L.KZL"}, {"A.COM", "L.KZL"}}, warning("A.COM", 2)},
      {{{"--build", "L.KZL", "A.COM", "B.COM", "A.COM"}}, warning("A.COM", 1)},
      {{{"--build", "L.KZL", "B.COM", "A.COM", "A.COM", "A.COM"}},
       warning("A.COM", 2) + warning("A.COM", 2)},
      {{{"A.COM", "L.KZL"}, {"--add", "L.KZL", "B.COM", "A.COM", "B.COM"}},
       warning("A.COM", 1) + warning("B.COM", 2)},
      {{{"--build", "--compact", "L.KZL", "A.COM", "A.COM"}}, warning("A.COM", 1)},
      // Same version text, other bytes: no warning.
      {{{"A.COM", "L.KZL"}, {"A2.COM", "L.KZL"}}, ""},
      {{{"--build", "L.KZL", "A.COM", "A2.COM", "A3.COM", "A4.COM", "B.COM"}}, ""},
      // Built again from the same parts: the same bytes.
      {{{"--build", "L.KZL", "A.COM", "A3.COM", "A4.COM", "A5.COM"}}, warning("A5.COM", 1)},
      // A module read from a library that holds it compacted: it is not
      // the packed module's bytes any more.
      {{{"A.COM", "L.KZL"}, {"A.COM", "L.KZL"}, {"L.KZL", "/C"}, {"A2.COM", "L.KZL"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runs.back()[0] + " " + c.runs.back()[1]);
    MemoryHost h = host();
    for (const auto& args : c.runs) {
      h.err.clear();
      EXPECT_EQ(run(h, args), 0) << h.out;
    }
    EXPECT_EQ(h.err, c.err);
  }
}

// The number is kzlinfo's: a module none of whose items has a jump table
// names no loadable block and is not listed; and where the version history
// has more entries than the list has modules, no stamp is told.
TEST_F(AddedAgain, NumberedAsKzlinfoListsTheLibrary) {
  testkit::ModuleParts plain;
  plain.version = "core only";
  plain.items = {{"C", -1}};
  plain.menus = {{"CORE", {0}}};
  MemoryHost h = host();
  h.put("/work/P.COM", testkit::build_module(plain).bytes);
  ASSERT_EQ(run(h, {"P.COM", "L.KZL"}), 0);
  ASSERT_EQ(run(h, {"A.COM", "L.KZL"}), 0);
  h.err.clear();
  ASSERT_EQ(run(h, {"A.COM", "L.KZL"}), 0);
  const std::string again =
      "kzlmak: warning: A.COM is packed in L.KZL already, as its module 1; it is added "
      "again (kzlmak --build L.KZL MODULE... makes a library anew from its modules)\n";
  EXPECT_EQ(h.err, again);
  // The same within one run.
  h.err.clear();
  EXPECT_EQ(run(h, {"--build", "L.KZL", "P.COM", "A.COM", "A.COM"}), 0);
  EXPECT_EQ(h.err, again);
}

// The warning changes nothing else: the bytes and the output are those of
// a run that does not look.
TEST_F(AddedAgain, BytesAndOutputStayTheDosTools) {
  MemoryHost h = host();
  ASSERT_EQ(run(h, {"A.COM", "L.KZL"}), 0);
  const Bytes lib = h.get(kLib);
  ASSERT_EQ(run(h, {"A.COM", "L.KZL"}), 0);
  EXPECT_EQ(h.out, "");
  EXPECT_EQ(h.get(kLib), build_ok(a, lib));
}

}  // namespace
}  // namespace kzl::test

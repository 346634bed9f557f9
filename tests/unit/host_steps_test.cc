// What the command asks of the host and in which order, over the in-memory
// host: the library's lock around its reading and replacing, files that are
// not regular, the reasons of a refused write, the owner, the directory's
// flush and a failed allocation anywhere.
#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <cerrno>
#include <new>

#include "cli/commands.h"
#include "cli/info_command.h"
#include "fixtures.h"
#include "format/module_format.h"
#include "memory_host.h"
#include "platform/file_io.h"

namespace kzl::test {
namespace {

// A file is read in one read where the system's length holds: the read that
// stops short at that length is its end; one that is cut stops at the cut.
TEST(HostSteps, FileOfKnownLengthIsReadInOneRead) {
  struct Case {
    std::size_t length;
    std::size_t limit;
    int reads;
  };
  for (const Case c : {Case{0, 100, 1}, Case{300, kReadLimit, 1}, Case{65493, kReadLimit, 1},
                       Case{300, 100, 1}, Case{300, 300, 1}}) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes, limit " + std::to_string(c.limit));
    MemoryHost host;
    Bytes bytes(c.length);
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(k * 7);
    host.files["/work/F.COM"].data = bytes;
    const auto got = read_file(host, "/work/F.COM", false, c.limit);
    ASSERT_FALSE(failed_io(got));
    const FileContents& f = std::get<FileContents>(got);
    EXPECT_EQ(f.size, c.length);
    EXPECT_EQ(f.data, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(c.length, c.limit))));
    EXPECT_EQ(host.calls[static_cast<std::size_t>(Step::read)], c.reads);
  }
}

int run(MemoryHost& host, std::vector<const char*> args) {
  return run_kzlmak(host, static_cast<int>(args.size()), args.data());
}

// Every case twice: the run opening the library itself, and the lock
// opening it for the run (as the POSIX host does).
struct HostSteps : ::testing::TestWithParam<bool> {
  MemoryHost host;
  HostSteps() {
    host.lock_opens = GetParam();
    host.env["SOURCE_DATE_EPOCH"] = kEpoch26;
    host.put("/work/A.COM", menus_module(kIdText, {"FILE"}));
    host.put("/work/B.COM", menus_module(kIdText, {"FILE"}));
  }
  void make_library() {
    ASSERT_EQ(run(host, {"A.COM", "L.KZL"}), 0);
    ASSERT_EQ(run(host, {"B.COM", "L.KZL"}), 0);
    host.journal.clear();
  }
  std::size_t at(const std::string& entry) const {
    const auto it = std::find(host.journal.begin(), host.journal.end(), entry);
    return static_cast<std::size_t>(it - host.journal.begin());
  }
};

// The lock is taken before the library is opened and given back after the
// rename: building (new library and existing one) and compaction alike.
TEST_P(HostSteps, LockHeldFromBeforeTheReadUntilAfterTheRename) {
  struct Case {
    const char* name;
    bool library_first;
    std::vector<const char*> args;
  };
  const std::vector<Case> cases = {
      {"creation", false, {"A.COM", "L.KZL"}},
      {"merge", true, {"A.COM", "L.KZL"}},
      {"compaction", true, {"L.KZL", "/C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.files.erase("/work/L.KZL");
    if (c.library_first) make_library();
    host.journal.clear();
    ASSERT_EQ(run(host, c.args), 0) << host.out;
    const auto& j = host.journal;
    ASSERT_EQ(std::count(j.begin(), j.end(), "lock /work/L.KZL"), 1);
    ASSERT_EQ(std::count(j.begin(), j.end(), "unlock"), 1);
    const std::size_t lock = at("lock /work/L.KZL");
    const std::size_t open = at("open /work/L.KZL");
    const auto rename = std::find_if(j.begin(), j.end(), [](const std::string& e) {
      const std::string to = " /work/L.KZL";
      return e.rfind("rename ", 0) == 0 && e.size() > to.size() &&
             e.substr(e.size() - to.size()) == to;
    });
    ASSERT_NE(rename, j.end());
    EXPECT_LT(lock, open);
    EXPECT_LT(open, static_cast<std::size_t>(rename - j.begin()));
    EXPECT_LT(static_cast<std::size_t>(rename - j.begin()), at("unlock"));
    // The module is read before the library is locked: a run waits for the
    // lock only with its module in hand.
    if (c.args[1][0] != '/') {
      EXPECT_LT(at("open /work/A.COM"), lock);
    }
  }
}

// What the lock learnt is not asked again: the library is opened once, and
// only a write that may be refused (a merge) asks whether it may be.
TEST_P(HostSteps, LibraryOpenedOnce) {
  for (const auto& args :
       {std::vector<const char*>{"A.COM", "L.KZL"}, std::vector<const char*>{"L.KZL", "/C"}}) {
    SCOPED_TRACE(args[1]);
    host.files.erase("/work/L.KZL");
    make_library();
    ASSERT_EQ(run(host, args), 0) << host.out;
    const auto& j = host.journal;
    EXPECT_EQ(std::count(j.begin(), j.end(), "open /work/L.KZL"), 1);
    EXPECT_EQ(std::count(j.begin(), j.end(), "status /work/L.KZL"), 0);
    EXPECT_EQ(std::count(j.begin(), j.end(), "may_write /work/L.KZL"), args[1][0] == '/' ? 0 : 1);
    EXPECT_EQ(host.open_handles(), 0);
  }
  // A library not there: looked for once, under the lock.
  host.files.erase("/work/L.KZL");
  host.journal.clear();
  ASSERT_EQ(run(host, {"A.COM", "L.KZL"}), 0) << host.out;
  EXPECT_LE(std::count(host.journal.begin(), host.journal.end(), "open /work/L.KZL"), 1);
  EXPECT_EQ(std::count(host.journal.begin(), host.journal.end(), "status /work/L.KZL"), 0);
}

TEST_P(HostSteps, LockGivenBackAfterEveryFailure) {
  make_library();
  host.put("/work/BAD.COM", Bytes{'X', 'X', 0, 0});
  for (const auto& args :
       {std::vector<const char*>{"BAD.COM", "L.KZL"}, std::vector<const char*>{"A.COM", "L.KZL"}}) {
    host.journal.clear();
    host.fault = {Step::write, 0};
    (void)run(host, args);
    EXPECT_EQ(std::count(host.journal.begin(), host.journal.end(), "unlock"),
              std::count(host.journal.begin(), host.journal.end(), "lock /work/L.KZL"));
  }
}

TEST_P(HostSteps, KzlinfoDoesNotLock) {
  make_library();
  const InfoResult r = run_kzlinfo(host, {"/work/L.KZL"}, InfoSystem{});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(std::count_if(host.journal.begin(), host.journal.end(),
                          [](const std::string& e) { return e.rfind("lock", 0) == 0; }),
            0);
}

TEST_P(HostSteps, NotRegularFilesCannotBeOpened) {
  make_library();
  struct Case {
    const char* odd;
    std::vector<const char*> args;
  };
  for (const Case& c : std::vector<Case>{{"A.COM", {"A.COM", "L.KZL"}},
                                         {"L.KZL", {"A.COM", "L.KZL"}},
                                         {"L.KZL", {"L.KZL", "/C"}}}) {
    SCOPED_TRACE(std::string(c.odd) + " in " + c.args[1]);
    const std::string path = std::string("/work/") + c.odd;
    host.files.at(path).regular = false;
    const Bytes before = host.get("/work/L.KZL");
    host.out.clear();
    host.err.clear();
    EXPECT_EQ(run(host, c.args), 1);
    EXPECT_EQ(host.out, "Can not open file " + path + "\n");
    EXPECT_EQ(host.err, "kzlmak: " + path + ": Not a regular file (given as " + c.odd + ")\n");
    EXPECT_EQ(host.get("/work/L.KZL"), before);
    host.files.at(path).regular = true;
  }
}

// The system's own reason goes into the write message: a read-only file
// system is not a permission.
TEST_P(HostSteps, RefusedWriteTellsItsOwnReason) {
  make_library();
  struct Case {
    int err;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{EROFS, "Read-only file system"},
                                         {EACCES, "Permission denied"},
                                         {EPERM, "Operation not permitted"}}) {
    SCOPED_TRACE(c.text);
    host.files.at("/work/L.KZL").writable = false;
    host.denied_errno = c.err;
    host.out.clear();
    EXPECT_EQ(run(host, {"A.COM", "L.KZL"}), 1);
    EXPECT_EQ(host.out, std::string("**Error** Can not write file /work/L.KZL (") + c.text + ")\n");
  }
}

// A host where another run creates the library while this run writes the
// new one: its temporary file is made after the other's library is there.
struct RacedHost : MemoryHost {
  Bytes others;  // the library the other run makes
  IoResult<TempFile> create_temp(const std::string& dir, const std::string& name) override {
    if (!others.empty()) put("/work/L.KZL", others);
    others.clear();
    return MemoryHost::create_temp(dir, name);
  }
};

// Of two runs creating one library at once, one creates it and the other
// adds its module to that one: a new library is published only where no
// file is.
TEST_P(HostSteps, CreationBeatenByAnotherRunAddsToItsLibrary) {
  ASSERT_EQ(run(host, {"B.COM", "L.KZL"}), 0);
  RacedHost raced;
  raced.lock_opens = GetParam();
  raced.env = host.env;
  raced.others = host.get("/work/L.KZL");
  raced.put("/work/A.COM", menus_module(kIdText, {"EDIT"}));
  EXPECT_EQ(run(raced, {"A.COM", "L.KZL"}), 0);
  EXPECT_EQ(raced.out, "");
  EXPECT_NE(std::find(raced.journal.begin(), raced.journal.end(), "rename_new refused /work/L.KZL"),
            raced.journal.end());
  // The other's module first, then this one.
  MemoryHost plain;
  plain.env = host.env;
  plain.put("/work/B.COM", menus_module(kIdText, {"FILE"}));
  plain.put("/work/A.COM", menus_module(kIdText, {"EDIT"}));
  ASSERT_EQ(run(plain, {"B.COM", "L.KZL"}), 0);
  ASSERT_EQ(run(plain, {"A.COM", "L.KZL"}), 0);
  EXPECT_EQ(raced.get("/work/L.KZL"), plain.get("/work/L.KZL"));
  EXPECT_EQ(raced.files.size(), 2u) << "a temporary file was left";  // A.COM, L.KZL
}

// Opening or locking the library fails: reported with its cause, never
// taken for a library that is not there nor for a run without a lock.
TEST_P(HostSteps, FailedLockIsReportedWithItsCause) {
  make_library();
  const auto before = host.files;
  for (const int err : {EIO, EACCES, EMFILE}) {
    for (const std::vector<const char*>& args :
         {std::vector<const char*>{"A.COM", "L.KZL"}, std::vector<const char*>{"L.KZL", "/C"}}) {
      SCOPED_TRACE(std::string(args[0]) + " " + args[1] + ": " + std::strerror(err));
      host.out.clear();
      host.err.clear();
      host.lock_fault = err;
      EXPECT_EQ(run(host, args), 1);
      EXPECT_EQ(host.out, "Can not open file /work/L.KZL\n");
      EXPECT_EQ(host.err, "kzlmak: /work/L.KZL: " + std::string(std::strerror(err)) +
                              " (given as L.KZL)\n");
      EXPECT_EQ(host.files.size(), before.size());
      EXPECT_EQ(host.get("/work/L.KZL"), before.at("/work/L.KZL").data);
    }
  }
  host.lock_fault.reset();
}

// The flush of the directory after the rename fails: the run has
// succeeded, with the new library in place, and says on standard error what
// could not be done.
TEST_P(HostSteps, FailedDirectoryFlushIsReported) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    bool library_first;
  };
  for (const Case& c : std::vector<Case>{{"creation", {"A.COM", "L.KZL"}, false},
                                         {"merge", {"A.COM", "L.KZL"}, true},
                                         {"compaction", {"L.KZL", "/C"}, true}}) {
    SCOPED_TRACE(c.name);
    MemoryHost clean;
    clean.env = host.env;
    clean.files = host.files;
    clean.files.erase("/work/L.KZL");
    host.files.erase("/work/L.KZL");
    if (c.library_first) {
      make_library();
      clean.files = host.files;
    }
    ASSERT_EQ(run(clean, c.args), 0);
    host.out.clear();
    host.err.clear();
    host.calls = {};
    host.fault = {Step::sync_directory, 0};
    EXPECT_EQ(run(host, c.args), 0);
    const std::string duplicates = c.args[1][0] == '/' ? "Duplicate main menu found -> FILE\n" : "";
    EXPECT_EQ(host.out, duplicates);
    // Written: a module added again is told too.
    const std::string again =
        c.library_first && c.args[1][0] != '/'
            ? "kzlmak: warning: A.COM is packed in L.KZL already, as its module 1 (stamp "
              "09:05:07 3/4/1991); it is added again (kzlmak --build L.KZL MODULE... makes a "
              "library anew from its modules)\n"
            : "";
    EXPECT_EQ(host.err, again +
                            "kzlmak: /work/L.KZL: written, but its directory could not be "
                            "flushed: Input/output error (given as L.KZL)\n");
    EXPECT_EQ(host.get("/work/L.KZL"), clean.get("/work/L.KZL"));
    host.fault.reset();
  }
}

TEST_P(HostSteps, OwnerAndGroupKeptWherePermitted) {
  struct Case {
    const char* name;
    std::uint32_t user, user_group;  // of the run
    std::uint32_t owner, group;      // of the library
    std::uint32_t want_owner, want_group;
  };
  const std::vector<Case> cases = {
      {"root gives it back", 0, 0, 65534, 65534, 65534, 65534},
      {"a user keeps his group", 1000, 100, 1000, 100, 1000, 100},
      {"a user may not give it away: replaced all the same", 1000, 100, 0, 0, 1000, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.files.erase("/work/L.KZL");
    make_library();
    host.user = c.user;
    host.user_group = c.user_group;
    auto& lib = host.files.at("/work/L.KZL");
    lib.owner = c.owner;
    lib.group = c.group;
    lib.mode = 0640;
    ASSERT_EQ(run(host, {"L.KZL", "/C"}), 0);
    const auto& out = host.files.at("/work/L.KZL");
    EXPECT_EQ(out.owner, c.want_owner);
    EXPECT_EQ(out.group, c.want_group);
    EXPECT_EQ(out.mode, 0640u);
    host.user = host.user_group = 0;
  }
}

INSTANTIATE_TEST_SUITE_P(BothOpenings, HostSteps, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "OpenedByTheLock" : "OpenedByTheRun";
                         });

// A host whose n-th read or write throws as an allocation that fails would.
class ShortOfMemory : public MemoryHost {
 public:
  Step when = Step::read;
  IoResult<std::size_t> read(FileHandle f, std::uint8_t* buf, std::size_t n) override {
    if (when == Step::read) throw std::bad_alloc();
    return MemoryHost::read(f, buf, n);
  }
  IoResult<std::size_t> write(FileHandle f, const std::uint8_t* buf, std::size_t n) override {
    if (when == Step::write) throw std::bad_alloc();
    return MemoryHost::write(f, buf, n);
  }
};

TEST(NoAbort, FailedAllocationGivesTheMemoryMessage) {
  struct Case {
    const char* name;
    bool library_first;
    std::vector<const char*> args;
    Step when;
    const char* out;
  };
  const std::vector<Case> cases = {
      {"creation, reading",
       false,
       {"A.COM", "L.KZL"},
       Step::read,
       "**Error001** Not Enough Memory\n"},
      {"creation, writing",
       false,
       {"A.COM", "L.KZL"},
       Step::write,
       "**Error001** Not Enough Memory\n"},
      {"merge, writing", true, {"A.COM", "L.KZL"}, Step::write, "**Error002** Not Enough Memory\n"},
      {"compaction, reading",
       true,
       {"L.KZL", "/C"},
       Step::read,
       "**Error005** Not Enough Memory\n"},
      {"compaction, writing",
       true,
       {"L.KZL", "/C"},
       Step::write,
       "Duplicate main menu found -> FILE\n**Error005** Not Enough Memory\n"},
  };
  for (const Case& c : cases) {
   for (const bool lock_opens : {false, true}) {
    SCOPED_TRACE(std::string(c.name) + (lock_opens ? ", opened by the lock" : ""));
    ShortOfMemory host;
    host.lock_opens = lock_opens;
    host.env["SOURCE_DATE_EPOCH"] = kEpoch26;
    host.put("/work/A.COM", menus_module(kIdText, {"FILE"}));
    host.when = Step::kCount;
    if (c.library_first) {
      ASSERT_EQ(run(host, {"A.COM", "L.KZL"}), 0);
      ASSERT_EQ(run(host, {"A.COM", "L.KZL"}), 0);
    }
    host.err.clear();  // the second run's warning: A.COM added again
    const auto before = host.files;
    host.when = c.when;
    EXPECT_EQ(run(host, c.args), 1);
    EXPECT_EQ(host.out, c.out);
    EXPECT_EQ(host.err, "kzlmak: /work/L.KZL: out of memory for the work (given as L.KZL)\n");
    // Nothing half written stays: the temporary file goes with the handle.
    EXPECT_EQ(host.files.size(), before.size()) << "a temporary file is left";
    EXPECT_EQ(host.open_handles(), 0);
    if (c.library_first) {
      EXPECT_EQ(host.files.at("/work/L.KZL").data, before.at("/work/L.KZL").data);
    }
   }
  }
}

}  // namespace
}  // namespace kzl::test

// Hostile inputs: each row is one good module or library with one named
// edit, given to the command over the in-memory host, with the message it
// must be refused with. After every refusal the library is byte for byte
// what it was (or still absent), and nothing else was written. Rows whose
// input building accepts (it does not walk a library's own structure, and
// lets its tables overlap) say so, and the library written must be sound.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "fixtures.h"
#include "check/library_check.h"
#include "format/library_format.h"
#include "format/module_format.h"
#include "memory_host.h"
#include "worked_modules.h"

namespace kzl::test {
namespace {

using testkit::set_word;
using testkit::word_at;

const std::string kModule = "/work/M.COM";
const std::string kLibrary = "/work/L.KZL";
const std::string kNotCom = "**Error** /work/M.COM Not A Vaild 5.1 COM File\n";
const std::string kNotKzl = "**Error** /work/L.KZL Not Valid 5.1 KZL File Format\n";
std::string module_fault(const std::string& what) { return "**Error** /work/M.COM " + what + "\n"; }

// The 120-byte text module: version "V1", table at 19 (slots 23 and 32),
// menu AB at 23 (items 39 and 45), menu CD at 32 (item 39), item X at 39
// (jump-table word at 43 naming 53), item Y at 45 (core offset word at
// 50), jump table at 53 (8 bytes), loadable block from 80 to 120.
const Bytes& good_module() {
  static const Bytes m = worked_text_module().bytes;
  return m;
}
// The 162-byte library made from it: text table at 129 (2 slots),
// version text at 133.
const Bytes& good_library() {
  static const Bytes l = build_ok(good_module(), std::nullopt);
  return l;
}

struct Row {
  const char* label;
  std::function<void(Bytes&)> edit;
  std::string message;  // "" = accepted and written
  std::optional<std::string> merge_message = std::nullopt;  // when merging says otherwise
};

Bytes cut(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); }

const std::vector<Row>& module_rows() {
  static const std::vector<Row> rows = {
      {"good", [](Bytes&) {}, ""},
      {"0 bytes", [](Bytes& b) { b = cut(b, 0); }, kNotCom},
      {"1 byte", [](Bytes& b) { b = cut(b, 1); }, kNotCom},
      {"15 bytes", [](Bytes& b) { b = cut(b, 15); }, kNotCom},
      {"16 bytes", [](Bytes& b) { b = cut(b, 16); }, module_fault("Version Text Not Terminated")},
      {"31 bytes", [](Bytes& b) { b = cut(b, 31); }, module_fault("Loadable Block Outside Module Body")},
      {"32 bytes", [](Bytes& b) { b = cut(b, 32); }, module_fault("Loadable Block Outside Module Body")},
      {"kind Tt", [](Bytes& b) { set_word(b, kComhId, 0x7454); }, kNotCom},
      {"version text without its NUL", [](Bytes& b) { b = cut(b, 18); },
       module_fault("Version Text Not Terminated")},
      {"version text at 0", [](Bytes& b) { set_word(b, kComhVers, 0); },
       module_fault("Main Menu Table Not Behind Version Text")},
      {"version text in the header", [](Bytes& b) { set_word(b, kComhVers, 2); },
       module_fault("Main Menu Table Not Behind Version Text")},
      // Read by the walk, changed by nothing: copied as it stands.
      {"version text on the first menu record, inside the body",
       [](Bytes& b) { set_word(b, kComhVers, 23); }, ""},
      {"version text at 0xFFFF", [](Bytes& b) { set_word(b, kComhVers, 0xFFFF); },
       module_fault("Version Text Not Terminated")},
      {"version text one past the end", [](Bytes& b) { set_word(b, kComhVers, 120); },
       module_fault("Version Text Not Terminated")},
      {"table at 0xFFFF", [](Bytes& b) { set_word(b, kComhMmp, 0xFFFF); },
       module_fault("Main Menu Table Not Behind Version Text")},
      {"nme larger than the file", [](Bytes& b) { set_word(b, kComhNme, 0xFFFF); },
       module_fault("Main Menu Table Past End Of File")},
      {"table running one slot past the end", [](Bytes& b) { set_word(b, kComhNme, 51); },
       module_fault("Main Menu Table Past End Of File")},
      {"slot 0", [](Bytes& b) { set_word(b, 19, 0); },
       module_fault("Main Menu Record Outside Module Body")},
      {"slot into the header", [](Bytes& b) { set_word(b, 19, 4); },
       module_fault("Main Menu Record Outside Module Body")},
      {"slot naming the table itself", [](Bytes& b) { set_word(b, 21, 19); },
       module_fault("Main Menu Record Outside Module Body")},
      {"slot 0xFFFF", [](Bytes& b) { set_word(b, 19, 0xFFFF); },
       module_fault("Main Menu Record Outside Module Body")},
      {"slot one past the end", [](Bytes& b) { set_word(b, 19, 120); },
       module_fault("Main Menu Record Outside Module Body")},
      {"menu name running to the end", [](Bytes& b) { set_word(b, 19, 100); },
       module_fault("Main Menu Record Outside Module Body")},
      {"item list running to the end",
       [](Bytes& b) {
         // A record "\xC3" at 109 whose list words name item X up to the
         // last byte, where one byte of a word is left.
         b[110] = 0;
         for (std::size_t w = 111; w + 1 < 120; w += 2) set_word(b, w, 39);
         set_word(b, 19, 109);
       },
       module_fault("Main Menu Record Outside Module Body")},
      {"item into the header", [](Bytes& b) { set_word(b, 26, 8); },
       module_fault("Item Record Outside Module Body")},
      {"item 0xFFFF", [](Bytes& b) { set_word(b, 26, 0xFFFF); },
       module_fault("Item Record Outside Module Body")},
      {"item one past the end", [](Bytes& b) { set_word(b, 26, 120); },
       module_fault("Item Record Outside Module Body")},
      {"item name running to the end", [](Bytes& b) { set_word(b, 26, 100); },
       module_fault("Item Record Outside Module Body")},
      {"item words cut by the end", [](Bytes& b) { set_word(b, 26, 116); b[117] = 0; },
       module_fault("Item Record Outside Module Body")},
      {"jump table at 0 is none; core offset 0 behind it",
       [](Bytes& b) { set_word(b, 43, 0); set_word(b, 45, 0); },
       "**Error003** Core Name\n"},
      {"jump table in the header", [](Bytes& b) { set_word(b, 43, 2); },
       module_fault("Jump Table Outside Module Body")},
      {"jump table 0xFFFF", [](Bytes& b) { set_word(b, 43, 0xFFFF); },
       module_fault("Jump Table Outside Module Body")},
      {"jump table one past the end", [](Bytes& b) { set_word(b, 43, 120); },
       module_fault("Jump Table Outside Module Body")},
      {"jump-table tail past the end", [](Bytes& b) { set_word(b, 43, 113); },
       module_fault("Jump Table Outside Module Body")},
      {"jump tables of 2 bytes", [](Bytes& b) { set_word(b, kComhLjtab, 2); },
       module_fault("Invalid Jump Table Size"),
       "**Error** Text Jump Table Sizes Do Not Match\n"},
      {"jump tables of 32,768 bytes", [](Bytes& b) { set_word(b, kComhLjtab, 0x8000); },
       module_fault("Invalid Jump Table Size"),
       "**Error** Text Jump Table Sizes Do Not Match\n"},
      {"core offset 0", [](Bytes& b) { set_word(b, 50, 0); }, "**Error003** Core Name\n"},
      {"loadable block at 0xFFFF", [](Bytes& b) { set_word(b, kComhScode, 0xFFFF); },
       module_fault("Loadable Block Outside Module Body")},
      {"loadable block one past the end", [](Bytes& b) { set_word(b, kComhScode, 121); },
       module_fault("Loadable Block Outside Module Body")},
  };
  return rows;
}

// Library header words (the header is at 16). The library is the one of
// `compaction_rows` below.
const std::vector<Row>& library_rows() {
  static const std::vector<Row> rows = {
      {"good", [](Bytes&) {}, ""},
      {"0 bytes", [](Bytes& b) { b = cut(b, 0); }, kNotKzl},
      {"1 byte", [](Bytes& b) { b = cut(b, 1); }, kNotKzl},
      {"15 bytes", [](Bytes& b) { b = cut(b, 15); }, kNotKzl},
      {"16 bytes", [](Bytes& b) { b = cut(b, 16); }, kNotKzl},
      {"31 bytes", [](Bytes& b) { b = cut(b, 31); }, kNotKzl},
      {"32 bytes", [](Bytes& b) { b = cut(b, 32); }, kNotKzl},
      {"both tables 0", [](Bytes& b) { set_word(b, kKzlhTmmp, 0); }, kNotKzl},
      {"version text at 0", [](Bytes& b) { set_word(b, kKzlhVers, 0); }, kNotKzl},
      {"version text in the header", [](Bytes& b) { set_word(b, kKzlhVers, 20); }, kNotKzl},
      {"version text at 0xFFFF", [](Bytes& b) { set_word(b, kKzlhVers, 0xFFFF); }, kNotKzl},
      {"version text one past the end", [](Bytes& b) { set_word(b, kKzlhVers, 162); }, kNotKzl},
      {"version text without its NUL", [](Bytes& b) { b.back() = 'x'; }, kNotKzl},
      {"text table in the header", [](Bytes& b) { set_word(b, kKzlhTmmp, 20); }, kNotKzl},
      {"text table at 0xFFFF", [](Bytes& b) { set_word(b, kKzlhTmmp, 0xFFFF); }, kNotKzl},
      {"text table one past the end", [](Bytes& b) { set_word(b, kKzlhTmmp, 162); }, kNotKzl},
      {"nte larger than the file", [](Bytes& b) { set_word(b, kKzlhNte, 0xFFFF); }, kNotKzl},
      {"graphic table in the header",
       [](Bytes& b) { set_word(b, kKzlhGmmp, 4); set_word(b, kKzlhNge, 1); }, kNotKzl},
      {"nge larger than the file",
       [](Bytes& b) { set_word(b, kKzlhGmmp, 129); set_word(b, kKzlhNge, 0x8000); }, kNotKzl},
      // Building checks the structure of the library it extends as
      // compaction does: one damaged word is enough.
      {"tables overlapping each other",
       [](Bytes& b) { set_word(b, kKzlhGmmp, 129); set_word(b, kKzlhNge, 2); }, kNotKzl},
      {"text table overlapping the version text", [](Bytes& b) { set_word(b, kKzlhNte, 4); }, kNotKzl},
      {"menu name running to the end of the bodies", [](Bytes& b) { set_word(b, 129, 120); }, kNotKzl},
      {"slot naming the header", [](Bytes& b) { set_word(b, 129, 20); }, kNotKzl},
      {"item word naming the header", [](Bytes& b) { set_word(b, 35, 20); }, kNotKzl},
      {"jump-table word with its tail past the bodies", [](Bytes& b) { set_word(b, 52, 125); },
       kNotKzl},
      {"text table moved onto a menu record", [](Bytes& b) { set_word(b, kKzlhTmmp, 41); },
       kNotKzl},
      {"version text moved onto the tables", [](Bytes& b) { set_word(b, kKzlhVers, 129); },
       kNotKzl},
      {"text jump tables of 2 bytes, before the jump-table lengths are compared",
       [](Bytes& b) { set_word(b, kKzlhLtjt, 2); }, kNotKzl},
      // A first text module without jump tables leaves the length 0; later
      // modules bring tables of their own length, which are not judged.
      {"text jump-table length 0 while items name jump tables",
       [](Bytes& b) { set_word(b, kKzlhLtjt, 0); }, ""},
  };
  return rows;
}

int run(MemoryHost& host, const char* a1, const char* a2) {
  const char* argv[] = {a1, a2};
  return run_kzlmak(host, 2, argv);
}

// Runs `kzlmak M.COM L.KZL` with the given files and checks the outcome.
void check_build(const Bytes& module, const std::optional<Bytes>& library,
                 const std::string& expected) {
  MemoryHost host;
  host.env["SOURCE_DATE_EPOCH"] = kEpoch26;
  host.put(kModule, module);
  if (library) host.put(kLibrary, *library);
  const auto before = host.files;
  const int status = run(host, "M.COM", "L.KZL");
  EXPECT_EQ(host.out, expected);
  EXPECT_EQ(host.open_handles(), 0);
  if (!expected.empty()) {
    EXPECT_EQ(status, 1);
    EXPECT_EQ(host.files.size(), before.size());
    EXPECT_EQ(host.has(kLibrary), library.has_value());
    for (const auto& [path, f] : before) EXPECT_EQ(host.get(path), f.data) << path;
    return;
  }
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(host.has(kLibrary));
  const Bytes& out = host.get(kLibrary);
  EXPECT_TRUE(library_tail_sound(out));
  EXPECT_EQ(out.back(), 0);
  const auto h = read_kzlh(out);
  EXPECT_EQ(text_length(out, h->vers, out.size()), out.size() - h->vers - 1);
  EXPECT_EQ(host.files.size(), library ? before.size() : before.size() + 1);
}

// A library with the duplicate menu A twice, both listing item I, whose
// core offset is then set to 0: the check of compaction lets it pass (a
// finished library would not), and the first fold's walk meets it.
Bytes library_with_a_core_name_item() {
  testkit::ModuleParts s;
  s.version = "v";
  s.items = {{"I", -1}};
  s.menus = {{"A", {0}}, {"A", {0}}};
  const auto m = testkit::build_module(s);
  Bytes lib = build_ok(m.bytes, std::nullopt);
  const std::size_t item = m.item_at[0] + 32 - m.body;  // the body starts at 32
  set_word(lib, item + 1 + kItemCoreWordSkip, 0);       // behind the name "I"
  return lib;
}

// The library of building's rows: menu AB at 32 (list at 35), CD at 41,
// item X at 48 (jump-table word at 52 naming 62), item Y at 54, jump table
// at 62 (8 bytes), loadable block 89 to 128; the bodies end at 129, where
// the text table's two slots stand; version text at 133.
struct CompactRow {
  const char* label;
  std::function<Bytes()> library;
  std::string out;  // "" = written (unchanged, as nothing is folded)
};

Bytes edited(const std::function<void(Bytes&)>& edit) {
  Bytes b = good_library();
  edit(b);
  return b;
}

const std::vector<CompactRow>& compaction_rows() {
  static const std::vector<CompactRow> rows = [] {
    std::vector<CompactRow> r;
    // Every library row: building takes some that compaction must not.
    for (const Row& l : library_rows()) {
      const std::string label = l.label;
      r.push_back({l.label, [edit = l.edit] { return edited(edit); },
                   label == "good" ? "" : kNotKzl});
    }
    const auto add = [&r](const char* label, std::function<void(Bytes&)> edit) {
      r.push_back({label, [edit] { return edited(edit); }, kNotKzl});
    };
    add("a prefix byte changed", [](Bytes& b) { b[1] = 'X'; });
    add("jump table at 0xFFFF", [](Bytes& b) { set_word(b, 52, 0xFFFF); });
    add("item into the header", [](Bytes& b) { set_word(b, 35, 20); });
    add("item one past the bodies", [](Bytes& b) { set_word(b, 35, 129); });
    add("menu at 0", [](Bytes& b) { set_word(b, 129, 0); });
    add("item list running to the end of the bodies", [](Bytes& b) {
      b[124] = 0;  // a record "\xC3" at 123 whose list runs into the table
      set_word(b, 125, 48);
      set_word(b, 127, 48);
      set_word(b, 129, 123);
    });
    add("a record reached from both tables", [](Bytes& b) {
      set_word(b, kKzlhNte, 1);
      set_word(b, kKzlhGmmp, 131);
      set_word(b, kKzlhNge, 1);
      set_word(b, kKzlhLgjt, 8);
      set_word(b, 131, 32);
    });
    add("graphic table in front of the text table", [](Bytes& b) {
      set_word(b, kKzlhGmmp, 129);
      set_word(b, kKzlhNge, 1);
      set_word(b, kKzlhLgjt, 8);
      set_word(b, kKzlhTmmp, 131);
      set_word(b, kKzlhNte, 1);
    });
    r.push_back({"a module given instead", [] { return good_module(); }, kNotKzl});
    r.push_back({"an item without jump table or core offset, met by a fold",
                 library_with_a_core_name_item,
                 "Duplicate main menu found -> A\n**Error004** Core Name\n"});
    return r;
  }();
  return rows;
}

TEST(HostileInputs, LibrariesGivenToCompaction) {
  for (const CompactRow& r : compaction_rows()) {
    SCOPED_TRACE(r.label);
    MemoryHost host;
    const Bytes lib = r.library();
    host.put(kLibrary, lib);
    const int status = run(host, "L.KZL", "/C");
    EXPECT_EQ(host.out, r.out);
    EXPECT_EQ(status, r.out.empty() ? 0 : 1);
    EXPECT_EQ(host.get(kLibrary), lib);  // refused, or rewritten as it was
    EXPECT_EQ(host.files.size(), 1u);
    EXPECT_EQ(host.open_handles(), 0);
  }
}

TEST(HostileInputs, ModulesGivenToBuilding) {
  for (const Row& r : module_rows()) {
    Bytes m = good_module();
    r.edit(m);
    {
      SCOPED_TRACE(std::string(r.label) + ", creating");
      check_build(m, std::nullopt, r.message);
    }
    {
      SCOPED_TRACE(std::string(r.label) + ", merging");
      check_build(m, good_library(), r.merge_message.value_or(r.message));
    }
  }
}

TEST(HostileInputs, LibrariesGivenToBuilding) {
  for (const Row& r : library_rows()) {
    SCOPED_TRACE(r.label);
    Bytes l = good_library();
    r.edit(l);
    check_build(good_module(), l, r.message);
  }
}

}  // namespace
}  // namespace kzl::test

/*
 * Turns short descriptions of modules into finished byte images for the benchmarks. A description
 * starts in menu_module, or by hand in compact_worst, and testkit::build_module turns it into
 * bytes. Libraries are then chained together through build_with_core, one module merged after
 * another. Where an exact size is wanted, the input is built once to measure it, the code block of
 * a module is grown by the shortfall, and it is built again. A missed size throws, so a benchmark
 * can't run on an input of the wrong length.
 */
#include "bench_inputs.h"

#include <stdexcept>
#include <utility>

#include "building/build_library.h"
#include "format/module_format.h"
#include "state/error.h"
#include "state/working_state.h"

namespace kzl::bench {

using testkit::Item;
using testkit::Menu;
using testkit::ModuleParts;

namespace {

// Jump-table lengths: every module of one kind must have the same.
constexpr std::uint16_t kTextJumpTable = 16;
constexpr std::uint16_t kGraphicJumpTable = 12;

// Main-menu names in the unique and few-duplicate libraries: kind letter,
// module number, record number ("T2M017").
std::vector<std::string> numbered_names(char kind, int module, int count) {
  std::vector<std::string> names;
  for (int k = 0; k < count; ++k) {
    // Padding to three digits keeps names of one module equally long up to record 999. The size
    // test stops the unsigned subtraction from wrapping once a number has four digits.
    std::string n = std::to_string(k);
    names.push_back(std::string(1, kind) + std::to_string(module) + "M" +
                    std::string(n.size() < 3 ? 3 - n.size() : 0, '0') + n);
  }
  return names;
}

// Needs at least one module, since the result is read from an optional that stays empty otherwise;
// library_of refuses an empty list first.
Bytes build_all(const std::vector<ModuleParts>& modules) {
  std::optional<Bytes> lib;
  for (const ModuleParts& parts : modules) {
    const Bytes module = testkit::build_module(parts).bytes;
    // The span views the old library, which is replaced only after the merge has returned its
    // result.
    lib = build_with_core(module, lib ? std::optional<ByteSpan>(*lib) : std::nullopt);
  }
  return *lib;
}

// Text and graphic modules by turns, module m with one record per name of
// `names[m]`, six items each.
std::vector<ModuleParts> two_kind_modules(const std::vector<std::vector<std::string>>& names) {
  std::vector<ModuleParts> modules;
  for (std::size_t m = 0; m < names.size(); ++m) {
    const bool graphic = m % 2 == 1;
    modules.push_back(menu_module(graphic ? kIdGraphic : kIdText,
                                  (graphic ? "Graphic set " : "Text set ") + std::to_string(m),
                                  names[m], 6));
  }
  return modules;
}

// compact_few indexes names[7] and record 69 directly, so fewer than 8 modules or 70 menus would
// make it write past the end of the vectors.
constexpr int kTwoKindModules = 8;
constexpr int kTwoKindMenus = 70;
constexpr std::size_t kCompactLength = 65500;

std::vector<std::vector<std::string>> unique_names() {
  std::vector<std::vector<std::string>> names;
  names.reserve(kTwoKindModules);
  for (int m = 0; m < kTwoKindModules; ++m)
    names.push_back(numbered_names(m % 2 == 1 ? 'G' : 'T', m, kTwoKindMenus));
  return names;
}

}  // namespace

std::vector<Bytes> module_list(int n) {
  std::vector<Bytes> out;
  for (int m = 0; m < n; ++m) {
    const bool graphic = m % 2 == 1;
    const std::string tag = std::to_string(m);
    out.push_back(build_module(menu_module(graphic ? kIdGraphic : kIdText, "Module " + tag,
                                           {"A" + tag, "B" + tag}, 3, 112))
                      .bytes);
  }
  return out;
}

Bytes build_with_core(ByteSpan module, std::optional<ByteSpan> library) {
  WorkingState st;
  st.fn1 = kModulePath;
  st.fn2 = kLibraryPath;
  st.date_id = kStamp;
  Result<Bytes> r = merge(st, module, library);
  if (failed(r)) throw std::runtime_error("building failed: " + std::get<Error>(r).message);
  Bytes lib = std::get<Bytes>(std::move(r));
  // A library of exactly 65,535 bytes still passes.
  if (lib.size() > kImageLimit) throw std::runtime_error("library past the 16-bit offsets");
  return lib;
}

Bytes library_of(std::vector<ModuleParts> modules, std::optional<std::size_t> length) {
  if (modules.empty()) throw std::invalid_argument("a library needs a module");
  Bytes lib = build_all(modules);
  if (!length) return lib;
  if (lib.size() > *length)
    throw std::runtime_error("library of " + std::to_string(lib.size()) + " bytes, longer than " +
                             std::to_string(*length));
  // This works only while a byte more of code makes the library a byte longer: a natural 61,000
  // bytes with a wanted 65,500 adds 4,500. The size test above keeps the subtraction from
  // wrapping, and the one after the rebuild catches any other growth.
  modules.back().code_len += *length - lib.size();
  lib = build_all(modules);
  if (lib.size() != *length) throw std::runtime_error("library length missed");
  return lib;
}

ModuleParts menu_module(std::uint16_t id, const std::string& version,
                       const std::vector<std::string>& names, int items_per_menu,
                       std::size_t code_len) {
  ModuleParts s;
  s.id = id;
  s.version = version;
  s.ljtab = is_graphic_id(id) ? kGraphicJumpTable : kTextJumpTable;
  s.code_len = code_len;
  s.items.push_back(Item{"QUIT", -1});  // listed by every record
  for (std::size_t m = 0; m < names.size(); ++m) {
    Menu mn{names[m], {}};
    for (int k = 0; k < items_per_menu; ++k) {
      // The item's name and its index both come from the size before the push. With six items per
      // menu, record 0 lists items 1 to 6 and record 1 lists 7 to 12, each followed by item 0.
      // Items at k = 2 and 5 get -1, the others the number of their record's jump table.
      Item it{"OPT" + std::to_string(s.items.size()), k % 3 == 2 ? -1 : static_cast<int>(m)};
      mn.items.push_back(static_cast<int>(s.items.size()));
      s.items.push_back(std::move(it));
    }
    mn.items.push_back(0);
    s.menus.push_back(std::move(mn));
  }
  // Items refer to tables 0 to names.size() - 1, one for each record, so this count must follow
  // the names.
  s.jump_tables = static_cast<int>(names.size());
  return s;
}

Bytes create_module() {
  constexpr std::size_t kLength = kImageLimit - 16 - 26;  // 65,493: the library ends at 65,535
  ModuleParts s = menu_module(kIdText, "Create bench 1.0", numbered_names('C', 0, 500), 6);
  const std::size_t natural = testkit::build_module(s).bytes.size();
  if (natural > kLength) throw std::runtime_error("create module too long");
  s.code_len += kLength - natural;
  Bytes m = testkit::build_module(s).bytes;
  if (m.size() != kLength) throw std::runtime_error("create module length missed");
  return m;
}

MergeInput merge_input() {
  constexpr std::size_t kLibrary = 60000;
  // Derived from the library's length, so changing kLibrary shifts the module's size and leaves
  // the merged length the same.
  constexpr std::size_t kModule = kMergedLimit - 9 - kLibrary;  // 5,508
  std::vector<std::vector<std::string>> names;
  names.reserve(6);
  for (int m = 0; m < 6; ++m) names.push_back(numbered_names(m % 2 == 1 ? 'G' : 'T', m, 75));
  MergeInput in;
  in.library = library_of(two_kind_modules(names), kLibrary);
  ModuleParts s = menu_module(kIdText, "Merge bench 1.0", numbered_names('N', 0, 40), 6);
  const std::size_t natural = testkit::build_module(s).bytes.size();
  if (natural > kModule) throw std::runtime_error("merge module too long");
  s.code_len += kModule - natural;
  in.module = testkit::build_module(s).bytes;
  if (in.module.size() != kModule) throw std::runtime_error("merge module length missed");
  return in;
}

Bytes compact_unique() { return library_of(two_kind_modules(unique_names()), kCompactLength); }

Bytes compact_few() {
  auto names = unique_names();
  // Two text names again in later text modules, two graphic names again in
  // later graphic modules.
  names[2][10] = names[0][5];
  names[4][69] = names[2][30];
  names[3][0] = names[1][69];
  names[7][35] = names[5][35];
  return library_of(two_kind_modules(names), kCompactLength);
}

Bytes compact_worst(int records) {
  if (records < 1) throw std::invalid_argument("the worst case needs a record");
  ModuleParts s;
  s.id = kIdText;
  s.version = "Worst case";
  s.ljtab = kTextJumpTable;
  s.items.push_back(Item{"QUIT", -1});
  // No jump table is needed, because the single item that all records share has -1.
  s.menus.assign(static_cast<std::size_t>(records), Menu{"F", {0}});
  s.code_len = 16;
  return library_of({s});
}

Bytes compact_mixed() {
  constexpr int kNames = 40;
  std::vector<ModuleParts> modules;
  for (int m = 0; m < kTwoKindModules; ++m) {
    const bool graphic = m % 2 == 1;
    std::vector<std::string> names;
    names.reserve(kTwoKindMenus);
    for (int k = 0; k < kTwoKindMenus; ++k) {
      // 7 and 40 have no common factor, so 40 records in a row run through all 40 names; with 70
      // records, 30 names come twice in a module and 10 once. The module's term shifts the start:
      // module 1 begins with MENU13, and its record 4 gives 41 % 40, MENU01.
      const int n = (k * 7 + m * 13) % kNames;
      names.push_back("MENU" + std::string(n < 10 ? "0" : "") + std::to_string(n));
    }
    ModuleParts s = menu_module(graphic ? kIdGraphic : kIdText,
                               (graphic ? "Graphic mix " : "Text mix ") + std::to_string(m), names,
                               3 + m % 5);
    // Every other module of a kind lists its records backwards, so that the
    // first slot of a name can name a record behind its duplicates.
    if (m % 4 < 2)
      for (int k = kTwoKindMenus - 1; k >= 0; --k) s.slots.push_back(k);
    modules.push_back(std::move(s));
  }
  return library_of(std::move(modules), kCompactLength);
}

Bytes tiny_module() {
  return testkit::build_module(menu_module(kIdText, "Tiny 1.0", {"TINY1", "TINY2"}, 3, 112)).bytes;
}

Bytes compact_tiny() { return build_with_core(tiny_module(), std::nullopt); }

std::vector<NamedInput> all_inputs() {
  std::vector<NamedInput> in;
  in.push_back({"create", "create", create_module(), std::nullopt});
  // Both files come from one call because their lengths are fitted to each other.
  MergeInput mi = merge_input();
  in.push_back({"merge", "merge", std::move(mi.module), std::move(mi.library)});
  in.push_back({"compact-unique", "compact", std::nullopt, compact_unique()});
  in.push_back({"compact-few", "compact", std::nullopt, compact_few()});
  in.push_back({"compact-worst-half", "compact", std::nullopt, compact_worst(kWorstRecords / 2)});
  in.push_back({"compact-worst", "compact", std::nullopt, compact_worst(kWorstRecords)});
  in.push_back({"compact-mixed", "compact", std::nullopt, compact_mixed()});
  in.push_back({"create-tiny", "create", tiny_module(), std::nullopt});
  in.push_back({"compact-tiny", "compact", std::nullopt, compact_tiny()});
  return in;
}

}  // namespace kzl::bench

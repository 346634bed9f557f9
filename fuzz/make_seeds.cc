// Writes the seed corpora of the fuzz targets into DIR/build, DIR/cli and
// DIR/compact, from modules made by the module builder and libraries made
// by the core itself. Run: make_seeds fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "building/build_library.h"
#include "fuzz_support.h"
#include "testkit/module_builder.h"

namespace {

using kzl::Bytes;
using kzl::testkit::build_module;
using kzl::testkit::Item;
using kzl::testkit::Menu;
using kzl::testkit::ModuleParts;

// One fixed stamp for the libraries built here, so that a second run builds them with the same
// stamp. It is the 26-character one.
const std::string kStamp(kzl::fuzz::kStamps[0]);

// Returns false when the file can't be opened, is written short or fails on closing. The close
// comes first in the last test, so the file is closed even after a short write, and buffered bytes
// that fail only then still count as a failure.
bool write(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// Low byte first, as Cursor::u16 reads it back: 65508 is 0xFFE4 and goes out as E4 FF. Bits above
// the sixteenth are dropped, so a length must not exceed 65535.
void put_u16(Bytes& b, std::size_t v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

// The NUL is what Cursor::text stops at and consumes. A text with a NUL inside would be read back
// as two and shift what follows it.
void put_text(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}

// Without a library this creates one, with a library it adds the module to it. It passes spans, so
// the caller's library stays as it was and can be the base of several others. A failure ends the
// program; main makes these calls before it writes its first seed, so none is written from a
// half-made set.
Bytes built(const Bytes& module, const std::optional<Bytes>& library) {
  kzl::WorkingState st;
  st.fn1 = "/work/M.COM";
  st.fn2 = "/work/L.KZL";
  st.date_id = kStamp;
  auto r = kzl::merge(st, module, library ? std::optional<kzl::ByteSpan>(*library) : std::nullopt);
  if (kzl::failed(r)) {
    std::fprintf(stderr, "seed library not built: %s", std::get<kzl::Error>(r).message.c_str());
    std::exit(1);
  }
  return std::get<Bytes>(r);
}

Bytes from(const ModuleParts& s) { return build_module(s).bytes; }

// Menus take turns with the items: the first lists OPEN and QUIT, the second SAVE, the third OPEN
// and QUIT again. The ljtab stays at 8 because loading refuses a module whose ljtab differs from a
// non-zero one the library holds for its kind.
ModuleParts text_module(std::vector<std::string> menus, std::uint16_t id = kzl::kIdText) {
  ModuleParts s;
  s.id = id;
  s.version = "T1";
  s.items = {{"OPEN", 0}, {"SAVE", 0}, {"QUIT", -1}};
  for (std::size_t k = 0; k < menus.size(); ++k)
    s.menus.push_back(Menu{menus[k], k % 2 == 0 ? std::vector<int>{0, 2} : std::vector<int>{1}});
  s.jump_tables = 1;
  s.ljtab = 8;
  return s;
}

// Here each menu lists both items. The ljtab of 10 may differ from the text modules' 8, since a
// library keeps one value for each kind.
ModuleParts graphic_module(std::vector<std::string> menus, std::uint16_t id = kzl::kIdGraphic) {
  ModuleParts s;
  s.id = id;
  s.version = "GRAF.1";
  s.items = {{"LINE", 0}, {"ZOOM", -1}};
  for (const auto& m : menus) s.menus.push_back(Menu{m, {0, 1}});
  s.jump_tables = 1;
  s.ljtab = 10;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::error_code made;
  // The error code keeps this from throwing and is not looked at: a directory that is missing
  // shows when the first write into it fails.
  for (const char* sub : {"/build", "/cli", "/compact"})
    std::filesystem::create_directories(dir + sub, made);
  // Below, the write stands in front of "&& ok", so the remaining seeds are still written after
  // one has failed.
  bool ok = true;

  // Modules of both kinds and of the shapes the formats allow.
  std::vector<std::pair<std::string, Bytes>> modules;
  // The order matters: modules[0] (text) and modules[2] (graphic) are picked by index further
  // down.
  modules.emplace_back("text", from(text_module({"FILE", "EDIT"})));
  modules.emplace_back("text-lower", from(text_module({"FILE"}, kzl::kIdTextLower)));
  modules.emplace_back("graphic", from(graphic_module({"DRAW", "VIEW"})));
  modules.emplace_back("graphic-lower", from(graphic_module({"DRAW"}, kzl::kIdGraphicLower)));
  {
    ModuleParts s = text_module({"A"});
    s.version.reset();  // no version text: table at 17
    modules.emplace_back("no-version", from(s));
  }
  {
    ModuleParts s = text_module({});
    s.menus.clear();  // no slots
    modules.emplace_back("no-slots", from(s));
  }
  {
    ModuleParts s = text_module({"M"});
    s.items = {{"BAD", -1, std::uint16_t{0}}};  // neither jump table nor core offset
    s.menus = {{"M", {0}}};
    modules.emplace_back("core-name", from(s));
  }
  {
    ModuleParts s = text_module({"A", "B"});
    // Slots 0 and 2 both name record A, so three slots share two records. A also lists item 0
    // twice.
    s.slots = {0, 1, 0};  // a record named by two slots
    s.menus = {{"A", {0, 1, 0}}, {"B", {1, 2}}};
    modules.emplace_back("shared", from(s));
  }
  {
    ModuleParts s;
    s.version = "many";
    // Names repeat after 60, so records 0 and 60 are both M0. Items not divisible by 3 use jump
    // tables 0 to 3 (4 gives 0, 7 gives 3), hence the four tables below. The last menu wraps round
    // to items 119 and 0.
    for (int k = 0; k < 120; ++k) {
      s.items.push_back(Item{"I" + std::to_string(k), k % 3 == 0 ? -1 : k % 4});
      s.menus.push_back(Menu{"M" + std::to_string(k % 60), {k, (k + 1) % 120}});
    }
    s.jump_tables = 4;
    modules.emplace_back("many-records", from(s));
  }
  {
    ModuleParts s = text_module({"X"});
    s.scode = 0x123;  // block behind a rounded start
    s.length = 0x400;
    modules.emplace_back("rounded-scode", from(s));
  }
  {
    ModuleParts s = text_module({"X"});
    s.ljtab = 4;  // the shortest jump table: the tail alone
    modules.emplace_back("ljtab-4", from(s));
  }

  // Libraries made by building: with and without duplicates, of one or
  // both kinds.
  const Bytes lib_text = built(from(text_module({"FILE", "EDIT"})), std::nullopt);
  const Bytes lib_graphic = built(from(graphic_module({"DRAW"})), std::nullopt);
  const Bytes lib_both = built(from(graphic_module({"DRAW", "VIEW"})), lib_text);
  // Order matters here too: the compact seeds of the command line take libraries[3] and
  // libraries[4], both with duplicates.
  std::vector<std::pair<std::string, Bytes>> libraries;
  libraries.emplace_back("text", lib_text);
  libraries.emplace_back("graphic", lib_graphic);
  libraries.emplace_back("both", lib_both);
  libraries.emplace_back("text-dups",
                         built(from(text_module({"FILE", "HELP"})), lib_text));  // FILE twice
  libraries.emplace_back("alpha-beta-alpha-alpha",
                         built(from(text_module({"ALPHA", "BETA", "ALPHA", "ALPHA"})), std::nullopt));
  // Merging appends slots without comparing names, so the text table becomes FILE, EDIT, EDIT,
  // FILE and the graphic one DRAW, VIEW, DRAW, DRAW.
  libraries.emplace_back(
      "dups-both-tables",
      built(from(graphic_module({"DRAW", "DRAW"})),
            built(from(text_module({"EDIT", "FILE"})), lib_both)));
  // A new body goes where the old tail began, so the second VIEW and DRAW end up between the
  // bodies of FILE and EDIT and that of TAIL.
  libraries.emplace_back("graphic-dups-between-text",
                         built(from(text_module({"TAIL"})),
                               built(from(graphic_module({"VIEW", "DRAW"})), lib_both)));
  {
    // The fields behind the prefix stay zero, and a table offset of zero means there is no such
    // table.
    Bytes header_only(32, 0);  // prefix and header, nothing else
    std::copy(kzl::wprefix.begin(), kzl::wprefix.end(), header_only.begin());
    libraries.emplace_back("header-only", header_only);
  }

  // Building: flag byte, module length, module, library.
  auto frame = [](std::uint8_t flags, const Bytes& module, const Bytes* library) {
    // The library has no length of its own and must come last, as whatever is left of the input.
    // Bit 0 is set in the frames below that carry one.
    Bytes b{flags};
    put_u16(b, module.size());
    b.insert(b.end(), module.begin(), module.end());
    if (library) b.insert(b.end(), library->begin(), library->end());
    return b;
  };
  for (const auto& [name, m] : modules) {
    ok = write(dir + "/build/create-" + name, frame(0, m, nullptr)) && ok;
    ok = write(dir + "/build/merge-" + name + "-into-both", frame(1, m, &lib_both)) && ok;
  }
  // The graphic module starts a new table in a library that has only text, and extends the table
  // where there is one.
  for (const auto& [name, l] : libraries)
    ok = write(dir + "/build/merge-graphic-into-" + name, frame(3, modules[2].second, &l)) && ok;
  {
    // Size boundaries: a module the 27-character stamp just lets through
    // into a new library, and one just too large; header-sized files.
    ModuleParts s = text_module({"BIG"});
    // With the stamp and its NUL this is 65507 + 27 + 1 = 65535, the largest 16-bit value; one
    // byte more makes 65536.
    s.length = 65507;
    ok = write(dir + "/build/create-65507", frame(2, from(s), nullptr)) && ok;
    s.length = 65508;
    ok = write(dir + "/build/create-65508", frame(2, from(s), nullptr)) && ok;
    const Bytes m16(modules[0].second.begin(), modules[0].second.begin() + 16);
    ok = write(dir + "/build/create-16-bytes", frame(0, m16, nullptr)) && ok;
    // Only prefix and header are kept, so the header names a table and a version text that are cut
    // off.
    const Bytes l32(lib_text.begin(), lib_text.begin() + 32);
    ok = write(dir + "/build/merge-into-32-bytes", frame(1, modules[0].second, &l32)) && ok;
  }

  // The command line: flags, failing step, its call, working directory,
  // epoch, arguments, the first file, the second.
  auto command = [](std::uint8_t flags, std::uint8_t step, std::uint8_t call,
                    const std::vector<std::string>& texts, const Bytes& first, const Bytes& second) {
    // The texts must match the flags in number and order, since only their NULs separate them. The
    // second file runs to the end and needs no length.
    Bytes b{flags, step, call};
    for (const auto& t : texts) put_text(b, t);
    put_u16(b, first.size());
    b.insert(b.end(), first.begin(), first.end());
    b.insert(b.end(), second.begin(), second.end());
    return b;
  };
  const Bytes& mod = modules[0].second;
  const Bytes none;
  // bits: 0-1 argc, 2 cwd, 3 epoch, 4 first file, 5 second file, 6 fault, 7 read-only
  ok = write(dir + "/cli/create", command(0x16, 0, 0, {"/work", "M.COM", "L.KZL"}, mod, none)) && ok;
  // 0x36 is binary 0011 0110: two arguments, a working directory and both files. The 0x16 of a
  // creation lacks bit 5, the second file.
  ok = write(dir + "/cli/merge",
             command(0x36, 0, 0, {"/work", "M.COM", "L.KZL"}, modules[2].second, lib_text)) && ok;
  // Bit 3 is added to 0x16, so the epoch stands as one more text between the directory and the
  // arguments.
  ok = write(dir + "/cli/epoch",
             command(0x1E, 0, 0, {"/work", "668077507", "M.COM", "L.KZL"}, mod, none)) && ok;
  ok = write(dir + "/cli/dos", command(0x16, 0, 0, {"C:\\WORK", "M.COM", "L.KZL"}, mod, none)) && ok;
  // "C:\" and 36 letters make a directory of 39 characters.
  ok = write(dir + "/cli/dos-39",
             command(0x16, 0, 0, {"C:\\" + std::string(36, 'D'), "M.COM", "L.KZL"}, mod, none)) && ok;
  ok = write(dir + "/cli/absolute",
             command(0x16, 0, 0, {"/", "/tmp/M.COM", "SUB/L.KZL"}, mod, none)) && ok;
  // The library to compact travels as the first file, and there is no second.
  ok = write(dir + "/cli/compact", command(0x16, 0, 0, {"/work", "L.KZL", "/C"},
                                           libraries[3].second, none)) && ok;
  ok = write(dir + "/cli/compact-lower", command(0x16, 0, 0, {"/work", "L.KZL", "/cx"},
                                                 libraries[4].second, none)) && ok;
  ok = write(dir + "/cli/usage", command(0x05, 0, 0, {"/work", "M.COM"}, none, none)) && ok;
  // A failed run whose cause names a path that starts "warning: ", as the
  // warning for a module added again does.
  ok = write(dir + "/cli/cause-like-warning",
             command(0x06, 0, 0, {"warning: ", "M.COM", "L.KZL"}, none, none)) && ok;
  // 0xB6 is 0x36 with bit 7, so both files are there and read-only is set.
  ok = write(dir + "/cli/read-only",
             command(0xB6, 0, 0, {"/work", "M.COM", "L.KZL"}, mod, lib_text)) && ok;
  // 0x76 is 0x36 with the fault bit: the same merge-shaped command once for each failing step from
  // 0 to 7.
  for (int step = 0; step < static_cast<int>(8); ++step)
    ok = write(dir + "/cli/fault-" + std::to_string(step),
               command(0x76, static_cast<std::uint8_t>(step), 1, {"/work", "M.COM", "L.KZL"}, mod,
                       lib_text)) && ok;

  // Compaction: the library image itself.
  for (const auto& [name, l] : libraries) ok = write(dir + "/compact/" + name, l) && ok;
  ok = write(dir + "/compact/module-instead", mod) && ok;

  if (!ok) {
    std::fprintf(stderr, "make_seeds: could not write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}

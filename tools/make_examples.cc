// Writes the example module files into the directory given as argument.
#include <cstdio>
#include <string>

#include "testkit/module_builder.h"

namespace {

using kzl::testkit::Item;
using kzl::testkit::Menu;
using kzl::testkit::ModuleParts;

ModuleParts text_menus() {
  ModuleParts s;
  s.id = kzl::kIdText;
  s.version = "Text menus 1.0";
  // OPEN and SAVE share jump table 0; QUIT has a core offset; FILE and EDIT
  // both list QUIT.
  s.items = {{"OPEN", 0}, {"SAVE", 0}, {"QUIT", -1}, {"CUT", 1}, {"PASTE", 1}};
  s.menus = {{"FILE", {0, 1, 2}}, {"EDIT", {3, 4, 2}}};
  s.jump_tables = 2;
  s.ljtab = 8;
  s.code_len = 48;
  return s;
}

ModuleParts graphic_menus() {
  ModuleParts s;
  s.id = kzl::kIdGraphic;
  s.version = "Graphic menus 1.0";
  s.items = {{"LINE", 0}, {"CIRCLE", 1}, {"ZOOM", -1}};
  s.menus = {{"DRAW", {0, 1}}, {"VIEW", {2}}};
  s.jump_tables = 2;
  s.ljtab = 12;
  s.code_len = 64;
  return s;
}

ModuleParts more_text_menus() {
  ModuleParts s;
  s.id = kzl::kIdText;
  s.version = "Text extras 1.0";
  // A second FILE menu: compaction folds it into the first one.
  s.items = {{"PRINT", 0}, {"ABOUT", -1}};
  s.menus = {{"FILE", {0}}, {"HELP", {1}}};
  s.jump_tables = 1;
  s.ljtab = 8;
  s.code_len = 32;
  return s;
}

bool write(const std::string& path, const kzl::Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_examples DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  const bool ok = write(dir + "/TEXTMENU.COM", kzl::testkit::build_module(text_menus()).bytes) &&
                  write(dir + "/GRAFMENU.COM", kzl::testkit::build_module(graphic_menus()).bytes) &&
                  write(dir + "/TEXTMORE.COM", kzl::testkit::build_module(more_text_menus()).bytes);
  if (!ok) {
    std::perror(dir.c_str());
    return 1;
  }
  return 0;
}

// The two modules whose libraries the tests know byte by byte: a 120-byte
// text module and a 152-byte graphic module.
#pragma once

#include "testkit/module_builder.h"

namespace kzl::test {

// Text module, 120 bytes: version "V1", two slots, table at 19, body from 23,
// `scode` 70 (block from 80, 40 bytes). Records, in order: menu "AB" (23,
// items X and Y), menu "CD" (32, item X), item X (39, jump table 0), item Y
// (45, core offset 0x0050), jump table 0 (53, 8 bytes).
inline testkit::BuiltModule worked_text_module() {
  testkit::ModuleParts s;
  s.id = kIdText;
  s.version = "V1";
  s.items = {{"X", 0}, {"Y", -1, 0x0050}};
  s.menus = {{"AB", {0, 1}}, {"CD", {0}}};
  s.jump_tables = 1;
  s.ljtab = 8;
  s.scode = 70;
  s.length = 120;
  return testkit::build_module(s);
}

// Graphic module, 152 bytes: version "GRAF.1" (6 characters), three slots,
// table at 23, body from 29.
inline testkit::BuiltModule worked_graphic_module() {
  testkit::ModuleParts s;
  s.id = kIdGraphic;
  s.version = "GRAF.1";
  s.items = {{"P", 0}, {"Q", 1}, {"R", -1}};
  s.menus = {{"G1", {0}}, {"G2", {1, 2}}, {"G3", {0}}};
  s.jump_tables = 2;
  s.ljtab = 10;
  s.length = 152;
  return testkit::build_module(s);
}

}  // namespace kzl::test

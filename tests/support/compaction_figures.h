// The libraries of the worked folds, built by the tool's own core from
// modules of the module builder; the unit and the end-to-end tests of
// compaction share them.
#pragma once

#include <string>
#include <vector>

#include "library_builder.h"
#include "testkit/module_builder.h"

namespace kzl::test::figures {

inline testkit::ModuleParts module_parts(std::uint16_t id, std::vector<testkit::Menu> menus,
                                std::vector<testkit::Item> items, int jump_tables = 1,
                                std::string version = "V") {
  testkit::ModuleParts s;
  s.id = id;
  s.version = std::move(version);
  s.menus = std::move(menus);
  s.items = std::move(items);
  s.jump_tables = jump_tables;
  if (id == kIdGraphic) s.ljtab = 10;
  return s;
}

// Text: kept ALPHA {A1, A2}, BETA {B1}, duplicate ALPHA {D1, D2, D3}; then a
// graphic module GMENU {G1}. alen 6, dlen 12.
inline BuiltLibrary three_into_two() {
  return build_library(
      {module_parts(kIdText, {{"ALPHA", {0, 1}}, {"BETA", {2}}, {"ALPHA", {3, 4, 5}}},
            {{"A1", 0}, {"A2", -1}, {"B1", 0}, {"D1", 1}, {"D2", -1}, {"D3", 1}}, 2),
       module_parts(kIdGraphic, {{"GMENU", {0}}}, {{"G1", 0}})});
}

// Text slots ALPHA {X1}, BETA {X2}, ALPHA {X3}, ALPHA {X4, X5}.
inline BuiltLibrary alpha_beta_alpha_alpha() {
  return build_library({module_parts(kIdText, {{"ALPHA", {0}}, {"BETA", {1}}, {"ALPHA", {2}}, {"ALPHA", {3, 4}}},
                             {{"X1", 0}, {"X2", 0}, {"X3", -1}, {"X4", 0}, {"X5", -1}})});
}

// Text TM1 {T1I}; graphic DRAW {L}, DRAW {M} (alen 2, dlen 7); text TM2
// {T2I}, TM3 {T2I, T2J}.
inline BuiltLibrary graphic_between_texts() {
  return build_library({module_parts(kIdText, {{"TM1", {0}}}, {{"T1I", 0}}),
                        module_parts(kIdGraphic, {{"DRAW", {0}}, {"DRAW", {1}}}, {{"L", 0}, {"M", -1}}),
                        module_parts(kIdText, {{"TM2", {0}}, {"TM3", {0, 1}}}, {{"T2I", 0}, {"T2J", -1}})});
}

// The duplicate ALPHA {X} lies in front of the kept ALPHA {Y, Z}, which the
// first slot names: dlen 8.
inline BuiltLibrary duplicate_in_front() {
  testkit::ModuleParts s =
      module_parts(kIdText, {{"ALPHA", {0}}, {"ALPHA", {1, 2}}}, {{"X", 0}, {"Y", 0}, {"Z", -1}});
  s.slots = {1, 0};
  return build_library({s});
}

// ALPHA {X}, BETA {X}, ALPHA with an empty list: alen 0, dlen 6.
inline BuiltLibrary empty_duplicate() {
  return build_library({module_parts(kIdText, {{"ALPHA", {0}}, {"BETA", {0}}, {"ALPHA", {}}}, {{"X", 0}})});
}

// ALPHA with an empty list, then ALPHA {X, Y}.
inline BuiltLibrary empty_kept() {
  return build_library({module_parts(kIdText, {{"ALPHA", {}}, {"ALPHA", {0, 1}}}, {{"X", 0}, {"Y", -1}})});
}

// Kept ALPHA {I1}, duplicate ALPHA {I2, I3} (alen 4, dlen 10). I1's jump
// table lies in front of the kept record (in the bytes of the unlisted
// record JTABLE-A), I2's between the two records (JTABLE-B), I3's behind the
// duplicate; the loadable block behind all of them.
inline BuiltLibrary jump_tables_around() {
  testkit::ModuleParts s = module_parts(kIdText,
                               {{"JTABLE-A", {}}, {"ALPHA", {0}}, {"JTABLE-B", {}}, {"ALPHA", {1, 2}}},
                               {{"I1", 0}, {"I2", 0}, {"I3", 0}});
  s.slots = {1, 3};
  testkit::BuiltModule m = testkit::build_module(s);
  testkit::set_word(m.bytes, m.item_at[0] + 5, m.menu_at[0]);
  testkit::set_word(m.bytes, m.item_at[1] + 5, m.menu_at[2]);
  return build_library_from({m});
}

}  // namespace kzl::test::figures

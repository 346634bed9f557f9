// Seeded random modules and the libraries the core builds from them, for
// property and differential checks.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "format/byte_image.h"
#include "testkit/module_builder.h"

namespace kzl::testkit {

struct RandomShape {
  int max_menus = 6;
  int max_items = 6;
  int max_items_per_menu = 4;
  int name_alphabet = 3;  // menu names are drawn from this many, so duplicates are common
  bool allow_shared_slots = true;
};

// A module of random shape: shared items and jump tables, core offsets,
// repeated slots, menu names from a small set.
[[nodiscard]] ModuleParts random_module(std::mt19937& rng, std::uint16_t id, std::uint16_t ljtab,
                                       const RandomShape& shape = {});

// A library built by the core from `modules` random modules of both kinds;
// nothing when a build failed (the size limit).
[[nodiscard]] std::optional<Bytes> random_library(std::mt19937& rng, int modules,
                                                  const RandomShape& shape = {});

}  // namespace kzl::testkit

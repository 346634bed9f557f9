#include "format/structure_map.h"

namespace kzl {

StructureMapData::StructureMapData(std::size_t end, MapNotes notes) {
  // One map of kinds for both tables: a later table's walk is not handed
  // the words naming what an earlier one reached (they are claimed), so
  // the kinds it notes are its own.
  if (notes.kinds) kinds_.assign(kOffsetRange / 32, 0);
  if (notes.holding == ByteHolding::none) return;
  if (notes.owners) {
    owner_.assign(end, 0);
  } else {
    held_.assign((end + 63) / 64, 0);
    // The module walk meets a tail once for each item naming its table.
    if (notes.holding == ByteHolding::read) tails_held_.assign(kOffsetRange / 64, 0);
  }
}

StructureMapData::~StructureMapData() = default;
StructureMapData::StructureMapData(StructureMapData&&) noexcept = default;
StructureMapData& StructureMapData::operator=(StructureMapData&&) noexcept = default;

}  // namespace kzl

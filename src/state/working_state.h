// The working state of one run: every variable the operations share, in one
// plain record. Positions are indices into `buf`, the run's work buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/byte_image.h"
#include "format/library_format.h"
#include "format/module_format.h"
#include "format/visited_set.h"

namespace kzl {

struct WorkingState {
  std::string fn1;  // path of the first file argument
  std::string fn2;  // path of the second (building only)
  comh tcomh{};     // module header as read
  kzlh tkzlh{};     // library header as read (compaction keeps it current)
  std::int32_t f1_len = 0;  // module length (building), library length (compaction)
  std::int32_t f2_len = 0;  // existing library length (merging)
  std::size_t f2_vers_len = 0;  // merging: length of the library's version text
  Bytes buf;                // the one work buffer
  std::size_t b1_ptr = 0;   // module image (building), library image (compaction)
  std::size_t b2_ptr = 0;   // merging: the library image at the start of `buf`
  std::size_t e1_ptr = 0;   // compaction: one past the image's last byte
  std::uint16_t check = 0;  // byte sum of the module file
  std::uint16_t cdlen = 0;  // length of the module's loadable block
  std::string date_id;      // the stamp text of this run
  VisitedSet visited;       // `fadd`, `fadd_len`
  // Building, when given: where relocating the module notes the module
  // offset of every word that moves with its place (see RelocationFacts).
  std::vector<std::uint32_t>* moved = nullptr;
  int torg = 0;             // compaction: 1 text table, otherwise graphic
  std::size_t bmmp = 0;     // compaction: position of the table being cleaned
};

}  // namespace kzl

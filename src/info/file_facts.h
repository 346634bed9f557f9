// What a module or a library holds, read once into plain records that the
// renderers (the text listing, the JSON document) turn into output. Names
// and texts are the stored bytes, spans into the image; facts that cannot
// be read from a damaged file are `damage` texts. Reading stays within the
// file, and its work is bounded by the file's size whatever the records hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/byte_image.h"
#include "format/library_format.h"
#include "format/module_format.h"
#include "info/duplicates.h"
#include "info/version_history.h"

namespace kzl {

enum class FileKind { library, module, unknown };

// A library by its prefix, a module by its kind ("TT", "tt", "GG", "gg").
[[nodiscard]] FileKind kind_of(ByteSpan img);

// One item of a main-menu record's list, as far as it can be read.
struct ItemFacts {
  std::uint16_t at = 0;
  std::optional<ByteSpan> name;
  std::optional<std::uint16_t> jump;  // 0: no jump table, the core word follows
  std::optional<std::uint16_t> core;
  std::optional<std::uint16_t> block, cdlen;  // libraries: the jump-table tail
  std::string damage;
};

struct MenuFacts {
  std::uint32_t slot = 0;  // from 1
  std::uint16_t at = 0;
  std::optional<ByteSpan> name;
  std::optional<std::uint32_t> same_as;  // an earlier slot of the table names this record
  std::vector<ItemFacts> items;
  std::string damage;
};

struct TableFacts {
  std::vector<MenuFacts> menus;
  std::string damage;
};

struct ModuleFacts {
  comh header;
  // The version text's length; nothing when it is not terminated inside
  // the file. With `vers` 0 it is measured at offset 0, as building does.
  std::optional<std::size_t> version_length;
  std::optional<ByteSpan> version;  // the text, when `vers` is not 0 and it is terminated
  bool layout_kept = false;         // main-menu table right behind the version text
  std::size_t body = 0;
  std::uint32_t block = 0;  // the rounded `scode`
  std::uint16_t cdlen = 0;
  TableFacts table;
};

// A slot of one of a library's tables.
struct SlotRef {
  bool text = false;
  std::uint32_t slot = 0;
};

// A module packed in a library, told apart by the loadable block its jump
// tables name.
struct PackedModule {
  std::size_t body = 0;
  std::size_t end = 0;  // one past its loadable block
  std::uint16_t block = 0, cdlen = 0;
  bool text = false, graphic = false;  // whose items name the block
  std::vector<SlotRef> menus;
};

struct DuplicateFacts {
  bool text = false;
  Duplicate d;
  ByteSpan name;
};

struct LibraryFacts {
  std::optional<kzlh> header;  // nothing: the header lies outside the file, and nothing else is read
  TableFacts text, graphic;
  std::vector<PackedModule> modules;  // in file order
  std::vector<SlotRef> outside;       // slots whose records lie in no body
  std::optional<VersionHistory> history;
  std::string history_damage;  // why there is no history
  std::vector<DuplicateFacts> duplicates;
};

// The packed module whose body holds offset `at` (an index into
// `modules`), or nothing.
[[nodiscard]] std::optional<std::size_t> module_of(const LibraryFacts& l, std::size_t at);

// The packed module whose loadable block a jump-table tail names.
[[nodiscard]] std::optional<std::size_t> module_of_block(const LibraryFacts& l, std::uint16_t block,
                                                         std::uint16_t cdlen);

// What building still admits into a library, by the size test on the
// inputs: `free` is how many bytes the library may still grow by before no
// module can be added, `largest_module` the longest module file that can
// still be added with a stamp of `stamp_length` characters (0: none).
struct Room {
  std::size_t free = 0;
  std::size_t largest_module = 0;
  std::size_t stamp_length = 0;
};

// A header word with its field's name, in file order; `count` marks the
// slot counts, which listings show in decimal, `offset` the offsets of the
// file's parts, which move when the file's bytes move.
struct HeaderField {
  const char* name;
  std::uint16_t value;
  bool count;
  bool offset;
};
[[nodiscard]] std::vector<HeaderField> header_fields(const comh& h);
[[nodiscard]] std::vector<HeaderField> header_fields(const kzlh& h);

[[nodiscard]] Room room_of(std::size_t library_length, std::size_t stamp_length);

struct FileFacts {
  FileKind kind = FileKind::unknown;
  std::size_t length = 0;
  std::optional<ModuleFacts> module;
  std::optional<LibraryFacts> library;
  std::optional<Room> room;  // libraries
};

// `stamp_length`: the stamp building would write now, for the room.
[[nodiscard]] FileFacts read_facts(ByteSpan img, std::size_t stamp_length);

}  // namespace kzl

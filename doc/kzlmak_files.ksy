meta:
  id: kzlmak_files
  title: kzlmak module files (.COM) and library files (.KZL)
  file-extension:
    - com
    - kzl
  endian: le
  encoding: IBM437
doc: |
  Module files are separately built menu modules; library files hold any
  number of them, packed by kzlmak. A file that begins with the 16-byte
  library prefix is a library, any other a module. All numbers are
  little-endian; every offset is an unsigned 16-bit byte offset from the
  first byte of the file (a library's prefix included), so both formats
  end at 64 KB. Names and version texts are NUL-terminated, in a DOS code
  page (437 by default). Only the parts the tools read are described: the
  contents of jump tables but their last four bytes, the loadable blocks
  and the two bytes behind each item's name are not interpreted.
doc-ref: kzlmak(1), kzlinfo(1)
seq:
  - id: library
    type: library
    if: is_library
    doc: The file as a library, when it begins with the library prefix.
  - id: module
    type: module
    if: not is_library
    doc: The file as a module, when it does not.
instances:
  is_library:
    value: '_io.size >= 16 and prefix_probe == [0xff, 0x5a, 0x52, 0x4e, 0x10, 0x00, 0x00, 0x00, 0x01, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00]'
    doc: True when the file's first 16 bytes are the library prefix.
  prefix_probe:
    pos: 0
    size: 16
    if: _io.size >= 16
    doc: The first 16 bytes, compared with the library prefix.
types:
  module:
    doc: |
      A module file: header, version text, main-menu table right behind
      it, then the module body (menu records, item records, jump tables,
      other data) ending with the loadable block.
    seq:
      - id: header
        type: comh
        doc: The module header, at offset 0.
    instances:
      version_text:
        pos: header.vers
        type: strz
        if: header.vers != 0
        doc: The module's version text; none when vers is 0.
      slots:
        pos: header.mmp
        type: slot(header.ljtab)
        repeat: expr
        repeat-expr: header.nme
        doc: The main-menu table, nme slots at mmp.
      body:
        value: header.mmp + 2 * header.nme
        doc: Start of the module body, the part that goes into a library.
      loadable_block:
        value: (header.scode + 15) / 16 * 16
        doc: Start of the loadable block, scode rounded up to a multiple of 16; it runs to the end of the file.
  comh:
    doc: The module header, eight 16-bit words.
    seq:
      - id: vers
        type: u2
        doc: Offset of the version text (16, right behind the header), or 0 when the module has none.
      - id: id
        type: u2
        doc: Kind of module, two letters, "TT" or "tt" (0x5454, 0x7474) text, "GG" or "gg" (0x4747, 0x6767) graphic.
      - id: mmp
        type: u2
        doc: Offset of the main-menu table; 17 plus the length of the version text.
      - id: nme
        type: u2
        doc: Number of slots in the main-menu table.
      - id: scode
        type: u2
        doc: Start of the loadable block, before rounding up to a multiple of 16.
      - id: lcode
        type: u2
        doc: Not interpreted; carried nowhere.
      - id: ldata
        type: u2
        doc: Not interpreted; carried nowhere.
      - id: ljtab
        type: u2
        doc: Length in bytes of every jump table of the module.
  library:
    doc: |
      A library file: prefix, header, the module bodies one behind the
      other from offset 32, then the text main-menu table, the graphic
      main-menu table and the version text, whose NUL is the last byte.
    seq:
      - id: prefix
        contents: [0xff, 0x5a, 0x52, 0x4e, 0x10, 0x00, 0x00, 0x00, 0x01, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00]
        doc: The library prefix; bytes 4 to 7, read as a 32-bit number, are the header's offset, 16.
      - id: header
        type: kzlh
        doc: The library header, at offset 16.
    instances:
      text_slots:
        pos: header.tmmp
        type: slot(header.ltjt)
        repeat: expr
        repeat-expr: header.nte
        if: header.tmmp != 0
        doc: The text main-menu table, nte slots at tmmp; absent when tmmp is 0.
      graphic_slots:
        pos: header.gmmp
        type: slot(header.lgjt)
        repeat: expr
        repeat-expr: header.nge
        if: header.gmmp != 0
        doc: The graphic main-menu table, nge slots at gmmp; absent when gmmp is 0.
      version_text:
        pos: header.vers
        type: strz
        if: header.vers != 0
        doc: For every module added, its own version text followed by the stamp " ** hh:mm:ss m/d/yyyy ** " and a newline; a library kzlmak writes always has one.
  kzlh:
    doc: The library header, eight 16-bit words.
    seq:
      - id: vers
        type: u2
        doc: Offset of the version text.
      - id: chk
        type: u2
        doc: Sum, modulo 65,536, of every byte of every module file added.
      - id: tmmp
        type: u2
        doc: Offset of the text main-menu table; 0 when there is none.
      - id: nte
        type: u2
        doc: Number of slots in the text main-menu table.
      - id: ltjt
        type: u2
        doc: Jump-table length of the text modules (0 while there is none).
      - id: gmmp
        type: u2
        doc: Offset of the graphic main-menu table; 0 when there is none.
      - id: nge
        type: u2
        doc: Number of slots in the graphic main-menu table.
      - id: lgjt
        type: u2
        doc: Jump-table length of the graphic modules (0 while there is none).
  slot:
    doc: One slot of a main-menu table.
    params:
      - id: ljtab
        type: u2
        doc: Length of the jump tables that the menu's items name.
    seq:
      - id: at
        type: u2
        doc: Offset of the main-menu record; several slots may name one record.
    instances:
      menu:
        io: _root._io
        pos: at
        type: main_menu(ljtab)
        doc: The main-menu record the slot names.
  main_menu:
    doc: A main-menu record, a name and the list of its items.
    params:
      - id: ljtab
        type: u2
        doc: Length of the jump tables that the items name.
    seq:
      - id: name
        type: strz
        doc: The menu's name; compaction folds main menus of one table with equal names.
      - id: items
        type: item_word(ljtab)
        repeat: until
        repeat-until: _.at == 0
        doc: Offsets of the item records, ended by a 0 word (the last element).
  item_word:
    doc: One word of a main-menu record's item list.
    params:
      - id: ljtab
        type: u2
        doc: Length of the jump table the item names.
    seq:
      - id: at
        type: u2
        doc: Offset of an item record; 0 ends the list.
    instances:
      item:
        io: _root._io
        pos: at
        type: item(ljtab)
        if: at != 0
        doc: The item record; several lists may name one item.
  item:
    doc: An item record.
    params:
      - id: ljtab
        type: u2
        doc: Length of the item's jump table.
    seq:
      - id: name
        type: strz
        doc: The item's name.
      - id: extra
        size: 2
        doc: Two bytes that the tools carry without interpreting them.
      - id: jump_table
        type: u2
        doc: Offset of the item's jump table; 0 when it has none.
      - id: core
        type: u2
        if: jump_table == 0
        doc: The core offset, when there is no jump table; never 0.
    instances:
      loadable_block:
        io: _root._io
        pos: jump_table + ljtab - 4
        type: u2
        if: jump_table != 0 and ljtab >= 4
        doc: First word of the jump table's last four bytes; in a library, the offset of the loadable block of the item's module.
      cdlen:
        io: _root._io
        pos: jump_table + ljtab - 2
        type: u2
        if: jump_table != 0 and ljtab >= 4
        doc: Last word of the jump table; in a library, the length of that loadable block.

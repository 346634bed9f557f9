// Compaction in process: the worked folds, each checked word by word
// against the changes it must make and against the net statement of each
// fold (compaction_model.h); shared slots; Core Name; the rejections; the
// size limit; properties on random libraries.
#include <gtest/gtest.h>

#include <random>

#include "compact/compaction.h"
#include "compaction_figures.h"
#include "compaction_model.h"
#include "check/library_check.h"
#include "format/library_format.h"
#include "library_builder.h"
#include "testkit/random_modules.h"

namespace kzl::test {
namespace {

using testkit::Item;
using testkit::Menu;
using testkit::ModuleParts;
using testkit::set_word;
using testkit::word_at;

const std::string kDup = "Duplicate main menu found -> ";

struct Outcome {
  std::string output;
  std::optional<Bytes> image;
  std::string error;  // the message when compaction ended in one
  std::string why;    // and its cause, told on standard error
};

Outcome compact(const Bytes& lib) {
  Compacted c = compact_image(lib, kLibraryPath);
  // Every case also checks the planned folds against folding one at a time.
  const Compacted one = compact_image_one_by_one(lib, kLibraryPath);
  EXPECT_EQ(c.output, one.output);
  EXPECT_EQ(failed(c.image), failed(one.image));
  if (failed(c.image) && failed(one.image)) {
    EXPECT_EQ(std::get<Error>(c.image).message, std::get<Error>(one.image).message);
    // The planned folds and the folds one at a time tell the same cause.
    const auto& planned = std::get<Error>(c.image).cause;
    const auto& folded = std::get<Error>(one.image).cause;
    EXPECT_TRUE(planned && folded && planned->why == folded->why)
        << (planned ? planned->why : "no cause") << " / " << (folded ? folded->why : "no cause");
  }
  if (!failed(c.image) && !failed(one.image)) {
    EXPECT_EQ(std::get<Bytes>(c.image), std::get<Bytes>(one.image));
  }
  Outcome r{c.output, std::nullopt, ""};
  if (const auto* e = std::get_if<Error>(&c.image)) {
    r.error = e->message;
    r.why = e->cause ? e->cause->why : "";
    EXPECT_EQ(e->exit_code, 1);
  } else {
    r.image = std::get<Bytes>(c.image);
  }
  return r;
}

using figures::module_parts;

std::string name_at(const Bytes& b, std::size_t at) {
  std::string s;
  while (at < b.size() && b[at] != 0) s += static_cast<char>(b[at++]);
  return s;
}

// The item words of the record at `at`, up to its 0 word.
std::vector<std::uint16_t> items_of(const Bytes& b, std::size_t at) {
  std::vector<std::uint16_t> out;
  for (std::size_t p = at + name_at(b, at).size() + 1; word_at(b, p) != 0; p += 2)
    out.push_back(word_at(b, p));
  return out;
}

std::vector<std::uint16_t> slots(const Bytes& b, bool text) {
  const kzlh h = *read_kzlh(b);
  std::vector<std::uint16_t> out;
  const std::uint16_t at = text ? h.tmmp : h.gmmp;
  for (std::size_t k = 0; k < (text ? h.nte : h.nge); ++k) out.push_back(word_at(b, at + 2 * k));
  return out;
}

using Words = std::vector<std::uint16_t>;

// Slots removed all at once move the header as removing them one by one
// does, a graphic table whose offset comes to 0 on the way included.
TEST(Compaction, SlotsDroppedAtOnceAsOneByOne) {
  struct Case {
    kzlh h;
    bool text;
    std::uint16_t n;
  };
  const Case cases[] = {
      {{.vers = 124, .tmmp = 100, .nte = 9, .gmmp = 118, .nge = 3}, true, 7},
      {{.vers = 124, .tmmp = 100, .nte = 9, .gmmp = 118, .nge = 3}, false, 3},
      {{.vers = 110, .tmmp = 100, .nte = 5, .gmmp = 0}, true, 5},
      {{.vers = 124, .tmmp = 100, .nte = 9, .gmmp = 6, .nge = 1}, true, 5},   // 6, 4, 2, 0, 0
      {{.vers = 124, .tmmp = 100, .nte = 9, .gmmp = 7, .nge = 1}, true, 5},   // odd: wraps past 0
      {{.vers = 124, .tmmp = 100, .nte = 9, .gmmp = 10, .nge = 1}, true, 5},  // comes to 0 at the last
      {{.vers = 124, .tmmp = 100, .nte = 9, .gmmp = 12, .nge = 1}, true, 5},  // stops short of 0
      {{.vers = 10, .tmmp = 100, .nte = 0, .gmmp = 300, .nge = 0}, true, 0},
  };
  for (const Case& c : cases) {
    kzlh one = c.h, all = c.h;
    for (std::uint16_t k = 0; k < c.n; ++k) drop_slot(one, c.text);
    drop_slots(all, c.text, c.n);
    EXPECT_EQ(all.nte, one.nte);
    EXPECT_EQ(all.nge, one.nge);
    EXPECT_EQ(all.tmmp, one.tmmp);
    EXPECT_EQ(all.gmmp, one.gmmp) << "graphic table at " << c.h.gmmp << ", " << c.n << " slots";
    EXPECT_EQ(all.vers, one.vers);
  }
}

TEST(Compaction, NoDuplicateLeavesTheLibraryByteForByte) {
  const auto b = build_library({module_parts(kIdText, {{"FILE", {0}}, {"EDIT", {0, 1}}}, {{"OPEN", 0}, {"QUIT", -1}}),
                                module_parts(kIdGraphic, {{"FILE", {0}}}, {{"LINE", 0}})});
  Outcome r = compact(b.lib);
  EXPECT_EQ(r.output, "");
  ASSERT_TRUE(r.image);
  EXPECT_EQ(*r.image, b.lib);
  // With nothing to fold no walk runs, so a Core Name item is not met.
  Bytes core = b.lib;
  set_word(core, b.item(0, 1) + 4 + 5, 0);
  r = compact(core);
  EXPECT_EQ(r.output, "");
  ASSERT_TRUE(r.image);
  EXPECT_EQ(*r.image, core);
}

// Kept ALPHA (2 items), BETA, duplicate ALPHA (3 items, 5-character name),
// then a graphic module: alen 6, dlen 12.
TEST(Compaction, FoldOfThreeItemsIntoTwo) {
  const auto b = figures::three_into_two();
  const kzlh h = b.header();
  const Outcome r = compact(b.lib);
  EXPECT_EQ(r.output, kDup + "ALPHA\n");
  ASSERT_TRUE(r.image) << r.error;
  const Bytes& n = *r.image;
  const kzlh nh = *read_kzlh(n);
  EXPECT_EQ(n.size(), b.lib.size() - 8);
  EXPECT_EQ(nh.tmmp, h.tmmp - 6);
  EXPECT_EQ(nh.gmmp, h.gmmp - 8);
  EXPECT_EQ(nh.vers, h.vers - 8);
  EXPECT_EQ(nh.nte, 2);
  EXPECT_EQ(nh.nge, 1);
  EXPECT_EQ(nh.chk, h.chk);
  // The kept record stays; the record between is 6 higher; everything
  // behind the duplicate 6 lower, the graphic module's records among them.
  const std::size_t kept = b.menu(0, 0), beta = b.menu(0, 1), dup = b.menu(0, 2);
  EXPECT_EQ(slots(n, true), (Words{static_cast<std::uint16_t>(kept), static_cast<std::uint16_t>(beta + 6)}));
  EXPECT_EQ(slots(n, false), (Words{static_cast<std::uint16_t>(b.menu(1, 0) - 6)}));
  Words items;
  for (int k : {0, 1, 3, 4, 5}) items.push_back(static_cast<std::uint16_t>(b.item(0, k) - 6));
  EXPECT_EQ(items_of(n, kept), items);  // its own two first
  EXPECT_EQ(name_at(n, beta + 6), "BETA");
  EXPECT_EQ(items_of(n, beta + 6), (Words{static_cast<std::uint16_t>(b.item(0, 2) - 6)}));
  // The duplicate's 0 word stays where it began, as two zero bytes, right
  // behind BETA and in front of the first item.
  EXPECT_EQ(dup + 6, beta + 6 + 5 + 2 + 2);
  EXPECT_EQ(word_at(n, dup + 6), 0);
  EXPECT_EQ(name_at(n, dup + 8), "A1");
  EXPECT_EQ(dup + 8, b.item(0, 0) - 6);
  // Jump tables: the jump-table words and the tails' offset words 6 lower,
  // the tails' lengths as they were.
  for (int j = 0; j < 2; ++j) {
    const std::size_t tail = b.jump(0, j) + 4;
    EXPECT_EQ(word_at(n, tail - 6), b.block(0) - 6);
    EXPECT_EQ(word_at(n, tail - 6 + 2), word_at(b.lib, tail + 2));
  }
  EXPECT_EQ(word_at(n, b.item(0, 0) - 6 + 5), b.jump(0, 0) - 6);
  EXPECT_EQ(word_at(n, b.item(0, 4) - 6 + 7), b.block(0) - 6);  // D2's core offset
  EXPECT_EQ(word_at(n, b.jump(1, 0) - 6 + 6), b.block(1) - 6);
  EXPECT_EQ(n, model_compact(b.lib).image);
}

TEST(Compaction, AlphaBetaAlphaAlpha) {
  const auto b = figures::alpha_beta_alpha_alpha();
  const Outcome r = compact(b.lib);
  EXPECT_EQ(r.output, kDup + "ALPHA\n" + kDup + "ALPHA\n");
  ASSERT_TRUE(r.image) << r.error;
  const Bytes& n = *r.image;
  const auto s = slots(n, true);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(name_at(n, s[0]), "ALPHA");
  EXPECT_EQ(name_at(n, s[1]), "BETA");
  // Its own item, then the third slot's, then the fourth's.
  const auto items = items_of(n, s[0]);
  ASSERT_EQ(items.size(), 4u);
  const char* const names[] = {"X1", "X3", "X4", "X5"};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(name_at(n, items[k]), names[k]);
  // Each fold takes the name length + 3 bytes.
  EXPECT_EQ(n.size(), b.lib.size() - 16);
  EXPECT_EQ(n, model_compact(b.lib).image);
  EXPECT_TRUE(check_library(n, LibraryRules::finished).empty());
}

// Text module, graphic module with both records (DRAW, 1 item each: alen 2,
// dlen 7), second text module; the graphic table is cleaned.
TEST(Compaction, GraphicFoldAcrossTextGraphicText) {
  const auto b = figures::graphic_between_texts();
  const kzlh h = b.header();
  const Outcome r = compact(b.lib);
  EXPECT_EQ(r.output, kDup + "DRAW\n");
  ASSERT_TRUE(r.image) << r.error;
  const Bytes& n = *r.image;
  const kzlh nh = *read_kzlh(n);
  EXPECT_EQ(nh.tmmp, h.tmmp - 5);
  EXPECT_EQ(nh.gmmp, h.gmmp - 5);
  EXPECT_EQ(nh.vers, h.vers - 7);
  EXPECT_EQ(n.size(), b.lib.size() - 7);
  EXPECT_EQ(nh.nte, h.nte);
  EXPECT_EQ(nh.nge, 1);
  // The first text module is unchanged, its slot too; the second's records,
  // slots and loadable-block offsets are 5 lower.
  const std::size_t t1_end = b.at(1, b.mods[1].body);
  EXPECT_EQ(Bytes(n.begin() + 32, n.begin() + static_cast<std::ptrdiff_t>(t1_end)),
            Bytes(b.lib.begin() + 32, b.lib.begin() + static_cast<std::ptrdiff_t>(t1_end)));
  EXPECT_EQ(slots(n, true), (Words{static_cast<std::uint16_t>(b.menu(0, 0)),
                                   static_cast<std::uint16_t>(b.menu(2, 0) - 5),
                                   static_cast<std::uint16_t>(b.menu(2, 1) - 5)}));
  EXPECT_EQ(word_at(n, b.jump(2, 0) - 5 + 4), b.block(2) - 5);
  EXPECT_EQ(word_at(n, b.jump(2, 0) - 5 + 6), word_at(b.lib, b.jump(2, 0) + 6));
  EXPECT_EQ(word_at(n, b.item(2, 1) - 5 + 8), b.block(2) - 5);  // T2J's core offset
  const auto g = slots(n, false);
  EXPECT_EQ(g, (Words{static_cast<std::uint16_t>(b.menu(1, 0))}));
  EXPECT_EQ(items_of(n, g[0]), (Words{static_cast<std::uint16_t>(b.item(1, 0) - 5),
                                      static_cast<std::uint16_t>(b.item(1, 1) - 5)}));
  EXPECT_EQ(n, model_compact(b.lib).image);
}

TEST(Compaction, DuplicateInFrontOfTheKeptRecord) {
  const auto b = figures::duplicate_in_front();
  const Outcome r = compact(b.lib);
  EXPECT_EQ(r.output, kDup + "ALPHA\n");
  ASSERT_TRUE(r.image) << r.error;
  const Bytes& n = *r.image;
  // dlen = 2 + 6: the kept record moves down 8, its slot with it.
  const std::size_t dup = b.menu(0, 0), kept = b.menu(0, 1);
  EXPECT_EQ(slots(n, true), (Words{static_cast<std::uint16_t>(kept - 8)}));
  EXPECT_EQ(word_at(n, dup), 0);  // the duplicate's 0 word
  EXPECT_EQ(kept - 8, dup + 2);
  EXPECT_EQ(items_of(n, kept - 8), (Words{static_cast<std::uint16_t>(b.item(0, 1) - 6),
                                          static_cast<std::uint16_t>(b.item(0, 2) - 6),
                                          static_cast<std::uint16_t>(b.item(0, 0) - 6)}));
  EXPECT_EQ(n.size(), b.lib.size() - 8);
  EXPECT_EQ(n, model_compact(b.lib).image);
}

TEST(Compaction, EmptyItemLists) {
  {
    SCOPED_TRACE("the duplicate's list is empty");
    const auto b = figures::empty_duplicate();
    const Outcome r = compact(b.lib);
    ASSERT_TRUE(r.image) << r.error;
    const Bytes& n = *r.image;
    // alen 0, dlen 6: nothing inserted, name and NUL gone, the 0 word stays.
    EXPECT_EQ(n.size(), b.lib.size() - 8);
    EXPECT_EQ(items_of(n, b.menu(0, 0)), (Words{static_cast<std::uint16_t>(b.item(0, 0) - 6)}));
    EXPECT_EQ(word_at(n, b.menu(0, 2)), 0);
    EXPECT_EQ(name_at(n, b.menu(0, 2) + 2), "X");
    EXPECT_EQ(n, model_compact(b.lib).image);
  }
  {
    SCOPED_TRACE("the kept record's list is empty");
    const auto b = figures::empty_kept();
    const Outcome r = compact(b.lib);
    ASSERT_TRUE(r.image) << r.error;
    const Bytes& n = *r.image;
    // The items go right behind the kept record's NUL.
    const std::size_t kept = b.menu(0, 0);
    EXPECT_EQ(n[kept + 5], 0);
    EXPECT_EQ(word_at(n, kept + 6), b.item(0, 0) - 6);
    EXPECT_EQ(word_at(n, kept + 8), b.item(0, 1) - 6);
    EXPECT_EQ(word_at(n, kept + 10), 0);
    EXPECT_EQ(n, model_compact(b.lib).image);
  }
}

// Jump tables in front of the kept record, between the records, behind the
// duplicate (alen 4, dlen 10).
TEST(Compaction, JumpTablesInFrontOfBetweenAndBehindTheFoldPoints) {
  const auto b = figures::jump_tables_around();
  const std::size_t ja = b.menu(0, 0), jb = b.menu(0, 2), j0 = b.jump(0, 0);
  const std::uint16_t block = static_cast<std::uint16_t>(b.block(0));
  const std::uint16_t length = word_at(b.lib, j0 + 6);
  ASSERT_EQ(word_at(b.lib, ja + 4), block);  // building filled all three tails
  ASSERT_EQ(word_at(b.lib, jb + 4), block);

  const Outcome r = compact(b.lib);
  ASSERT_TRUE(r.image) << r.error;
  const Bytes& n = *r.image;
  const auto at = [](std::size_t v) { return static_cast<std::uint16_t>(v); };
  // In front: the item's jump-table word stays, the tail's block offset
  // moves (the block lies behind), its length never.
  EXPECT_EQ(word_at(n, b.item(0, 0) - 6 + 5), ja);
  EXPECT_EQ(word_at(n, ja + 4), at(block - 6));
  EXPECT_EQ(word_at(n, ja + 6), length);
  // Between: alen higher.
  EXPECT_EQ(word_at(n, b.item(0, 1) - 6 + 5), at(jb + 4));
  EXPECT_EQ(word_at(n, jb + 4 + 4), at(block - 6));
  EXPECT_EQ(word_at(n, jb + 4 + 6), length);
  // Behind: the name length + 1 lower.
  EXPECT_EQ(word_at(n, b.item(0, 2) - 6 + 5), at(j0 - 6));
  EXPECT_EQ(word_at(n, j0 - 6 + 4), at(block - 6));
  EXPECT_EQ(word_at(n, j0 - 6 + 6), length);
  EXPECT_EQ(n, model_compact(b.lib).image);
}

TEST(Compaction, WhichNamesAreDuplicates) {
  struct Case {
    const char* label;
    std::vector<ModuleParts> modules;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"letter case counts",
       {module_parts(kIdText, {{"Alpha", {0}}, {"ALPHA", {0}}, {"alpha", {0}}}, {{"I", 0}})}, ""},
      {"a longer name is not equal",
       {module_parts(kIdText, {{"ALPHA", {0}}, {"ALPHAB", {0}}, {"ALPH", {0}}}, {{"I", 0}})}, ""},
      {"equal names across the tables are left alone",
       {module_parts(kIdText, {{"FILE", {0}}}, {{"I", 0}}), module_parts(kIdGraphic, {{"FILE", {0}}}, {{"G", 0}})}, ""},
      {"text duplicates reported first, although the graphic module came first",
       {module_parts(kIdGraphic, {{"GDUP", {0}}, {"GDUP", {0}}}, {{"G", 0}}),
        module_parts(kIdText, {{"TDUP", {0}}, {"TDUP", {0}}, {"TDUP", {0}}}, {{"I", 0}})},
       kDup + "TDUP\n" + kDup + "TDUP\n" + kDup + "GDUP\n"},
      {"a graphic table only", {module_parts(kIdGraphic, {{"G", {0}}, {"H", {}}, {"G", {}}}, {{"I", 0}})},
       kDup + "G\n"},
      {"a text table only", {module_parts(kIdText, {{"T", {}}, {"T", {0}}}, {{"I", -1}}, 0)}, kDup + "T\n"},
      {"duplicates across modules of a kind",
       {module_parts(kIdText, {{"FILE", {0}}}, {{"OPEN", 0}}), module_parts(kIdGraphic, {{"FILE", {0}}}, {{"G", 0}}),
        module_parts(kIdText, {{"EDIT", {}}, {"FILE", {0}}}, {{"PRINT", 0}})},
       kDup + "FILE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto b = build_library(c.modules);
    const Outcome r = compact(b.lib);
    EXPECT_EQ(r.output, c.output);
    ASSERT_TRUE(r.image) << r.error;
    if (c.output.empty()) {
      EXPECT_EQ(*r.image, b.lib);
    }
    const ModelResult m = model_compact(b.lib);
    EXPECT_EQ(r.output, m.output);
    EXPECT_EQ(*r.image, m.image);
  }
}

// Slots that share a record: a second slot of the kept record goes without
// a fold; a later slot of the duplicate follows it into the kept record.
TEST(Compaction, SharedSlots) {
  {
    SCOPED_TRACE("two slots of one record");
    ModuleParts s = module_parts(kIdText, {{"ALPHA", {0}}}, {{"X", 0}});
    s.slots = {0, 0};
    const auto b = build_library({s, module_parts(kIdGraphic, {{"G", {0}}}, {{"L", 0}})});
    const Outcome r = compact(b.lib);
    EXPECT_EQ(r.output, kDup + "ALPHA\n");
    ASSERT_TRUE(r.image) << r.error;
    // Exactly the slot's two bytes go; nothing is relocated.
    const kzlh h = b.header();
    Bytes want = b.lib;
    want.erase(want.begin() + h.tmmp + 2, want.begin() + h.tmmp + 4);
    set_word(want, kKzlhNte, 1);
    set_word(want, kKzlhGmmp, h.gmmp - 2);
    set_word(want, kKzlhVers, h.vers - 2);
    EXPECT_EQ(*r.image, want);
  }
  struct Case {
    const char* label;
    std::vector<int> slots;  // over ALPHA (0), ALPHA (1), BETA (2)
    int lines;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {"the duplicate named twice", {0, 1, 1}, 2, {"ALPHA"}},
      {"the duplicate named again behind another record", {0, 1, 2, 1}, 2, {"ALPHA", "BETA"}},
      {"the kept record named again behind the duplicate", {0, 1, 2, 0}, 2, {"ALPHA", "BETA"}},
      {"duplicate in front, kept record named again", {1, 0, 1}, 2, {"ALPHA"}},
      {"every combination", {1, 0, 0, 2, 1, 1, 0, 2}, 6, {"ALPHA", "BETA"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ModuleParts s = module_parts(kIdText, {{"ALPHA", {0}}, {"ALPHA", {1}}, {"BETA", {2}}},
                        {{"X", 0}, {"Y", -1}, {"Z", 0}});
    s.slots = c.slots;
    const auto b = build_library({s});
    const Outcome r = compact(b.lib);
    const ModelResult m = model_compact(b.lib);
    EXPECT_EQ(r.output, m.output);
    ASSERT_TRUE(r.image) << r.error;
    EXPECT_EQ(*r.image, m.image);
    const Bytes& n = *r.image;
    std::vector<std::string> left;
    for (std::uint16_t v : slots(n, true)) left.push_back(name_at(n, v));
    EXPECT_EQ(left, c.left);
    // Every slot left names a live record: one that the check finds sound.
    EXPECT_TRUE(check_library(n, LibraryRules::finished).empty());
    // The one ALPHA lists X and Y, each once per record folded in.
    const auto items = items_of(n, slots(n, true)[0]);
    EXPECT_EQ(items.size(), 2u);
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), c.lines);
  }
}

TEST(Compaction, DuplicateWithMoreThan999Items) {
  std::vector<int> many(1200, 0);
  const auto b = build_library({module_parts(kIdText, {{"ALPHA", {0}}, {"ALPHA", many}}, {{"I", 0}})});
  const Outcome r = compact(b.lib);
  ASSERT_TRUE(r.image) << r.error;
  const Bytes& n = *r.image;
  const auto items = items_of(n, b.menu(0, 0));
  EXPECT_EQ(items.size(), 1201u);
  EXPECT_EQ(n.size(), b.lib.size() - 8);
  EXPECT_EQ(n, model_compact(b.lib).image);
}

TEST(Compaction, WalksOfMoreThan99Records) {
  ModuleParts s = module_parts(kIdText, {}, {}, 150);
  for (int k = 0; k < 150; ++k) {
    s.items.push_back({"I" + std::to_string(k), k});
    s.menus.push_back({"M" + std::to_string(k % 120), {k}});  // M0 .. M29 twice
  }
  const auto b = build_library({s});
  const Outcome r = compact(b.lib);
  ASSERT_TRUE(r.image) << r.error;
  const ModelResult m = model_compact(b.lib);
  EXPECT_EQ(r.output, m.output);
  EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 30);
  EXPECT_EQ(*r.image, m.image);
  EXPECT_TRUE(check_library(*r.image, LibraryRules::finished).empty());
}

// A walk that meets an item with neither jump table nor core offset ends
// compaction behind the lines printed so far; nothing is returned to write.
TEST(Compaction, CoreNameEndsCompaction) {
  // A second slot of the kept record goes without a walk; the fold's first
  // walk meets the item, and the lines of ALPHA behind the fold's are not
  // printed.
  struct Layout {
    std::vector<int> slots;
    int lines;  // printed before the error
  };
  for (const Layout& l : {Layout{{0, 0, 1}, 2}, Layout{{0, 1, 1}, 1}, Layout{{0, 1, 0, 1}, 1}}) {
    SCOPED_TRACE(::testing::PrintToString(l.slots));
    ModuleParts s = module_parts(kIdText, {{"ALPHA", {0}}, {"ALPHA", {1}}}, {{"X", 0}, {"BAD", -1}});
    s.slots = l.slots;
    const auto b = build_library({s, module_parts(kIdGraphic, {{"G", {0}}, {"G", {0}}}, {{"GBAD", -1}})});
    struct Case {
      const char* label;
      std::size_t core_word;
    };
    for (const Case& c : {Case{"in the text table", b.item(0, 1) + 3 + 5},
                          Case{"in the graphic table, met by a text fold", b.item(1, 0) + 4 + 5}}) {
      SCOPED_TRACE(c.label);
      Bytes lib = b.lib;
      set_word(lib, c.core_word, 0);
      const Outcome r = compact(lib);
      std::string lines;
      for (int k = 0; k < l.lines; ++k) lines += kDup + "ALPHA\n";
      EXPECT_EQ(r.output, lines);
      EXPECT_EQ(r.error, "**Error004** Core Name\n");
      EXPECT_FALSE(r.image);
    }
  }
}

TEST(Compaction, RejectionsGiveTheFormatMessage) {
  const auto b = build_library({module_parts(kIdText, {{"ALPHA", {0}}, {"ALPHA", {0}}}, {{"I", 0}})});
  const Bytes module = b.mods[0].bytes;
  const std::string msg = "**Error** " + std::string(kLibraryPath) + " Not Valid 5.1 KZL File Format\n";
  struct Case {
    const char* label;
    Bytes lib;
  };
  auto edited = [&](auto edit) {
    Bytes l = b.lib;
    edit(l);
    return l;
  };
  const std::vector<Case> cases = {
      {"empty file", {}},
      {"10 bytes", Bytes(b.lib.begin(), b.lib.begin() + 10)},
      {"the prefix alone", Bytes(b.lib.begin(), b.lib.begin() + 16)},
      {"prefix and part of the header", Bytes(b.lib.begin(), b.lib.begin() + 31)},
      {"a module file", module},
      {"the last prefix byte changed", edited([](Bytes& l) { l[15] = 1; })},
      {"the first prefix byte changed", edited([](Bytes& l) { l[0] = 0xFE; })},
      {"a slot outside the bodies", edited([&](Bytes& l) { set_word(l, b.header().tmmp, 8); })},
      {"no version text end", edited([](Bytes& l) { l.back() = 'x'; })},
      {"jump-table length 2", edited([](Bytes& l) { set_word(l, kKzlhLtjt, 2); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Outcome r = compact(c.lib);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.error, msg);
  }
}

// A library of 65,550 bytes, the longest building writes: its tables lie at
// 65,519. A fold that inserts 2 bytes fits; one that inserts 18 would carry
// the table past 65,535.
TEST(Compaction, NearTheSizeLimit) {
  auto big = [](int dup_items) {
    ModuleParts s = module_parts(kIdText, {{"ALPHA", {0}}, {"ALPHA", std::vector<int>(dup_items, 0)}}, {{"I", 0}});
    s.version.reset();
    s.length = 65508;
    return build_library({s});
  };
  const auto fits = big(1);
  ASSERT_EQ(fits.lib.size(), 65550u);
  ASSERT_EQ(fits.header().tmmp, 65519);
  const Outcome r = compact(fits.lib);
  EXPECT_EQ(r.output, kDup + "ALPHA\n");
  ASSERT_TRUE(r.image) << r.error;
  EXPECT_EQ(*r.image, model_compact(fits.lib).image);
  EXPECT_EQ(r.image->size(), 65550u - 8);

  const auto edge = big(8);  // 65,519 + 16 = 65,535
  EXPECT_TRUE(compact(edge.lib).image);
  const Outcome too = compact(big(9).lib);
  EXPECT_EQ(too.output, kDup + "ALPHA\n");
  EXPECT_EQ(too.error, "**Error** " + std::string(kLibraryPath) + " Too Large To Compact\n");
  EXPECT_EQ(too.why,
            "folding the duplicate main menu \"ALPHA\" would carry the text table from 0xffef to "
            "0x10001, past the 16-bit offsets");  // 65,519 + 2 × 9
}

// Bytes behind the version text break no rule of compaction and go along.
TEST(Compaction, BytesBehindTheVersionTextGoAlong) {
  auto b = build_library({module_parts(kIdText, {{"ALPHA", {0}}, {"ALPHA", {0}}}, {{"I", 0}})});
  b.lib.insert(b.lib.end(), {'T', 'A', 'I', 'L'});
  const Outcome r = compact(b.lib);
  ASSERT_TRUE(r.image) << r.error;
  EXPECT_EQ(Bytes(r.image->end() - 4, r.image->end()), (Bytes{'T', 'A', 'I', 'L'}));
  EXPECT_EQ(*r.image, model_compact(b.lib).image);
}

bool names_pairwise_different(const Bytes& lib, bool text) {
  std::set<std::string> names;
  const auto s = slots(lib, text);
  for (std::uint16_t v : s) names.insert(name_at(lib, v));
  return names.size() == s.size();
}

// Libraries the tool builds from random modules: the same bytes and lines as
// the net statement of the folds; compacting again changes nothing; the
// result is a sound finished library whose tables hold each name once.
TEST(CompactionProperties, RandomLibraries) {
  int folded = 0;
  for (unsigned seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const auto lib = testkit::random_library(rng, 1 + static_cast<int>(seed % 5));
    if (!lib) continue;
    ASSERT_TRUE(check_library(*lib, LibraryRules::finished).empty());
    const Outcome once = compact(*lib);
    ASSERT_TRUE(once.image) << once.error;
    const ModelResult m = model_compact(*lib);
    EXPECT_EQ(once.output, m.output);
    EXPECT_EQ(*once.image, m.image);
    const Outcome twice = compact(*once.image);
    ASSERT_TRUE(twice.image) << twice.error;
    EXPECT_EQ(twice.output, "");
    EXPECT_EQ(*twice.image, *once.image);
    const auto problems = check_library(*once.image, LibraryRules::finished);
    EXPECT_TRUE(problems.empty()) << problems.front().where << ": " << problems.front().what;
    EXPECT_TRUE(names_pairwise_different(*once.image, true));
    EXPECT_TRUE(names_pairwise_different(*once.image, false));
    if (!once.output.empty()) ++folded;
  }
  EXPECT_GT(folded, 200);  // the random names make duplicates common
}

}  // namespace
}  // namespace kzl::test

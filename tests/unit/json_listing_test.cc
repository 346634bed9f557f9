// The JSON document of kzlinfo: the steps of a problem's path, strings kept
// UTF-8 whatever the bytes, names shown in a locale that cannot show them.
#include <gtest/gtest.h>

#include "info/json_listing.h"
#include "info/show_text.h"

namespace kzl {
namespace {

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(PathSteps, CutsTheCheckLinesPathIntoItsSteps) {
  struct Row {
    std::string where;
    std::vector<PathStep> steps;
  };
  const std::vector<Row> rows = {
      {"", {}},
      {"menu structure", {{"menu structure", {}, {}}}},
      {"file length 0x000a", {{"file length 0x000a", {}, {}}}},
      {"header mmp @0x0004", {{"header mmp", 4, {}}}},
      {"header tmmp @0x0014, gmmp @0x001a", {{"header tmmp", 0x14, {}}, {"gmmp", 0x1a, {}}}},
      {"text slot 2 @0x0083 > menu @0x0020 \"FILE\" > item word @0x0027 > item @0x003a \"OPEN\" > "
       "jump-table word @0x003f",
       {{"text slot 2", 0x83, {}},
        {"menu", 0x20, bytes("FILE")},
        {"item word", 0x27, {}},
        {"item", 0x3a, bytes("OPEN")},
        {"jump-table word", 0x3f, {}}}},
      // Separators and offsets inside a name are the name's; escapes give
      // back the stored bytes.
      {"slot 1 @0x0015 > menu @0x0019 \"A > B, C @0x0001\\x22\\xff\"",
       {{"slot 1", 0x15, {}}, {"menu", 0x19, bytes("A > B, C @0x0001\"\xff")}}},
      {"slot 1 @0x0015 > menu @0x0019 \"\"", {{"slot 1", 0x15, {}}, {"menu", 0x19, Bytes{}}}},
      {"graphic slot 1 @0x01ab > menu @0x00ad \"DRAW\" > item word @0x00b2 > item @0x00c1 \"LINE\" > "
       "jump table @0x00e0 > tail @0x00e8",
       {{"graphic slot 1", 0x1ab, {}},
        {"menu", 0xad, bytes("DRAW")},
        {"item word", 0xb2, {}},
        {"item", 0xc1, bytes("LINE")},
        {"jump table", 0xe0, {}},
        {"tail", 0xe8, {}}}},
  };
  for (const Row& row : rows) EXPECT_EQ(path_steps(row.where), row.steps) << row.where;
}

// Bytes that are no UTF-8 (a file name from the command line) are written
// as the text \xNN; control bytes as \u00NN; the document stays UTF-8.
TEST(JsonDocument, StringsStayUtf8) {
  struct Row {
    std::string name, member;
  };
  const std::vector<Row> rows = {
      {"A.KZL", "\"file\": \"A.KZL\""},
      {"\xff.KZL", "\"file\": \"\\\\xff.KZL\""},
      {"\xc3\xa9.KZL", "\"file\": \"\xc3\xa9.KZL\""},
      {"\xc3.KZL", "\"file\": \"\\\\xc3.KZL\""},
      {"\xe0\x80\x80", "\"file\": \"\\\\xe0\\\\x80\\\\x80\""},  // an overlong form
      {"\xed\xa0\x80", "\"file\": \"\\\\xed\\\\xa0\\\\x80\""},  // a surrogate
      {"\xf0\x9f\x98\x80", "\"file\": \"\xf0\x9f\x98\x80\""},
      {"a\"b\\c", "\"file\": \"a\\\\x22b\\\\x5cc\""},  // shown as the listing shows them
      {"a\x01", "\"file\": \"a\\\\x01\""},
  };
  for (const Row& row : rows) {
    const std::string doc = json_document({JsonFile{row.name, std::nullopt, {}, "cannot read: x"}},
                                          show_cp437);
    EXPECT_NE(doc.find(row.member), std::string::npos) << doc;
  }
}

// In a locale that cannot show a character, the stored byte is shown.
TEST(ShownInLocale, EscapesTheStoredByteOfWhatTheSetCannotShow) {
  // A set that has only ASCII and "é".
  const ToLocale ascii_and_e = [](std::string_view utf8) -> std::optional<std::string> {
    std::string out;
    for (std::size_t k = 0; k < utf8.size(); ++k) {
      if (utf8.substr(k, 2) == "\xc3\xa9") {
        out += '\xe9';
        ++k;
      } else if (static_cast<unsigned char>(utf8[k]) < 0x80) {
        out += utf8[k];
      } else {
        return std::nullopt;
      }
    }
    return out;
  };
  const ShowText show = shown_in_locale(show_cp437, ascii_and_e);
  struct Row {
    std::string stored, shown;
  };
  const std::vector<Row> rows = {
      {"FILE", "FILE"},
      {"V\x82", "V\xe9"},
      {"K\x9b\x82", "K\\x9b\xe9"},
      {"\x01\"", "\\x01\\x22"},
      {"", ""},
  };
  for (const Row& row : rows) {
    const Bytes b(row.stored.begin(), row.stored.end());
    EXPECT_EQ(show(b), row.shown) << row.stored;
  }
}

}  // namespace
}  // namespace kzl

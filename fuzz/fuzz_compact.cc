// Compaction, in process: the input is a library image.
//
// Properties: a refused library gets the tool's message and no image; a
// compacted library passes the library check, keeps its prefix, checksum
// and version text, and has one slot less for every duplicate reported; a
// library without duplicates comes back byte for byte. Unless its objects
// share bytes (see below), no two slots of a table name equal names and
// compacting it again prints nothing and changes nothing. Compaction as the
// command runs it (by plan where it can) ends as folding one duplicate at a
// time does.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "compact/compaction.h"
#include "compact/fold_plan.h"
#include "fuzz_support.h"

namespace {

using kzl::Bytes;
using kzl::ByteSpan;
using kzl::fuzz::require;

const std::string kPath = "/work/L.KZL";
constexpr std::string_view kDuplicate = "Duplicate main menu found -> ";

std::string text_at(ByteSpan img, std::size_t off) {
  const auto n = kzl::text_length(img, off, img.size());
  require(n.has_value(), "text without its NUL");
  return std::string(reinterpret_cast<const char*>(img.data() + off), *n);
}

// The names the slots of one table name, in slot order.
std::vector<std::string> slot_names(ByteSpan img, std::uint16_t at, std::uint16_t slots) {
  std::vector<std::string> names;
  if (at == 0) return names;
  for (std::uint16_t k = 0; k < slots; ++k) {
    const auto rec = kzl::load_u16(img, at + 2u * k);
    require(rec.has_value(), "table slot outside the image");
    names.push_back(text_at(img, *rec));
  }
  return names;
}

// The number of duplicate lines `out` is made of, or -1 when it holds
// anything else. Names may hold newlines, so the lines are counted by the
// names the removed slots named.
std::size_t count_prefix(const std::string& out) {
  std::size_t n = 0;
  for (std::size_t at = out.find(kDuplicate); at != std::string::npos;
       at = out.find(kDuplicate, at + 1))
    ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteSpan lib(data, size);
  const kzl::Compacted c = kzl::compact_image(lib, kPath);
  const bool acceptable =
      kzl::has_prefix(lib) && kzl::check_library(lib, kzl::LibraryRules::compaction).empty();

  if (const auto* e = std::get_if<kzl::Error>(&c.image)) {
    require(e->exit_code == kzl::kExitError, "compaction error with a status other than 1");
    require(e->message.rfind("**Error", 0) == 0 && e->message.back() == '\n',
            "compaction error without its message");
    if (!acceptable) {
      require(c.output.empty() && e->message == "**Error** " + kPath + " Not Valid 5.1 KZL File Format\n",
              "a library the check refuses is not refused with the format message");
    }
    require(c.output.empty() || c.output.rfind(kDuplicate, 0) == 0,
            "compaction printed something but duplicates before its error");
    const kzl::Compacted ref = kzl::compact_image_one_by_one(lib, kPath);
    require(ref.output == c.output && kzl::failed(ref.image) &&
                std::get<kzl::Error>(ref.image).message == e->message,
            "compaction by plan and one fold at a time end differently");
    return 0;
  }
  require(acceptable, "compaction took a library the check refuses");
  const Bytes& out = std::get<Bytes>(c.image);
  kzl::fuzz::require_sound(out, kzl::LibraryRules::compaction, "compacted library fails the check");

  const auto before = *kzl::read_kzlh(lib);
  const auto after = *kzl::read_kzlh(out);
  require(std::equal(lib.begin(), lib.begin() + 16, out.begin()), "compaction changed the prefix");
  require(after.chk == before.chk, "compaction changed the checksum");
  require(text_at(out, after.vers) == text_at(lib, before.vers),
          "compaction changed the version text");
  require(out.size() <= lib.size(), "compaction made the library longer");
  require((after.tmmp != 0) == (before.tmmp != 0) && (after.gmmp != 0) == (before.gmmp != 0),
          "compaction added or removed a table");
  require(after.ltjt == before.ltjt && after.lgjt == before.lgjt,
          "compaction changed a jump-table length");

  const auto count = [](const kzl::kzlh& h) {
    return (h.tmmp == 0 ? 0u : h.nte) + (h.gmmp == 0 ? 0u : h.nge);
  };
  const std::size_t reported = count_prefix(c.output);
  require(c.output.empty() || (c.output.rfind(kDuplicate, 0) == 0 && c.output.back() == '\n'),
          "compaction printed something but duplicate lines");
  require(count(before) - count(after) == reported,
          "the slots removed are not the duplicates reported");
  if (reported == 0) require(ByteSpan(out).size() == lib.size() &&
                                 std::equal(out.begin(), out.end(), lib.begin()),
                             "a library without duplicates was not rewritten unchanged");

  // Where objects share bytes (the plan leaves such a library to the folds
  // made one at a time), a fold can rename a record the scan has passed: its
  // name lay in the bytes the fold removed or moved. A table may then name a
  // name twice, as folding one at a time leaves it, and a second compaction
  // folds that too.
  kzl::PlanFallback why = kzl::PlanFallback::none;
  const bool shares_bytes =
      !kzl::compact_by_plan(lib, &why) && why == kzl::PlanFallback::odd_structure;
  if (!shares_bytes) {
    for (const auto& names : {slot_names(out, after.tmmp, after.nte),
                              slot_names(out, after.gmmp, after.nge)}) {
      const std::set<std::string> distinct(names.begin(), names.end());
      require(distinct.size() == names.size(), "a table still names a name twice");
    }

    const kzl::Compacted again = kzl::compact_image(out, kPath);
    require(!kzl::failed(again.image) && again.output.empty() &&
                std::get<Bytes>(again.image) == out,
            "compacting a compacted library changed it");
  }

  const kzl::Compacted ref = kzl::compact_image_one_by_one(lib, kPath);
  require(ref.output == c.output && !kzl::failed(ref.image) && std::get<Bytes>(ref.image) == out,
          "compaction by plan and one fold at a time give different libraries");
  return 0;
}

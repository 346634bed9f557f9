// kzlinfo's views of libraries near the 64 KB limit, in process: the
// listing without offsets, the diff of two such listings (a library and
// itself compacted; two libraries that share almost nothing) and the
// graph. Each iteration starts from the images in memory, as kzlinfo does
// once it has read the files.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench_inputs.h"
#include "building/stamp.h"
#include "compact/compaction.h"
#include "info/check.h"
#include "info/dot_graph.h"
#include "info/file_facts.h"
#include "info/listing_diff.h"
#include "info/offset_free_listing.h"
#include "info/show_text.h"

namespace {

void run_diff(benchmark::State& state, const kzl::Bytes& a, const kzl::Bytes& b) {
  std::size_t lines = 0;
  for (auto _ : state) {
    const kzl::FileFacts fa = kzl::read_facts(a, kzl::kShortestStampLength);
    const kzl::FileFacts fb = kzl::read_facts(b, kzl::kShortestStampLength);
    const kzl::ListingDiff d = kzl::diff_listings(kzl::offset_free_lines(fa, kzl::show_cp437),
                                                  kzl::offset_free_lines(fb, kzl::show_cp437), "A", "B");
    lines = d.removed.size() + d.added.size() + 2 * d.changed.size();
    benchmark::DoNotOptimize(d);
  }
  state.counters["changed_lines"] = static_cast<double>(lines);
}

void BM_NoOffsetsWorst(benchmark::State& state) {
  static const kzl::Bytes lib = kzl::bench::compact_worst(kzl::bench::kWorstRecords);
  for (auto _ : state) {
    auto lines = kzl::offset_free_lines(kzl::read_facts(lib, kzl::kShortestStampLength), kzl::show_cp437);
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_NoOffsetsWorst)->Unit(benchmark::kMillisecond);

// 8,000 records of one name against the one record they fold into.
void BM_DiffWorstCompacted(benchmark::State& state) {
  static const kzl::Bytes lib = kzl::bench::compact_worst(kzl::bench::kWorstRecords);
  static const kzl::Bytes folded = std::get<kzl::Bytes>(kzl::compact_image(lib, "L.KZL").image);
  run_diff(state, lib, folded);
}
BENCHMARK(BM_DiffWorstCompacted)->Unit(benchmark::kMillisecond);

// Two full libraries of other modules and names.
void BM_DiffUnrelated(benchmark::State& state) {
  static const kzl::Bytes a = kzl::bench::compact_unique();
  static const kzl::Bytes b = kzl::bench::compact_mixed();
  run_diff(state, a, b);
}
BENCHMARK(BM_DiffUnrelated)->Unit(benchmark::kMillisecond);

void BM_DotMixed(benchmark::State& state) {
  static const kzl::Bytes lib = kzl::bench::compact_mixed();
  for (auto _ : state) {
    const kzl::FileFacts f = kzl::read_facts(lib, kzl::kShortestStampLength);
    std::string dot = kzl::dot_graph(f, {}, "L.KZL", kzl::show_cp437);
    benchmark::DoNotOptimize(dot);
  }
}
BENCHMARK(BM_DotMixed)->Unit(benchmark::kMillisecond);


// kzlinfo --check of records whose item lists are one run of words: record
// k's list is the rest of the run from its name on, so every record shares
// bytes with every other (state.range(0) records). The work grows as the
// walk's reading of the lists, the square of the records.
void BM_CheckSharedLists(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  kzl::Bytes b(kzl::kBodiesOffset, 0);
  std::copy(kzl::wprefix.begin(), kzl::wprefix.end(), b.begin());
  for (std::size_t k = 0; k < records; ++k) b.insert(b.end(), {'A', 0});
  b.insert(b.end(), {0, 0});
  const std::size_t table = b.size();
  for (std::size_t k = 0; k < records; ++k) {
    const std::size_t at = kzl::kBodiesOffset + 2 * k;
    b.insert(b.end(), {static_cast<std::uint8_t>(at & 0xFF), static_cast<std::uint8_t>(at >> 8)});
  }
  kzl::kzlh h;
  h.vers = static_cast<std::uint16_t>(b.size());
  b.push_back(0);
  h.tmmp = static_cast<std::uint16_t>(table);
  h.nte = static_cast<std::uint16_t>(records);
  h.ltjt = 8;
  if (!kzl::write_kzlh(b, h)) state.SkipWithError("no room for the header");
  for (auto _ : state) {
    auto lines = kzl::check_file(b, "L.KZL");
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_CheckSharedLists)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace

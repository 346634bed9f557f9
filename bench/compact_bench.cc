// Compaction in process on libraries near the 64 KB limit, above all the
// worst case of thousands of records of one name, each listing one shared
// item: BM_Compact* as kzlmak runs it (compact_image), BM_OneByOne* the
// reference that makes one fold at a time (compact_image_one_by_one). Each
// iteration runs the core on the image already in memory, as kzlmak does
// once it has read the file.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench_inputs.h"
#include "compact/compaction.h"
#include "state/error.h"

namespace {

using Compaction = kzl::Compacted (*)(kzl::ByteSpan, const std::string&);

void run_compact(benchmark::State& state, const kzl::Bytes& lib,
                 Compaction compaction = kzl::compact_image) {
  std::size_t out = 0;
  std::size_t duplicates = 0;
  for (auto _ : state) {
    kzl::Compacted c = compaction(lib, kzl::bench::kLibraryPath);
    if (const auto* e = std::get_if<kzl::Error>(&c.image)) {
      state.SkipWithError(e->message.c_str());
      return;
    }
    out = std::get<kzl::Bytes>(c.image).size();
    duplicates = static_cast<std::size_t>(std::count(c.output.begin(), c.output.end(), '\n'));
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(lib.size()));
  state.counters["library_bytes"] = static_cast<double>(lib.size());
  state.counters["compacted_bytes"] = static_cast<double>(out);
  state.counters["duplicates"] = static_cast<double>(duplicates);
}

void BM_CompactWorst(benchmark::State& state) {
  static const kzl::Bytes lib = kzl::bench::compact_worst(kzl::bench::kWorstRecords);
  run_compact(state, lib);
}
BENCHMARK(BM_CompactWorst)->Unit(benchmark::kMillisecond);

void BM_CompactWorstHalf(benchmark::State& state) {
  static const kzl::Bytes lib = kzl::bench::compact_worst(kzl::bench::kWorstRecords / 2);
  run_compact(state, lib);
}
BENCHMARK(BM_CompactWorstHalf)->Unit(benchmark::kMillisecond);

void BM_OneByOneWorst(benchmark::State& state) {
  static const kzl::Bytes lib = kzl::bench::compact_worst(kzl::bench::kWorstRecords);
  run_compact(state, lib, kzl::compact_image_one_by_one);
}
BENCHMARK(BM_OneByOneWorst)->Unit(benchmark::kMillisecond);

void BM_OneByOneWorstHalf(benchmark::State& state) {
  static const kzl::Bytes lib = kzl::bench::compact_worst(kzl::bench::kWorstRecords / 2);
  run_compact(state, lib, kzl::compact_image_one_by_one);
}
BENCHMARK(BM_OneByOneWorstHalf)->Unit(benchmark::kMillisecond);

void BM_OneByOneMixed(benchmark::State& state) {
  static const kzl::Bytes lib = kzl::bench::compact_mixed();
  run_compact(state, lib, kzl::compact_image_one_by_one);
}
BENCHMARK(BM_OneByOneMixed)->Unit(benchmark::kMillisecond);

void BM_CompactMixed(benchmark::State& state) {
  static const kzl::Bytes lib = kzl::bench::compact_mixed();
  run_compact(state, lib);
}
BENCHMARK(BM_CompactMixed)->Unit(benchmark::kMillisecond);

void BM_CompactFew(benchmark::State& state) {
  static const kzl::Bytes lib = kzl::bench::compact_few();
  run_compact(state, lib);
}
BENCHMARK(BM_CompactFew)->Unit(benchmark::kMillisecond);

void BM_CompactUnique(benchmark::State& state) {
  static const kzl::Bytes lib = kzl::bench::compact_unique();
  run_compact(state, lib);
}
BENCHMARK(BM_CompactUnique)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The reference on the inputs with no and with few duplicates too, so that
// every compaction input has a figure for both ways.
void BM_OneByOneFew(benchmark::State& state) {
  static const kzl::Bytes lib = kzl::bench::compact_few();
  run_compact(state, lib, kzl::compact_image_one_by_one);
}
BENCHMARK(BM_OneByOneFew)->Unit(benchmark::kMillisecond);

void BM_OneByOneUnique(benchmark::State& state) {
  static const kzl::Bytes lib = kzl::bench::compact_unique();
  run_compact(state, lib, kzl::compact_image_one_by_one);
}
BENCHMARK(BM_OneByOneUnique)->Unit(benchmark::kMillisecond);

}  // namespace

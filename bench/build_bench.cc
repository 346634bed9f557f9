// Building in process: a new library from a module near the 64 KB limit,
// and a module merged into a library near it. Each iteration runs the
// core's `merge` on images already in memory, as kzlmak does once it has
// read the files.
#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "bench_inputs.h"
#include "building/build_library.h"
#include "state/error.h"
#include "format/library_format.h"
#include "state/working_state.h"

namespace {

using kzl::bench::kLibraryPath;
using kzl::bench::kModulePath;
using kzl::bench::kStamp;

void run_merge(benchmark::State& state, const kzl::Bytes& module,
               std::optional<kzl::ByteSpan> library) {
  std::size_t out = 0;
  for (auto _ : state) {
    kzl::WorkingState st;
    st.fn1 = kModulePath;
    st.fn2 = kLibraryPath;
    st.date_id = kStamp;
    kzl::Result<kzl::Bytes> r = kzl::merge(st, module, library);
    if (kzl::failed(r)) {
      state.SkipWithError(std::get<kzl::Error>(r).message.c_str());
      return;
    }
    out = std::get<kzl::Bytes>(r).size();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(out));
  state.counters["library_bytes"] = static_cast<double>(out);
}

void BM_Create(benchmark::State& state) {
  static const kzl::Bytes module = kzl::bench::create_module();
  run_merge(state, module, std::nullopt);
}
BENCHMARK(BM_Create);

void BM_Merge(benchmark::State& state) {
  static const kzl::bench::MergeInput in = kzl::bench::merge_input();
  run_merge(state, in.module, kzl::ByteSpan(in.library));
}
BENCHMARK(BM_Merge);

}  // namespace

namespace {

// The core's part of kzlmak --build of the module list: 200 modules of
// about 270 bytes built one after the other in memory, each merged into the
// library the last one made, as the command chains them.
void BM_BuildList(benchmark::State& state) {
  static const std::vector<kzl::Bytes> modules = kzl::bench::module_list(200);
  std::size_t out = 0;
  for (auto _ : state) {
    std::optional<kzl::Bytes> library;
    kzl::WorkingState st;
    for (const kzl::Bytes& m : modules) {
      st.fn1 = kModulePath;
      st.fn2 = kLibraryPath;
      st.date_id = kStamp;
      kzl::Bytes prefixed(kzl::kPrefixSize, 0);
      prefixed.insert(prefixed.end(), m.begin(), m.end());
      kzl::Result<kzl::Bytes> r =
          library ? kzl::merge_into_built(st, std::move(prefixed), std::move(*library))
                  : kzl::merge(st, std::move(prefixed), std::move(library));
      if (kzl::failed(r)) {
        state.SkipWithError(std::get<kzl::Error>(r).message.c_str());
        return;
      }
      library = std::move(std::get<kzl::Bytes>(r));
    }
    out = library->size();
    benchmark::DoNotOptimize(library);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(out));
  state.counters["library_bytes"] = static_cast<double>(out);
}
BENCHMARK(BM_BuildList);

}  // namespace

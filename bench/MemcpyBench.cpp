// The yardstick: a plain copy of one chunk.
#include <benchmark/benchmark.h>

#include <cstring>

#include "BenchLines.h"

namespace {

void BM_Memcpy(benchmark::State& state) {
    const std::vector<uint8_t> source = bench::RandomBytes(bench::kChunkBytes, 1);
    std::vector<uint8_t> target(bench::kChunkBytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        // Nobody reads the copy, so the compiler could drop it; exposing the target's address and
        // then clobbering memory makes each memcpy count as observed.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bench::kChunkBytes);
}
BENCHMARK(BM_Memcpy);

}  // namespace

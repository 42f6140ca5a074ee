// A chunk put into the cache and taken out again, beside a plain write and read of the same bytes
// in a temporary file.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "BenchLines.h"
#include "pipeline/Pipeline.h"
#include "platform/Platform.h"

namespace {

// One put and one get per pass, so each chunk is taken out before the next goes in. A failed
// transfer leaves the loop by break rather than return, so that the cache is still closed.
void BM_CacheRoundTrip(benchmark::State& state) {
    ChunkCache cache{};
    if (!Scanner_CacheOpen(&cache, bench::kChunkBytes, kCacheFilePrefix)) {
        state.SkipWithError("no cache file");
        return;
    }
    const std::vector<uint8_t> chunk = bench::RandomBytes(bench::kChunkBytes, 4);
    std::vector<uint8_t> target(bench::kChunkBytes);
    for (auto _ : state) {
        if (!Scanner_CachePut(&cache, chunk.data(), bench::kChunkBytes) ||
            !Scanner_CacheGet(&cache, target.data(), bench::kChunkBytes)) {
            state.SkipWithError("cache transfer failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    Scanner_CacheClose(&cache);
    // The chunk counts once per round trip although it is moved twice. BM_FileRoundTrip counts the
    // same way, which is what makes their ratio meaningful.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bench::kChunkBytes);
}
BENCHMARK(BM_CacheRoundTrip);

void BM_FileRoundTrip(benchmark::State& state) {
    char path[260];
    FILE* file = Platform_CreateTempFile("KR5170bench", path, sizeof(path));
    if (file == nullptr) {
        state.SkipWithError("no temporary file");
        return;
    }
    // The same seed and size as in BM_CacheRoundTrip, so both move identical bytes.
    const std::vector<uint8_t> chunk = bench::RandomBytes(bench::kChunkBytes, 4);
    std::vector<uint8_t> target(bench::kChunkBytes);
    for (auto _ : state) {
        std::fseek(file, 0, SEEK_SET);
        const size_t written = std::fwrite(chunk.data(), 1, chunk.size(), file);
        // C requires a repositioning between writing and reading the same stream. Together with
        // the seek before the write, it keeps each pass on the same first chunk of the file
        // instead of letting the file grow.
        std::fseek(file, 0, SEEK_SET);
        const size_t read = std::fread(target.data(), 1, target.size(), file);
        if (written != chunk.size() || read != target.size()) {
            state.SkipWithError("file transfer failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    std::fclose(file);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bench::kChunkBytes);
}
BENCHMARK(BM_FileRoundTrip);

}  // namespace

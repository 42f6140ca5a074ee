// Segment reordering in place, and the whole delivery conversion of a chunk (reorder, crop,
// channel order) into a client buffer, per mode. Bytes are raw chunk bytes.
#include <benchmark/benchmark.h>

#include "BenchLines.h"
#include "pipeline/ImageDelivery.h"
#include "pipeline/Pipeline.h"

namespace {

constexpr uint32_t kCrop = 256;  // pixels cut from each end of the raw line

void BM_Reorder(benchmark::State& state, const bench::Mode& mode) {
    const uint32_t lineBytes = bench::RawLineBytes(mode);
    const uint32_t lines = bench::LinesPerChunk(mode);
    std::vector<uint8_t> chunk = bench::RandomBytes(static_cast<size_t>(lines) * lineBytes, 2);
    const uint32_t channels = mode.IsGrey ? 1 : 3;
    for (auto _ : state) {
        for (uint32_t i = 0; i < lines; ++i) {
            Scanner_ReorderSegments(chunk.data() + static_cast<size_t>(i) * lineBytes, lineBytes, channels,
                                    mode.BitsPerChannel == 8);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * lines * lineBytes);
}

void BM_Deliver(benchmark::State& state, const bench::Mode& mode) {
    ScanSettings job{};
    job.IsGrey = mode.IsGrey;
    job.BitsPerChannel = mode.BitsPerChannel;
    job.RawLineBytes = bench::RawLineBytes(mode);
    job.RawStart = kCrop;
    job.Width = bench::kLinePixels - 2 * kCrop;
    DeliveryFormat format{};
    // Reversed channels for colour: the order that is not a plain copy of the reordered pixels.
    if (!Scanner_DeliveryFormat(job, mode.IsGrey ? 0 : 1, &format)) {
        state.SkipWithError("no delivery format");
        return;
    }
    const uint32_t lines = bench::LinesPerChunk(mode);
    const std::vector<uint8_t> chunk = bench::RandomBytes(static_cast<size_t>(lines) * job.RawLineBytes, 3);
    std::vector<uint8_t> client(lines * format.ClientLineBytes);
    for (auto _ : state) {
        Scanner_DeliverLines(client.data(), chunk.data(), lines, format);
        benchmark::DoNotOptimize(client.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * lines * job.RawLineBytes);
}

const bool kRegistered = [] {
    for (const bench::Mode& mode : bench::kModes) {
        benchmark::RegisterBenchmark((std::string("BM_Reorder/") + mode.Name).c_str(), BM_Reorder, mode);
        benchmark::RegisterBenchmark((std::string("BM_Deliver/") + mode.Name).c_str(), BM_Deliver, mode);
    }
    return true;
}();

}  // namespace

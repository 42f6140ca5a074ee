// Whole scans through the twelve exports against the virtual scanner, its clock accelerated and its
// link limit lifted, so that nothing waits for the device: the raw image bytes per second of the
// driver's own work (calibration computation, transfers, cache, delivery), beside the 40 MB/s that
// USB 2.0 high speed carries in practice. The time is process CPU time with the device model's
// share taken out (the model computes every line on the thread that asks for it).
#include <benchmark/benchmark.h>

#include <string>

#include "ScanRun.h"
#include "interface/QLBScanSDK.h"

namespace {

constexpr double kUsb2BytesPerSecond = 40e6;
// Fast enough that the device's own line periods and moves cost next to nothing, slow enough that
// the driver's 1000 ms and 100 ms waits stay rare wake-ups rather than a poll loop.
constexpr double kTimeScale = 1000.0;
constexpr double kA4WidthInches = 210.0 / 25.4;

struct Job {
    const char* Name;
    uint32_t Mode;
    uint32_t Resolution;
    double HeightInches;
};

// Every mode at the resolutions of the four calibration bands below the sensor's top one; the
// heights keep the model's share of a run to a few seconds.
constexpr Job kJobs[] = {
    {"colour8/300", QLBSCAN_MODE_COLOR24, 300, 11.69},   {"grey8/300", QLBSCAN_MODE_GRAY8, 300, 11.69},
    {"colour16/300", QLBSCAN_MODE_COLOR48, 300, 11.69},  {"grey16/300", QLBSCAN_MODE_GRAY16, 300, 11.69},
    {"colour8/600", QLBSCAN_MODE_COLOR24, 600, 4.0},     {"grey8/600", QLBSCAN_MODE_GRAY8, 600, 4.0},
    {"colour16/600", QLBSCAN_MODE_COLOR48, 600, 4.0},    {"grey16/600", QLBSCAN_MODE_GRAY16, 600, 4.0},
    {"colour8/1200", QLBSCAN_MODE_COLOR24, 1200, 1.0},   {"grey8/1200", QLBSCAN_MODE_GRAY8, 1200, 1.0},
    {"colour16/1200", QLBSCAN_MODE_COLOR48, 1200, 1.0},  {"grey16/1200", QLBSCAN_MODE_GRAY16, 1200, 1.0},
    {"colour8/2400", QLBSCAN_MODE_COLOR24, 2400, 0.25},  {"grey8/2400", QLBSCAN_MODE_GRAY8, 2400, 0.25},
    {"colour16/2400", QLBSCAN_MODE_COLOR48, 2400, 0.25}, {"grey16/2400", QLBSCAN_MODE_GRAY16, 2400, 0.25},
};

void BM_WholeScan(benchmark::State& state, const Job& job) {
    const bench::ScanJob scan{job.Mode, job.Resolution,
                              static_cast<uint32_t>(kA4WidthInches * job.Resolution),
                              static_cast<uint32_t>(job.HeightInches * job.Resolution)};
    bench::VirtualScannerSession session(kTimeScale, false);
    uint64_t rawBytes = 0;
    bench::Span start, read, whole;
    for (auto _ : state) {
        const bench::ScanTiming t = session.Scan(scan, bench::VirtualScannerSession::Reads::FollowTheDevice);
        if (!t.Ok) {
            state.SkipWithError("the scan did not deliver every line");
            return;
        }
        state.SetIterationTime(t.Whole().DriverCpu());
        rawBytes += t.RawBytes;
        start += t.Start;
        read += t.Read;
        whole += t.Whole();
    }
    const double scans = static_cast<double>(state.iterations());
    const auto timesUsb2 = [&](double seconds) {
        return seconds > 0 ? rawBytes / seconds / kUsb2BytesPerSecond : 0;
    };
    state.SetBytesProcessed(static_cast<int64_t>(rawBytes));
    state.counters["raw_MB"] = rawBytes / 1e6 / scans;
    // The whole scan, and the transfer with cache and delivery alone (what a longer page adds).
    state.counters["x_USB2"] = timesUsb2(whole.DriverCpu());
    state.counters["read_x_USB2"] = timesUsb2(read.DriverCpu());
    state.counters["start_ms"] = start.DriverCpu() * 1e3 / scans;
    state.counters["model_s"] = whole.ModelCpu / scans;
    state.counters["wall_s"] = whole.Wall / scans;
}

const bool kRegistered = [] {
    for (const Job& job : kJobs) {
        benchmark::RegisterBenchmark((std::string("BM_WholeScan/") + job.Name).c_str(), BM_WholeScan, job)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

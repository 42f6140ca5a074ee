// A scan at the device's own pace (time scale 1, the link limited as USB 2.0 high speed is): the
// CPU the process spends per second of scanning, with and without the device model's share, and
// the time from the bulk read that brings the image's last line to ReadScanData handing it over.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "ScanRun.h"
#include "interface/QLBScanSDK.h"

namespace {

// An A4 page at 300 dpi in colour.
constexpr bench::ScanJob kA4Colour300{QLBSCAN_MODE_COLOR24, 300, 2480, 3508};

void BM_RealTimeScan(benchmark::State& state) {
    bench::VirtualScannerSession session(1.0, true);
    for (auto _ : state) {
        const bench::ScanTiming t = session.Scan(kA4Colour300);
        if (!t.Ok) {
            state.SkipWithError("the scan did not deliver every line");
            return;
        }
        const bench::Span whole = t.Whole();
        state.SetIterationTime(whole.Wall);
        state.counters["cpu_pct"] = 100.0 * whole.ProcessCpu / whole.Wall;
        state.counters["driver_cpu_pct"] = 100.0 * whole.DriverCpu() / whole.Wall;
        state.counters["model_cpu_pct"] = 100.0 * whole.ModelCpu / whole.Wall;
        // Each stretch on its own: calibration, the scan itself, and the stop with the homing.
        state.counters["start_driver_pct"] = 100.0 * t.Start.DriverCpu() / t.Start.Wall;
        state.counters["read_driver_pct"] = 100.0 * t.Read.DriverCpu() / t.Read.Wall;
        state.counters["stop_driver_pct"] = 100.0 * t.Stop.DriverCpu() / t.Stop.Wall;
        state.counters["start_s"] = t.Start.Wall;
        state.counters["read_s"] = t.Read.Wall;
        state.counters["stop_s"] = t.Stop.Wall;
        state.counters["last_line_ms"] = t.LastLineSeconds * 1e3;
        state.counters["requests"] = static_cast<double>(t.Requests);
    }
}
BENCHMARK(BM_RealTimeScan)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// The last line's way to the client over short paced scans of five heights. Where the last chunk
// lands in the client's waits for an empty cache follows from the height; the heights step by a
// fifth of the lines the scanner makes in a second (3 x 0.387 ms per line), so the five land
// spread over those waits.
constexpr uint32_t kStripLines = 600;
constexpr uint32_t kStripStep = 172;
constexpr int kLastLineScans = 5;

void BM_LastLine(benchmark::State& state) {
    bench::VirtualScannerSession session(1.0, true);
    for (auto _ : state) {
        std::vector<double> ms;
        for (int i = 0; i < kLastLineScans; ++i) {
            const bench::ScanTiming t =
                session.Scan({QLBSCAN_MODE_COLOR24, 300, 2480, kStripLines + i * kStripStep});
            if (!t.Ok) {
                state.SkipWithError("the scan did not deliver every line");
                return;
            }
            ms.push_back(t.LastLineSeconds * 1e3);
        }
        std::sort(ms.begin(), ms.end());
        state.SetIterationTime(ms[ms.size() / 2] * 1e-3);
        state.counters["min_ms"] = ms.front();
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["max_ms"] = ms.back();
    }
}
BENCHMARK(BM_LastLine)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The host's computing in calibration, at each calibration resolution, beside the device time of
// the calibration scan it works on (lines x three exposures of the colour line period): the white
// and dark shading reductions and one pass of each search (offset levels on a raw line, exposure
// peaks on a reordered one). host_pct is host time as a percentage of that device time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "calibration/Calibration.h"
#include "calibration/CalibrationSteps.h"
#include "interface/ScanSettings.h"
#include "pipeline/Pipeline.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kBands[] = {300, 600, 1200, 2400};
constexpr uint32_t kExposuresPerColourLine = 3;  // one per light

struct Band {
    CalibrationBand Geometry;
    double LineMs;  // device time of one colour calibration line
};

Band BandOf(uint32_t resolution) {
    // The calibration scans run at the job's line period: that of a colour job at this resolution.
    ScanSettings saved = gScanSettings;
    Scanner_ApplySettings(QLBSCAN_MODE_COLOR24, resolution, 0, 0, 100, 100, 16);
    Band band{Calib_SelectBand(resolution),
              kExposuresPerColourLine * static_cast<double>(gScanSettings.LinePeriod)};
    gScanSettings = saved;
    return band;
}

// 16-bit raw lines as a lit (or dark) sensor gives them: a level per sample position that varies
// along the line, and noise from line to line.
std::vector<uint8_t> RawLines16(uint32_t lines, uint32_t samplesPerLine, double level, double noise) {
    std::mt19937 random(7);
    std::normal_distribution<double> jitter(0.0, noise);
    std::uniform_real_distribution<double> spread(0.9, 1.1);
    std::vector<double> base(samplesPerLine);
    for (double& b : base) b = level * spread(random);
    std::vector<uint8_t> bytes(static_cast<size_t>(lines) * samplesPerLine * 2);
    for (uint32_t l = 0; l < lines; ++l) {
        for (uint32_t i = 0; i < samplesPerLine; ++i) {
            const double v = std::clamp(base[i] + jitter(random), 0.0, 65535.0);
            const auto word = static_cast<uint16_t>(v);
            uint8_t* at = &bytes[(static_cast<size_t>(l) * samplesPerLine + i) * 2];
            at[0] = static_cast<uint8_t>(word);
            at[1] = static_cast<uint8_t>(word >> 8);
        }
    }
    return bytes;
}

std::vector<uint8_t> RawLine8(uint32_t samples, int level, int noise) {
    std::mt19937 random(9);
    std::uniform_int_distribution<int> jitter(-noise, noise);
    std::vector<uint8_t> bytes(samples);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(std::clamp(level + jitter(random), 0, 255));
    return bytes;
}

// Runs body over the state and reports its host time beside deviceMs.
template <typename Body>
void Measure(benchmark::State& state, double deviceMs, uint64_t bytes, Body body) {
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        body();
        benchmark::ClobberMemory();
    }
    const double hostMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
                          static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
    state.counters["device_ms"] = deviceMs;
    state.counters["host_pct"] = 100.0 * hostMs / deviceMs;
}

struct Levels {
    explicit Levels(uint32_t samples) : Store(3, std::vector<uint16_t>(samples)) {
        for (int p = 0; p < 3; ++p) Plane[p] = Store[p].data();
    }
    std::vector<std::vector<uint16_t>> Store;
    uint16_t* Plane[3];
};

void BM_CalibWhiteShading(benchmark::State& state, uint32_t resolution) {
    const Band band = BandOf(resolution);
    const uint32_t n = band.Geometry.LinePixels, lines = band.Geometry.WhiteLines;
    const std::vector<uint8_t> raw = RawLines16(lines, 3 * n, 50000, 600);
    std::vector<uint16_t> samples(lines);
    Levels levels(n);
    Measure(state, lines * band.LineMs, raw.size(),
            [&] { Calib_ReduceWhite(raw.data(), lines, 6 * n, n, 3, samples.data(), levels.Plane); });
}

void BM_CalibDarkShading(benchmark::State& state, uint32_t resolution) {
    const Band band = BandOf(resolution);
    const uint32_t n = band.Geometry.LinePixels, lines = kDarkShadingLines;
    const std::vector<uint8_t> raw = RawLines16(lines, 3 * n, 1500, 150);
    Levels levels(n);
    Measure(state, lines * band.LineMs, raw.size(),
            [&] { Calib_ReduceDark(raw.data(), lines, 6 * n, n, 3, levels.Plane); });
}

// One pass of the offset search: the cleared capture line, then the dark level of each
// front-end channel.
void BM_CalibOffsetPass(benchmark::State& state, uint32_t resolution) {
    const Band band = BandOf(resolution);
    const uint32_t n = band.Geometry.LinePixels;
    const std::vector<uint8_t> captured = RawLine8(3 * n, 7, 3);
    std::vector<uint8_t> line(captured.size());
    Measure(state, band.LineMs, line.size(), [&] {
        std::memset(line.data(), 0, line.size());
        std::memcpy(line.data(), captured.data(), line.size());  // what the read brings
        uint8_t level[3];
        Calib_DarkSegmentLevels(line.data(), n, level);
        benchmark::DoNotOptimize(level);
    });
}

// One pass of the exposure search: the cleared capture line, its reordering, then the peak
// block mean of each colour.
void BM_CalibExposurePass(benchmark::State& state, uint32_t resolution) {
    const Band band = BandOf(resolution);
    ScanSettings copy{};
    Calib_ApplyBand(&copy, band.Geometry);
    Calib_PrepareSearch(&copy, band.Geometry);
    const std::vector<uint8_t> captured = RawLine8(copy.RawLineBytes, 175, 4);
    std::vector<uint8_t> line(captured.size());
    Measure(state, band.LineMs, line.size(), [&] {
        std::memset(line.data(), 0, line.size());
        std::memcpy(line.data(), captured.data(), line.size());
        Scanner_ReorderSegments(line.data(), copy.RawLineBytes, 3, 1);
        uint8_t level[3];
        Calib_PeakChannelLevels(line.data(), &copy, level);
        benchmark::DoNotOptimize(level);
    });
}

const bool kRegistered = [] {
    using Bench = void (*)(benchmark::State&, uint32_t);
    struct Step {
        const char* Name;
        Bench Run;
        benchmark::TimeUnit Unit;
    };
    const Step steps[] = {{"BM_CalibWhiteShading", BM_CalibWhiteShading, benchmark::kMillisecond},
                          {"BM_CalibDarkShading", BM_CalibDarkShading, benchmark::kMillisecond},
                          {"BM_CalibOffsetPass", BM_CalibOffsetPass, benchmark::kMicrosecond},
                          {"BM_CalibExposurePass", BM_CalibExposurePass, benchmark::kMicrosecond}};
    for (uint32_t resolution : kBands) {
        for (const Step& step : steps) {
            char name[64];
            std::snprintf(name, sizeof name, "%s/%u", step.Name, resolution);
            benchmark::RegisterBenchmark(name, step.Run, resolution)->Unit(step.Unit);
        }
    }
    return true;
}();

}  // namespace

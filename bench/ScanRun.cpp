/*
 * Drives a complete scan through the driver's exported calls and splits its cost into start, read
 * and stop. The session puts a timed transport in front of the virtual scanner, and the driver's
 * transfers pass through it, so the model's CPU time can be told from the process total. Scan
 * sizes its buffer from the accepted parameters, resets the transport's counters, then takes a lap
 * after each stage. The same transport notes when the image's last byte arrived, from which the
 * delay to the last delivered line follows. Transport and time scale are process-wide settings, so
 * sessions must not overlap.
 */
#include "ScanRun.h"

#include <algorithm>
#include <vector>

#include "interface/QLBScanSDK.h"
#include "interface/ScanSettings.h"
#include "platform/Platform.h"
#include "virtual/sdk/VirtualTransport.h"

namespace bench {

namespace {

double SecondsSince(SteadyClock::time_point start, SteadyClock::time_point end = SteadyClock::now()) {
    return std::chrono::duration<double>(end - start).count();
}

// Measures from its construction to each Lap.
class SpanTimer {
  public:
    explicit SpanTimer(const TimedTransport& transport) : transport_(transport) { Restart(); }
    // Returns what has passed since the previous lap and restarts at once, so consecutive laps
    // follow on from each other and can be added up by Whole.
    Span Lap() {
        Span span;
        span.Wall = SecondsSince(wall_);
        span.ProcessCpu = ProcessCpuSeconds() - cpu_;
        span.ModelCpu = transport_.ModelCpuSeconds() - model_;
        Restart();
        return span;
    }

  private:
    void Restart() {
        wall_ = SteadyClock::now();
        cpu_ = ProcessCpuSeconds();
        model_ = transport_.ModelCpuSeconds();
    }
    const TimedTransport& transport_;
    SteadyClock::time_point wall_;
    double cpu_ = 0;
    double model_ = 0;
};

}  // namespace

Span& Span::operator+=(const Span& other) {
    Wall += other.Wall;
    ProcessCpu += other.ProcessCpu;
    ModelCpu += other.ModelCpu;
    return *this;
}

Span ScanTiming::Whole() const {
    Span whole = Start;
    whole += Read;
    whole += Stop;
    return whole;
}

// The options are set after the reset, on the fresh device, and the transport is installed last,
// when the scanner behind it is ready.
VirtualScannerSession::VirtualScannerSession(double timeScale, bool bandwidthLimit)
    : transport_(VirtualScanner_Transport()) {
    Platform_SetTimeScale(timeScale);
    VirtualScanner_ResetDevice(0);
    // A record of every transfer would cost the model memory and time that no scanner spends.
    VirtualScanner_Device().setRecording(false);
    VirtualScanner_Device().setBandwidthLimit(bandwidthLimit);
    VirtualScanner_Device().useTestChart();
    Platform_SetUsbTransport(&transport_);
}

VirtualScannerSession::~VirtualScannerSession() {
    // Uninstalled here because transport_ is destroyed right after this body, and the platform
    // would be left with a dangling pointer.
    Platform_SetUsbTransport(nullptr);
    Platform_SetTimeScale(1.0);
}

ScanTiming VirtualScannerSession::Scan(const ScanJob& job, Reads reads) {
    ScanTiming t;
    // The lock only keeps two clients apart; the scanner here belongs to this process, so a lock
    // that another program holds is no reason not to measure.
    const int locked = LoadDriver();
    uint32_t resolution = 0, width = 0, bytesPerLine = 0, height = 0, linesPerBlock = 0;
    if (!SetParameter(job.Mode, job.Resolution, 0, 0, job.Width, job.Height, 0) ||
        !GetParameter(&resolution, &width, &bytesPerLine, &height, &linesPerBlock) || linesPerBlock == 0) {
        if (locked) {
            FreeDriver();
        }
        return t;
    }
    // gScanSettings describes this job only once SetParameter has accepted it.
    t.RawBytes = static_cast<uint64_t>(height) * gScanSettings.RawLineBytes;
    std::vector<uint8_t> block(static_cast<size_t>(linesPerBlock) * bytesPerLine);

    // Must come before the timer is built: the timer remembers the model's CPU count, and a later
    // reset to zero would make the first lap's share negative.
    transport_.Reset();
    SpanTimer timer(transport_);
    const int started = StartScan(nullptr);
    t.Start = timer.Lap();

    // Set after StartScan, so that calibration's bulk reads do not count towards the image, and
    // before the first ReadScanData, which starts the worker that reads it.
    transport_.WatchBulkInBytes(t.RawBytes);
    const uint64_t imageStart = transport_.BulkInBytes();
    const uint64_t blockBytes = static_cast<uint64_t>(linesPerBlock) * gScanSettings.RawLineBytes;
    SteadyClock::time_point lastDelivered{};
    if (started && reads == Reads::FollowTheDevice) {
        // The first call starts the worker; asking it for no lines keeps it from waiting.
        uint32_t none = 0;
        ReadScanData(block.data(), 0, &none, 0);
    }
    for (uint64_t blocks = 0; started && t.LinesDelivered < height; ++blocks) {
        if (reads == Reads::FollowTheDevice) {
            // The extra byte means that the next block has begun. With 250 lines of 1000 bytes in
            // blocks of 100, the waits are for 100001, 200001 and, capped at the whole image,
            // 250000 bytes.
            const uint64_t sent = std::min(t.RawBytes, (blocks + 1) * blockBytes + 1);
            // The result is not used: after 60 seconds the read is tried anyway, and its own
            // outcome decides.
            transport_.WaitForBulkInBytes(imageStart + sent, std::chrono::seconds(60));
        }
        const uint32_t lines = std::min(linesPerBlock, height - t.LinesDelivered);
        uint32_t done = 0;
        if (!ReadScanData(block.data(), lines, &done, 0) || done == 0) {
            break;
        }
        // Capped so that LinesDelivered cannot pass height, which would wrap the unsigned
        // subtraction above.
        t.LinesDelivered += std::min(done, lines);
        lastDelivered = SteadyClock::now();
    }
    t.Read = timer.Lap();
    // Called even when the start failed or the reading broke off; t.Ok reports that afterwards.
    const int stopped = StopScan();
    t.Stop = timer.Lap();

    t.Requests = transport_.Requests();
    const SteadyClock::time_point lastArrived = transport_.WatchedByteArrival();
    // An arrival still at the clock's epoch means that the last byte never came. LastLineSeconds
    // then stays 0, as it does when no read succeeded after the arrival.
    if (lastArrived.time_since_epoch().count() != 0 && lastDelivered >= lastArrived) {
        t.LastLineSeconds = SecondsSince(lastArrived, lastDelivered);
    }
    if (locked) {
        FreeDriver();
    }
    t.Ok = started && stopped && t.LinesDelivered == height;
    return t;
}

}  // namespace bench

// One scan through the twelve exports against the in-process virtual scanner, timed: the client's
// sequence (LoadDriver, SetParameter, GetParameter, StartScan, ReadScanData one block per call,
// StopScan, FreeDriver) with the device model's share of the CPU taken out.
#pragma once

#include <cstdint>

#include "TimedTransport.h"

namespace bench {

struct ScanJob {
    uint32_t Mode;  // SetParameter's mode
    uint32_t Resolution;
    uint32_t Width;   // pixels, from the left edge of the area
    uint32_t Height;  // lines
};

// Seconds of one stretch of the scan.
struct Span {
    double Wall = 0;
    double ProcessCpu = 0;  // every thread, model included
    double ModelCpu = 0;    // inside the virtual scanner's transfers
    double DriverCpu() const { return ProcessCpu - ModelCpu; }
    Span& operator+=(const Span& other);
};

struct ScanTiming {
    bool Ok = false;
    uint64_t RawBytes = 0;  // raw image bytes of the job: Height x RawLineBytes
    uint32_t LinesDelivered = 0;
    Span Start;  // StartScan: calibration and programming
    Span Read;   // the ReadScanData calls: transfers, cache, delivery
    Span Stop;   // StopScan: the worker's end, the engine, homing
    Span Whole() const;
    // From the return of the bulk read that brought the image's last byte to the return of the
    // ReadScanData that delivered the last line.
    double LastLineSeconds = 0;
    uint64_t Requests = 0;  // USB transfers
};

// Installs the timed transport in front of the virtual scanner, on a fresh device whose transfers
// are not recorded, with the given time scale and bandwidth limit; gives them back at the end.
class VirtualScannerSession {
  public:
    VirtualScannerSession(double timeScale, bool bandwidthLimit);
    ~VirtualScannerSession();
    VirtualScannerSession(const VirtualScannerSession&) = delete;
    VirtualScannerSession& operator=(const VirtualScannerSession&) = delete;

    // How the client asks for its blocks: back to back, as a client does; or each block only once
    // the device has sent it (the next block's first bytes have come), so that with the device
    // model computing lines far slower than the accelerated clock says a scanner would, delivery's
    // waits for an empty cache do not turn into a poll loop that a scan at the device's pace never
    // runs.
    enum class Reads { BackToBack, FollowTheDevice };
    ScanTiming Scan(const ScanJob& job, Reads reads = Reads::BackToBack);

  private:
    TimedTransport transport_;
};

}  // namespace bench

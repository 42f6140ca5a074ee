// One scan job as a client runs it, against the virtual scanner behind the fault injector, and
// what the job left behind: threads, cache files, open descriptors, device connections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/faults/FaultInjector.h"

namespace faults {

// The job every case scans: grey, 300 dpi, a narrow window of a few lines over the lid. The
// cheapest calibration there is, and one chunk of lines.
constexpr uint32_t kJobMode = 1;
constexpr uint32_t kJobResolution = 300;
constexpr uint32_t kJobWidth = 32;
constexpr uint32_t kJobHeight = 6;
// How many scans the calibration makes for that job on a fresh default device: five offset
// passes, five exposure passes, the white and the dark capture.
constexpr int kCalibrationScans = 12;

struct Job {
    uint32_t width = kJobWidth;
    uint32_t height = kJobHeight;
    std::vector<uint32_t> reads;  // lines asked for per ReadScanData call; empty: all in one
};

struct JobResult {
    int start = -1, read = -1, stop = -1;  // -1: not called; read: 0 once any call gave 0
    uint32_t width = kJobWidth;
    uint32_t linesDone = 0;      // lines delivered, over all calls
    std::vector<uint8_t> image;  // the lines delivered
    bool Flat() const;           // every line close to the image's mean: no line of zeros or of garbage
    double Mean() const;
};

// Private temporary directory, fast time source, fresh device with the lid down, the injector
// installed; undone at the end.
class ScanBench {
  public:
    ScanBench();
    ~ScanBench();
    ScanBench(const ScanBench&) = delete;
    ScanBench& operator=(const ScanBench&) = delete;

    FaultInjector& injector() { return injector_; }
    const std::string& tempDir() const { return tempDir_; }
    void FreshDevice();                      // a new device in its power-on state, the lid down
    JobResult Scan(const Job& job = Job());  // SetParameter, StartScan, ReadScanData, StopScan

    // What must be gone between jobs.
    // Threads of this process, once those that ended have left the kernel's list (a thread
    // that was joined can linger there for a moment); gives up waiting after a second.
    int Threads(int expected) const;
    int CacheFilesInTempDir() const;
    int OpenCacheDescriptors() const;  // descriptors of this process on a cache file

  private:
    std::string tempDir_;
    FaultInjector injector_;
};

}  // namespace faults

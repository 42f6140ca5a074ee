// A scanning client for the end-to-end tests: it drives the twelve exports in the order a client
// application uses them, against the in-process virtual scanner, and keeps what it received.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "interface/QLBScanSDK.h"

namespace e2e {

// Installs the virtual scanner with an accelerated time source, a private temporary directory and
// a fresh device; undoes it at the end.
class VirtualBench {
  public:
    explicit VirtualBench(uint32_t physicsSeed = 0);
    ~VirtualBench();
    const std::string& tempDir() const { return tempDir_; }
    // Files in the temporary directory whose name starts with the cache's prefix.
    int CacheFiles() const;

  private:
    std::string tempDir_;
};

int ThreadCount(int atMost = 1 << 30);  // threads of this process, once joined ones have gone

struct Job {
    uint32_t mode = QLBSCAN_MODE_COLOR24;
    uint32_t resolution = 300;
    uint32_t left = 0, top = 0, width = 300, height = 100;
    int32_t channelOrder = 0;
    // Lines asked for per ReadScanData; 0 = one block (lines per block) per call.
    std::vector<uint32_t> readPattern;
};

struct Image {
    uint32_t width = 0, height = 0, bytesPerLine = 0, linesPerBlock = 0;
    uint32_t channels = 3, bytesPerSample = 1;
    std::vector<uint8_t> data;
    // Sample as a fraction of full scale.
    double at(uint32_t x, uint32_t y, uint32_t channel = 0) const;
};

struct ScanOutcome {
    int setParameter = 0, getParameter = 0, startScan = 0, stopScan = 0;
    int readsFailed = 0;
    uint32_t linesDelivered = 0;
    Image image;
};

// SetParameter, GetParameter, StartScan, ReadScanData until the height is delivered, StopScan.
// LoadDriver and FreeDriver are left to the caller. skipSetParameter reuses the current job.
ScanOutcome Scan(const Job& job, ProgressCallback progress = nullptr, bool skipSetParameter = false);

// Writes an 8-bit RGB PNG.
bool WritePng(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb);

}  // namespace e2e

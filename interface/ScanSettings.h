// The record of the current scan job and of the calibration results. SetParameter fills it;
// the job flow, delivery, the worker, the request builders and calibration read it.
#pragma once

#include <atomic>
#include <cstdint>

#include "interface/QLBScanSDK.h"

// A 32-bit word shared by the client's thread and the acquisition worker without a lock. It keeps
// the record copyable, because calibration works on a whole copy of it.
class SharedWord {
  public:
    SharedWord() = default;
    SharedWord(const SharedWord& other) : value_(other.Load()) {}
    SharedWord& operator=(const SharedWord& other) {
        Store(other.Load());
        return *this;
    }
    uint32_t Load() const { return value_.load(std::memory_order_acquire); }
    void Store(uint32_t value) { value_.store(value, std::memory_order_release); }

  private:
    std::atomic<uint32_t> value_{0};
};

struct ScanSettings {
    uint32_t IsGrey;          // 0 colour (three samples per pixel), 1 grey
    uint32_t BitsPerChannel;  // 8 or 16
    uint32_t Resolution;      // dots per inch, as the client passed it
    uint32_t Top;             // lines at Resolution
    uint32_t Width;           // window width in pixels
    uint32_t Height;          // window height in lines
    uint32_t GammaTenths;     // gamma x 10; always 16
    uint32_t RawStart;        // the window's first pixel in the raw line
    ProgressCallback Progress;
    uint32_t SegmentPixels;  // a third of LinePixels
    uint32_t LinePixels;     // pixels of a whole raw line at the band resolution
    uint32_t RawLineBytes;   // LinePixels x raw bytes per pixel
    uint32_t FirstReadPending;
    SharedWord Cancel;  // set once the client's callback returned 0; polled by the worker
    uint16_t AfeGain[3];
    uint16_t AfeOffset[3];
    uint16_t AfeOffsetIndex[3];
    float LinePeriod;   // milliseconds
    float Exposure[3];  // milliseconds, first, second and third light
    float ExposureLimit;
    uint16_t* WhiteShading[3];
    uint16_t* DarkShading[3];
    uint16_t* GreyWhiteShading;
    uint16_t* GreyDarkShading;
};

extern ScanSettings gScanSettings;

constexpr uint32_t kBlockBytes = 1048576;  // one chunk / one delivery block

// The settings routine behind SetParameter and the geometry report behind GetParameter.
int Scanner_ApplySettings(uint32_t mode, uint32_t resolution, uint32_t left, uint32_t top, uint32_t width,
                          uint32_t height, uint32_t gammaTenths);
// 1 when the last SetParameter was accepted. A rejected one leaves the record half rewritten (its
// resolution and window over the earlier job's raw line), which no scan may start from.
int Scanner_JobAccepted();
int Scanner_ReportGeometry(uint32_t* resolution, uint32_t* width, uint32_t* bytesPerLine, uint32_t* height,
                           uint32_t* linesPerBlock);

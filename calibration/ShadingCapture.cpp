// The shading captures: dark (lamp off, carriage still, plain mean) and white (lamp on, carriage
// moving slowly over the calibration strip, sorted trimmed mean), one level per raw sample
// position and raw plane, because the controller indexes its shading tables in raw order.
#include <algorithm>
#include <cstring>
#include <memory>

#include "calibration/Calibration.h"
#include "calibration/CalibrationSteps.h"
#include "engine/Engine.h"
#include "interface/LampCarriage.h"
#include "interface/ScanSettings.h"
#include "pipeline/Pipeline.h"
#include "platform/Platform.h"

namespace {

struct FreeBlock {
    void operator()(void* block) const { Platform_Free(block); }
};
using Block = std::unique_ptr<uint8_t, FreeBlock>;
using Levels = std::unique_ptr<uint16_t, FreeBlock>;

inline uint16_t SampleAt(const uint8_t* lines, uint32_t line, uint32_t lineBytes, uint32_t plane,
                         uint32_t planeSamples, uint32_t i) {
    const uint8_t* p =
        lines + static_cast<size_t>(line) * lineBytes + 2 * (static_cast<size_t>(plane) * planeSamples + i);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));  // low byte first
}

// The level arrays of one capture: three for colour, one for grey. Released unless handed over.
struct CaptureResult {
    Levels Plane[3];
    uint32_t Planes = 0;

    int Allocate(const ScanSettings* copy) {
        Planes = copy->IsGrey ? 1 : 3;
        const size_t bytes = copy->IsGrey ? copy->RawLineBytes : copy->RawLineBytes / 3;
        for (uint32_t p = 0; p < Planes; ++p) {
            Plane[p].reset(static_cast<uint16_t*>(Platform_Alloc(bytes)));
            if (!Plane[p])
                return 0;
        }
        return 1;
    }
    void Targets(uint16_t* levels[3]) const {
        for (uint32_t p = 0; p < 3; ++p) levels[p] = p < Planes ? Plane[p].get() : nullptr;
    }
    void HandOver(uint16_t* colour[3], uint16_t** grey) {
        if (Planes == 1) {
            *grey = Plane[0].release();
            return;
        }
        uint16_t* planes[3] = {Plane[0].release(), Plane[1].release(), Plane[2].release()};
        Calib_AssignPlaneLevels(planes, colour);
    }
};

// One calibration scan of copy->Height raw lines into a cleared buffer. The results of the start
// and the read are not examined: a failed read leaves zeros, which the levels then show.
// A capture whose scan could not be programmed reads nothing and fails: its line size would still
// be the previous scan's, longer than this buffer, and levels of no scan would make shading tables
// that spoil the image.
int CaptureLines(ScanSettings* copy, uint8_t* buffer, size_t bytes, uint32_t lampOn, int moving) {
    std::memset(buffer, 0, bytes);
    Scanner_SetLamp(lampOn);
    const int programmed =
        moving ? Engine_SetupWhiteScan(0, 0, 0, copy) : Engine_SetupStationaryScan(1, 0, 0, copy);
    if (programmed) {
        Scanner_StartLineRead();
        Scanner_ReadLines(buffer, copy->Height);
    }
    Scanner_EndLineRead();
    return programmed;
}

}  // namespace

void Calib_AssignPlaneLevels(uint16_t* const planes[3], uint16_t* channels[3]) {
    channels[0] = planes[1];
    channels[1] = planes[2];
    channels[2] = planes[0];
}

void Calib_SortSamples(uint16_t* samples, uint32_t count) {
    std::sort(samples, samples + count);
}

uint16_t Calib_TrimmedMean(const uint16_t* sorted, uint32_t count, uint32_t keep) {
    if (keep == 0)
        return 0;
    const uint32_t start = (3 * count - 3 * keep) >> 2;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < keep; ++i) sum += sorted[start + i];
    return static_cast<uint16_t>(sum / keep);
}

void Calib_ReduceDark(const uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, uint32_t planeSamples,
                      uint32_t planes, uint16_t* const levels[3]) {
    if (lineCount == 0)
        return;
    for (uint32_t p = 0; p < planes; ++p) {
        for (uint32_t i = 0; i < planeSamples; ++i) {
            uint32_t sum = 0;
            for (uint32_t l = 0; l < lineCount; ++l) sum += SampleAt(lines, l, lineBytes, p, planeSamples, i);
            levels[p][i] = static_cast<uint16_t>(sum / lineCount);
        }
    }
}

int Calib_CaptureDarkShading(ScanSettings* copy) {
    CaptureResult result;
    if (!result.Allocate(copy))
        return 0;
    const size_t bytes = static_cast<size_t>(copy->Height) * copy->RawLineBytes;
    Block buffer(static_cast<uint8_t*>(Platform_Alloc(bytes)));
    if (!buffer)
        return 0;

    if (!CaptureLines(copy, buffer.get(), bytes, 0, 0))
        return 0;
    uint16_t* levels[3];
    result.Targets(levels);
    Calib_ReduceDark(buffer.get(), copy->Height, copy->RawLineBytes, copy->LinePixels, result.Planes, levels);
    result.HandOver(copy->DarkShading, &copy->GreyDarkShading);
    return 1;
}

int Calib_CaptureWhiteShading(ScanSettings* copy) {
    CaptureResult result;
    if (!result.Allocate(copy))
        return 0;
    const size_t bytes = static_cast<size_t>(copy->Height) * copy->RawLineBytes;
    Block buffer(static_cast<uint8_t*>(Platform_Alloc(bytes)));
    if (!buffer)
        return 0;
    // One scratch array serves every position of every plane, in turn.
    Levels samples(
        static_cast<uint16_t*>(Platform_Alloc(sizeof(uint16_t) * (copy->Height ? copy->Height : 1))));
    if (!samples)
        return 0;

    if (!CaptureLines(copy, buffer.get(), bytes, 1, 1))
        return 0;
    uint16_t* levels[3];
    result.Targets(levels);
    Calib_ReduceWhite(buffer.get(), copy->Height, copy->RawLineBytes, copy->LinePixels, result.Planes,
                      samples.get(), levels);
    result.HandOver(copy->WhiteShading, &copy->GreyWhiteShading);
    return 1;
}

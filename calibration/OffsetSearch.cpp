// The front-end offset search: with the lamp off, a binary search per front-end channel for the
// offset code that puts the channel's dark level just above zero.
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

constexpr uint8_t kDarkWindowLow = 6;
constexpr uint8_t kDarkWindowHigh = 7;
constexpr uint32_t kSkippedPerPhase = 200;  // samples next to the segment end are left out
constexpr double kMeasuredSegmentShare = 0.8;

struct FreeBlock {
    void operator()(void* block) const { Platform_Free(block); }
};

}  // namespace

void Calib_DarkSegmentLevels(const uint8_t* rawLine, uint32_t planeSamples, uint8_t levels[3]) {
    const uint32_t segment = planeSamples / 3;
    const uint32_t measured = static_cast<uint32_t>(segment * kMeasuredSegmentShare);
    // Plane 2 holds 8-bit samples interleaved by phase; phase r is front-end channel r.
    const uint8_t* plane = rawLine + 2 * static_cast<size_t>(planeSamples);
    uint32_t sum[3] = {0, 0, 0};
    uint32_t count = measured > kSkippedPerPhase ? measured - kSkippedPerPhase : 0;
    for (uint32_t m = 0; m < count; ++m) {
        const uint8_t* sample = plane + 3 * (kSkippedPerPhase + m);
        for (int r = 0; r < 3; ++r) sum[r] += sample[r];
    }
    for (int r = 0; r < 3; ++r) {
        uint32_t level = count ? sum[r] / count : 0;
        levels[r] = static_cast<uint8_t>(level > 255 ? 255 : level);
    }
}

int Calib_OffsetStep(uint8_t level, uint16_t* index, uint16_t* lo, uint16_t* hi) {
    uint32_t cur = *index;
    if (level > kDarkWindowHigh) {
        *lo = static_cast<uint16_t>(cur);
        cur = (*hi + cur) / 2;
    } else if (level < kDarkWindowLow) {
        *hi = static_cast<uint16_t>(cur);
        cur = (cur + *lo) / 2;
    } else {
        return 1;
    }
    *index = static_cast<uint16_t>(cur);
    return 0;
}

int Calib_SearchAfeOffsets(ScanSettings* copy) {
    const size_t bytes = static_cast<size_t>(copy->Height) * copy->RawLineBytes;
    std::unique_ptr<uint8_t, FreeBlock> buffer(static_cast<uint8_t*>(Platform_Alloc(bytes)));
    if (!buffer)
        return 0;

    uint16_t lo[3] = {0, 0, 0};
    uint16_t hi[3] = {511, 511, 511};
    int done[3] = {0, 0, 0};
    for (uint32_t pass = 0; pass < kSearchPasses; ++pass) {
        // Cleared so that a failed read is judged on zeros, not on the previous pass's samples.
        std::memset(buffer.get(), 0, bytes);
        Scanner_SetLamp(0);
        // A scan that could not be programmed is not read: the line size would still be the
        // previous scan's, longer than this buffer. The pass is judged on the cleared buffer.
        if (Engine_SetupStationaryScan(1, 0, 0, copy)) {
            Scanner_StartLineRead();
            Scanner_ReadLines(buffer.get(), copy->Height);
        }
        Scanner_EndLineRead();

        uint8_t level[3];
        Calib_DarkSegmentLevels(buffer.get(), copy->LinePixels, level);
        for (int r = 0; r < 3; ++r) {
            if (done[r])
                continue;
            uint16_t index = copy->AfeOffsetIndex[r];
            if (Calib_OffsetStep(level[r], &index, &lo[r], &hi[r])) {
                done[r] = 1;
                continue;
            }
            copy->AfeOffsetIndex[r] = index;
            copy->AfeOffset[r] = OffsetIndexTable[index];
        }
        if (done[0] && done[1] && done[2])
            break;
    }
    return 1;
}

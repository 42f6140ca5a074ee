// The exposure search: with the lamp on, a bisection per light of the exposure time that brings
// the brightest part of the calibration strip into the window 170 to 180.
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

constexpr uint8_t kPeakWindowLow = 170;
constexpr uint8_t kPeakWindowHigh = 180;
constexpr uint32_t kPeakBlocks = 351;
constexpr float kShortestExposure = 0.01f;

struct FreeBlock {
    void operator()(void* block) const { Platform_Free(block); }
};

}  // namespace

void Calib_PeakChannelLevels(const uint8_t* lines, const ScanSettings* copy, uint8_t levels[3]) {
    const uint32_t blockPixels = copy->Width / kPeakBlocks;
    uint32_t peak[3] = {0, 0, 0};
    if (blockPixels != 0) {
        for (uint32_t l = 0; l < copy->Height; ++l) {
            const uint8_t* line = lines + static_cast<size_t>(l) * copy->RawLineBytes;
            for (uint32_t q = 0; q < kPeakBlocks; ++q) {
                const uint8_t* pixel = line + 3 * (static_cast<size_t>(copy->RawStart) + q * blockPixels);
                uint32_t sum[3] = {0, 0, 0};
                for (uint32_t i = 0; i < blockPixels; ++i, pixel += 3) {
                    for (int j = 0; j < 3; ++j) sum[j] += pixel[j];
                }
                for (int j = 0; j < 3; ++j) {
                    uint32_t mean = sum[j] / blockPixels;
                    if (mean > peak[j])
                        peak[j] = mean;
                }
            }
        }
    }
    for (int j = 0; j < 3; ++j) levels[j] = static_cast<uint8_t>(peak[j]);
}

int Calib_ExposureStep(uint8_t level, float* exposure, float* lo, float* hi) {
    if (level > kPeakWindowHigh) {
        *hi = *exposure;
    } else if (level < kPeakWindowLow) {
        *lo = *exposure;
    } else {
        return 1;
    }
    *exposure = (*lo + *hi) * 0.5f;
    return 0;
}

int Calib_SearchExposures(ScanSettings* copy) {
    const size_t bytes = static_cast<size_t>(copy->Height) * copy->RawLineBytes;
    std::unique_ptr<uint8_t, FreeBlock> buffer(static_cast<uint8_t*>(Platform_Alloc(bytes)));
    if (!buffer)
        return 0;

    float lo[3] = {kShortestExposure, kShortestExposure, kShortestExposure};
    float hi[3] = {copy->ExposureLimit, copy->ExposureLimit, copy->ExposureLimit};
    int done[3] = {0, 0, 0};
    for (uint32_t pass = 0; pass < kSearchPasses; ++pass) {
        // Cleared so that a failed read is judged on zeros, not on the previous pass's samples.
        std::memset(buffer.get(), 0, bytes);
        Scanner_SetLamp(1);
        // A scan that could not be programmed is not read: the line size would still be the
        // previous scan's, longer than this buffer. The pass is judged on the cleared buffer.
        if (Engine_SetupStationaryScan(1, 0, 0, copy)) {
            Scanner_StartLineRead();
            Scanner_ReadLinesReordered(buffer.get(), copy->Height);
        }
        Scanner_EndLineRead();

        uint8_t level[3];
        Calib_PeakChannelLevels(buffer.get(), copy, level);
        for (int j = 0; j < 3; ++j) {
            if (!done[j])
                done[j] = Calib_ExposureStep(level[j], &copy->Exposure[j], &lo[j], &hi[j]);
        }
        if (done[0] && done[1] && done[2])
            break;
    }
    return 1;
}

// The calibration run before every scan: move to the calibration strip, search the front-end
// offsets and the exposures, capture white and dark shading, copy the results back into the job
// and upload the shading tables. Every scan of it is programmed from a working copy of the job.
#include "calibration/Calibration.h"
#include "calibration/CalibrationSteps.h"
#include "interface/LampCarriage.h"
#include "interface/ScanSettings.h"
#include "platform/Platform.h"

namespace {

constexpr uint32_t kMeasuredPixelsPer300 = 3596;
constexpr uint32_t Width(uint32_t resolution) {
    return resolution * kMeasuredPixelsPer300 / 300;
}

// Highest band first; a job resolution above the previous row's bound selects the row.
constexpr CalibrationBand kBands[] = {
    {2400, 2136, 10368, 31104, 23, 250, Width(2400)},
    {1200, 1068, 5184, 15552, 40, 250, Width(1200)},
    {600, 534, 2592, 7776, 81, 250, Width(600)},
    {300, 267, 1296, 3888, 69, 225, Width(300)},
};
constexpr uint32_t kBandAbove[] = {1200, 600, 300, 0};

constexpr float kCalibrationMoveSpeed = 800.0f;
constexpr uint32_t kForward = 1;
constexpr uint32_t kFirstShadingSlot = 6;

void FreeLevels(uint16_t* const levels[3]) {
    for (int i = 0; i < 3; ++i) Platform_Free(levels[i]);
}

// Everything a capture of this run allocated, released unless the run handed it to the job.
struct RunArrays {
    ScanSettings* Copy;
    ~RunArrays() {
        if (!Copy)
            return;
        FreeLevels(Copy->WhiteShading);
        FreeLevels(Copy->DarkShading);
        Platform_Free(Copy->GreyWhiteShading);
        Platform_Free(Copy->GreyDarkShading);
    }
};

void ClearLevels(ScanSettings* s) {
    for (int i = 0; i < 3; ++i) s->WhiteShading[i] = s->DarkShading[i] = nullptr;
    s->GreyWhiteShading = s->GreyDarkShading = nullptr;
}

}  // namespace

const CalibrationBand& Calib_SelectBand(uint32_t jobResolution) {
    size_t row = 0;
    while (jobResolution <= kBandAbove[row]) ++row;
    return kBands[row];
}

void Calib_ApplyBand(ScanSettings* copy, const CalibrationBand& band) {
    copy->Resolution = band.Resolution;
    copy->RawStart = band.RawStart;
    copy->SegmentPixels = band.SegmentPixels;
    copy->LinePixels = band.LinePixels;
}

void Calib_PrepareSearch(ScanSettings* copy, const CalibrationBand& band) {
    copy->IsGrey = 0;
    copy->BitsPerChannel = 8;
    copy->Height = 1;
    copy->Width = band.Width;
    copy->RawLineBytes = 3 * band.LinePixels;
}

void Calib_PrepareShading(ScanSettings* copy, const CalibrationBand& band, uint32_t isGrey, uint32_t lines) {
    copy->IsGrey = isGrey;
    copy->BitsPerChannel = 16;
    copy->Height = lines;
    copy->Width = band.Width;
    copy->RawLineBytes = (isGrey ? 2 : 6) * band.LinePixels;
}

int Calib_RunCalibration() {
    ScanSettings copy = gScanSettings;
    // The copy starts without level arrays, so that it holds exactly those this run allocated;
    // the job's earlier ones stay referenced by gScanSettings until the copy-back replaces them.
    ClearLevels(&copy);
    RunArrays owned{&copy};

    const CalibrationBand& band = Calib_SelectBand(copy.Resolution);
    Calib_ApplyBand(&copy, band);
    if (!Scanner_MoveAndWait(kCalibrationMoveSpeed, band.MoveDistance, kForward))
        return 0;

    Calib_PrepareSearch(&copy, band);
    if (!Calib_SearchAfeOffsets(&copy))
        return 0;
    Calib_PrepareSearch(&copy, band);
    if (!Calib_SearchExposures(&copy))
        return 0;
    Calib_PrepareShading(&copy, band, gScanSettings.IsGrey, band.WhiteLines);
    if (!Calib_CaptureWhiteShading(&copy))
        return 0;
    Calib_PrepareShading(&copy, band, gScanSettings.IsGrey, kDarkShadingLines);
    if (!Calib_CaptureDarkShading(&copy))
        return 0;

    ScanSettings& job = gScanSettings;
    for (int i = 0; i < 3; ++i) {
        job.AfeOffset[i] = copy.AfeOffset[i];
        job.Exposure[i] = copy.Exposure[i];
    }
    // The replaced arrays of an earlier calibration are never read again.
    const uint16_t* white[3];
    const uint16_t* dark[3];
    if (copy.IsGrey) {
        Platform_Free(job.GreyWhiteShading);
        Platform_Free(job.GreyDarkShading);
        job.GreyWhiteShading = copy.GreyWhiteShading;
        job.GreyDarkShading = copy.GreyDarkShading;
        white[0] = copy.GreyWhiteShading;
        dark[0] = copy.GreyDarkShading;
        white[1] = white[2] = dark[1] = dark[2] = nullptr;
    } else {
        FreeLevels(job.WhiteShading);
        FreeLevels(job.DarkShading);
        for (int i = 0; i < 3; ++i) {
            job.WhiteShading[i] = copy.WhiteShading[i];
            job.DarkShading[i] = copy.DarkShading[i];
        }
        // Raw plane 0 is output channel 2, plane 1 channel 0, plane 2 channel 1.
        white[0] = copy.WhiteShading[2];
        white[1] = copy.WhiteShading[0];
        white[2] = copy.WhiteShading[1];
        dark[0] = copy.DarkShading[2];
        dark[1] = copy.DarkShading[0];
        dark[2] = copy.DarkShading[1];
    }
    owned.Copy = nullptr;

    if (Calib_UploadShading(copy.IsGrey, kFirstShadingSlot, copy.LinePixels, white, dark))
        return 1;
    // A failed calibration keeps none of its arrays; the job no longer refers to any.
    RunArrays release{&copy};
    if (copy.IsGrey) {
        job.GreyWhiteShading = job.GreyDarkShading = nullptr;
    } else {
        for (int i = 0; i < 3; ++i) job.WhiteShading[i] = job.DarkShading[i] = nullptr;
    }
    return 0;
}

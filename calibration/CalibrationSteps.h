// The pieces the calibration sequence is made of: the resolution bands, the working-copy set-up of
// each step, the search update rules and the shading reductions. Private to calibration/ (and its
// tests); the layers above include Calibration.h only.
#pragma once

#include <cstdint>

struct ScanSettings;

// ---- Resolution bands ------------------------------------------------------------------------
struct CalibrationBand {
    uint32_t Resolution;  // the calibration scans' resolution
    uint32_t RawStart;    // first measured pixel of a reordered line
    uint32_t SegmentPixels;
    uint32_t LinePixels;
    uint32_t WhiteLines;   // lines of the white shading capture
    int32_t MoveDistance;  // full steps from home to the calibration position
    uint32_t Width;        // measured width: 3596 pixels per 300 dpi
};

// The band the job's resolution calibrates in (2400 above 1200, 1200 above 600, 600 above 300,
// else 300).
const CalibrationBand& Calib_SelectBand(uint32_t jobResolution);

// Working-copy settings of each step; fields not named keep their values.
void Calib_ApplyBand(ScanSettings* copy, const CalibrationBand& band);
void Calib_PrepareSearch(ScanSettings* copy, const CalibrationBand& band);
void Calib_PrepareShading(ScanSettings* copy, const CalibrationBand& band, uint32_t isGrey, uint32_t lines);

constexpr uint32_t kDarkShadingLines = 10;

// ---- Search update rules ---------------------------------------------------------------------
// One offset search step for a channel not yet done: moves the index by bisection between lo and
// hi. Returns 1 when the level is in the window (6 or 7) and nothing changed.
int Calib_OffsetStep(uint8_t level, uint16_t* index, uint16_t* lo, uint16_t* hi);
// One exposure search step for a channel not yet done. Returns 1 when the level is in the window
// (170 to 180) and nothing changed.
int Calib_ExposureStep(uint8_t level, float* exposure, float* lo, float* hi);

constexpr uint32_t kSearchPasses = 15;

// ---- Shading reductions ----------------------------------------------------------------------
// The arrays of raw planes 0, 1, 2 as the output channels they become after reordering: plane 1 is
// channel 0, plane 2 channel 1, plane 0 channel 2.
void Calib_AssignPlaneLevels(uint16_t* const planes[3], uint16_t* channels[3]);
// Plain mean per sample position of 16-bit raw lines; levels[p] receives plane p.
void Calib_ReduceDark(const uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, uint32_t planeSamples,
                      uint32_t planes, uint16_t* const levels[3]);
// Sorted trimmed mean per sample position; samples is scratch of lineCount words for the positions
// not taken 16 at a time.
void Calib_ReduceWhite(const uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, uint32_t planeSamples,
                       uint32_t planes, uint16_t* samples, uint16_t* const levels[3]);

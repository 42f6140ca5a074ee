// Calibration and the correction tables: the calibration sequence, the front-end offset and
// exposure searches, the shading captures, and the shading and gamma tables in controller memory.
#pragma once

#include <cstdint>

struct ScanSettings;

// ---- Calibration sequence --------------------------------------------------------------------
int Calib_RunCalibration();

// ---- Offset and exposure search --------------------------------------------------------------
extern const uint16_t OffsetIndexTable[512];

int Calib_SearchAfeOffsets(ScanSettings* copy);
int Calib_SearchExposures(ScanSettings* copy);
void Calib_DarkSegmentLevels(const uint8_t* rawLine, uint32_t planeSamples, uint8_t levels[3]);
void Calib_PeakChannelLevels(const uint8_t* lines, const ScanSettings* copy, uint8_t levels[3]);

// ---- Shading capture -------------------------------------------------------------------------
int Calib_CaptureDarkShading(ScanSettings* copy);
int Calib_CaptureWhiteShading(ScanSettings* copy);
void Calib_SortSamples(uint16_t* samples, uint32_t count);
uint16_t Calib_TrimmedMean(const uint16_t* sorted, uint32_t count, uint32_t keep);

// ---- Shading and gamma tables ----------------------------------------------------------------
int Calib_WriteGammaTables(uint32_t gammaTenths);
int Calib_UploadShading(uint32_t isGrey, uint32_t firstSlot, uint32_t pixelCount,
                        const uint16_t* const white[3], const uint16_t* const dark[3]);
int Calib_SetImageBufferLayout();

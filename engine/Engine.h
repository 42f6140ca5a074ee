// The scan engine: the scan request builders, scan programming and motor motion with its two
// built-in speed ramps.
#pragma once

#include <cstdint>

#include "device/Device.h"

struct ScanSettings;

// ---- Scan programming ------------------------------------------------------------------------
struct ScanRequest {
    uint32_t StartPixel;
    uint32_t StartOffset;
    uint32_t SegmentPixels;
    uint32_t Lines;
    uint16_t ResolutionX;
    uint16_t ResolutionY;
    uint8_t IsGrey;
    uint8_t FormatCode;
    uint8_t BitsPerChannel;
    float LinePeriod;
    float Exposure[3];
    uint8_t PixelGrouping;
    uint8_t StepPeriodFactor;
    uint8_t Reserved1;
    uint8_t Stationary;
    uint8_t Reg002Bit5;
    uint8_t Reg002Bit6Select;
    uint8_t Reserved2;
    uint8_t ShadingEnable;
    uint8_t Reg005Bit3;
    uint8_t Reserved3;
    uint8_t FixedSlowSpeed;
};

// Micro-step division of the scan motion; the exports set it (load-time value 2).
extern uint32_t MotorStepDivision;

extern uint32_t LinePeriodTicks;
extern uint8_t LineStepFactor;
extern uint16_t PixelOffset;
extern uint8_t PixelGroupingCopy;

// The sensor timing set every scan loads, the same for each pixel grouping (1, 2, 4 and 8), and
// the front-end rows of the groupings that have one (1, 2, 4). Grouping 8 has no front-end row, so
// programming refuses it.
constexpr uint32_t kGroupingRegisterCount = 37;
extern const RegisterEntry GroupingRegisterSet[kGroupingRegisterCount];
struct GroupingAfeRow {
    uint8_t Grouping;
    uint8_t Values[8];  // front-end registers 0 to 7, written in that order
};
constexpr uint32_t kGroupingAfeRowCount = 3;
extern const GroupingAfeRow GroupingAfeRows[kGroupingAfeRowCount];

int Engine_ProgramScan(const ScanRequest* request);
int Engine_SetStepPeriodFactor(uint8_t value);
int Engine_LoadGroupingRegisters(uint8_t grouping);
int Engine_SetPixelOffset();
int Engine_SetPixelWindow(uint32_t firstPixel, uint32_t endPixel);
int Engine_SetSensorResolutionCode(uint32_t resolution);
int Engine_SetSampleResolution(uint32_t horizontalResolution);

// ---- Scan requests ---------------------------------------------------------------------------
int Engine_SetupMainScan(uint8_t stationary, uint8_t bit5, uint8_t shading, ScanSettings* settings);
int Engine_SetupStationaryScan(uint8_t stationary, uint8_t bit5, uint8_t shading, ScanSettings* settings);
int Engine_SetupWhiteScan(uint8_t stationary, uint8_t bit5, uint8_t shading, ScanSettings* settings);
int Engine_SetResolutionRegisters(uint32_t resolution);
// The main scan's distance from the carriage to its first line (Top lines at resolution), in
// sensor lines modulo 65536.
int Engine_MainStartOffset(uint32_t top, uint32_t resolution, uint32_t* offset);
// True for the resolutions that have a row in the scan programming tables (2400, 1200, 600, 300, 200).
int Engine_IsScanResolution(uint32_t resolution);

// ---- Motor motion ----------------------------------------------------------------------------
struct SpeedRamp {
    uint32_t Count;
    const float* Speeds;  // whole numbers, non-decreasing
};
extern const SpeedRamp SlowRamp;  // 510 speeds, 5 .. 2096
extern const SpeedRamp FastRamp;  // 1000 speeds, 15 .. 9019

extern uint32_t ScanMicrosteps;
extern uint32_t FeedMicrosteps;
extern uint8_t StepPrescaler;
extern uint32_t ScanRampTicks;
extern uint32_t ScanStepTicks;

// Speeds of the fixed slow scan (white shading) and of the fast feed to the first scan line, and
// the speed at and below which the slow ramp is chosen.
constexpr float kFixedSlowScanSpeed = 464.9f;
constexpr float kScanFeedSpeed = 1500.0f;
constexpr double kSlowRampLimit = 2095.0;
constexpr uint32_t kMotorTableMaxEntries = 8192;  // one 0x4000-byte table slot
constexpr uint32_t kMotorStopLimitMs = 60000;

// The entry count a table built from ramp up to targetSpeed gets (the same for every step mode and
// prescaler); lets a move check its distance before it writes anything.
int Motor_RampTableLength(const SpeedRamp* ramp, float targetSpeed, uint32_t* length);
int Motor_SetScanStepMode(uint32_t mode);
int Motor_SetFeedStepMode(uint32_t mode);
int Motor_SetPrescaler(uint32_t prescaler);
int Motor_ChoosePrescaler(uint32_t ticksPerStep);
int Motor_BuildScanTable(const SpeedRamp* ramp, float targetSpeed, uint32_t mode, uint32_t* entryCount);
int Motor_BuildFeedTable(const SpeedRamp* ramp, float targetSpeed, uint32_t mode, uint8_t fieldValue,
                         uint32_t* entryCount);
int Motor_UploadScanTable(const uint16_t* entries, uint32_t count);
int Motor_UploadFeedTable(const uint16_t* entries, uint32_t count);
int Motor_SumScanRamp(const uint16_t* entries, uint32_t count);
int Motor_SetScanFeed(int32_t distance);
int Motor_SetStartPhase();
int Motor_WriteStartPhase(uint32_t phaseA, uint32_t phaseB);
int Motor_Move(float speed, int32_t distance, uint32_t direction);
int Motor_MoveSteps(float speed, int32_t distance, uint32_t direction, uint32_t mode);
int Motor_WaitStopped();

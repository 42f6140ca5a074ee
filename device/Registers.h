// Names for the controller registers the driver uses (bank 1 = 0x100-0x1FF). Multi-byte values
// start at the named register, most significant byte first.
#pragma once

#include <cstdint>

constexpr uint16_t kRegEngineControl = 0x001;   // bit 0 engine run, bit 1, bit 5 shading switch, bit 7
constexpr uint16_t kRegMotorControl = 0x002;    // bits 2 direction, 3 feed start, 4 motion, 5, 6
constexpr uint16_t kRegLampControl = 0x003;     // bit 4 lamp drive, bit 5 lamp select
constexpr uint16_t kRegDataFormat = 0x004;      // bits 4-7 sample format
constexpr uint16_t kRegSensorMode = 0x005;      // bit 3, bits 6-7 sensor resolution code
constexpr uint16_t kRegTimerControl = 0x006;    // bit 3 gain unit, bits 5-7 timer divider code
constexpr uint16_t kRegMemoryControl = 0x008;   // bits 1, 7 memory count; bit 4; bit 6
constexpr uint16_t kRegClockControl = 0x00B;    // bits 0-2 memory size code, bits 5-7 clock code
constexpr uint16_t kRegChannelControl = 0x00C;  // bits 0-3 extra channels
constexpr uint16_t kRegControl00D = 0x00D;
constexpr uint16_t kRegStartTrigger = 0x00F;      // 0xFF starts the scan or the programmed move
constexpr uint16_t kRegTimerFlag = 0x014;         // bit 0 set for timer divider 16
constexpr uint16_t kRegPrescaler = 0x01C;         // bits 0-2 step-timer prescaler code
constexpr uint16_t kRegStepPeriodFactor = 0x01D;  // bits 0-4
constexpr uint16_t kRegSensorOffsetA = 0x01F;     // 16-bit, read back for the pixel offset
constexpr uint16_t kRegSensorOffsetB = 0x021;     // 16-bit, read back for the pixel offset
constexpr uint16_t kRegLineCount = 0x025;         // 24-bit
constexpr uint16_t kRegBufferSetting = 0x028;     // 24-bit
constexpr uint16_t kRegSampleResolution = 0x02C;  // 16-bit
constexpr uint16_t kRegControl034 = 0x034;        // bits 2-3, 5-6 cleared by initialisation
constexpr uint16_t kRegControl035 = 0x035;        // bit 0, bit 1 (1 after homing)
constexpr uint16_t kRegHoming = 0x03A;            // bit 2
constexpr uint16_t kRegMotorFields3B = 0x03B;     // four 2-bit fields
constexpr uint16_t kRegMotorFields3C = 0x03C;     // four 2-bit fields
constexpr uint16_t kRegMoveCount = 0x03D;         // 20-bit micro-step count
constexpr uint16_t kRegAfeNumber = 0x051;
constexpr uint16_t kRegAfeValueHigh = 0x05D;
constexpr uint16_t kRegAfeValueLow = 0x05E;
constexpr uint16_t kRegLinePeriod = 0x07D;   // 24-bit, timer ticks
constexpr uint16_t kRegPixelOffset = 0x080;  // 16-bit
constexpr uint16_t kRegWindowStart = 0x082;  // 24-bit
constexpr uint16_t kRegWindowEnd = 0x085;    // 24-bit
constexpr uint16_t kRegExposure1 = 0x08A;    // 24-bit each, timer ticks
constexpr uint16_t kRegExposure2 = 0x08D;
constexpr uint16_t kRegExposure3 = 0x090;
constexpr uint16_t kRegStepModes = 0x0A0;       // bits 0-2 ScanTable, bits 3-5 FeedTable
constexpr uint16_t kRegScanMicrosteps = 0x0A2;  // 16-bit
constexpr uint16_t kRegScanTableCount1 = 0x0A4;
constexpr uint16_t kRegStartPhaseBase = 0x0A6;  // 16-bit, read back by the start phase
constexpr uint16_t kRegScanTableCount2 = 0x0AA;
constexpr uint16_t kRegScanTableCount3 = 0x0AC;
constexpr uint16_t kRegFeedTableCount1 = 0x0AE;
constexpr uint16_t kRegFeedTableCount2 = 0x0B0;
constexpr uint16_t kRegStartPhaseA = 0x0B2;  // 24-bit
constexpr uint16_t kRegStartPhaseB = 0x0B5;  // 24-bit
constexpr uint16_t kRegGammaControl1 = 0x0BD;
constexpr uint16_t kRegGammaControl2 = 0x0BE;
constexpr uint16_t kRegGammaChannel1 = 0x0C5;  // 16-bit each
constexpr uint16_t kRegGammaChannel2 = 0x0C7;
constexpr uint16_t kRegGammaChannel3 = 0x0C9;
constexpr uint16_t kRegShadingBank = 0x0D0;        // 0x0D0-0x0D2
constexpr uint16_t kRegImageBufferLayout = 0x0E0;  // twelve 16-bit block numbers
constexpr uint16_t kRegImageBufferCode = 0x0F8;
constexpr uint16_t kRegStatus = 0x101;        // read: 0 motor running, 2 lamp lit, 3 at home,
                                              // 4 data ready, 6 engine busy
constexpr uint16_t kRegBytesWaiting = 0x102;  // read: 32-bit

constexpr uint8_t kStatusMotorRunning = 0x01;
constexpr uint8_t kStatusLampLit = 0x04;
constexpr uint8_t kStatusAtHome = 0x08;
constexpr uint8_t kStatusDataReady = 0x10;
constexpr uint8_t kStatusEngineBusy = 0x40;

constexpr uint8_t kAuxSystemClock = 0x10;
constexpr uint8_t kAuxAuxClock = 0x13;

// Controller memory.
constexpr uint32_t kMemoryGammaTable0 = 0x01000000;
constexpr uint32_t kMemoryGammaTableStride = 0x200;
constexpr uint32_t kMemoryImageData = 0x10000000;
constexpr uint32_t kMemoryBlockBytes = 2048;

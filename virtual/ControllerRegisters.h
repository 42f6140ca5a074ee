// Register numbers and fields of the controller that the model acts on.
#pragma once

#include <cstdint>

namespace vscan::regs {

constexpr uint16_t kCount = 0x200;

constexpr uint16_t kEngine = 0x001;        // bit 0 run, bit 5 shading switch
constexpr uint16_t kMotor = 0x002;         // bit 2 towards home, bit 3 feed start, bit 4 motion
constexpr uint16_t kLamp = 0x003;          // bit 4 drive, bit 5 select (1 = dark)
constexpr uint16_t kDataFormat = 0x004;    // bits 4-7
constexpr uint16_t kSensorMode = 0x005;    // bits 6-7: 1 = 1200 (pairs binned), 2 = 2400
constexpr uint16_t kTimerControl = 0x006;  // bit 3 shading unit 16384, bits 5-7 divider / table format
constexpr uint16_t kMemoryCount = 0x008;   // bits 1 and 7
constexpr uint16_t kMemoryClock = 0x00B;   // bits 0-2 memory size, bits 5-7 system clock
constexpr uint16_t kChannels = 0x00C;      // bits 0-3: channels - 1
constexpr uint16_t kTrigger = 0x00F;
constexpr uint16_t kPrescaler = 0x01C;         // bits 0-2
constexpr uint16_t kLineCount = 0x025;         // 24 bits
constexpr uint16_t kSampleResolution = 0x02C;  // 16 bits
constexpr uint16_t kStepFlags = 0x037;         // bit 4 quarter-step feed, bit 5 sixteenth steps
constexpr uint16_t kHomeStop = 0x03A;          // bit 2: a move towards home stops at the home sensor
constexpr uint16_t kMoveCount = 0x03D;         // 20 bits
constexpr uint16_t kAfeNumber = 0x051;
constexpr uint16_t kAfeHigh = 0x05D;
constexpr uint16_t kAfeLow = 0x05E;            // writing it latches the front-end value
constexpr uint16_t kLightMode = 0x060;         // bit 2: one channel, lights switched in turn
constexpr uint16_t kLinePeriod = 0x07D;        // 24 bits, timer ticks
constexpr uint16_t kPixelOffset = 0x080;       // 16 bits
constexpr uint16_t kWindowStart = 0x082;       // 24 bits
constexpr uint16_t kWindowEnd = 0x085;         // 24 bits
constexpr uint16_t kExposure = 0x08A;          // three 24-bit values
constexpr uint16_t kStepCodes = 0x0A0;         // bits 0-2 ScanTable, bits 3-5 FeedTable
constexpr uint16_t kRunIn = 0x0A2;             // 16 bits: micro-steps between feed and lines
constexpr uint16_t kScanTableLength = 0x0A4;   // 16 bits
constexpr uint16_t kFeedTableLength = 0x0AE;   // 16 bits
constexpr uint16_t kFeedTable2Length = 0x0B0;  // 16 bits
constexpr uint16_t kGammaEnable = 0x0BE;       // bits 0-2, one per plane
constexpr uint16_t kShadingBank = 0x0D0;       // three banks of 0x2000 bytes
constexpr uint16_t kBufferLayout = 0x0E0;      // twelve 16-bit block numbers
constexpr uint16_t kStatus = 0x101;
constexpr uint16_t kBytesWaiting = 0x102;  // 32 bits

// Status bits of register 0x101.
constexpr uint8_t kStatusMotor = 0x01;
constexpr uint8_t kStatusLamp = 0x04;
constexpr uint8_t kStatusHome = 0x08;
constexpr uint8_t kStatusData = 0x10;
constexpr uint8_t kStatusBusy = 0x40;

}  // namespace vscan::regs

// The three scan request builders: the job's scan, the stationary calibration scan and the slow
// white calibration scan. Each fills a request from a settings record, has it programmed and then
// sets the resolution registers and the front-end codes.
#include <cstddef>
#include <iterator>

#include "device/Device.h"
#include "engine/Engine.h"
#include "engine/Truncate.h"
#include "interface/ScanSettings.h"

namespace {

// Three thin entry points share SetupScan, which copies a ScanSettings into a zeroed ScanRequest,
// hands it to Engine_ProgramScan and then writes the registers that depend on resolution and the
// front-end codes. Tables hold the pixel grouping, start offset and register writes that vary with
// resolution. The order matters, because the programming step loads the front-end registers itself
// and would overwrite codes written earlier.
constexpr uint16_t kRegSensorTiming012 = 0x012;  // bits 5-7
constexpr uint16_t kRegSensorTiming013 = 0x013;  // bits 5-7
constexpr uint16_t kRegSensorFlags019 = 0x019;   // bit 7
constexpr uint16_t kRegSensorFlags01E = 0x01E;   // bit 3
constexpr uint16_t kRegSensorClock032 = 0x032;   // bit 0
constexpr uint16_t kRegSensorClock033 = 0x033;   // bits 1, 4
constexpr uint16_t kRegSensorClock035 = 0x035;   // bit 0
constexpr uint16_t kRegSensorClock036 = 0x036;   // bits 1, 4
constexpr uint16_t kRegSensorSelect04F = 0x04F;  // bit 3
constexpr uint16_t kRegSensorPulse068 = 0x068;
constexpr uint16_t kRegSensorPulse069 = 0x069;
constexpr uint16_t kWhiteScanResolutionY = 600;

// Main adds the start offset and treats resolutions above 600 differently in the last two field
// writes; White fixes the vertical resolution and the slow speed; Stationary ends after the
// front-end codes.
enum class Builder { Main, Stationary, White };

struct ResolutionRow {
    uint32_t Resolution;
    uint8_t PixelGrouping;
};
// Also the list of accepted resolutions, through Engine_IsScanResolution. A new row needs a look
// at Engine_SetResolutionRegisters too, where a value without its own case gets the list used for
// 300 and 200.
constexpr ResolutionRow kResolutionRows[] = {{2400, 1}, {1200, 2}, {600, 4}, {300, 4}, {200, 4}};

// Where the job's first line lies from the carriage position, in sensor lines; the base holds
// the distance to the glass edge of each resolution band.
struct StartOffsetRow {
    uint32_t MinResolution;
    uint32_t Base;
    uint32_t Factor;
};
// Searched from the top with the first match taken, so the rows have to stay in falling order; the
// 0 row catches what is left, such as 200.
constexpr StartOffsetRow kStartOffsetRows[] = {
    {2400, 1290, 4800}, {1200, 1410, 4800}, {600, 1415, 4800},
    {400, 1410, 4800},  {300, 810, 2400},   {0, 880, 2400},
};

struct FieldWrite {
    uint16_t Register;
    uint8_t LowestBit;
    uint8_t Width;
    uint8_t Value;
};
// Width 8 selects a plain register write, in which LowestBit plays no part.
constexpr uint8_t kWholeRegister = 8;

// Writes go out in table order; a failure stops the rest but leaves the earlier ones in place.
int ApplyWrites(const FieldWrite* writes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const FieldWrite& w = writes[i];
        const int ok = w.Width == kWholeRegister
                           ? Asic_WriteRegister(w.Register, w.Value)
                           : Asic_SetRegisterBits(w.Register, w.LowestBit, w.Width, w.Value);
        if (!ok) {
            return 0;
        }
    }
    return 1;
}

constexpr FieldWrite kWrites2400[] = {
    {kRegSensorClock035, 0, 1, 1},  {kRegSensorClock036, 4, 1, 1},    {kRegSensorClock033, 4, 1, 0},
    {kRegSensorSelect04F, 3, 1, 1}, {kRegSensorPulse068, 0, 8, 0x00}, {kRegSensorPulse069, 0, 8, 0x6D},
    {kRegSensorTiming013, 5, 3, 1}, {kRegSensorTiming012, 5, 3, 7},   {kRegSensorFlags01E, 3, 1, 0},
};
// Differs from the 600 list only in bit 1 of 0x033 and bit 0 of 0x032, both set here and cleared
// there.
constexpr FieldWrite kWrites1200[] = {
    {kRegSensorClock035, 0, 1, 1},  {kRegSensorClock036, 4, 1, 1}, {kRegSensorClock033, 4, 1, 0},
    {kRegSensorSelect04F, 3, 1, 0}, {kRegSensorClock036, 1, 1, 1}, {kRegSensorClock033, 1, 1, 1},
    {kRegSensorClock032, 0, 1, 1},
};
constexpr FieldWrite kWrites600[] = {
    {kRegSensorClock035, 0, 1, 1},  {kRegSensorClock036, 4, 1, 1}, {kRegSensorClock033, 4, 1, 0},
    {kRegSensorSelect04F, 3, 1, 0}, {kRegSensorClock036, 1, 1, 1}, {kRegSensorClock033, 1, 1, 0},
    {kRegSensorClock032, 0, 1, 0},
};
// The 2400 list with bit 3 of 0x01E set instead of cleared, plus bit 7 of 0x019.
constexpr FieldWrite kWritesOther[] = {
    {kRegSensorClock035, 0, 1, 1},  {kRegSensorClock036, 4, 1, 1},    {kRegSensorClock033, 4, 1, 0},
    {kRegSensorSelect04F, 3, 1, 1}, {kRegSensorPulse068, 0, 8, 0x00}, {kRegSensorPulse069, 0, 8, 0x6D},
    {kRegSensorTiming013, 5, 3, 1}, {kRegSensorTiming012, 5, 3, 7},   {kRegSensorFlags01E, 3, 1, 1},
    {kRegSensorFlags019, 7, 1, 1},
};

int SetupScan(Builder builder, uint8_t stationary, uint8_t bit5, uint8_t shading,
              const ScanSettings* settings) {
    // A resolution without a programming row leaves the request's geometry undefined: refuse it
    // before anything reaches the device.
    if (settings == nullptr || !Engine_IsScanResolution(settings->Resolution)) {
        return 0;
    }
    const ScanSettings& s = *settings;
    uint8_t grouping = 0;
    for (const ResolutionRow& row : kResolutionRows) {
        if (row.Resolution == s.Resolution) {
            grouping = row.PixelGrouping;
        }
    }

    ScanRequest request = {};
    request.StartPixel = 0;  // whole sensor lines; delivery crops the window
    // The other builders keep the zeroed offset. The call cannot fail here: the resolution is
    // known and the last offset row matches everything.
    if (builder == Builder::Main) {
        Engine_MainStartOffset(s.Top, s.Resolution, &request.StartOffset);
    }
    request.SegmentPixels = s.SegmentPixels;
    request.Lines = s.Height;
    request.ResolutionX = static_cast<uint16_t>(s.Resolution);
    request.ResolutionY =
        builder == Builder::White ? kWhiteScanResolutionY : static_cast<uint16_t>(s.Resolution);
    request.IsGrey = static_cast<uint8_t>(s.IsGrey);
    request.FormatCode = 1;
    request.BitsPerChannel = static_cast<uint8_t>(s.BitsPerChannel);
    request.LinePeriod = s.LinePeriod;
    for (int k = 0; k < 3; ++k) {
        request.Exposure[k] = s.Exposure[k];
    }
    request.PixelGrouping = grouping;
    request.Stationary = stationary;
    request.Reg002Bit5 = bit5;
    request.ShadingEnable = shading;
    request.Reg005Bit3 = builder == Builder::Main ? 1 : 0;
    // With this flag ProgramMovingSchedule takes the slow ramp and kFixedSlowScanSpeed as its
    // target, while the line period still decides the prescaler.
    request.FixedSlowSpeed = builder == Builder::White ? 1 : 0;

    if (!Engine_ProgramScan(&request)) {
        return 0;
    }
    if (!Engine_SetResolutionRegisters(s.Resolution)) {
        return 0;
    }
    if (!Asic_SetAfeRegs234(s.AfeGain[0], s.AfeGain[1], s.AfeGain[2])) {
        return 0;
    }
    const int offsets = Asic_SetAfeRegs567(s.AfeOffset[0], s.AfeOffset[1], s.AfeOffset[2]);
    // Stationary returns here, so fields 03B and 03C keep what Engine_ProgramScan left in them.
    if (builder == Builder::Stationary || !offsets) {
        return offsets;
    }
    const bool highResolution = builder == Builder::Main && s.Resolution > 600;
    // A main scan at 1200 or 2400 gets 0, the rest 2. For a moving scan this replaces the ones
    // that ProgramMovingSchedule put into 03B.
    const int32_t field = highResolution ? 0 : 2;
    Asic_SetFields03B(0, 0, field, field);
    Asic_SetFields03C(0, 0, field, field);
    return 1;
}

}  // namespace

int Engine_IsScanResolution(uint32_t resolution) {
    for (const ResolutionRow& row : kResolutionRows) {
        if (row.Resolution == resolution) {
            return 1;
        }
    }
    return 0;
}

// Top over resolution is inches, and Factor turns them into sensor lines: 300 at 300 gives 2400 +
// 810 = 3210. The sum wraps at 65536, and a resolution of 0 leaves *offset untouched.
int Engine_MainStartOffset(uint32_t top, uint32_t resolution, uint32_t* offset) {
    if (resolution == 0) {
        return 0;
    }
    for (const StartOffsetRow& row : kStartOffsetRows) {
        if (resolution >= row.MinResolution) {
            const double lines = static_cast<double>(top) / resolution * row.Factor;
            *offset = static_cast<uint32_t>((row.Base + Engine_TruncToUnsigned(lines)) % 65536);
            return 1;
        }
    }
    return 0;
}

int Engine_SetResolutionRegisters(uint32_t resolution) {
    switch (resolution) {
        case 2400:
            return ApplyWrites(kWrites2400, std::size(kWrites2400));
        case 1200:
            return ApplyWrites(kWrites1200, std::size(kWrites1200));
        case 600:
            return ApplyWrites(kWrites600, std::size(kWrites600));
        // 300 and 200 land here, as would any unlisted value: nothing is rejected at this point.
        default:
            return ApplyWrites(kWritesOther, std::size(kWritesOther));
    }
}

int Engine_SetupMainScan(uint8_t stationary, uint8_t bit5, uint8_t shading, ScanSettings* settings) {
    return SetupScan(Builder::Main, stationary, bit5, shading, settings);
}

// The carriage stays put only if stationary is 1; choosing this builder does not imply it.
int Engine_SetupStationaryScan(uint8_t stationary, uint8_t bit5, uint8_t shading, ScanSettings* settings) {
    return SetupScan(Builder::Stationary, stationary, bit5, shading, settings);
}

int Engine_SetupWhiteScan(uint8_t stationary, uint8_t bit5, uint8_t shading, ScanSettings* settings) {
    return SetupScan(Builder::White, stationary, bit5, shading, settings);
}

// Motor timer tables: step modes, the step-timer prescaler, building a table from a speed ramp,
// uploading it into its slots and the ramp sums the start phase needs.
#include <algorithm>
#include <memory>

#include "device/Device.h"
#include "engine/Engine.h"
#include "engine/Truncate.h"
#include "platform/Platform.h"

uint32_t ScanMicrosteps = 0;
uint32_t FeedMicrosteps = 0;
uint8_t StepPrescaler = 1;  // no prescaler setting has happened yet: no division
uint32_t ScanRampTicks = 0;
uint32_t ScanStepTicks = 0;

namespace {

// Steps of 32 x 65536 ticks or more fit no prescaler.
constexpr uint32_t kMotorPrescalerLimitTicks = 32u * 65536u;

constexpr uint16_t kRegMotorFlags37 = 0x037;  // bit 4, bit 5 = 16 micro-steps
constexpr uint16_t kRegMotorFlags38 = 0x038;  // bit 4, bit 5

struct StepModeCodes {
    uint32_t Mode;
    uint8_t ScanCode;
    uint8_t FeedCode;
    uint8_t SixteenFlag;
};
// The feed table has no code of its own for half steps: 2 selects the same as quarter steps.
constexpr StepModeCodes kStepModeCodes[] = {
    {1, 0, 0, 0}, {2, 1, 2, 0}, {4, 2, 2, 0}, {8, 3, 3, 0}, {16, 3, 3, 1},
};

const StepModeCodes* FindStepMode(uint32_t mode) {
    for (const StepModeCodes& codes : kStepModeCodes) {
        if (codes.Mode == mode) {
            return &codes;
        }
    }
    return nullptr;
}

// Both step modes set the same flags first; only the 0x0A0 field write counts.
int SetStepMode(uint32_t mode, bool feed) {
    Asic_SetRegisterBits(kRegMotorFlags38, 5, 1, 1);
    const StepModeCodes* codes = FindStepMode(mode);
    if (codes != nullptr) {
        Asic_SetRegisterBits(kRegMotorFlags37, 5, 1, codes->SixteenFlag);
    }
    // Unknown modes select the half-step code in either field.
    const uint8_t code = codes != nullptr ? (feed ? codes->FeedCode : codes->ScanCode) : 1;
    const int result = feed ? Asic_SetRegisterBits(kRegStepModes, 3, 3, code)
                            : Asic_SetRegisterBits(kRegStepModes, 0, 3, code);
    (feed ? FeedMicrosteps : ScanMicrosteps) = mode;
    return result;
}

uint8_t PrescalerCode(uint8_t prescaler) {
    switch (prescaler) {
        case 2:
            return 1;
        case 4:
            return 2;
        case 8:
            return 3;
        case 16:
            return 4;
        case 32:
            return 5;
        default:
            return 0;
    }
}

struct BufferFree {
    void operator()(void* block) const { Platform_Free(block); }
};

// Builds the table of ramp up to target for micro-steps m, uploads it with upload and reports its
// length.
int BuildAndUpload(const SpeedRamp* ramp, float target, uint32_t microsteps,
                   int (*upload)(const uint16_t*, uint32_t), uint32_t* entryCount, bool sumScanRamp) {
    const uint32_t capacity = ramp->Count + 4;
    std::unique_ptr<uint16_t, BufferFree> table(
        static_cast<uint16_t*>(Platform_Alloc(sizeof(uint16_t) * capacity)));
    if (!table) {
        return 0;
    }
    uint16_t* entries = table.get();
    const double tick = TimerTick;
    const double prescaler = StepPrescaler;
    const double steps = microsteps;
    uint32_t n = 0;
    while (n < ramp->Count && ramp->Speeds[n] < target) {
        const uint64_t ticks = Engine_TruncToUnsigned(1000000.0 / ramp->Speeds[n] / tick / prescaler / steps);
        entries[n] = static_cast<uint16_t>(std::min<uint64_t>(ticks, 0xFFFF));
        ++n;
    }
    // The target entry is the run speed; it keeps its low 16 bits as the controller would.
    entries[n] = static_cast<uint16_t>(Engine_TruncToUnsigned(1000000.0 / target / tick / prescaler / steps));
    ++n;
    while (n % 4 != 0) {
        entries[n] = entries[n - 1];
        ++n;
    }
    n = std::min(n, kMotorTableMaxEntries);
    if (sumScanRamp) {
        Motor_SumScanRamp(entries, n);
    }
    if (!upload(entries, n)) {
        return 0;
    }
    *entryCount = n;
    return 1;
}

struct TableSlot {
    uint32_t Address;
    uint16_t LengthRegister;
};
constexpr TableSlot kScanTableSlots[] = {
    {0x10000000, kRegScanTableCount1}, {0x10004000, kRegScanTableCount2}, {0x10008000, kRegScanTableCount3}};
constexpr TableSlot kFeedTableSlots[] = {{0x1000C000, kRegFeedTableCount1},
                                         {0x10010000, kRegFeedTableCount2}};

template <size_t SlotCount>
int UploadToSlots(const TableSlot (&slots)[SlotCount], const uint16_t* entries, uint32_t count) {
    if (count > kMotorTableMaxEntries) {
        return 0;  // would run into the next slot
    }
    // The controller reads little-endian words, whatever the host's byte order.
    uint8_t bytes[2 * kMotorTableMaxEntries];
    for (uint32_t i = 0; i < count; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(entries[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(entries[i] >> 8);
    }
    for (const TableSlot& slot : slots) {
        if (!Asic_WriteMemory(slot.Address, bytes, 2 * count)) {
            return 0;
        }
        if (!Asic_WriteRegister16(slot.LengthRegister, static_cast<uint16_t>(count))) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

int Motor_RampTableLength(const SpeedRamp* ramp, float targetSpeed, uint32_t* length) {
    uint32_t n = 0;
    while (n < ramp->Count && ramp->Speeds[n] < targetSpeed) {
        ++n;
    }
    n = (n + 1 + 3) / 4 * 4;
    *length = std::min(n, kMotorTableMaxEntries);
    return 1;
}

int Motor_SetScanStepMode(uint32_t mode) {
    return SetStepMode(mode, false);
}

int Motor_SetFeedStepMode(uint32_t mode) {
    return SetStepMode(mode, true);
}

int Motor_SetPrescaler(uint32_t prescaler) {
    StepPrescaler = static_cast<uint8_t>(prescaler);
    return Asic_SetRegisterBits(kRegPrescaler, 0, 3, PrescalerCode(StepPrescaler));
}

int Motor_ChoosePrescaler(uint32_t ticksPerStep) {
    // Even the largest prescaler cannot bring a step this long below 65536 ticks.
    if (ticksPerStep >= kMotorPrescalerLimitTicks) {
        return 0;
    }
    const uint32_t needed = ticksPerStep / 65536 + 1;
    uint32_t prescaler = needed;
    if (needed > 2) {
        prescaler = 4;
        while (prescaler < needed) {
            prescaler *= 2;
        }
    }
    return Motor_SetPrescaler(prescaler);
}

int Motor_BuildScanTable(const SpeedRamp* ramp, float targetSpeed, uint32_t mode, uint32_t* entryCount) {
    if (targetSpeed > ramp->Speeds[ramp->Count - 1]) {
        return 0;
    }
    if (!Motor_SetScanStepMode(mode)) {
        return 0;
    }
    if (!Asic_SetFields03B(0, 0, 0, 0) || !Asic_SetFields03C(0, 0, 0, 0)) {
        return 0;
    }
    return BuildAndUpload(ramp, targetSpeed, ScanMicrosteps, Motor_UploadScanTable, entryCount, true);
}

int Motor_BuildFeedTable(const SpeedRamp* ramp, float targetSpeed, uint32_t mode, uint8_t fieldValue,
                         uint32_t* entryCount) {
    if (!Motor_SetFeedStepMode(mode)) {
        return 0;
    }
    if (!Asic_SetFields03B(fieldValue, fieldValue, -1, -1)) {
        return 0;
    }
    Asic_SetFields03B(0, 0, 0, 0);
    if (!Asic_SetFields03C(0, 0, 0, 0)) {
        return 0;
    }
    return BuildAndUpload(ramp, targetSpeed, FeedMicrosteps, Motor_UploadFeedTable, entryCount, false);
}

int Motor_UploadScanTable(const uint16_t* entries, uint32_t count) {
    return UploadToSlots(kScanTableSlots, entries, count);
}

int Motor_UploadFeedTable(const uint16_t* entries, uint32_t count) {
    return UploadToSlots(kFeedTableSlots, entries, count);
}

int Motor_SumScanRamp(const uint16_t* entries, uint32_t count) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        sum += entries[i];
    }
    ScanRampTicks = StepPrescaler * sum;
    ScanStepTicks = count > 0 ? StepPrescaler * static_cast<uint32_t>(entries[count - 1]) : 0;
    return 1;
}

// Device initialisation: brings a freshly opened controller into its known state (default
// registers, front end, memory, clocks, shading area, straight gamma) and keeps the values that
// scan programming, motion and the correction tables depend on.
#include <cmath>
#include <memory>

#include "device/Device.h"
#include "platform/Platform.h"

// Brings the controller to its default state and derives the values other modules read from these
// globals. Asic_Initialize first sends the default register list, which also fills the register
// shadow that the later field writes modify. It then sets the front end, memory and clocks, copies
// BaseResolution into SensorResolution, and lays out the shading area from it before loading the
// gamma tables. BaseResolution is therefore an input to be set beforehand, while the remaining
// globals are results.
uint32_t BaseResolution = 1200;
uint32_t SensorResolution = 0;
float TimerTick = 0.0f;
uint32_t ShadingGainUnit = 0;
uint32_t ShadingBase[3] = {};
uint32_t ShadingAreaEnd = 0;

namespace {

// The settings initialisation programs.
constexpr uint32_t kSystemClockMhz = 48;
constexpr uint32_t kAuxClockMhz = 48;
constexpr uint32_t kTimerDivider = 12;
// Selects the gain unit in Asic_Initialize: 8 would give the fine unit, and 4 gives the coarse
// one, 0x4000.
constexpr uint32_t kMaxShadingGain = 4;
constexpr uint8_t kMemorySizeCode = 4;
constexpr uint32_t kMemoryCount = 1;

constexpr uint32_t kGainUnitFine = 0x2000;
constexpr uint32_t kGainUnitCoarse = 0x4000;

// All entries lie in bank 0, so they go out in this order: 117 pairs make three full requests of
// 32 and a last one of 21.
constexpr RegisterEntry kDefaultRegisters[] = {
    {0x001, 0x00}, {0x002, 0x78}, {0x003, 0x9F}, {0x004, 0x02}, {0x005, 0x40}, {0x006, 0x10}, {0x008, 0x00},
    {0x009, 0x08}, {0x00A, 0x40}, {0x00B, 0x8A}, {0x00C, 0x02}, {0x011, 0x00}, {0x012, 0x00}, {0x013, 0x1F},
    {0x014, 0x30}, {0x016, 0x00}, {0x017, 0x00}, {0x018, 0x08}, {0x019, 0x00}, {0x01A, 0x2E}, {0x01B, 0x00},
    {0x01C, 0x00}, {0x01D, 0x20}, {0x01E, 0x10}, {0x01F, 0x00}, {0x020, 0x03}, {0x021, 0x00}, {0x022, 0x56},
    {0x025, 0x00}, {0x026, 0x00}, {0x027, 0x00}, {0x028, 0x00}, {0x029, 0x40}, {0x02A, 0x00}, {0x02B, 0xF0},
    {0x02C, 0x04}, {0x02D, 0xB0}, {0x02E, 0x80}, {0x02F, 0x80}, {0x030, 0xE0}, {0x031, 0x00}, {0x033, 0x0F},
    {0x032, 0x69}, {0x034, 0x00}, {0x035, 0x7F}, {0x036, 0x0F}, {0x037, 0x00}, {0x038, 0xE0}, {0x039, 0x00},
    {0x03D, 0x00}, {0x03E, 0x00}, {0x03F, 0x01}, {0x052, 0x0B}, {0x053, 0x01}, {0x054, 0x03}, {0x055, 0x05},
    {0x056, 0x07}, {0x057, 0x09}, {0x058, 0x09}, {0x059, 0x09}, {0x05A, 0x1B}, {0x05B, 0x00}, {0x05C, 0x80},
    {0x05F, 0x30}, {0x060, 0x00}, {0x061, 0x01}, {0x07D, 0x00}, {0x07E, 0x55}, {0x07F, 0xF0}, {0x080, 0x00},
    {0x081, 0x3C}, {0x082, 0x00}, {0x083, 0x00}, {0x084, 0x14}, {0x085, 0x00}, {0x086, 0x27}, {0x087, 0xEC},
    {0x088, 0x00}, {0x089, 0x52}, {0x08A, 0x00}, {0x08B, 0x07}, {0x08C, 0xD0}, {0x08E, 0x0F}, {0x08F, 0xA0},
    {0x090, 0x00}, {0x091, 0x17}, {0x092, 0x70}, {0x093, 0x00}, {0x094, 0x00}, {0x095, 0x00}, {0x096, 0x00},
    {0x097, 0x00}, {0x098, 0x00}, {0x09B, 0x7F}, {0x09C, 0x7F}, {0x09F, 0x00}, {0x0A1, 0x90}, {0x0A2, 0x00},
    {0x0A3, 0x01}, {0x0A4, 0x00}, {0x0A5, 0x04}, {0x0A6, 0x00}, {0x0A7, 0xF0}, {0x0A8, 0x00}, {0x0A9, 0xF0},
    {0x0AA, 0x00}, {0x0AB, 0x04}, {0x0AC, 0x00}, {0x0AD, 0x01}, {0x0AE, 0x00}, {0x0AF, 0x04}, {0x0B0, 0x00},
    {0x0B1, 0x01}, {0x0B8, 0x00}, {0x0B9, 0x00}, {0x0BD, 0x00}, {0x0BE, 0x00},
};
static_assert(sizeof kDefaultRegisters / sizeof kDefaultRegisters[0] == 117);

struct AfeDefault {
    uint8_t Register;
    uint16_t Value;
};
// Front end register numbers, not controller registers; Asic_WriteAfeRegister carries each one
// through three controller registers.
constexpr AfeDefault kAfeDefaults[] = {{0, 0x68}, {1, 0x08}, {2, 0x2F}, {3, 0x2F},
                                       {4, 0x2F}, {5, 0x00}, {6, 0x00}, {7, 0x00}};

// Controller clock in MHz, its code in register 0x00B bits 5-7, and the value of the auxiliary
// clock registers.
struct ClockCode {
    uint32_t Mhz;
    uint8_t Code;
    uint8_t AuxValue;
};
constexpr ClockCode kClockCodes[] = {{24, 0, 0x0A}, {30, 1, 0x0B}, {40, 2, 0x0C},
                                     {48, 3, 0x0D}, {60, 4, 0x0E}, {80, 5, 0x0F}};

// Matches exactly, without rounding to a neighbour: 50 MHz gives null, which both clock setters
// turn into failure.
const ClockCode* FindClock(uint32_t mhz) {
    for (const ClockCode& clock : kClockCodes) {
        if (clock.Mhz == mhz) {
            return &clock;
        }
    }
    return nullptr;
}

// Shading table size per resolution: one unit of 0x2000 bytes per this many dots, and where the
// shading area begins (in 0x2000-byte banks).
constexpr float kShadingBanksPerDot = 0.025793651f;
constexpr uint32_t kFirstShadingBank = 10;
constexpr uint32_t kShadingBankShift = 13;
constexpr uint32_t kBlocksPerShadingUnit = 12;  // three tables of four 2048-byte blocks

constexpr uint32_t kGammaEntries = 256;
constexpr uint32_t kGammaTableBytes = kGammaEntries * 2;

// Lets unique_ptr return a Platform_Alloc block through Platform_Free rather than delete.
struct FreeBlock {
    void operator()(void* block) const { Platform_Free(block); }
};

}  // namespace

// The size code fills bits 0-2 of the clock control register, which also holds the system clock
// code in bits 5-7. Both setters preserve the other's bits through the shadow.
int Asic_SetMemoryConfig(uint8_t sizeCode, uint32_t memoryCount) {
    if (!Asic_SetRegisterBits(kRegClockControl, 0, 3, sizeCode)) {
        return 0;
    }
    uint8_t bit7 = 0;
    uint8_t bit1 = 0;
    switch (memoryCount) {
        case 1:
            break;
        case 2:
            bit7 = 1;
            break;
        case 3:
            bit1 = 1;
            break;
        // Any other count leaves the memory control register as it is and still reports success; a
        // count of 1, by contrast, clears both bits.
        default:
            return 1;
    }
    return Asic_SetRegisterBits(kRegMemoryControl, 7, 1, bit7) &&
           Asic_SetRegisterBits(kRegMemoryControl, 1, 1, bit1);
}

int Asic_SetSystemClock(uint32_t mhz) {
    const ClockCode* clock = FindClock(mhz);
    if (clock == nullptr) {
        return 0;
    }
    // Microseconds per timer step: 12 / 48 MHz = 0.25. It uses the constant kTimerDivider, so
    // calling Asic_SetTimerDivider with another divider does not change it.
    TimerTick = static_cast<float>(kTimerDivider) / static_cast<float>(mhz);
    // Keeps bits 0-4 and replaces the clock code. During initialisation the default 0x8A has
    // become 0x8C through the memory size code, and 48 MHz (code 3) then gives 0x0C | 0x60 = 0x6C.
    const uint8_t value =
        static_cast<uint8_t>((gRegisterShadow[kRegClockControl] & 0x1F) | (clock->Code << 5));
    if (!Asic_WriteRegister(kRegClockControl, value)) {
        return 0;
    }
    return Asic_WriteAuxRegister(kAuxSystemClock, clock->AuxValue);
}

int Asic_SetAuxClock(uint32_t mhz) {
    const ClockCode* clock = FindClock(mhz);
    return clock != nullptr && Asic_WriteAuxRegister(kAuxAuxClock, clock->AuxValue);
}

// A divider is spread over two registers: a flag that is set only for 16, and a three-bit code.
// Asic_SetBufferSetting later reads that code back from the shadow, where code 2 (divider 8) drops
// its buffer offset.
int Asic_SetTimerDivider(uint32_t divider) {
    uint8_t code = 0;
    switch (divider) {
        case 8:
            code = 2;
            break;
        case 12:
            code = 0;
            break;
        case 16:
            code = 7;
            break;
        default:
            return 0;  // the controller has no code for it
    }
    if (!Asic_SetRegisterBits(kRegTimerFlag, 0, 1, divider == 16 ? 1 : 0)) {
        return 0;
    }
    return Asic_SetRegisterBits(kRegTimerControl, 5, 3, code);
}

// Places three equally large shading tables one after another, starting at bank 10.
// SensorResolution must be set before the call.
int Asic_InitMemoryLayout() {
    // The factor is single precision; the product is taken in extended precision.
    const long double banks =
        static_cast<long double>(SensorResolution) * static_cast<long double>(kShadingBanksPerDot);
    const auto r = static_cast<uint32_t>(std::trunc(banks));
    // Adding 1 after the division by four always leaves n above banks / 4, so a fraction still has
    // room. At 1200 dpi, 30.95 truncates to 30 and n is 8; at 2400, 61.9 gives 61 and n is 16.
    const uint32_t n = (r >> 2) + 1;
    for (uint32_t k = 0; k < 3; ++k) {
        // With n = 8 the tables start at banks 10, 18 and 26.
        const auto bank = static_cast<uint8_t>(kFirstShadingBank + k * n);
        Asic_WriteRegister(static_cast<uint16_t>(kRegShadingBank + k), bank);
        // Turns the bank into an address by multiplying by 0x2000, with 0x8000 banks added as a
        // fixed base: bank 10 becomes 0x10014000.
        ShadingBase[k] = (static_cast<uint32_t>(bank) + 0x8000u) << kShadingBankShift;
    }
    // Counted in 2048-byte blocks for the three tables alone, without the ten banks before them:
    // 96 when n is 8.
    ShadingAreaEnd = kBlocksPerShadingUnit * n;
    return 1;
}

int Asic_LoadDefaultGamma() {
    // A straight line: entry i = (i + 1) x 256, the last entry full scale; little-endian words.
    uint8_t table[kGammaTableBytes];
    for (uint32_t i = 0; i < kGammaEntries; ++i) {
        // The last entry is a special case because 256 x 256 = 65536 does not fit in 16 bits.
        // Entry 0 is 0x0100 and entry 254 is 0xFF00.
        const uint32_t entry = i + 1 < kGammaEntries ? (i + 1) * 256 : 0xFFFF;
        table[2 * i] = static_cast<uint8_t>(entry & 0xFF);
        table[2 * i + 1] = static_cast<uint8_t>(entry >> 8);
    }
    if (!Asic_WriteRegister16(kRegGammaChannel1, 0) || !Asic_WriteRegister16(kRegGammaChannel2, 0) ||
        !Asic_WriteRegister16(kRegGammaChannel3, 0) || !Asic_WriteRegister(kRegGammaControl1, 0) ||
        !Asic_WriteRegister(kRegGammaControl2, 7)) {
        return 0;
    }
    // The three channels get identical copies.
    for (uint32_t channel = 0; channel < 3; ++channel) {
        if (!Asic_WriteMemory(kMemoryGammaTable0 + channel * kMemoryGammaTableStride, table, sizeof table)) {
            return 0;
        }
    }
    return 1;
}

// The order matters: field setters change bits in the shadow, so the default list must have filled
// it first. A failed step that is checked ends the sequence at once, leaving the earlier writes in
// force.
int Asic_Initialize() {
    {
        constexpr uint32_t kTableBytes = sizeof kDefaultRegisters;
        // The staging copy is only needed while the list is sent; the enclosing block frees it on
        // success and on failure alike.
        std::unique_ptr<RegisterEntry, FreeBlock> staging(
            static_cast<RegisterEntry*>(Platform_Alloc(kTableBytes)));
        if (!staging) {
            return 0;
        }
        for (size_t i = 0; i < sizeof kDefaultRegisters / sizeof kDefaultRegisters[0]; ++i) {
            staging.get()[i] = kDefaultRegisters[i];
        }
        if (!Asic_WriteRegisterList(staging.get(), kTableBytes)) {
            return 0;
        }
    }
    for (const AfeDefault& afe : kAfeDefaults) {
        if (!Asic_WriteAfeRegister(afe.Register, afe.Value)) {
            return 0;
        }
    }
    if (!Asic_SetMemoryConfig(kMemorySizeCode, kMemoryCount) || !Asic_SetSystemClock(kSystemClockMhz) ||
        !Asic_SetAuxClock(kAuxClockMhz) || !Asic_SetTimerDivider(kTimerDivider)) {
        return 0;
    }
    // These writes do not decide the outcome.
    Asic_WriteRegister(kRegControl00D, 0x02);
    Asic_SetRegisterBits(kRegMemoryControl, 6, 1, 1);

    // Must precede Asic_InitMemoryLayout, which sizes the shading tables from SensorResolution and
    // would otherwise use the previous value, 0 on the first run.
    SensorResolution = BaseResolution;
    // Asic_SetShading compares this value with the fine unit to choose the gain bit whenever
    // shading is turned on.
    ShadingGainUnit = kMaxShadingGain == 8 ? kGainUnitFine : kGainUnitCoarse;
    Asic_InitMemoryLayout();
    if (!Asic_LoadDefaultGamma()) {
        return 0;
    }
    Asic_SetRegisterBits(kRegControl034, 2, 2, 0);
    Asic_SetRegisterBits(kRegControl034, 5, 2, 0);
    Asic_SetRegisterBits(kRegControl035, 0, 1, 0);
    Asic_SetRegisterBits(kRegControl035, 1, 1, 1);
    return 1;
}

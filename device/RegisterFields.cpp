// Register fields: read-modify-write from the register shadow (the device is never read back for
// this), the analog front end behind three controller registers, and the field operations that
// carry a rule of their own.
#include <cmath>

#include "device/Device.h"

// Changes parts of controller registers without disturbing the neighbouring bits. The setters take
// the current byte from the register shadow, replace their field and write the whole byte back,
// which updates the shadow for the next setter. The shadow must therefore already hold the default
// registers, or the untouched bits would go out as zeros. Counts and front end values skip the
// merge and go out as whole registers, and the lamp status is read from the device itself.
uint16_t ImageBufferBlocks = 0;

namespace {

// Position and value must agree with what Asic_SetTimerDivider writes: its code sits in bits 5-7,
// and 2 stands for divider 8.
constexpr uint8_t kTimerDividerCodeShift = 5;
constexpr uint8_t kTimerDividerNoBufferOffset = 2;
// Must equal the constant of the same name in Initialise.cpp, since ShadingGainUnit is compared
// with it.
constexpr uint32_t kGainUnitFine = 0x2000;
constexpr uint32_t kMoveCountMask = 0xFFFFF;

uint8_t FromShadow(uint16_t reg) {
    return gRegisterShadow[reg % kRegisterCount];
}

// Four 2-bit fields, most significant first; -1 keeps a field.
int SetTwoBitFields(uint16_t reg, int32_t a, int32_t b, int32_t c, int32_t d) {
    // Fields a to d occupy bits 7-6, 5-4, 3-2 and 1-0 and take values 0 to 3; a larger b, c or d
    // would spill into the field above. From 0x1B, b = 2 alone gives 0x0B | 0x20 = 0x2B. The
    // register is written once, even when all four are -1.
    uint32_t v = FromShadow(reg);
    if (a != -1) {
        v = (v & 0x3F) | ((static_cast<uint32_t>(a) << 6) & 0xFF);
    }
    if (b != -1) {
        v = (v & 0xCF) | ((static_cast<uint32_t>(b) << 4) & 0xFF);
    }
    if (c != -1) {
        v = (v & 0xF3) | ((static_cast<uint32_t>(c) << 2) & 0xFF);
    }
    if (d != -1) {
        v = (v & 0xFC) | (static_cast<uint32_t>(d) & 0xFF);
    }
    return Asic_WriteRegister(reg, static_cast<uint8_t>(v));
}

}  // namespace

// Bits past bit 7 are left out of the mask. With shadow 0x9F, lowest bit 4, width 4 and value 5,
// the mask is 0xF0 and the byte sent is 0x0F | 0x50 = 0x5F.
int Asic_SetRegisterBits(uint16_t reg, uint8_t lowestBit, uint8_t width, uint8_t value) {
    uint32_t mask = 0;
    for (uint32_t i = 0; i < width; ++i) {
        if (lowestBit + i < 8) {
            mask |= 1u << (lowestBit + i);
        }
    }
    // Values are shifted into place, not masked to the width: a caller's value must fit.
    const uint32_t shifted = lowestBit < 8 ? (static_cast<uint32_t>(value) << lowestBit) & 0xFF : 0;
    const uint32_t updated = (FromShadow(reg) & ~mask & 0xFF) | shifted;
    return Asic_WriteRegister(reg, static_cast<uint8_t>(updated));
}

// The register number leads the list, followed by the value's high and low bytes. The shadow of
// these three registers keeps just the latest front end write, so earlier front end settings
// cannot be recovered from it.
int Asic_WriteAfeRegister(uint8_t afeRegister, uint16_t value) {
    const RegisterEntry entries[3] = {
        {kRegAfeNumber, afeRegister},
        {kRegAfeValueHigh, static_cast<uint16_t>(value >> 8)},
        {kRegAfeValueLow, static_cast<uint16_t>(value & 0xFF)},
    };
    return Asic_WriteRegisterList(entries, sizeof entries);
}

int Asic_SetAfeRegs234(uint32_t first, uint32_t second, uint32_t third) {
    return Asic_WriteAfeRegister(2, static_cast<uint16_t>(first & 0xFF)) &&
           Asic_WriteAfeRegister(3, static_cast<uint16_t>(second & 0xFF)) &&
           Asic_WriteAfeRegister(4, static_cast<uint16_t>(third & 0xFF));
}

int Asic_SetAfeRegs567(uint16_t first, uint16_t second, uint16_t third) {
    return Asic_WriteAfeRegister(5, first) && Asic_WriteAfeRegister(6, second) &&
           Asic_WriteAfeRegister(7, third);
}

// The field's low two bits hold formatCode + 1 for single-sample formats and 0 for 24 and 48 bits,
// which ignore formatCode. Bit 2 marks 16-bit samples, so 16 bits with code 2 gives 4 | 3 = 7.
// Codes 0 to 2 stay clear of that bit.
int Asic_SetDataFormat(uint32_t bitsPerPixel, uint8_t formatCode) {
    constexpr uint8_t kWideSamples = 0x04;
    uint8_t v = 0;
    switch (bitsPerPixel) {
        case 8:
            v = static_cast<uint8_t>(formatCode + 1);
            break;
        case 16:
            v = static_cast<uint8_t>(kWideSamples | (formatCode + 1));
            break;
        case 24:
            v = 0;
            break;
        case 48:
            v = kWideSamples;
            break;
        default:
            return 0;  // no sample format of the controller has this size
    }
    return Asic_SetRegisterBits(kRegDataFormat, 4, 4, v);
}

int Asic_SetShading(uint8_t enable) {
    if (!Asic_SetRegisterBits(kRegEngineControl, 5, 1, enable)) {
        return 0;
    }
    // The gain unit matters only with shading on, so turning it off leaves that bit alone.
    if (enable == 0) {
        return 1;
    }
    return Asic_SetRegisterBits(kRegTimerControl, 3, 1, ShadingGainUnit != kGainUnitFine ? 1 : 0);
}

int Asic_SetBufferSetting(uint32_t lineBytes, uint8_t mode, uint32_t factor) {
    const uint32_t dividerCode = (FromShadow(kRegTimerControl) >> kTimerDividerCodeShift) & 0x07;
    // Unsigned 32-bit arithmetic as the controller expects; the image buffer layout has set the
    // block count by the time a scan asks for this.
    const uint32_t d = dividerCode == kTimerDividerNoBufferOffset ? 0u : 16u * ImageBufferBlocks - 4u;
    // With 1200 line bytes, a nonzero mode, factor 2 and 10 buffer blocks: 1200 x 0.5 / 2 x 2 =
    // 600, plus d = 156, times 0.25 gives 189.
    const long double value =
        ((static_cast<long double>(lineBytes) * 0.5L / (mode != 0 ? 2 : 6)) * factor + d) * 0.25L;
    // Only the low 24 bits reach the registers; reduce first so the conversion stays defined.
    const long double whole = std::fmod(std::trunc(value), 4294967296.0L);
    return Asic_WriteRegister24(kRegBufferSetting, static_cast<uint32_t>(whole));
}

int Asic_SetLineCount(uint32_t count) {
    return Asic_WriteRegister24(kRegLineCount, count);
}

// Only 20 bits are kept, so 0x100000 would be written as 0.
int Asic_SetMoveCount(uint32_t count) {
    return Asic_WriteRegister24(kRegMoveCount, count & kMoveCountMask);
}

int Asic_SetFields03B(int32_t a, int32_t b, int32_t c, int32_t d) {
    return SetTwoBitFields(kRegMotorFields3B, a, b, c, d);
}

int Asic_SetFields03C(int32_t a, int32_t b, int32_t c, int32_t d) {
    return SetTwoBitFields(kRegMotorFields3C, a, b, c, d);
}

int Asic_SetEngineRun(uint8_t value) {
    return Asic_SetRegisterBits(kRegEngineControl, 0, 1, value);
}

// The bit is inverted: direction 0 sets it and any other value clears it.
int Asic_SetDirection(uint8_t direction) {
    return Asic_SetRegisterBits(kRegMotorControl, 2, 1, direction == 0 ? 1 : 0);
}

int Asic_SetFeedStart(uint8_t value) {
    return Asic_SetRegisterBits(kRegMotorControl, 3, 1, value);
}

int Asic_SetMotorEnable(uint8_t value) {
    return Asic_SetRegisterBits(kRegMotorControl, 4, 1, value);
}

int Asic_SetReg002Bit5(uint8_t value) {
    return Asic_SetRegisterBits(kRegMotorControl, 5, 1, value);
}

int Asic_SetReg002Bit6(uint8_t select) {
    return Asic_SetRegisterBits(kRegMotorControl, 6, 1, select == 0 ? 1 : 0);
}

int Asic_SetReg005Bit3(uint8_t value) {
    return Asic_SetRegisterBits(kRegSensorMode, 3, 1, value);
}

int Asic_SetLampDrive(uint8_t value) {
    return Asic_SetRegisterBits(kRegLampControl, 4, 1, value);
}

int Asic_SetLampSelect(uint8_t value) {
    return Asic_SetRegisterBits(kRegLampControl, 5, 1, value);
}

// Writes the whole register without consulting the shadow.
int Asic_StartTrigger() {
    return Asic_WriteRegister(kRegStartTrigger, 0xFF);
}

// Asks the device, because the shadow holds only what the host wrote. *lit becomes exactly 0 or 1,
// and stays untouched if the read fails.
int Asic_ReadLampStatus(uint8_t* lit) {
    uint8_t status = 0;
    if (lit == nullptr || !Asic_ReadRegister(kRegStatus, &status)) {
        return 0;
    }
    *lit = (status & kStatusLampLit) ? 1 : 0;
    return 1;
}

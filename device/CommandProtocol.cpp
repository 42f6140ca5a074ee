// The controller's command protocol: register reads and writes, register lists packed per bank,
// announced memory transfers and the auxiliary registers, with the register shadow that every
// write passes through.
#include "device/Device.h"

// Turns register and memory operations into USB control transfers, with bulk transfers carrying
// memory contents. A register number is split: bit 8 selects the bank through the transfer offset,
// the low eight bits travel as data or index. Controller register writes store their value in this
// array before sending it, and the field setters build their read-modify-write values from it.
// Register reads ask the device and leave the array alone; auxiliary registers and memory contents
// are not mirrored here.
uint8_t gRegisterShadow[kRegisterCount] = {};

namespace {

constexpr uint16_t kBankBit = 0x100;
constexpr uint16_t kOffsetWriteRegisters = 0x83;
constexpr uint16_t kOffsetReadRegisters = 0x8E;
constexpr uint16_t kOffsetBufferAccess = 0x82;
constexpr uint16_t kOffsetAuxRegister = 0x8C;
constexpr uint16_t kIndexReadRegisters = 0x22;
constexpr uint8_t kAcknowledge = 0x55;
constexpr uint32_t kListRequestBytes = 64;  // 32 register pairs per request
constexpr double kReadPauseMs = 0.05;

// The modulo keeps the low nine bits, the same ones that reach the wire as bank bit and register
// byte, so 0x205 shares both the slot and the device register of 0x005.
uint8_t& Shadow(uint16_t reg) {
    return gRegisterShadow[reg % kRegisterCount];
}

// Reads count data bytes starting at reg; the device appends the acknowledge byte.
int ReadRegisters(uint16_t reg, uint8_t* data, uint16_t count) {
    // Room for four data bytes and the acknowledge, so count must not exceed 4. Starting from zero
    // means an acknowledge byte the transfer never filled in fails the check below.
    uint8_t buffer[5] = {};
    const uint16_t offset = (reg & kBankBit) | kOffsetReadRegisters;
    // The register goes in the high byte above a fixed low byte: for register 0x123 the offset is
    // 0x18E and the index 0x2322.
    const uint16_t index = static_cast<uint16_t>(((reg & 0xFF) << 8) | kIndexReadRegisters);
    if (!Usb_ControlRead(offset, index, static_cast<uint16_t>(count + 1), buffer)) {
        return 0;
    }
    if (buffer[count] != kAcknowledge) {
        return 0;
    }
    for (uint16_t i = 0; i < count; ++i) {
        data[i] = buffer[i];
    }
    return 1;
}

// Number and value pairs waiting for one bank. A request addresses a single bank, so a mixed list
// needs one stage for each.
struct BankStage {
    uint8_t bytes[kListRequestBytes];
    uint16_t fill = 0;
};

// Empties the stage before sending, so it can be refilled whatever the outcome.
int SendStage(BankStage& stage, uint16_t offset) {
    const uint16_t fill = stage.fill;
    stage.fill = 0;
    return Usb_ControlWrite(offset, 0, fill, stage.bytes);
}

}  // namespace

int Usb_ControlWrite(uint16_t offset, uint16_t index, uint16_t length, const uint8_t* data) {
    // The request record carries a writable pointer; the data are only read.
    IO_BLOCK block{offset, length, const_cast<uint8_t*>(data), index};
    uint32_t returned = 0;
    return Usb_IoctlOverlapped(gUsbLink.Device, IOCTL_WRITE_REGISTERS, &block, sizeof block, nullptr, 0,
                               &returned);
}

// The record's data pointer stays null here; the bytes come back through the ioctl's output buffer
// instead.
int Usb_ControlRead(uint16_t offset, uint16_t index, uint16_t length, uint8_t* buffer) {
    IO_BLOCK block{offset, length, nullptr, index};
    uint32_t returned = 0;
    const int ok = Usb_IoctlOverlapped(gUsbLink.Device, IOCTL_READ_REGISTERS, &block, sizeof block, buffer,
                                       length, &returned);
    // Consecutive reads stay at least this far apart, whatever the outcome.
    Usb_SpinWait(kReadPauseMs);
    return ok;
}

// The byte read is dropped: the answer is whether the transfer itself succeeded, with no
// acknowledge check.
int Usb_ReadLinkStatus() {
    uint8_t status = 0;
    return Usb_ControlRead(kOffsetReadRegisters, 0, 1, &status);
}

int Asic_ReadRegister(uint16_t reg, uint8_t* value) {
    uint8_t byte = 0;
    if (value == nullptr || !ReadRegisters(reg, &byte, 1)) {
        return 0;
    }
    *value = byte;
    return 1;
}

// The register at reg holds the most significant byte. On failure *value is left untouched.
int Asic_ReadRegister32(uint16_t reg, uint32_t* value) {
    uint8_t bytes[4] = {};
    if (value == nullptr || !ReadRegisters(reg, bytes, 4)) {
        return 0;
    }
    *value = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
    return 1;
}

// The shadow is set before the transfer, so it holds the requested value even when sending fails.
int Asic_WriteRegister(uint16_t reg, uint8_t value) {
    Shadow(reg) = value;
    const uint8_t data[2] = {static_cast<uint8_t>(reg & 0xFF), value};
    return Usb_ControlWrite((reg & kBankBit) | kOffsetWriteRegisters, 0, sizeof data, data);
}

// List order is kept within a bank but not between banks: entries of one may be sent before
// earlier entries of the other. sizeBytes is a byte size, not an entry count.
int Asic_WriteRegisterList(const RegisterEntry* entries, uint32_t sizeBytes) {
    const uint32_t count = sizeBytes / sizeof(RegisterEntry);
    if (count == 0) {
        return 1;
    }
    if (entries == nullptr) {
        return 0;
    }
    BankStage bank0;
    BankStage bank1;
    for (uint32_t i = 0; i < count; ++i) {
        const RegisterEntry& entry = entries[i];
        const auto value = static_cast<uint8_t>(entry.Value & 0xFF);
        Shadow(entry.Register) = value;
        BankStage& stage = (entry.Register & kBankBit) ? bank1 : bank0;
        stage.bytes[stage.fill++] = static_cast<uint8_t>(entry.Register & 0xFF);
        stage.bytes[stage.fill++] = value;
        // Entries add two bytes at a time, so fill meets 64 exactly and the stage is sent before
        // another pair could overrun it.
        if (bank0.fill == kListRequestBytes && !SendStage(bank0, kOffsetWriteRegisters)) {
            return 0;
        }
        if (bank1.fill == kListRequestBytes && !SendStage(bank1, kBankBit | kOffsetWriteRegisters)) {
            return 0;
        }
    }
    if (bank0.fill > 0 && !SendStage(bank0, kOffsetWriteRegisters)) {
        return 0;
    }
    if (bank1.fill > 0 && !SendStage(bank1, kBankBit | kOffsetWriteRegisters)) {
        return 0;
    }
    return 1;
}

// The high byte goes to the lower register: 0x1234 at 0x10 puts 0x12 in 0x10 and 0x34 in 0x11,
// both in one request.
int Asic_WriteRegister16(uint16_t reg, uint16_t value) {
    // Bank 0 only: the register numbers are taken modulo 256.
    const RegisterEntry entries[2] = {
        {static_cast<uint16_t>(reg & 0xFF), static_cast<uint16_t>(value >> 8)},
        {static_cast<uint16_t>((reg + 1) & 0xFF), static_cast<uint16_t>(value & 0xFF)},
    };
    return Asic_WriteRegisterList(entries, sizeof entries);
}

int Asic_WriteRegister24(uint16_t reg, uint32_t value) {
    const RegisterEntry entries[3] = {
        {static_cast<uint16_t>(reg & 0xFF), static_cast<uint16_t>((value >> 16) & 0xFF)},
        {static_cast<uint16_t>((reg + 1) & 0xFF), static_cast<uint16_t>((value >> 8) & 0xFF)},
        {static_cast<uint16_t>((reg + 2) & 0xFF), static_cast<uint16_t>(value & 0xFF)},
    };
    return Asic_WriteRegisterList(entries, sizeof entries);
}

// Address and length go low byte first, unlike multi-byte registers. Direction travels as the
// index: 1 announces a write, 0 a read.
int Asic_SetBufferAccess(uint32_t address, uint32_t length, uint8_t direction) {
    uint8_t data[8];
    for (int i = 0; i < 4; ++i) {
        data[i] = static_cast<uint8_t>(address >> (8 * i));
        data[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    return Usb_ControlWrite(kOffsetBufferAccess, direction, sizeof data, data);
}

// The announcement must come first, and if it fails no bulk data is sent.
int Asic_WriteMemory(uint32_t address, const uint8_t* data, uint32_t length) {
    return Asic_SetBufferAccess(address, length, 1) && Usb_BulkWrite(data, length);
}

int Asic_ReadImageData(uint8_t* buffer, uint32_t length) {
    return Asic_SetBufferAccess(kMemoryImageData, length, 0) && Usb_BulkRead(buffer, length);
}

int Asic_WriteAuxRegister(uint8_t reg, uint8_t value) {
    return Usb_ControlWrite(kOffsetAuxRegister, reg, 1, &value);
}

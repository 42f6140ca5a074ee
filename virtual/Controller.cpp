/*
 * Holds the register file, front-end values, auxiliary registers and memory of the simulated
 * controller, and derives its memory size and timer period from them. Register writes pass through
 * setReg, which also latches front-end values. Memory writes land whole or not at all, and reads
 * outside the stored memory give zero, so neither reports an error. The size and timing getters
 * work from the registers at each call, so a register write takes effect at once. Nothing here
 * locks.
 */
#include "virtual/Controller.h"

#include <algorithm>
#include <utility>

namespace vscan {

namespace {

// The values the controller holds after power-on; the lamp is dark until the host drives it.
constexpr std::pair<uint16_t, uint8_t> kPowerOn[] = {
    {0x001, 0x00}, {0x002, 0x78}, {0x003, 0x8F}, {0x004, 0x02}, {0x005, 0x40}, {0x006, 0x10}, {0x008, 0x00},
    {0x009, 0x08}, {0x00A, 0x40}, {0x00B, 0x6C}, {0x00C, 0x02}, {0x013, 0x1F}, {0x014, 0x30}, {0x018, 0x08},
    {0x01A, 0x2E}, {0x01D, 0x20}, {0x01E, 0x10}, {0x020, 0x03}, {0x022, 0x56}, {0x029, 0x40}, {0x02B, 0xF0},
    {0x02C, 0x04}, {0x02D, 0xB0}, {0x02E, 0x80}, {0x02F, 0x80}, {0x030, 0xE0}, {0x032, 0x69}, {0x033, 0x0F},
    {0x035, 0x7F}, {0x036, 0x0F}, {0x038, 0xE0}, {0x03F, 0x01}, {0x052, 0x0B}, {0x053, 0x01}, {0x054, 0x03},
    {0x055, 0x05}, {0x056, 0x07}, {0x057, 0x09}, {0x058, 0x09}, {0x059, 0x09}, {0x05A, 0x1B}, {0x05C, 0x80},
    {0x05F, 0x30}, {0x061, 0x01}, {0x07E, 0x55}, {0x07F, 0xF0}, {0x081, 0x3C}, {0x084, 0x14}, {0x086, 0x27},
    {0x087, 0xEC}, {0x089, 0x52}, {0x08B, 0x07}, {0x08C, 0xD0}, {0x08E, 0x0F}, {0x08F, 0xA0}, {0x091, 0x17},
    {0x092, 0x70}, {0x09B, 0x7F}, {0x09C, 0x7F}, {0x0A1, 0x90}, {0x0A3, 0x01}, {0x0A5, 0x04}, {0x0A7, 0xF0},
    {0x0A9, 0xF0}, {0x0AB, 0x04}, {0x0AD, 0x01}, {0x0AF, 0x04}, {0x0B1, 0x01}, {0x0BE, 0x07}, {0x0D0, 10},
    {0x0D1, 18},   {0x0D2, 26},
};

}  // namespace

// The arrays are zeroed first, so a register that kPowerOn doesn't list reads 0 afterwards.
void Controller::powerOn() {
    regs_.fill(0);
    for (const auto& [number, value] : kPowerOn) {
        regs_[number] = value;
    }
    afe_ = {0x68, 0x08, 0x2F, 0x2F, 0x2F, 0, 0, 0};
    aux_.fill(0);
    aux_[0x10] = 0x0D;
    aux_[0x13] = 0x0D;
    // Straight-line gamma until the host loads its own.
    for (unsigned table = 0; table < 3; ++table) {
        for (unsigned i = 0; i < 256; ++i) {
            // Entry 0 is 256 and entry 254 is 65280. Entry 255 would be 65536, which wraps to 0 in
            // 16 bits, so it is pinned to 0xFFFF.
            const uint16_t entry = i == 255 ? 0xFFFF : static_cast<uint16_t>((i + 1) * 256);
            gamma_[table * 512 + 2 * i] = entry & 0xFF;
            gamma_[table * 512 + 2 * i + 1] = entry >> 8;
        }
    }
    blocks_.clear();
}

void Controller::setReg(uint16_t number, uint8_t value) {
    number &= 0x1FF;
    regs_[number] = value;
    if (number == regs::kAfeLow) {
        // The front end takes its value when the low byte arrives.
        const unsigned target = regs_[regs::kAfeNumber];
        // The number and high byte must be written before the low byte. With 2 in 0x051 and 0x01
        // in 0x05D, writing 0x2C to 0x05E sets afe_[2] to 0x012C. A number above 7 changes no
        // front-end value.
        if (target < afe_.size()) {
            afe_[target] = static_cast<uint16_t>((regs_[regs::kAfeHigh] << 8) | value);
        }
    }
}

uint32_t Controller::blockMemoryBytes() const {
    // Size codes 0 and 7 give no block memory. After power-on, 0x00B is 0x6C, so the code is 4:
    // 16384 blocks, one unit, 33554432 bytes.
    static constexpr uint32_t kBlocksBySize[8] = {0, 1024, 4096, 8192, 16384, 32768, 65536, 0};
    const uint32_t blocks = kBlocksBySize[field(regs::kMemoryClock, 0, 3)];
    // Bit 1 wins over bit 7 when both are set.
    const uint32_t count = bit(regs::kMemoryCount, 1) ? 3 : bit(regs::kMemoryCount, 7) ? 2 : 1;
    return blocks * count * kBlockBytes;
}

bool Controller::validRange(uint32_t address, uint32_t length) const {
    // The sum is made in 64 bits, so a large length can't wrap round and pass as a small range.
    const uint64_t end = static_cast<uint64_t>(address) + length;
    if (address >= kGammaBase && end <= kGammaBase + kGammaSize) {
        return true;
    }
    return address >= kBlockMemoryBase && end <= kBlockMemoryBase + uint64_t{blockMemoryBytes()};
}

void Controller::writeMemory(uint32_t address, const uint8_t* data, uint32_t length) {
    if (length == 0) {
        return;
    }
    if (address >= kGammaBase && address - kGammaBase + uint64_t{length} <= kGammaSize) {
        std::copy(data, data + length, gamma_.begin() + (address - kGammaBase));
        return;
    }
    if (address < kBlockMemoryBase) {
        return;
    }
    const uint64_t offset = address - kBlockMemoryBase;
    if (offset + length > blockMemoryBytes()) {
        return;
    }
    // The vector only grows here, and gaps are filled with zeros, so bytes skipped by the host
    // read as 0.
    if (blocks_.size() < offset + length) {
        blocks_.resize(offset + length, 0);
    }
    std::copy(data, data + length, blocks_.begin() + static_cast<std::ptrdiff_t>(offset));
}

uint8_t Controller::memoryByte(uint32_t address) const {
    if (address >= kGammaBase && address - kGammaBase < kGammaSize) {
        return gamma_[address - kGammaBase];
    }
    // The limit is what has been written so far, not the configured size.
    if (address >= kBlockMemoryBase && address - kBlockMemoryBase < blocks_.size()) {
        return blocks_[address - kBlockMemoryBase];
    }
    return 0;
}

std::vector<uint16_t> Controller::words(uint32_t address, uint32_t count) const {
    std::vector<uint16_t> out(count);
    for (uint32_t i = 0; i < count; ++i) {
        out[i] = memoryWord(address + 2 * i);
    }
    return out;
}

double Controller::tickMicroseconds() const {
    static constexpr double kClockMHz[8] = {24, 30, 40, 48, 60, 80, 48, 48};
    const unsigned dividerCode = field(regs::kTimerControl, 5, 3);
    const double divider = dividerCode == 2 ? 8 : dividerCode == 7 ? 16 : 12;
    // The result is in microseconds. After power-on the divider is 12 and the clock 48 MHz, which
    // gives 0.25.
    return divider / kClockMHz[field(regs::kMemoryClock, 5, 3)];
}

unsigned Controller::prescaler() const {
    const unsigned code = field(regs::kPrescaler, 0, 3);
    // Codes 0 to 5 give 1, 2, 4, 8, 16 and 32; codes 6 and 7 count as 1.
    return code <= 5 ? 1u << code : 1u;
}

}  // namespace vscan

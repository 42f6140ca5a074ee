// The controller's programmable state: its registers, the front end behind three of them, the
// auxiliary registers and its memory (gamma tables and the block memory at 0x10000000).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "virtual/ControllerRegisters.h"

namespace vscan {

constexpr uint32_t kGammaBase = 0x01000000;
constexpr uint32_t kGammaSize = 0x600;
constexpr uint32_t kBlockMemoryBase = 0x10000000;
constexpr uint32_t kBlockBytes = 2048;

class Controller {
  public:
    Controller() { powerOn(); }
    void powerOn();

    uint8_t reg(uint16_t number) const { return regs_[number & 0x1FF]; }
    void setReg(uint16_t number, uint8_t value);  // a register write as the host makes it
    void setStatus(uint16_t number, uint8_t value) { regs_[number & 0x1FF] = value; }

    bool bit(uint16_t number, unsigned b) const { return (reg(number) >> b) & 1; }
    unsigned field(uint16_t number, unsigned lowest, unsigned width) const {
        return (reg(number) >> lowest) & ((1u << width) - 1);
    }
    // Multi-byte values, most significant byte in the lowest register.
    uint32_t u16(uint16_t number) const { return (reg(number) << 8) | reg(number + 1); }
    uint32_t u24(uint16_t number) const { return (reg(number) << 16) | u16(number + 1); }

    uint16_t afe(unsigned number) const { return afe_[number & 7]; }
    uint8_t aux(uint8_t number) const { return aux_[number]; }
    void setAux(uint8_t number, uint8_t value) { aux_[number] = value; }

    // Memory. A range is valid when it lies in the gamma memory or in the block memory the
    // memory configuration registers give.
    uint32_t blockMemoryBytes() const;
    bool validRange(uint32_t address, uint32_t length) const;
    void writeMemory(uint32_t address, const uint8_t* data, uint32_t length);
    uint8_t memoryByte(uint32_t address) const;
    uint16_t memoryWord(uint32_t address) const {  // little-endian
        return memoryByte(address) | (memoryByte(address + 1) << 8);
    }
    std::vector<uint16_t> words(uint32_t address, uint32_t count) const;

    // Derived timing: the controller's timer period, from the system clock and divider codes.
    double tickMicroseconds() const;
    unsigned prescaler() const;

  private:
    std::array<uint8_t, regs::kCount> regs_{};
    std::array<uint16_t, 8> afe_{};
    std::array<uint8_t, 256> aux_{};
    std::array<uint8_t, kGammaSize> gamma_{};
    std::vector<uint8_t> blocks_;  // grows to the highest byte written
};

}  // namespace vscan

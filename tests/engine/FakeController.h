// A small stand-in for the scanner's controller behind a USB transport: it decodes register
// writes and reads, memory announcements and their bulk data, and records every register write
// in order. Motion and scanning are not modelled; the status register reads as a test sets it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/UsbTransport.h"

struct RegisterWrite {
    uint16_t Register;
    uint8_t Value;
    uint32_t Request;  // index of the control OUT request that carried it
};

struct MemoryWrite {
    uint32_t Address;
    std::vector<uint8_t> Bytes;
};

class FakeController {
  public:
    uint8_t registers[0x200] = {};
    uint16_t afe[8] = {};
    std::vector<RegisterWrite> writes;
    std::vector<MemoryWrite> memoryWrites;
    uint32_t controlOutRequests = 0;
    uint32_t statusReads = 0;
    uint8_t status = 0;           // register 0x101 as read
    uint32_t failControlOut = 0;  // 1-based index of the control OUT request to refuse; 0 = none
    bool failReads = false;

    void ClearRecord();
    // Register writes to reg, in order.
    std::vector<uint8_t> WritesTo(uint16_t reg) const;
    bool Wrote(uint16_t reg) const { return !WritesTo(reg).empty(); }
    uint32_t Value16(uint16_t reg) const { return (registers[reg] << 8) | registers[reg + 1]; }
    uint32_t Value24(uint16_t reg) const { return (registers[reg] << 16) | Value16(reg + 1); }
    // The last bytes written to the memory at address.
    const MemoryWrite* LastMemoryWrite(uint32_t address) const;
    std::vector<uint16_t> Words(uint32_t address) const;  // last write at address, little-endian words

    UsbStatus Control(uint8_t requestType, uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
                      uint32_t* transferred);
    UsbStatus BulkOut(const uint8_t* data, uint32_t length, uint32_t* transferred);

  private:
    bool pendingWrite_ = false;
    uint32_t pendingAddress_ = 0;
};

// The transport that lists the fake as the only device; install with Platform_SetUsbTransport.
class FakeTransport : public UsbTransport {
  public:
    explicit FakeTransport(FakeController& controller) : controller_(controller) {}
    int DeviceCount() override { return 1; }
    std::unique_ptr<UsbDeviceConnection> Open(int number) override;

  private:
    FakeController& controller_;
};

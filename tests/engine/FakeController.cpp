/*
 * Answers the driver's USB transfers from memory and records what they carried. A connection keeps
 * no state of its own and passes control and bulk OUT transfers to the shared FakeController, so
 * registers and record outlive closing and reopening. Control OUT requests either write registers
 * or announce a memory address; the next bulk OUT transfer then becomes the contents at that
 * address. Tests read the results back through the record and the register array.
 */
#include "FakeController.h"

#include <cstring>

namespace {

constexpr uint8_t kAck = 0x55;

class FakeConnection : public UsbDeviceConnection {
  public:
    explicit FakeConnection(FakeController& controller) : controller_(controller) {}
    UsbDeviceIds Ids() const override { return {0x2E5A, 0xD011, 0x0100}; }
    UsbStatus Control(uint8_t requestType, uint8_t, uint16_t value, uint16_t index, uint8_t* data,
                      uint16_t length, uint32_t, uint32_t* transferred) override {
        return controller_.Control(requestType, value, index, data, length, transferred);
    }
    UsbStatus BulkOut(const uint8_t* data, uint32_t length, uint32_t, uint32_t* transferred) override {
        return controller_.BulkOut(data, length, transferred);
    }
    UsbStatus BulkIn(uint8_t* data, uint32_t length, uint32_t, uint32_t* transferred) override {
        std::memset(data, 0, length);
        *transferred = length;
        return UsbStatus::Ok;
    }
    // Reports a timeout with no bytes, so no interrupt event ever arrives.
    UsbStatus InterruptIn(uint8_t*, uint32_t, uint32_t, uint32_t* transferred) override {
        *transferred = 0;
        return UsbStatus::Timeout;
    }

  private:
    FakeController& controller_;
};

}  // namespace

std::unique_ptr<UsbDeviceConnection> FakeTransport::Open(int number) {
    if (number != 0) {
        return nullptr;
    }
    return std::make_unique<FakeConnection>(controller_);
}

// Registers, afe values, status, failure settings and a pending announcement all survive; only the
// record and its counters restart.
void FakeController::ClearRecord() {
    writes.clear();
    memoryWrites.clear();
    controlOutRequests = 0;
    statusReads = 0;
}

std::vector<uint8_t> FakeController::WritesTo(uint16_t reg) const {
    std::vector<uint8_t> values;
    for (const RegisterWrite& w : writes) {
        if (w.Register == reg) {
            values.push_back(w.Value);
        }
    }
    return values;
}

// Matches only the exact start address of a write. The pointer is valid until memoryWrites next
// changes.
const MemoryWrite* FakeController::LastMemoryWrite(uint32_t address) const {
    for (auto it = memoryWrites.rbegin(); it != memoryWrites.rend(); ++it) {
        if (it->Address == address) {
            return &*it;
        }
    }
    return nullptr;
}

std::vector<uint16_t> FakeController::Words(uint32_t address) const {
    std::vector<uint16_t> words;
    if (const MemoryWrite* w = LastMemoryWrite(address)) {
        for (size_t i = 0; i + 1 < w->Bytes.size(); i += 2) {
            words.push_back(static_cast<uint16_t>(w->Bytes[i] | (w->Bytes[i + 1] << 8)));
        }
    }
    return words;
}

UsbStatus FakeController::Control(uint8_t requestType, uint16_t value, uint16_t index, uint8_t* data,
                                  uint16_t length, uint32_t* transferred) {
    *transferred = 0;
    // Bit 8 of value selects the upper 256 registers and the low byte the kind of request: 0x18E
    // reads from 0x100 upwards.
    const uint16_t bank = value & 0x100;
    const uint8_t kind = value & 0xFF;
    if (requestType & 0x80) {
        if (failReads || kind != 0x8E) {
            return UsbStatus::Stall;
        }
        if (index == 0) {  // link status
            data[0] = 0;
            *transferred = length;
            return UsbStatus::Ok;
        }
        const uint16_t first = bank | (index >> 8);
        // A reply of length bytes carries length - 1 registers and ends with the acknowledge byte.
        for (uint16_t i = 0; i + 1 < length; ++i) {
            const uint16_t reg = first + i;
            if (reg == 0x101) {
                ++statusReads;
            }
            data[i] = reg == 0x101 ? status : registers[reg & 0x1FF];
        }
        data[length - 1] = kAck;
        *transferred = length;
        return UsbStatus::Ok;
    }
    ++controlOutRequests;
    // Only the request with this exact index is refused, before it has any effect; later ones
    // succeed, which shows whether the driver carries on.
    if (failControlOut != 0 && controlOutRequests == failControlOut) {
        return UsbStatus::Stall;
    }
    if (kind == 0x83) {
        for (uint16_t i = 0; i + 1 < length; i += 2) {
            const uint16_t reg = bank | data[i];
            registers[reg] = data[i + 1];
            writes.push_back({reg, data[i + 1], controlOutRequests});
            // Writing 0x05E latches the value, so 0x051 and 0x05D must be set before it.
            if (reg == 0x05E) {
                afe[registers[0x051] & 7] = static_cast<uint16_t>((registers[0x05D] << 8) | registers[0x05E]);
            }
        }
    } else if (kind == 0x82 && length == 8) {
        pendingWrite_ = index == 1;
        // Little-endian: bytes 00 02 00 01 give 0x01000200. The cast keeps the top byte out of the
        // sign bit.
        pendingAddress_ = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
    }
    *transferred = length;
    return UsbStatus::Ok;
}

UsbStatus FakeController::BulkOut(const uint8_t* data, uint32_t length, uint32_t* transferred) {
    // One announcement covers one transfer; unannounced data is accepted but not recorded.
    if (pendingWrite_) {
        memoryWrites.push_back({pendingAddress_, std::vector<uint8_t>(data, data + length)});
        pendingWrite_ = false;
    }
    *transferred = length;
    return UsbStatus::Ok;
}

#include "fuzz/HostileTransport.h"

#include <algorithm>
#include <cstring>

#include "platform/Platform.h"

namespace fuzz {
namespace {

constexpr uint16_t kScannerVendor = 0x2E5A;
constexpr uint16_t kScannerProduct = 0xD011;
constexpr uint8_t kAck = 0x55;
constexpr uint16_t kInterruptIndex = 0xFFFF;  // marks the event wait among the bulk transfers
constexpr uint16_t kRegisterReadValue = 0x8E;
constexpr uint16_t kRegisterReadIndexLow = 0x22;
constexpr uint16_t kRegStatus = 0x101;
constexpr uint8_t kStatusReady = 0x1C;  // lamp lit, carriage home, data ready; motor stopped

// A scanner that is always ready: every request succeeds in full; register reads give a status
// of lamp lit, carriage home, data ready and motor stopped, a non-zero byte count, zero elsewhere;
// image reads give mid-grey; no button is pressed.
HostileUsbTransport::Answer Cooperate(const HostileRequest& request) {
    if (request.index == kInterruptIndex && !request.control) {
        return {UsbStatus::Timeout, 0};
    }
    if (request.in && request.length > 0) {
        std::memset(request.data, request.control ? 0 : 0x80, request.length);
        if (request.control) {
            const bool registerRead = (request.value & 0xFF) == kRegisterReadValue &&
                                      (request.index & 0xFF) == kRegisterReadIndexLow;
            const uint16_t reg = static_cast<uint16_t>((request.value & 0x100) | (request.index >> 8));
            if (registerRead && reg == kRegStatus && request.length >= 2) {
                request.data[0] = kStatusReady;
            } else if (registerRead && reg == kRegStatus + 1 && request.length >= 5) {
                request.data[3] = 0x40;  // bytes waiting
            }
            request.data[request.length - 1] = kAck;
        }
    }
    return {UsbStatus::Ok, request.length};
}

}  // namespace

class HostileConnection : public UsbDeviceConnection {
  public:
    HostileConnection(HostileUsbTransport& owner, UsbDeviceIds ids, uint32_t generation)
        : owner_(owner), ids_(ids), generation_(generation) {}
    ~HostileConnection() override {
        std::lock_guard<std::mutex> guard(owner_.lock_);
        --owner_.open_;
    }
    UsbDeviceIds Ids() const override { return ids_; }
    UsbStatus Control(uint8_t requestType, uint8_t, uint16_t value, uint16_t index, uint8_t* data,
                      uint16_t length, uint32_t timeoutMs, uint32_t* transferred) override {
        return Answer({(requestType & 0x80) != 0, true, value, index, data, length}, timeoutMs, transferred);
    }
    UsbStatus BulkOut(const uint8_t*, uint32_t length, uint32_t timeoutMs, uint32_t* transferred) override {
        return Answer({false, false, 0, 0, nullptr, length}, timeoutMs, transferred);
    }
    UsbStatus BulkIn(uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* transferred) override {
        return Answer({true, false, 0, 0, data, length}, timeoutMs, transferred);
    }
    UsbStatus InterruptIn(uint8_t* data, uint32_t length, uint32_t timeoutMs,
                          uint32_t* transferred) override {
        return Answer({true, false, 0, kInterruptIndex, data, length}, timeoutMs, transferred);
    }

  private:
    UsbStatus Answer(const HostileRequest& request, uint32_t timeoutMs, uint32_t* transferred) {
        HostileUsbTransport::Answer answer{UsbStatus::NoDevice, 0};
        {
            std::lock_guard<std::mutex> guard(owner_.lock_);
            if (generation_ == owner_.generation_) {
                answer = owner_.Respond(request);
            }
        }
        // A time-out costs its time limit, as on a real bus (outside the lock: the clock runs on).
        if (answer.status == UsbStatus::Timeout) {
            Platform_SleepMs(timeoutMs);
        }
        *transferred = answer.transferred;
        return answer.status;
    }

    HostileUsbTransport& owner_;
    UsbDeviceIds ids_;
    uint32_t generation_;
};

void HostileUsbTransport::Load(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    script_.assign(data, data + size);
    input_ = Input(script_.data(), script_.size());
    ++generation_;
    requests_ = 0;
    deviceCount_ = static_cast<int>(input_.Below(4, 1));
    scannerNumber_ = static_cast<int>(input_.Below(4));
    otherIds_ = {input_.U16(0x1234), input_.U16(0x5678), input_.U16(0x0100)};
    end_ = static_cast<ScriptEnd>(input_.Below(4));
    const uint8_t opens = input_.U8();
    failingOpens_ = opens % 8 < 6 ? 0 : 1 + opens % 3;  // some opens fail, as for a busy device
    cooperativeLeft_ = NextGap();
}

uint32_t HostileUsbTransport::NextGap() {
    // Mostly short gaps; a long one now and then reaches the late requests of a job.
    const uint8_t kind = input_.U8();
    return kind < 0xF0 ? kind % 16 : input_.U16();
}

int HostileUsbTransport::DeviceCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return deviceCount_;
}

std::unique_ptr<UsbDeviceConnection> HostileUsbTransport::Open(int number) {
    std::lock_guard<std::mutex> guard(lock_);
    if (number < 0 || number >= deviceCount_) {
        return nullptr;
    }
    if (failingOpens_ > 0) {
        --failingOpens_;
        return nullptr;
    }
    const UsbDeviceIds ids =
        number == scannerNumber_ ? UsbDeviceIds{kScannerVendor, kScannerProduct, 0x0100} : otherIds_;
    ++open_;
    return std::make_unique<HostileConnection>(*this, ids, generation_);
}

int HostileUsbTransport::OpenConnections() const {
    std::lock_guard<std::mutex> guard(lock_);
    return open_;
}

uint64_t HostileUsbTransport::Requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

// One request's answer. Between scripted answers, and after the script, the device of the
// script's end answers. A scripted answer's first byte picks the status and the byte count, the
// bytes after it the data: the fuzzer's own bytes (with or without a correct acknowledge byte in
// the last place, where register reads look for it), or a fill for long transfers.
HostileUsbTransport::Answer HostileUsbTransport::Respond(const HostileRequest& request) {
    ++requests_;
    if (input_.Empty() || cooperativeLeft_ > 0) {
        if (cooperativeLeft_ > 0) {
            --cooperativeLeft_;
        }
        switch (input_.Empty() ? end_ : ScriptEnd::Cooperative) {
            case ScriptEnd::Unplugged:
                return {UsbStatus::NoDevice, 0};
            case ScriptEnd::Stalling:
                return {UsbStatus::Stall, 0};
            case ScriptEnd::Quiet:
                if (request.in && request.length > 0) {
                    std::memset(request.data, 0, request.length);
                    if (request.control) {
                        request.data[request.length - 1] = kAck;
                    }
                }
                return {UsbStatus::Ok, request.length};
            case ScriptEnd::Cooperative:
                return Cooperate(request);
        }
    }
    const uint8_t how = input_.U8();
    static constexpr UsbStatus kStatuses[8] = {UsbStatus::Ok,       UsbStatus::Ok,      UsbStatus::Ok,
                                               UsbStatus::Ok,       UsbStatus::Timeout, UsbStatus::Stall,
                                               UsbStatus::NoDevice, UsbStatus::Error};
    const UsbStatus status = kStatuses[how & 7];
    const uint32_t length = request.length;
    uint32_t count = length;
    switch ((how >> 3) & 3) {
        case 1:
            count = length > 0 ? length - 1 : 0;
            break;
        case 2:
            count = input_.Below(length + 1);
            break;
        default:
            break;
    }
    Answer answer{status, 0};
    if (status == UsbStatus::Ok || status == UsbStatus::Timeout) {
        answer.transferred = count;
        uint8_t* data = request.data;
        if (request.in && count > 0) {
            const uint32_t fill = (how >> 5) & 3;
            if (request.control || length <= 64) {
                // Short answers (register reads, status, button events) come from the script.
                const size_t taken = input_.Take(data, count);
                std::memset(data + taken, fill == 3 ? 0xFF : 0, count - taken);
                if (fill != 0 && request.control) {
                    data[count - 1] = kAck;  // a well-formed read, whatever the value
                }
            } else {
                std::memset(data, input_.U8(), count);
                if (fill == 1) {
                    // Varied image data, so calibration sees more than flat lines.
                    const uint8_t step = input_.U8(1);
                    for (uint32_t i = 0; i < count; i += 97) {
                        data[i] = static_cast<uint8_t>(i * step);
                    }
                }
            }
        }
    }
    cooperativeLeft_ = NextGap();
    return answer;
}

HostileUsbTransport& HostileTransport() {
    static HostileUsbTransport transport;
    return transport;
}

}  // namespace fuzz

// The fuzz programs and their replay reach devices only through the hostile transport.
UsbTransport* Platform_DefaultUsbTransport() {
    return &fuzz::HostileTransport();
}

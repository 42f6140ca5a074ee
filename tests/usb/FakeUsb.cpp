/*
 * Answers USB calls from a script instead of hardware. Opening a listed number gives a connection
 * that refers back to its FakeUsb, so every connection adds to one call record and draws on the
 * same step queues. A transfer is first recorded, then Answer settles its status, byte count and
 * time, and an IN transfer finally fills just the bytes reported as moved. The FakeUsb must
 * outlive its connections, whose destructors still update its live count.
 */
#include "FakeUsb.h"

#include <algorithm>
#include <cstring>

#include "platform/Platform.h"

namespace {

constexpr uint8_t kDirectionIn = 0x80;
constexpr uint16_t kLinkStatusOffset = 0x8E;

class FakeConnection : public UsbDeviceConnection {
  public:
    FakeConnection(FakeUsb& usb, int number) : usb_(usb), number_(number) { ++usb_.liveConnections; }
    ~FakeConnection() override { --usb_.liveConnections; }

    UsbDeviceIds Ids() const override {
        const FakeDevice& device = usb_.devices[number_];
        return {device.vendor, device.product, 0x0100};
    }

    UsbStatus Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                      uint16_t length, uint32_t timeoutMs, uint32_t* transferred) override {
        const bool in = (requestType & kDirectionIn) != 0;
        // For an IN request the buffer is the caller's output and holds nothing sent yet, so no
        // data is recorded.
        Record(FakeCallKind::Control, requestType, request, value, index, in ? nullptr : data, length,
               timeoutMs);
        FakeStep otherwise{UsbStatus::Ok, length};
        const bool linkStatus = in && value == kLinkStatusOffset && index == 0 && length == 1;
        // Only the default answer changes to a stall; a step queued in controlSteps still takes
        // precedence.
        if (linkStatus && !usb_.devices[number_].answersLinkStatus) {
            otherwise = {UsbStatus::Stall, 0};
        }
        const UsbStatus status = usb_.Answer(usb_.controlSteps, otherwise, length, timeoutMs, transferred);
        if (in) {
            // Filling *transferred bytes rather than length leaves the rest of the buffer
            // untouched after a short answer. Unlike BulkIn, this does not advance inByte.
            std::memset(data, usb_.inByte, *transferred);
        }
        return status;
    }
    UsbStatus BulkOut(const uint8_t* data, uint32_t length, uint32_t timeoutMs,
                      uint32_t* transferred) override {
        Record(FakeCallKind::BulkOut, 0, 0, 0, 0, data, length, timeoutMs);
        return usb_.Answer(usb_.bulkSteps, {UsbStatus::Ok, length}, length, timeoutMs, transferred);
    }
    UsbStatus BulkIn(uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* transferred) override {
        Record(FakeCallKind::BulkIn, 0, 0, 0, 0, nullptr, length, timeoutMs);
        const UsbStatus status =
            usb_.Answer(usb_.bulkSteps, {UsbStatus::Ok, length}, length, timeoutMs, transferred);
        // Each IN transfer fills with the next byte value, so a test sees where every part landed.
        std::memset(data, usb_.inByte++, *transferred);
        return status;
    }
    UsbStatus InterruptIn(uint8_t* data, uint32_t length, uint32_t timeoutMs,
                          uint32_t* transferred) override {
        Record(FakeCallKind::InterruptIn, 0, 0, 0, 0, nullptr, length, timeoutMs);
        // With nothing scripted, the wait spends its whole time limit and times out, as on a
        // device with no event to report.
        const UsbStatus status = usb_.Answer(usb_.interruptSteps, {UsbStatus::Timeout, 0, 0.0, true}, length,
                                             timeoutMs, transferred);
        std::memset(data, usb_.inByte, *transferred);
        return status;
    }

  private:
    void Record(FakeCallKind kind, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                const uint8_t* data, uint32_t length, uint32_t timeoutMs) {
        FakeCall call{number_, kind, requestType, request, value, index, length, timeoutMs, {}};
        if (data != nullptr) {
            call.data.assign(data, data + length);
        }
        usb_.calls.push_back(std::move(call));
    }

    FakeUsb& usb_;
    int number_;
};

}  // namespace

std::unique_ptr<UsbDeviceConnection> FakeUsb::Open(int number) {
    // Noted before the range check, so refused numbers appear in the record too.
    openedNumbers.push_back(number);
    if (number < 0 || number >= DeviceCount()) {
        return nullptr;
    }
    return std::make_unique<FakeConnection>(*this, number);
}

// Takes the front step if there is one, otherwise the caller's default. Bulk reads and writes
// share one queue, so their steps must be queued in the order the calls will come. The byte count
// is set whatever the status: a step moving 3 of 8 bytes with a timeout reports 3.
UsbStatus FakeUsb::Answer(std::deque<FakeStep>& steps, const FakeStep& otherwise, uint32_t length,
                          uint32_t timeoutMs, uint32_t* transferred) {
    FakeStep step = otherwise;
    if (!steps.empty()) {
        step = steps.front();
        steps.pop_front();
    }
    // spendLimit overrides costMs. The sleep runs on the platform clock, so a raised time scale
    // shortens the real wait.
    const double cost = step.spendLimit ? timeoutMs : step.costMs;
    if (cost > 0.0) {
        Platform_SleepMs(cost);
    }
    *transferred = std::min(step.moved, length);
    return step.status;
}

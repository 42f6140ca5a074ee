// A small scriptable USB transport for the link and still-image tests: devices with chosen ids,
// a record of every call, and scripted answers for the cases a device model does not produce
// easily (a foreign device among many, a request that never completes, short bulk transfers).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/UsbTransport.h"

enum class FakeCallKind { Control, BulkOut, BulkIn, InterruptIn };

struct FakeCall {
    int device;
    FakeCallKind kind;
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint32_t length;
    uint32_t timeoutMs;
    std::vector<uint8_t> data;  // out: what was sent
};

// One scripted answer: the status, the bytes it moves (capped at the length asked), the time it
// costs on the platform clock. A step with spendLimit spends the whole time limit of the call.
struct FakeStep {
    UsbStatus status = UsbStatus::Ok;
    uint32_t moved = 0;
    double costMs = 0.0;
    bool spendLimit = false;
};

struct FakeDevice {
    uint16_t vendor = 0;
    uint16_t product = 0;
    bool answersLinkStatus = true;
};

class FakeUsb : public UsbTransport {
  public:
    std::vector<FakeDevice> devices;
    std::vector<int> openedNumbers;  // every Open(n) asked, in order
    std::vector<FakeCall> calls;
    int liveConnections = 0;
    std::deque<FakeStep> controlSteps;  // scripted control answers; empty: the default answer
    std::deque<FakeStep> bulkSteps;     // bulk in and out; empty: everything moves at once
    std::deque<FakeStep> interruptSteps;
    uint8_t inByte = 0xA5;  // the byte an IN transfer fills its data with

    int DeviceCount() override { return static_cast<int>(devices.size()); }
    std::unique_ptr<UsbDeviceConnection> Open(int number) override;

    UsbStatus Answer(std::deque<FakeStep>& steps, const FakeStep& otherwise, uint32_t length,
                     uint32_t timeoutMs, uint32_t* transferred);
};

constexpr FakeDevice kScanner{0x2E5A, 0xD011, true};

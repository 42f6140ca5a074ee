// The whole device behind the USB face: it decodes each request as the controller does and runs
// the motor and scan engine lazily, up to the time of each request.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "virtual/Capture.h"
#include "virtual/Controller.h"
#include "virtual/FaultPlan.h"
#include "virtual/LineRenderer.h"
#include "virtual/Motor.h"
#include "virtual/ScanEngine.h"
#include "virtual/Scanner.h"
#include "virtual/Timing.h"

namespace vscan {

class Device {
  public:
    Device(Clock& clock, const Physics& physics);

    Result control(const SetupPacket& setup, uint8_t* data, uint32_t timeoutMs);
    Result bulkOut(const uint8_t* data, uint32_t length, uint32_t timeoutMs);
    Result bulkIn(uint8_t* data, uint32_t length, uint32_t timeoutMs);
    Result interruptIn(uint8_t* data, uint32_t length, uint32_t timeoutMs);

    // Everything below takes the device's lock itself.
    bool plugged() const;
    uint32_t plugCount() const;
    std::vector<TransferRecord> transfers() const;
    void clearTransfers();
    void setRecording(bool on);
    uint8_t reg(uint16_t number);
    uint16_t afeReg(unsigned number) const;
    uint8_t auxReg(uint8_t number) const;
    std::vector<uint8_t> memory(uint32_t address, uint32_t length) const;
    bool setFaults(std::string_view plan, std::string* error);
    void pressButton(uint8_t code);
    int carriageSteps();
    void setCarriageSteps(int fullSteps);
    bool lampOn();
    bool motorRunning();
    void setDocument(std::shared_ptr<const Document> document);
    void setPhysics(const Physics& physics);
    Physics physics() const;
    void setBandwidthLimit(bool on);
    bool startCapture(const std::string& path);
    void stopCapture();

  private:
    using Lock = std::unique_lock<std::mutex>;

    struct BufferAccess {
        bool pending = false;
        bool hostWrites = false;
        bool image = false;
        uint32_t address = 0;
        uint32_t remaining = 0;
    };

    EngineContext context();
    void advance(double nowMs);
    void noteMotor(bool wasRunning);
    uint8_t status();
    uint8_t readRegister(uint16_t number);
    void writeRegister(uint16_t number, uint8_t value, double nowMs);
    void trigger(double nowMs);
    void startMove(double nowMs);

    // Decoding, under the lock. Each returns the status and fills the bytes that moved.
    Status controlOut(const SetupPacket& setup, const uint8_t* data, uint32_t length, double nowMs);
    Status controlIn(const SetupPacket& setup, uint8_t* data, bool badAck, double nowMs);
    RequestInfo describeControl(const SetupPacket& setup, const uint8_t* data) const;

    // Completes a transfer: spends its cost on the clock (outside the lock), records it,
    // captures it and unplugs the device when the plan says so.
    Result finish(Lock& lock, TransferKind kind, const SetupPacket* setup, const uint8_t* data,
                  uint32_t requested, Status status, uint32_t transferred, double startMs, double costMs,
                  bool unplugAfter);
    Result refuse(Lock& lock, TransferKind kind, const SetupPacket* setup, uint32_t requested,
                  FaultAction action, double startMs, uint32_t timeoutMs);

    Clock& clock_;
    mutable std::mutex lock_;
    Controller controller_;
    FaultPlan faults_;
    Timing timing_;
    Capture capture_;
    Motor motor_;
    ScanEngine engine_;
    LineRenderer renderer_;
    BufferAccess access_;
    std::deque<uint8_t> buttons_;
    std::vector<TransferRecord> records_;
    uint64_t recordedBytes_ = 0;
    bool recording_ = true;
    bool plugged_ = true;
    uint32_t plugCount_ = 0;
    bool motorHeld_ = false;  // a stuck motor: reports running after its motion ended
};

}  // namespace vscan

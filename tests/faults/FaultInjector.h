// A USB transport in front of the virtual scanner's that follows the job's stages and, at the
// chosen request, sets the virtual scanner's fault plan so that the fault strikes exactly that
// request (the plan counts from when it is set). Everything else passes through unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/UsbTransport.h"
#include "tests/faults/JobStages.h"

namespace faults {

enum class Form { Fail, Timeout, Stall, BadAck, Short, Unplug, MotorStuck, DataNeverReady };
const char* FormName(Form form);

struct Target {
    Stage stage;
    int scan = 0;  // CalibrationScan: which one (1-based); 0 elsewhere
    Kind kind;
    Form form;
    int repeat = 1;      // the same fault on this many requests of the same direction in a row
    int occurrence = 1;  // strike the n-th request of the kind in the stage
};

class FaultInjector : public UsbTransport {
  public:
    FaultInjector(UsbTransport& inner, int calibrationScans);

    void Arm(const Target& target);  // for the next job (a new tracker starts with it)
    // As Arm, but at the request the action runs in place of a fault plan.
    void ArmAction(const Target& target, std::function<void()> action);
    bool Fired() const;        // the armed fault was set at its request
    std::string Plan() const;  // the plan that was set
    int OpenConnections() const;

    int DeviceCount() override;
    std::unique_ptr<UsbDeviceConnection> Open(int number) override;

    // Called by the connections before each request goes to the device.
    void Before(const Request& request);

  private:
    friend class InjectingConnection;
    UsbTransport& inner_;
    mutable std::mutex lock_;
    StageTracker tracker_;
    int calibrationScans_;
    bool armed_ = false;
    Target target_{};
    std::function<void()> action_;
    int seen_ = 0;  // requests of the target's kind seen in its stage
    bool fired_ = false;
    std::string plan_;
    int open_ = 0;
};

}  // namespace faults

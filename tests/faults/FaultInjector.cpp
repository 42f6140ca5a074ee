/*
 * Wraps a USB transport so that one chosen request of a job meets a fault. Arm or ArmAction stores
 * the target and starts a fresh stage tracker; connections from Open report each transfer to
 * Before and only then forward it to the inner connection. Before advances the tracker, compares
 * the request with the target and, on the match, gives the virtual scanner a fault plan or runs
 * the action. The connections share the injector's state under lock_ and hold a reference to it,
 * so it must outlive them.
 */
#include "tests/faults/FaultInjector.h"

#include "virtual/sdk/VirtualTransport.h"

namespace faults {

// PlanFor pastes these words into the plan text, so changing one changes the plan too. The last
// three serve as labels only, since PlanFor spells those plans out itself.
const char* FormName(Form form) {
    switch (form) {
        case Form::Fail:
            return "fail";
        case Form::Timeout:
            return "timeout";
        case Form::Stall:
            return "stall";
        case Form::BadAck:
            return "bad-ack";
        case Form::Short:
            return "short";
        case Form::Unplug:
            return "unplug";
        case Form::MotorStuck:
            return "motor-stuck";
        case Form::DataNeverReady:
            return "data-never-ready";
    }
    return "?";
}

namespace {

std::string PlanFor(const Target& target, Direction direction) {
    switch (target.form) {
        case Form::Unplug:
            return std::string("unplug after ") + PlanTarget(direction) + "#1";
        case Form::MotorStuck:
            return "motor stuck";
        case Form::DataNeverReady:
            return "data never-ready";
        default:
            break;
    }
    std::string plan;
    // #1 is the request now held in Before. With Form::Fail and a repeat of 3 the plan has three
    // lines, #1 to #3, each ending in "fail".
    for (int n = 1; n <= target.repeat; ++n) {
        plan +=
            std::string(PlanTarget(direction)) + "#" + std::to_string(n) + " " + FormName(target.form) + "\n";
    }
    return plan;
}

}  // namespace

class InjectingConnection : public UsbDeviceConnection {
  public:
    InjectingConnection(FaultInjector& owner, std::unique_ptr<UsbDeviceConnection> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    ~InjectingConnection() override {
        std::lock_guard<std::mutex> guard(owner_.lock_);
        --owner_.open_;
    }
    UsbDeviceIds Ids() const override { return inner_->Ids(); }
    UsbStatus Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                      uint16_t length, uint32_t timeoutMs, uint32_t* transferred) override {
        const bool in = (requestType & 0x80) != 0;
        // An IN buffer holds no reply yet, so the tracker gets null in its place.
        owner_.Before(
            {in ? Direction::ControlIn : Direction::ControlOut, value, index, in ? nullptr : data, length});
        return inner_->Control(requestType, request, value, index, data, length, timeoutMs, transferred);
    }
    UsbStatus BulkOut(const uint8_t* data, uint32_t length, uint32_t timeoutMs,
                      uint32_t* transferred) override {
        owner_.Before({Direction::BulkOut, 0, 0, nullptr, length});
        return inner_->BulkOut(data, length, timeoutMs, transferred);
    }
    UsbStatus BulkIn(uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* transferred) override {
        owner_.Before({Direction::BulkIn, 0, 0, nullptr, length});
        return inner_->BulkIn(data, length, timeoutMs, transferred);
    }
    UsbStatus InterruptIn(uint8_t* data, uint32_t length, uint32_t timeoutMs,
                          uint32_t* transferred) override {
        owner_.Before({Direction::InterruptIn, 0, 0, nullptr, length});
        return inner_->InterruptIn(data, length, timeoutMs, transferred);
    }

  private:
    FaultInjector& owner_;
    std::unique_ptr<UsbDeviceConnection> inner_;
};

FaultInjector::FaultInjector(UsbTransport& inner, int calibrationScans)
    : inner_(inner), tracker_(calibrationScans), calibrationScans_(calibrationScans) {}

void FaultInjector::Arm(const Target& target) {
    ArmAction(target, nullptr);
}

void FaultInjector::ArmAction(const Target& target, std::function<void()> action) {
    std::lock_guard<std::mutex> guard(lock_);
    // The tracker follows a job from its beginning, so arm before the job starts. open_ is not
    // reset, because it counts live connections rather than anything of the target.
    tracker_ = StageTracker(calibrationScans_);
    target_ = target;
    action_ = std::move(action);
    armed_ = true;
    fired_ = false;
    seen_ = 0;
    plan_.clear();
}

bool FaultInjector::Fired() const {
    std::lock_guard<std::mutex> guard(lock_);
    return fired_;
}

std::string FaultInjector::Plan() const {
    std::lock_guard<std::mutex> guard(lock_);
    return plan_;
}

int FaultInjector::OpenConnections() const {
    std::lock_guard<std::mutex> guard(lock_);
    return open_;
}

int FaultInjector::DeviceCount() {
    return inner_.DeviceCount();
}

std::unique_ptr<UsbDeviceConnection> FaultInjector::Open(int number) {
    std::unique_ptr<UsbDeviceConnection> connection = inner_.Open(number);
    if (!connection) {
        return nullptr;
    }
    // A failed open has returned by now, so each increment pairs with one decrement in the
    // connection's destructor.
    std::lock_guard<std::mutex> guard(lock_);
    ++open_;
    return std::make_unique<InjectingConnection>(*this, std::move(connection));
}

void FaultInjector::Before(const Request& request) {
    std::string plan;
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Runs for every request, even unarmed or after the fault has fired, or the tracker would
        // lose its place in the job.
        const Kind kind = tracker_.Next(request);
        const bool scanMatches = target_.scan == 0 || target_.scan == tracker_.calibrationScan();
        // The order matters: ++seen_ is reached only when all else matches. With occurrence 2, the
        // first match makes seen_ 1 and returns, the second makes it 2 and fires.
        if (!armed_ || fired_ || tracker_.stage() != target_.stage || !scanMatches || kind != target_.kind ||
            ++seen_ < target_.occurrence) {
            return;
        }
        fired_ = true;
        if (action_) {
            action = action_;
            plan_ = "(an action)";
        } else {
            plan_ = plan = PlanFor(target_, request.direction);
        }
    }
    // Runs with lock_ released, so the action may itself call Fired, Plan or Arm; the mutex is not
    // recursive.
    if (action) {
        action();
        return;
    }
    // Set outside the lock: the device takes its own, and the request goes out right after.
    std::string error;
    // A refused plan leaves fired_ set, so the refusal shows only in the text Plan returns.
    if (!VirtualScanner_Device().setFaults(plan, &error)) {
        std::lock_guard<std::mutex> guard(lock_);
        plan_ = "rejected plan (" + error + "): " + plan;
    }
}

}  // namespace faults

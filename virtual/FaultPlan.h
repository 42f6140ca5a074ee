// A plan of faults: which requests fail and how, whether the motor sticks or data never comes,
// and when the device is unplugged. See virtual/README.md for the grammar.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vscan {

enum class RequestKind { ControlOut, ControlIn, BulkOut, BulkIn, InterruptIn };

// What a request is, as far as the plan can tell.
struct RequestInfo {
    RequestKind kind;
    bool registerRead = false;   // control in: a register read
    bool registerWrite = false;  // control out: register/value pairs
    uint16_t firstRegister = 0;  // the registers the request reads or writes
    std::vector<uint16_t> registers;
};

enum class FaultAction { None, Fail, Timeout, Stall, BadAck, Short };

class FaultPlan {
  public:
    // Replaces the plan; on a syntax error the plan is left empty and error says why.
    bool parse(std::string_view text, std::string* error);
    void clear() {
        rules_.clear();
        motorStuck_ = false;
        dataNeverReady_ = false;
    }

    // Counts the request against every rule; returns the action of the first rule that fires
    // and sets unplugAfter when an unplug rule fired.
    FaultAction onRequest(const RequestInfo& request, bool* unplugAfter);

    bool motorStuck() const { return motorStuck_; }
    bool dataNeverReady() const { return dataNeverReady_; }

  private:
    enum class Target { ControlOut, ControlIn, BulkOut, BulkIn, InterruptIn, RegisterRead, RegisterWrite };
    struct Rule {
        Target target;
        std::optional<uint16_t> reg;
        uint32_t nth = 1;
        uint32_t seen = 0;
        FaultAction action = FaultAction::None;  // None: an unplug rule
        bool fired = false;
    };
    static bool matches(const Rule& rule, const RequestInfo& request);
    static bool parseRule(const std::vector<std::string>& words, Rule* rule, std::string* error);

    std::vector<Rule> rules_;
    bool motorStuck_ = false;
    bool dataNeverReady_ = false;
};

}  // namespace vscan

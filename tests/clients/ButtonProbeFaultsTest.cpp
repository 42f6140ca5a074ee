// The button probe under faults of its two requests: the link-status read that finds the
// scanner and the wait on the interrupt endpoint. Not found leaves the key byte alone, a failed
// wait is no event, and a held instance lock answers 0xFF without a request; each time the
// next probe on the replugged device reads the button.
#include <ostream>
#include <string>

#include "tests/clients/ClientBench.h"
#include "virtual/sdk/VirtualTransport.h"

namespace clients {
namespace {

constexpr uint8_t kUntouched = 0x77;
constexpr uint8_t kButton = 0x02;
constexpr uint8_t kLockHeld = 0xFF;

struct ProbeCase {
    const char* name;
    const char* plan;
    bool holdLock;
    int result;
    uint8_t key;
};
void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.name;
}

const ProbeCase kCases[] = {
    {"NoFault", "", false, 1, kButton},
    {"LinkStatusFails", "control-in#1 fail", false, 0, kUntouched},
    {"LinkStatusTimesOut", "control-in#1 timeout", false, 0, kUntouched},
    {"LinkStatusStalls", "control-in#1 stall", false, 0, kUntouched},
    // Only the answer counts, not its byte or acknowledge.
    {"LinkStatusBadAck", "control-in#1 bad-ack", false, 1, kButton},
    {"LinkStatusShort", "control-in#1 short", false, 1, kButton},
    {"UnpluggedAfterLinkStatus", "unplug after control-in#1", false, 1, kUntouched},
    {"WaitFails", "interrupt-in#1 fail", false, 1, kUntouched},
    {"WaitTimesOut", "interrupt-in#1 timeout", false, 1, kUntouched},
    {"WaitStalls", "interrupt-in#1 stall", false, 1, kUntouched},
    // A wait that completes without a byte reports the probe's cleared byte.
    {"WaitShort", "interrupt-in#1 short", false, 1, 0},
    {"UnpluggedAfterTheEvent", "unplug after interrupt-in#1", false, 1, kButton},
    {"LockHeld", "", true, 0, kLockHeld},
};

class ButtonProbeFaults : public ClientTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ButtonProbeFaults, AnswersAsDescribedAndProbesAgain) {
    const ProbeCase& c = GetParam();
    vscan::Scanner& device = VirtualScanner_Device();
    device.pressButton(kButton);
    if (c.holdLock) {
        ASSERT_EQ(LoadDriver(), 1);
    }
    ASSERT_TRUE(device.setFaults(c.plan));
    device.setRecording(true);
    uint8_t key = kUntouched;
    EXPECT_EQ(GetKeyStatus(&key), c.result);
    EXPECT_EQ(key, c.key);
    if (c.holdLock) {
        EXPECT_TRUE(device.transfers().empty()) << "the probe reached the device while the lock was held";
        FreeDriver();
    }
    EXPECT_EQ(Threads(1), 1);

    device.setFaults("");
    device.pressButton(kButton + 1);
    key = kUntouched;
    EXPECT_EQ(GetKeyStatus(&key), 1);
    // The press the faulted probe did not take comes first.
    EXPECT_TRUE(key == kButton || key == kButton + 1) << int(key);
}

INSTANTIATE_TEST_SUITE_P(LinkStatusWaitAndLock, ButtonProbeFaults, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clients

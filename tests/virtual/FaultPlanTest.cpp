// Each form of the fault plan, as the device answers it, and the plans it refuses.
#include "tests/virtual/ModelFixture.h"

namespace vscan::test {
namespace {

// Sets fault plans on the simulated scanner as text and checks how the device answers the requests
// that follow. A plan line names a kind of request or a condition, and optionally which occurrence
// it hits; the tests then send control, bulk, motion or scan requests and look at the status, the
// registers and the memory. Setup traffic that must not use up a counted fault goes before
// setFaults(). Setting an empty plan ends the lasting conditions.
class Faults : public ModelTest {
  protected:
    uint8_t ackOf(uint16_t number) {
        std::vector<uint8_t> data;
        // Bit 8 of the register number goes into the value and its low byte into the high half of
        // the index: 0x101 gives 0x18E and 0x0122.
        in(static_cast<uint16_t>((number & 0x100) | 0x8E),
           static_cast<uint16_t>(((number & 0xFF) << 8) | 0x22), 2, &data);
        // The reply is the register value followed by the acknowledge byte, normally 0x55.
        return data[1];
    }
};

TEST_F(Faults, NthControlOutFailsAndMovesNothing) {
    ASSERT_TRUE(scanner.setFaults("control-out#2 fail"));
    EXPECT_EQ(out(0x83, 0, {0x070, 1}).status, Status::Ok);
    const Result failed = out(0x83, 0, {0x071, 2});
    EXPECT_EQ(failed.status, Status::Error);
    EXPECT_EQ(failed.transferred, 0u);
    EXPECT_EQ(out(0x83, 0, {0x072, 3}).status, Status::Ok);
    EXPECT_EQ(scanner.reg(0x070), 1);
    EXPECT_EQ(scanner.reg(0x071), 0);  // the rejected write never happened
    EXPECT_EQ(scanner.reg(0x072), 3);
}

TEST_F(Faults, ControlInTimeoutCostsTheWholeLimit) {
    ASSERT_TRUE(scanner.setFaults("control-in timeout"));
    std::vector<uint8_t> data;
    const double before = now();
    const Result r = in(0x18E, 0x0122, 2, &data);
    EXPECT_EQ(r.status, Status::Timeout);
    EXPECT_EQ(r.transferred, 0u);
    EXPECT_GE(now() - before, 1000.0);  // the fixture's limit
    // A plan line without a number hits once, so the same request succeeds the second time.
    EXPECT_EQ(in(0x18E, 0x0122, 2, &data).status, Status::Ok);
}

TEST_F(Faults, BadAcknowledgeHitsOnlyTheNamedRegister) {
    ASSERT_TRUE(scanner.setFaults("register-read 0x101#2 bad-ack"));
    // Reading another register does not advance the count, so it is the second read of 0x101 that
    // gets the bad acknowledge.
    EXPECT_EQ(ackOf(0x003), 0x55);
    EXPECT_EQ(ackOf(0x101), 0x55);
    EXPECT_NE(ackOf(0x101), 0x55);
    EXPECT_EQ(ackOf(0x101), 0x55);
    // A 32-bit read starting below the register covers it as well.
    ASSERT_TRUE(scanner.setFaults("register-read 0x103 bad-ack"));
    std::vector<uint8_t> data;
    // Reads four registers from 0x102 on, with the acknowledge in the fifth byte; 0x103 lies
    // inside that range.
    in(0x18E, 0x0222, 5, &data);
    EXPECT_NE(data[4], 0x55);
}

TEST_F(Faults, ShortAndStalledBulkTransfers) {
    // Written before the plan is set, because this is itself a bulk-out transfer and would use up
    // the stall.
    writeMemory(0x1000C000, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(scanner.setFaults("bulk-in#1 short\nbulk-out#1 stall"));
    ASSERT_EQ(announce(0x1000C000, 8, 0).status, Status::Ok);
    std::vector<uint8_t> data(8);
    const Result shortRead = scanner.bulkIn(data.data(), 8, 1000);
    EXPECT_EQ(shortRead.status, Status::Ok);
    EXPECT_LT(shortRead.transferred, 8u);

    ASSERT_EQ(announce(0x1000C000, 2, 1).status, Status::Ok);
    const uint8_t bytes[2] = {9, 9};
    const Result stalled = scanner.bulkOut(bytes, 2, 1000);
    EXPECT_EQ(stalled.status, Status::Stall);
    EXPECT_EQ(stalled.transferred, 0u);
    // The old bytes show that the stalled transfer wrote nothing.
    EXPECT_EQ(scanner.memory(0x1000C000, 2), (std::vector<uint8_t>{1, 2}));
    writeMemory(0x1000C000, {9, 9});  // the next one goes through
    EXPECT_EQ(scanner.memory(0x1000C000, 2), (std::vector<uint8_t>{9, 9}));
}

TEST_F(Faults, FailedTriggerStartsNoMotion) {
    scanner.setCarriageSteps(100);
    // The move is fully programmed before the fault is set, so the trigger write is the one thing
    // that fails.
    programMove({{4000, 2000}, 100, false, 1, 0, false});
    ASSERT_TRUE(scanner.setFaults("register-write 0x00F fail"));
    EXPECT_EQ(out(0x83, 0, {0x0F, 0xFF}).status, Status::Error);
    EXPECT_EQ(read(0x101) & 0x01, 0);
    EXPECT_EQ(scanner.carriageSteps(), 100);
}

TEST_F(Faults, StuckMotorKeepsRunningUntilThePlanIsCleared) {
    ASSERT_TRUE(scanner.setFaults("motor stuck"));
    scanner.setCarriageSteps(100);
    startMove({{4000, 2000}, 196, false, 1, 0, false});
    clock.sleepMs(1000);
    EXPECT_EQ(read(0x101) & 0x01, 0x01);
    // The carriage has already reached 200 while the status bit still reports motion.
    EXPECT_EQ(scanner.carriageSteps(), 200);
    ASSERT_TRUE(scanner.setFaults(""));
    EXPECT_EQ(read(0x101) & 0x01, 0);
}

TEST_F(Faults, DataNeverReadyUntilThePlanIsCleared) {
    ASSERT_TRUE(scanner.setFaults("data never-ready"));
    ScanProgram p;
    p.lines = 2;
    program(p);
    startEngine();
    clock.sleepMs(1000);
    EXPECT_EQ(read(0x101) & 0x50, 0x40);  // busy, no data
    EXPECT_EQ(read32(0x102), 0u);
    std::vector<uint8_t> data;
    EXPECT_EQ(readImage(&data, p.lineBytes(), 500).status, Status::Timeout);
    ASSERT_TRUE(scanner.setFaults(""));
    // Both lines can still be read in full, so the fault held the data back without losing it.
    EXPECT_EQ(readImage(&data, 2 * p.lineBytes(), 500).transferred, 2 * p.lineBytes());
}

TEST_F(Faults, UnplugAfterARequestUntilThePlanIsCleared) {
    writeMemory(0x1000C000, {1, 2});
    ASSERT_TRUE(scanner.setFaults("unplug after bulk-in#1"));
    ASSERT_EQ(announce(0x1000C000, 2, 0).status, Status::Ok);
    std::vector<uint8_t> data(2);
    EXPECT_EQ(scanner.bulkIn(data.data(), 2, 1000).status, Status::Ok);  // that one completes
    EXPECT_FALSE(scanner.plugged());
    EXPECT_EQ(out(0x83, 0, {0x070, 1}).status, Status::NoDevice);
    EXPECT_EQ(in(0x8E, 0, 1, &data).status, Status::NoDevice);
    // Clearing the plan plugs the device in again, which counts as exactly one new connection.
    const uint32_t before = scanner.plugCount();
    ASSERT_TRUE(scanner.setFaults(""));
    EXPECT_TRUE(scanner.plugged());
    EXPECT_EQ(scanner.plugCount(), before + 1);
    EXPECT_EQ(in(0x8E, 0, 1, &data).status, Status::Ok);
}

TEST_F(Faults, SeveralLinesAndComments) {
    // Covers a comment, an empty line and blanks around a fault; the two faults are counted
    // independently.
    ASSERT_TRUE(scanner.setFaults("// two faults\ncontrol-out#1 stall\n\n  control-in#1 fail  \n"));
    std::vector<uint8_t> data;
    EXPECT_EQ(out(0x83, 0, {0x070, 1}).status, Status::Stall);
    EXPECT_EQ(in(0x8E, 0, 1, &data).status, Status::Error);
    EXPECT_EQ(out(0x83, 0, {0x070, 1}).status, Status::Ok);
}

TEST_F(Faults, MalformedPlansAreRefusedAndLeaveNoFaults) {
    // Wrong in different ways: trailing words, an unknown name, a bad occurrence, an action that
    // does not suit the request, a register out of range, or no action.
    const char* bad[] = {
        "control-out fail please",  "bogus",
        "control-out#0 fail",       "bulk-in#x short",
        "control-out explode",      "bulk-out bad-ack",
        "unplug bulk-in#1",         "unplug after bulk-in#1 fail",
        "register-read 0x300 fail", "control-in",
    };
    for (const char* plan : bad) {
        std::string error;
        // A valid stall comes first, so a parser that kept the lines before the error would fail
        // the write below.
        EXPECT_FALSE(scanner.setFaults(std::string("control-out stall\n") + plan, &error)) << plan;
        EXPECT_FALSE(error.empty()) << plan;
        EXPECT_EQ(out(0x83, 0, {0x070, 1}).status, Status::Ok) << plan;  // nothing of it applies
    }
}

}  // namespace
}  // namespace vscan::test

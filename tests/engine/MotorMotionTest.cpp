// Motor tables, step modes, prescaler and plain moves as the controller receives them.
#include <gtest/gtest.h>

#include <vector>

#include "FakeDeviceTest.h"
#include "engine/Engine.h"

namespace {

constexpr uint32_t kScanSlots[] = {0x10000000, 0x10004000, 0x10008000};
constexpr uint32_t kFeedSlots[] = {0x1000C000, 0x10010000};

using MotorMotion = FakeDeviceTest;

uint32_t MoveCount(const FakeController& fake) {
    return fake.Value24(0x03D) & 0xFFFFF;
}

TEST_F(MotorMotion, PlainMovesBuildTheirFeedTableAndCount) {
    struct Case {
        const char* name;
        bool steps;  // Motor_MoveSteps (with mode) or Motor_Move
        float speed;
        int32_t distance;
        uint32_t direction;
        uint32_t mode;
        std::vector<uint16_t> head;
        uint16_t last;
        uint32_t entries;
        uint32_t count;
        uint8_t feedCode;
        uint8_t directionBit;
    };
    const Case cases[] = {
        {"homing", true, 1900.0f, 12000, 0, 4, {65535, 43478, 24390, 16666}, 526, 360, 47280, 2, 1},
        {"calibration",
         false,
         800.0f,
         250,
         1,
         2,
         {65535, 65535, 48780, 33333, 25641, 20833},
         2500,
         48,
         404,
         2,
         0},
        {"calibration 300 dpi", false, 800.0f, 225, 1, 2, {65535, 65535, 48780}, 2500, 48, 354, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.ClearRecord();
        ASSERT_TRUE(c.steps ? Motor_MoveSteps(c.speed, c.distance, c.direction, c.mode)
                            : Motor_Move(c.speed, c.distance, c.direction));
        for (uint32_t slot : kFeedSlots) {
            const std::vector<uint16_t> table = fake.Words(slot);
            ASSERT_EQ(table.size(), c.entries);
            EXPECT_EQ(std::vector<uint16_t>(table.begin(), table.begin() + c.head.size()), c.head);
            EXPECT_EQ(table.back(), c.last);
        }
        EXPECT_EQ(fake.Value16(0x0AE), c.entries);
        EXPECT_EQ(fake.Value16(0x0B0), c.entries);
        EXPECT_EQ(MoveCount(fake), c.count);
        EXPECT_EQ((fake.registers[0x0A0] >> 3) & 7, c.feedCode);
        EXPECT_EQ((fake.registers[0x002] >> 2) & 1, c.directionBit);
        EXPECT_EQ(fake.registers[0x002] & 0x18, 0x18);  // feed-table start and motion on
        EXPECT_EQ(fake.registers[0x01C] & 7, 0);        // prescaler 1
        EXPECT_EQ(StepPrescaler, 1);
        EXPECT_FALSE(fake.LastMemoryWrite(kScanSlots[0]));  // a plain move leaves the scan table alone
        ASSERT_FALSE(fake.writes.empty());
        EXPECT_EQ(fake.writes.back().Register, 0x00F);  // the trigger comes last
        EXPECT_EQ(fake.writes.back().Value, 0xFF);
    }
}

TEST_F(MotorMotion, ScanFeedTablePadsTheTargetEntry) {
    ASSERT_TRUE(Motor_SetPrescaler(1));
    uint32_t entries = 0;
    ASSERT_TRUE(Motor_BuildFeedTable(&SlowRamp, 1500.0f, 2, 1, &entries));
    EXPECT_EQ(entries, 184u);
    const std::vector<uint16_t> table = fake.Words(kFeedSlots[0]);
    ASSERT_EQ(table.size(), 184u);
    EXPECT_EQ(table[179], 1336);  // 2 x 10^6 / 1497, the last ramp speed below 1500
    for (uint32_t i = 180; i < 184; ++i) {
        EXPECT_EQ(table[i], 1333) << i;
    }
    // The field value goes to bits 4-7 first, then the register is cleared; 0x03C is cleared too.
    EXPECT_EQ(fake.WritesTo(0x03B), (std::vector<uint8_t>{0x50, 0x00}));
    EXPECT_EQ(fake.WritesTo(0x03C), (std::vector<uint8_t>{0x00}));
}

TEST_F(MotorMotion, TableEntriesFollowStepModeAndPrescaler) {
    // 10^6 / speed / 0.25 / prescaler / micro-steps: the target 800 steps/s at each combination.
    struct Case {
        uint32_t prescaler;
        uint32_t mode;
        uint16_t target;
        uint8_t scanCode;
        uint8_t sixteenFlag;
    };
    // Mode 3 is no step mode: half-step codes, 0x037 bit 5 untouched (still 0 here).
    const Case cases[] = {{1, 1, 5000, 0, 0}, {1, 2, 2500, 1, 0}, {2, 4, 625, 2, 0},
                          {4, 8, 156, 3, 0},  {1, 3, 1666, 1, 0}, {1, 16, 312, 3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(Motor_SetPrescaler(c.prescaler));
        uint32_t entries = 0;
        ASSERT_TRUE(Motor_BuildScanTable(&SlowRamp, 800.0f, c.mode, &entries));
        EXPECT_EQ(ScanMicrosteps, c.mode);
        EXPECT_EQ(fake.registers[0x0A0] & 7, c.scanCode);
        EXPECT_EQ((fake.registers[0x037] >> 5) & 1, c.sixteenFlag);
        EXPECT_EQ(fake.registers[0x038] & 0x20, 0x20);
        for (uint32_t slot : kScanSlots) {
            ASSERT_EQ(fake.Words(slot).size(), 48u);
            EXPECT_EQ(fake.Words(slot).back(), c.target);
        }
        EXPECT_EQ(fake.Value16(0x0A4), 48u);
        EXPECT_EQ(fake.Value16(0x0AA), 48u);
        EXPECT_EQ(fake.Value16(0x0AC), 48u);
        // The sums the start phase uses are in unscaled ticks.
        uint32_t sum = 0;
        for (uint16_t e : fake.Words(kScanSlots[0])) {
            sum += e;
        }
        EXPECT_EQ(ScanRampTicks, c.prescaler * sum);
        EXPECT_EQ(ScanStepTicks, c.prescaler * c.target);
    }
}

TEST_F(MotorMotion, FeedStepModeCodes) {
    const std::pair<uint32_t, uint8_t> cases[] = {{1, 0}, {2, 2}, {4, 2}, {8, 3}, {16, 3}, {5, 1}};
    for (const auto& [mode, code] : cases) {
        fake.ClearRecord();
        ASSERT_TRUE(Motor_SetFeedStepMode(mode));
        EXPECT_EQ((fake.registers[0x0A0] >> 3) & 7, code) << mode;
        EXPECT_EQ(FeedMicrosteps, mode);
        // An unknown mode leaves register 0x037 alone.
        EXPECT_EQ(fake.Wrote(0x037), mode != 5) << mode;
    }
}

TEST_F(MotorMotion, PrescalerChoice) {
    struct Case {
        uint32_t ticks;
        uint8_t prescaler;
        uint8_t code;
    };
    const Case cases[] = {{0, 1, 0},       {65535, 1, 0},    {65536, 2, 1},           {131071, 2, 1},
                          {131072, 4, 2},  {196608, 4, 2},   {262143, 4, 2},          {262144, 8, 3},
                          {524288, 16, 4}, {1048576, 32, 5}, {32u * 65536 - 1, 32, 5}};
    for (const Case& c : cases) {
        ASSERT_TRUE(Motor_ChoosePrescaler(c.ticks)) << c.ticks;
        EXPECT_EQ(StepPrescaler, c.prescaler) << c.ticks;
        EXPECT_EQ(fake.registers[0x01C] & 7, c.code) << c.ticks;
        EXPECT_LT(c.ticks / c.prescaler, 65536u);
    }
    // No prescaler brings a step of 32 x 65536 ticks or more below 65536: refused, nothing written.
    for (uint32_t ticks : {32u * 65536, 255u * 65536, 0xFFFFFFFFu}) {
        fake.ClearRecord();
        EXPECT_FALSE(Motor_ChoosePrescaler(ticks)) << ticks;
        EXPECT_EQ(fake.controlOutRequests, 0u);
        EXPECT_EQ(StepPrescaler, 32);
    }
}

TEST_F(MotorMotion, RampChoiceAtTheSlowLimit) {
    // The second slow entry (23 steps/s) is capped at 65535; the fast ramp's (31) is 64516.
    const std::pair<float, uint16_t> cases[] = {{2095.0f, 65535}, {2095.5f, 64516}, {3000.0f, 64516}};
    for (const auto& [speed, second] : cases) {
        fake.ClearRecord();
        ASSERT_TRUE(Motor_Move(speed, 3000, 1)) << speed;
        EXPECT_EQ(fake.Words(kFeedSlots[0])[1], second) << speed;
    }
}

TEST_F(MotorMotion, ScanTableAboveTheRampFailsFeedTableTakesTheWholeRamp) {
    uint32_t entries = 7;
    EXPECT_FALSE(Motor_BuildScanTable(&SlowRamp, 2100.0f, 2, &entries));
    EXPECT_EQ(entries, 7u);
    EXPECT_EQ(fake.controlOutRequests, 0u);

    ASSERT_TRUE(Motor_BuildFeedTable(&SlowRamp, 2100.0f, 2, 1, &entries));
    EXPECT_EQ(entries, 512u);  // 510 ramp entries and the target, padded
    const std::vector<uint16_t> table = fake.Words(kFeedSlots[0]);
    EXPECT_EQ(table[509], 954);  // 2 x 10^6 / 2096
    EXPECT_EQ(table[510], 952);  // the target
}

TEST_F(MotorMotion, TableLengthIsCappedAtOneSlot) {
    std::vector<float> speeds(9000);
    for (size_t i = 0; i < speeds.size(); ++i) {
        speeds[i] = static_cast<float>(100 + i);
    }
    const SpeedRamp longRamp = {static_cast<uint32_t>(speeds.size()), speeds.data()};
    uint32_t entries = 0;
    ASSERT_TRUE(Motor_BuildFeedTable(&longRamp, 20000.0f, 2, 1, &entries));
    EXPECT_EQ(entries, 8192u);
    EXPECT_EQ(fake.LastMemoryWrite(kFeedSlots[0])->Bytes.size(), 16384u);
    EXPECT_EQ(fake.Value16(0x0AE), 8192u);
}

TEST_F(MotorMotion, AllocationFailureWritesNoTable) {
    Platform_SetAllocFault(1, 0);
    uint32_t entries = 0;
    EXPECT_FALSE(Motor_BuildFeedTable(&SlowRamp, 800.0f, 2, 1, &entries));
    Platform_SetAllocFault(0, 0);
    EXPECT_TRUE(fake.memoryWrites.empty());
    EXPECT_FALSE(fake.Wrote(0x0AE));
}

TEST_F(MotorMotion, MovesThatCannotRunAreRefusedBeforeAnyWrite) {
    struct Case {
        const char* name;
        bool steps;
        float speed;
        int32_t distance;
        uint32_t mode;
    };
    const Case cases[] = {
        {"move shorter than its ramp", false, 800.0f, 47, 2},
        {"negative distance", false, 800.0f, -5, 2},
        {"count beyond 20 bits", false, 800.0f, 600000, 2},
        {"fallback index outside the ramp", true, 9500.0f, 501, 4},
        {"fallback still shorter than its ramp", true, 1900.0f, 1, 4},
        {"no distance", true, 1900.0f, 0, 4},
        {"steps beyond 20 bits", true, 1900.0f, 300000, 4},
    };
    for (const Case& c : cases) {
        fake.ClearRecord();
        EXPECT_FALSE(c.steps ? Motor_MoveSteps(c.speed, c.distance, 1, c.mode)
                             : Motor_Move(c.speed, c.distance, 1))
            << c.name;
        EXPECT_EQ(fake.controlOutRequests, 0u) << c.name;
    }
}

TEST_F(MotorMotion, ShortestMovesStillRun) {
    // A plain move exactly as long as its ramp has no constant-speed part.
    ASSERT_TRUE(Motor_Move(800.0f, 48, 1));
    EXPECT_EQ(MoveCount(fake), 0u);

    // Too short for two homing ramps: the ramp runs only up to the speed at index (10-1)*4/2 = 18.
    fake.ClearRecord();
    ASSERT_TRUE(Motor_MoveSteps(1900.0f, 10, 0, 4));
    const std::vector<uint16_t> table = fake.Words(kFeedSlots[0]);
    ASSERT_EQ(table.size(), 20u);  // 18 entries below the ramp's speed at 18, the target, a copy
    EXPECT_EQ(table[19], static_cast<uint16_t>(1000000.0 / SlowRamp.Speeds[18]));
    EXPECT_EQ(MoveCount(fake), 0u);
    // Both feed tables were built: the first for 1900 steps/s.
    EXPECT_EQ(fake.memoryWrites.size(), 4u);
    EXPECT_EQ(fake.memoryWrites[0].Bytes.size(), 720u);
}

TEST_F(MotorMotion, ScanFeedSplitsTheDistance) {
    // The feed covers two feed ramps, the scan micro-step register and the scan ramp; what is left
    // runs at feed speed. When nothing is left the scan ramp starts at once.
    struct Case {
        int32_t distance;
        uint32_t scanSteps, feedSteps, scanEntries, feedEntries;
        uint32_t count;
        uint8_t feedStart;
    };
    const Case cases[] = {
        {353, 8, 2, 24, 184, 2 * (353 - 184 - 1 - 3), 1},
        {188, 8, 2, 24, 184, 0 + 8 * (188 - 3), 0},  // 188 - 184 - 1 - 3 = 0: no fast feed
        {2, 8, 2, 24, 184, 0, 0},                    // shorter than the scan ramp
        {525, 4, 2, 32, 184, 2 * (525 - 184 - 1 - 8), 1},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Motor_SetScanStepMode(c.scanSteps));
        ASSERT_TRUE(Motor_SetFeedStepMode(c.feedSteps));
        ASSERT_TRUE(Asic_WriteRegister16(0x0A4, static_cast<uint16_t>(c.scanEntries)));
        ASSERT_TRUE(Asic_WriteRegister16(0x0AE, static_cast<uint16_t>(c.feedEntries)));
        ASSERT_TRUE(Motor_SetScanFeed(c.distance)) << c.distance;
        EXPECT_EQ(fake.Value16(0x0A2), c.scanSteps);
        EXPECT_EQ(MoveCount(fake), c.count) << c.distance;
        EXPECT_EQ((fake.registers[0x002] >> 3) & 1, c.feedStart) << c.distance;
    }
}

TEST_F(MotorMotion, StartPhaseIsTheRampTimeWithinTheLinePeriod) {
    struct Case {
        uint32_t linePeriod, rampTicks, stepTicks;
        uint8_t channelBits;  // register 0x00C bits 0-3
        bool feedStart;
        uint32_t runCount;  // 0x03D..0x03F, or 0x0A2..0x0A3 when the feed starts
        uint32_t phaseA, phaseB;
    };
    // M = 240 from initialisation.
    const Case cases[] = {
        {2868, 10000, 300, 0, false, 500, (10000 + 300 * 239) % 2868, (10000 + 300 * 499) % 2868},
        {2868, 10000, 300, 0, true, 8, (10000 + 300 * 239) % 2868, (10000 + 300 * 7) % 2868},
        {1000, 10000, 300, 2, false, 500, (10000 + 300 * 239) % 3000, (10000 + 300 * 499) % 3000},
        // Products wrap in 32 bits before the remainder.
        {7, 5, 0x02000000, 0, false, 0x200, (5 + 0x02000000u * 239) % 7, (5 + 0x02000000u * 0x1FF) % 7},
    };
    for (const Case& c : cases) {
        LinePeriodTicks = c.linePeriod;
        ScanRampTicks = c.rampTicks;
        ScanStepTicks = c.stepTicks;
        ASSERT_TRUE(Asic_SetRegisterBits(0x00C, 0, 4, c.channelBits));
        ASSERT_TRUE(Asic_SetRegisterBits(0x002, 3, 1, c.feedStart ? 1 : 0));
        if (c.feedStart) {
            ASSERT_TRUE(Asic_WriteRegister16(0x0A2, static_cast<uint16_t>(c.runCount)));
            ASSERT_TRUE(Asic_SetMoveCount(77));
        } else {
            ASSERT_TRUE(Asic_SetMoveCount(c.runCount));
        }
        ASSERT_TRUE(Motor_SetStartPhase());
        EXPECT_EQ(fake.Value24(0x0B2), c.phaseA);
        EXPECT_EQ(fake.Value24(0x0B5), c.phaseB);
    }
}

TEST_F(MotorMotion, WaitStoppedReadsUntilTheMotorIsIdle) {
    fake.status = 0x08;  // at home, not running
    EXPECT_TRUE(Motor_WaitStopped());
    EXPECT_EQ(fake.statusReads, 1u);

    fake.failReads = true;
    EXPECT_FALSE(Motor_WaitStopped());
}

TEST_F(MotorMotion, WaitStoppedGivesUpAfterSixtySeconds) {
    Platform_SetTimeScale(1000.0);
    fake.status = 0x01;
    const double start = Platform_NowMs();
    EXPECT_FALSE(Motor_WaitStopped());
    const double waited = Platform_NowMs() - start;
    Platform_SetTimeScale(1.0);
    EXPECT_GE(waited, 59999.0);  // the driver's clock counts whole milliseconds
    EXPECT_LT(waited, 80000.0);  // at the limit, not long after (20 ms of real time spare)
    EXPECT_GT(fake.statusReads, 1u);
}

}  // namespace

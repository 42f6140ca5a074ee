// Plain moves run from the uploaded FeedTable: their time follows the entries, prescaler and
// timer tick, their distance the micro-steps executed; a move towards home ends at the sensor
// only when asked, and at the mechanical end in any case.
#include <numeric>

#include "tests/virtual/ModelFixture.h"

namespace vscan::test {
namespace {

using MotorModel = ModelTest;

constexpr double kTickMs = 0.25e-3;  // 12 / 48 MHz after power-on

struct MoveCase {
    const char* what;
    unsigned feedCode;
    unsigned prescalerCode;
    double microsteps;
};

TEST_F(MotorModel, PlainMoveTakesTheTimeOfItsTablesAndCoversItsSteps) {
    const std::vector<uint16_t> table = {40000, 20000, 8000, 4000};
    const MoveCase cases[] = {
        {"full steps", 0, 0, 1},
        {"half steps", 1, 1, 2},
        {"quarter steps", 2, 2, 4},
        {"eighth steps", 3, 0, 8},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.what);
        scanner.setCarriageSteps(1000);
        const uint32_t count = 392;
        const double sum = std::accumulate(table.begin(), table.end(), 0.0);
        const double expectedMs = (2 * sum + count * table.back()) * (1 << c.prescalerCode) * kTickMs;
        Move move{table, count, false, c.feedCode, c.prescalerCode, false};
        startMove(move);
        const double started = now();
        EXPECT_EQ(read(0x101) & 0x01, 0x01);  // running
        const double stopped = waitMotorStopped();
        EXPECT_NEAR(stopped - started, expectedMs, 0.3);
        EXPECT_EQ(scanner.carriageSteps(), 1000 + static_cast<int>((count + 8) / c.microsteps));
    }
}

TEST_F(MotorModel, MoveTowardsHomeStopsAtTheSensorOnlyWhenAsked) {
    const std::vector<uint16_t> table = {8000, 4000, 2000, 526};
    const uint32_t count = 48000 - 8;  // 12000 full steps in quarter steps
    const double fullMs = (2 * (8000 + 4000 + 2000 + 526.0) + count * 526.0) * kTickMs;

    scanner.setCarriageSteps(300);
    startMove({table, count, true, 2, 0, true});
    const double started = now();
    const double stopped = waitMotorStopped();
    EXPECT_EQ(scanner.carriageSteps(), 0);
    EXPECT_EQ(read(0x101) & 0x08, 0x08);
    // 300 full steps are 1200 quarter steps: the ramp and 1196 steps at speed.
    EXPECT_NEAR(stopped - started, (8000 + 4000 + 2000 + 526.0 + 1196 * 526.0) * kTickMs, 0.3);

    scanner.setCarriageSteps(300);
    startMove({table, count, true, 2, 0, false});
    const double again = now();
    EXPECT_NEAR(waitMotorStopped() - again, fullMs, 0.3);  // it runs on against the end stop
    EXPECT_LT(scanner.carriageSteps(), 0);
    EXPECT_EQ(read(0x101) & 0x08, 0x08);

    // Towards the far end the carriage stops at the end of travel.
    scanner.setCarriageSteps(10000);
    startMove({table, count, false, 2, 0, true});
    waitMotorStopped();
    EXPECT_EQ(scanner.carriageSteps(), 18 * 600);
}

TEST_F(MotorModel, TriggerWithoutMotionOrTableMovesNothing) {
    scanner.setCarriageSteps(500);
    setBits(0x002, 4, 1, 0);
    write({{0x00F, 0xFF}});
    EXPECT_EQ(read(0x101) & 0x01, 0);
    write16(0x0AE, 0);
    setBits(0x002, 4, 1, 1);
    write({{0x00F, 0xFF}});
    EXPECT_EQ(read(0x101) & 0x01, 0);
    EXPECT_EQ(scanner.carriageSteps(), 500);
}

}  // namespace
}  // namespace vscan::test

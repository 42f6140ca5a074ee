// The built-in speed ramps against every row, count, end and neighbour difference they must meet.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "engine/Engine.h"

namespace {

// Holds the expected outline of one built-in ramp, which the first test compares with the real
// table entry by entry. The other two tests work on how a ramp is used: a target speed is placed
// by counting the entries below it, and the table length follows from that count. Since the
// smallest step is above zero, both ramps rise strictly, so that count is also the index of the
// first entry not below the target.
struct RampShape {
    const char* name;
    const SpeedRamp* ramp;
    uint32_t count;
    // The exact smallest and largest differences that must occur, not mere limits.
    float minStep;
    float maxStep;
    // Pairs of index and speed, with the first and last entry of the ramp among them.
    std::vector<std::pair<uint32_t, float>> rows;
};

std::vector<RampShape> Shapes() {
    return {
        {"slow", &SlowRamp, 510, 1, 26, {{0, 5},      {1, 23},     {2, 41},     {3, 60},     {4, 78},
                                         {5, 96},     {10, 187},   {20, 388},   {30, 592},   {50, 831},
                                         {75, 1033},  {100, 1178}, {150, 1397}, {200, 1560}, {250, 1690},
                                         {300, 1797}, {350, 1886}, {400, 1963}, {450, 2029}, {500, 2086},
                                         {509, 2096}}},
        {"fast", &FastRamp, 1000, 2, 21, {{0, 15},     {1, 31},     {2, 46},     {3, 67},     {4, 83},
                                          {5, 103},    {10, 206},   {20, 409},   {30, 607},   {50, 992},
                                          {75, 1452},  {100, 1890}, {150, 2704}, {200, 3439}, {250, 4104},
                                          {300, 4706}, {350, 5251}, {400, 5745}, {450, 6191}, {500, 6595},
                                          {509, 6664}, {600, 7290}, {700, 7860}, {800, 8326}, {900, 8708},
                                          {950, 8873}, {999, 9019}}},
    };
}

TEST(SpeedRamps, MeetEveryRowEndAndNeighbourDifference) {
    for (const RampShape& shape : Shapes()) {
        SCOPED_TRACE(shape.name);
        const SpeedRamp& ramp = *shape.ramp;
        // Fatal, so that the row indexes below cannot run past the end of a shorter ramp.
        ASSERT_EQ(ramp.Count, shape.count);
        for (const auto& [index, speed] : shape.rows) {
            EXPECT_EQ(ramp.Speeds[index], speed) << "index " << index;
        }
        float smallest = 1e9f, largest = 0;
        for (uint32_t i = 0; i < ramp.Count; ++i) {
            // Whole numbers of this size are exact in a float, and so are their differences, which
            // is why plain equality works for speeds and steps here.
            ASSERT_EQ(ramp.Speeds[i], std::floor(ramp.Speeds[i])) << "whole number at " << i;
            if (i > 0) {
                const float step = ramp.Speeds[i] - ramp.Speeds[i - 1];
                smallest = std::min(smallest, step);
                largest = std::max(largest, step);
            }
        }
        EXPECT_EQ(smallest, shape.minStep);
        EXPECT_EQ(largest, shape.maxStep);
    }
}

TEST(SpeedRamps, SlowRampCountsBelowTheCallersSpeeds) {
    // Each count plus one for the target, rounded up to a multiple of four, gives the length in
    // the next test: 180 entries below 1500 make 181, padded to 184.
    const std::pair<float, uint32_t> counts[] = {{464.9f, 24}, {800.0f, 47}, {1500.0f, 180}, {1900.0f, 359}};
    for (const auto& [speed, expected] : counts) {
        uint32_t below = 0;
        for (uint32_t i = 0; i < SlowRamp.Count; ++i) {
            below += SlowRamp.Speeds[i] < speed ? 1 : 0;
        }
        EXPECT_EQ(below, expected) << speed;
    }
}

TEST(SpeedRamps, TableLengthCountsEntriesStrictlyBelowPlusTargetPaddedToFour) {
    struct Case {
        const SpeedRamp* ramp;
        float target;
        uint32_t length;
    };
    // At 60.0 three entries (5, 23, 41) lie below, and the target makes 4. At 60.5 the entry 60
    // counts too, so 5 is padded to 8. A target above the whole ramp is accepted and takes every
    // entry: 510 + 1 becomes 512.
    const Case cases[] = {
        {&SlowRamp, 800.0f, 48},   {&SlowRamp, 1900.0f, 360},
        {&SlowRamp, 1500.0f, 184}, {&SlowRamp, 60.0f, 4},  // the entry equal to the target is not taken
        {&SlowRamp, 60.5f, 8},     {&SlowRamp, 5.0f, 4},
        {&SlowRamp, 3000.0f, 512}, {&FastRamp, 9500.0f, 1004},
    };
    for (const Case& c : cases) {
        uint32_t length = 0;
        EXPECT_TRUE(Motor_RampTableLength(c.ramp, c.target, &length));
        EXPECT_EQ(length, c.length) << c.target;
    }
}

}  // namespace

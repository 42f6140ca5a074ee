// Segment reordering: the worked examples, the fast code against the plain definition over random
// lines of every mode, crops of it in both channel orders, and the kept staging line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "PipelineTestLines.h"
#include "pipeline/Pipeline.h"
#include "pipeline/SegmentReorder.h"
#include "platform/Platform.h"

namespace {

using pipelinetest::CropByDefinition;
using pipelinetest::kLineModes;
using pipelinetest::LineMode;
using pipelinetest::RandomBytes;
using pipelinetest::ReorderByDefinition;

class SegmentReorder : public ::testing::Test {
  protected:
    void TearDown() override {
        Platform_SetAllocFault(0, 0);
        Scanner_ReleaseReorderStaging();
    }
};

// Plane 0 samples are 0x10 + k, plane 1 0x20 + k, plane 2 0x30 + k (bytes of a 16-bit sample:
// low byte first, its high byte 0x80 above the low byte).
std::vector<uint8_t> Planes(uint32_t channels, uint32_t samples, uint32_t sampleBytes) {
    std::vector<uint8_t> line;
    for (uint32_t plane = 0; plane < channels; ++plane) {
        for (uint32_t k = 0; k < samples; ++k) {
            const uint8_t value = static_cast<uint8_t>(0x10 * (plane + 1) + k);
            line.push_back(value);
            if (sampleBytes == 2) {
                line.push_back(static_cast<uint8_t>(value + 0x80));
            }
        }
    }
    return line;
}

TEST_F(SegmentReorder, WorkedExamples) {
    struct Case {
        const char* name;
        uint32_t channels, samples, sampleBytes;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"grey 8-bit, L 2", 1, 6, 1, {0x15, 0x12, 0x14, 0x11, 0x13, 0x10}},
        {"colour 8-bit, L 1", 3, 3, 1, {0x22, 0x32, 0x12, 0x21, 0x31, 0x11, 0x20, 0x30, 0x10}},
        {"colour 8-bit, L 2",
         3,
         6,
         1,
         {0x25, 0x35, 0x15, 0x22, 0x32, 0x12, 0x24, 0x34, 0x14, 0x21, 0x31, 0x11, 0x23, 0x33, 0x13, 0x20,
          0x30, 0x10}},
        {"colour 16-bit, L 1",
         3,
         3,
         2,
         {0x22, 0xA2, 0x32, 0xB2, 0x12, 0x92, 0x21, 0xA1, 0x31, 0xB1, 0x11, 0x91, 0x20, 0xA0, 0x30, 0xB0,
          0x10, 0x90}},
        {"grey 16-bit, L 1", 1, 3, 2, {0x12, 0x92, 0x11, 0x91, 0x10, 0x90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> line = Planes(c.channels, c.samples, c.sampleBytes);
        ASSERT_TRUE(Scanner_ReorderSegments(line.data(), static_cast<uint32_t>(line.size()), c.channels,
                                            c.sampleBytes == 1));
        EXPECT_EQ(line, c.expected);
    }
}

// Every segment length up to a few windows of every path (scalar runs, single windows, pairs,
// the positions all segments share), and the real ones.
std::vector<uint32_t> SegmentLengths() {
    std::vector<uint32_t> lengths;
    for (uint32_t L = 1; L <= 100; ++L) {
        lengths.push_back(L);
    }
    for (uint32_t L : {127u, 128u, 129u, 864u, 1296u, 2592u, 10368u}) {
        lengths.push_back(L);
    }
    return lengths;
}

TEST_F(SegmentReorder, MatchesTheDefinitionForEveryModeAndSegmentLength) {
    uint32_t seed = 1;
    for (const LineMode& mode : kLineModes) {
        for (uint32_t L : SegmentLengths()) {
            SCOPED_TRACE(std::string(mode.Name) + " L " + std::to_string(L));
            const uint32_t lineBytes = 3 * L * mode.Channels * mode.SampleBytes;
            const std::vector<uint8_t> raw = RandomBytes(lineBytes, seed++);
            std::vector<uint8_t> line = raw;
            ASSERT_TRUE(
                Scanner_ReorderSegments(line.data(), lineBytes, mode.Channels, mode.SampleBytes == 1));
            ASSERT_EQ(line, ReorderByDefinition(raw, mode.Channels, mode.SampleBytes));
        }
    }
}

// Delivery's use: any window of the reordered line, in either channel order, written without a
// byte before or after it.
TEST_F(SegmentReorder, WindowsMatchTheDefinitionAndStayInside) {
    std::mt19937 random(7);
    uint32_t seed = 100;
    for (const LineMode& mode : kLineModes) {
        for (uint32_t L : SegmentLengths()) {
            const uint32_t pixels = 3 * L;
            const uint32_t pixelBytes = mode.Channels * mode.SampleBytes;
            const std::vector<uint8_t> raw = RandomBytes(pixels * pixelBytes, seed++);
            const std::vector<uint8_t> reordered = ReorderByDefinition(raw, mode.Channels, mode.SampleBytes);
            RawLineShape shape{};
            ASSERT_TRUE(Scanner_RawLineShape(static_cast<uint32_t>(raw.size()), mode.Channels,
                                             mode.SampleBytes == 1, &shape));
            // The whole line, the segment boundaries, single pixels and random windows.
            std::vector<std::pair<uint32_t, uint32_t>> windows = {
                {0, pixels}, {L, L}, {0, 1}, {pixels - 1, 1}, {L - 1, L + 2}};
            for (int i = 0; i < 6; ++i) {
                const uint32_t first = random() % pixels;
                windows.push_back({first, 1 + random() % (pixels - first)});
            }
            for (const auto& [first, count] : windows) {
                for (const bool reversed : {false, true}) {
                    SCOPED_TRACE(std::string(mode.Name) + " L " + std::to_string(L) + " window " +
                                 std::to_string(first) + "+" + std::to_string(count) +
                                 (reversed ? " reversed" : ""));
                    const PlaneOrder& order = mode.Channels == 1 ? kGreyPlaneOrder
                                              : reversed         ? kReversedPlaneOrder
                                                                 : kNaturalPlaneOrder;
                    constexpr size_t kGuard = 64;
                    std::vector<uint8_t> out(count * pixelBytes + 2 * kGuard, 0xA5);
                    Scanner_ReorderPixels(out.data() + kGuard, raw.data(), shape, order, first, count);
                    const std::vector<uint8_t> window(out.begin() + kGuard, out.end() - kGuard);
                    ASSERT_EQ(window, CropByDefinition(reordered, mode.Channels, mode.SampleBytes, first,
                                                       count, reversed && mode.Channels == 3));
                    ASSERT_TRUE(
                        std::all_of(out.begin(), out.begin() + kGuard, [](uint8_t b) { return b == 0xA5; }));
                    ASSERT_TRUE(
                        std::all_of(out.end() - kGuard, out.end(), [](uint8_t b) { return b == 0xA5; }));
                }
            }
        }
    }
}

// Distinct 16-bit samples: each is used once, keeps its byte order, and the ends of the line
// come from the ends of the plane.
TEST_F(SegmentReorder, IsAPermutationOfWholeSamples) {
    const uint32_t L = 50, n = 3 * L;
    std::vector<uint8_t> line;
    for (uint32_t k = 0; k < n; ++k) {
        line.push_back(static_cast<uint8_t>(k));             // low byte
        line.push_back(static_cast<uint8_t>(0x80 | k / 2));  // high byte, not a copy of the low one
    }
    const std::vector<uint8_t> raw = line;
    ASSERT_TRUE(Scanner_ReorderSegments(line.data(), static_cast<uint32_t>(line.size()), 1, 0));
    std::vector<int> used(n, 0);
    for (uint32_t p = 0; p < n; ++p) {
        const uint32_t k = line[2 * p];
        ASSERT_LT(k, n);
        EXPECT_EQ(line[2 * p + 1], raw[2 * k + 1]) << "pixel " << p;
        ++used[k];
    }
    EXPECT_TRUE(std::all_of(used.begin(), used.end(), [](int count) { return count == 1; }));
    EXPECT_EQ(line[0], n - 1);  // the last sample: last pixel of segment 2 ... read first
    EXPECT_EQ(line[2 * (n - 1)], 0);
}

TEST_F(SegmentReorder, KeepsItsStagingLineAndLeavesTheLineWhenItHasNone) {
    const std::vector<uint8_t> raw = RandomBytes(3 * 96 * 3, 5);
    std::vector<uint8_t> line = raw;

    Platform_SetAllocFault(1, 1);  // no staging line can be had
    EXPECT_FALSE(Scanner_ReorderSegments(line.data(), static_cast<uint32_t>(line.size()), 3, 1));
    EXPECT_EQ(line, raw);

    Platform_SetAllocFault(0, 0);
    ASSERT_TRUE(Scanner_ReorderSegments(line.data(), static_cast<uint32_t>(line.size()), 3, 1));
    // From now on no allocation succeeds: lines up to the staging size still reorder, a longer
    // one is left as it was.
    Platform_SetAllocFault(1, 1);
    line = raw;
    EXPECT_TRUE(Scanner_ReorderSegments(line.data(), static_cast<uint32_t>(line.size()), 3, 1));
    EXPECT_EQ(line, ReorderByDefinition(raw, 3, 1));
    std::vector<uint8_t> longer = RandomBytes(raw.size() + 9, 6);
    const std::vector<uint8_t> longerRaw = longer;
    EXPECT_FALSE(Scanner_ReorderSegments(longer.data(), static_cast<uint32_t>(longer.size()), 3, 1));
    EXPECT_EQ(longer, longerRaw);
}

TEST_F(SegmentReorder, RefusesChannelCountsOtherThanOneAndThree) {
    const std::vector<uint8_t> raw = RandomBytes(72, 9);
    std::vector<uint8_t> line = raw;
    EXPECT_FALSE(Scanner_ReorderSegments(line.data(), 72, 2, 1));
    EXPECT_FALSE(Scanner_ReorderSegments(line.data(), 72, 0, 1));
    EXPECT_EQ(line, raw);
}

}  // namespace

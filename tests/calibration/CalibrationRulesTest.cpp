// The calibration's pure parts: offset codes, the search update rules, the level statistics, the
// shading reductions and the resolution bands.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "calibration/Calibration.h"
#include "calibration/CalibrationSteps.h"
#include "interface/ScanSettings.h"

namespace {

// Signed front-end offset of a 9-bit sign-magnitude code.
int SignedOffset(uint16_t code) {
    // Bit 8 is the sign and the low 8 bits are the magnitude: 319 = 0x13F gives -63 and 511 gives
    // -255. Codes 0 and 256 both give 0.
    return (code & 0x100) ? -static_cast<int>(code & 0xFF) : code;
}

TEST(OffsetIndexTable, IsSignMagnitudeAndFallsWithTheIndex) {
    // These five fixed points, with the strict fall checked below, settle the whole table. Going
    // from 255 to 0 in 255 falling steps leaves exactly 1 per step, so entry k is 255 - k up to
    // index 255. From 256 on, entry k is k itself.
    EXPECT_EQ(OffsetIndexTable[0], 255);
    EXPECT_EQ(OffsetIndexTable[127], 128);
    EXPECT_EQ(OffsetIndexTable[255], 0);
    EXPECT_EQ(OffsetIndexTable[256], 256);
    EXPECT_EQ(OffsetIndexTable[511], 511);
    for (int k = 1; k < 512; ++k) {
        // SignedOffset ignores bits above bit 8, so a code wider than 9 bits could pass the order
        // check unnoticed. This bound rules that out.
        ASSERT_LE(OffsetIndexTable[k], 511) << k;
        // A higher index always lowers the offset; index 256 (minus zero) equals 255 (plus zero).
        if (k != 256) {
            ASSERT_LT(SignedOffset(OffsetIndexTable[k]), SignedOffset(OffsetIndexTable[k - 1])) << k;
        }
    }
}

// Follows the bisection while the measured level stays constant. A level of 8 or more moves the
// lower bound up to the index, a level of 5 or less moves the upper bound down, and the next index
// is the truncated midpoint: (127 + 511) / 2 = 319, or (0 + 127) / 2 = 63.
TEST(OffsetSearchRule, IndexSequencesFromTheDefaultStart) {
    struct Case {
        uint8_t level;
        std::vector<uint16_t> indices;
        std::vector<uint16_t> codes;
    };
    // Truncation decides where the sequences come to rest. Upwards, (510 + 511) / 2 stays at 510,
    // so index 511 is not reached; downwards the index does reach 0.
    const Case cases[] = {
        {8,
         {127, 319, 415, 463, 487, 499, 505, 508, 509, 510, 510, 510},
         {128, 319, 415, 463, 487, 499, 505, 508, 509, 510, 510, 510}},
        {255, {127, 319, 415, 463}, {128, 319, 415, 463}},
        {5, {127, 63, 31, 15, 7, 3, 1, 0, 0, 0}, {128, 192, 224, 240, 248, 252, 254, 255, 255, 255}},
        {0, {127, 63, 31}, {128, 192, 224}},
    };
    for (const Case& c : cases) {
        uint16_t index = 127, lo = 0, hi = 511;
        for (size_t step = 0; step < c.indices.size(); ++step) {
            EXPECT_EQ(index, c.indices[step]) << "level " << int(c.level) << " step " << step;
            EXPECT_EQ(OffsetIndexTable[index], c.codes[step]) << "level " << int(c.level) << " step " << step;
            // The step still returns 0 once the index has stopped moving, as at 510 or 0. A caller
            // that loops until it returns 1 therefore needs its own limit on the passes.
            EXPECT_EQ(Calib_OffsetStep(c.level, &index, &lo, &hi), 0);
        }
    }
}

// Levels 6 and 7 are accepted, and the neighbours 5 and 8 are not. An accepted level returns 1 and
// must leave the index and both bounds as they were.
TEST(OffsetSearchRule, WindowEdges) {
    struct Case {
        uint8_t level;
        int done;
        uint16_t index, lo, hi;  // after the step from index 300 between 200 and 400
    };
    // Level 5 makes 300 the upper bound and gives (200 + 300) / 2 = 250. Level 8 makes 300 the
    // lower bound and gives (300 + 400) / 2 = 350.
    const Case cases[] = {
        {5, 0, 250, 200, 300}, {6, 1, 300, 200, 400}, {7, 1, 300, 200, 400}, {8, 0, 350, 300, 400}};
    for (const Case& c : cases) {
        uint16_t index = 300, lo = 200, hi = 400;
        EXPECT_EQ(Calib_OffsetStep(c.level, &index, &lo, &hi), c.done) << int(c.level);
        EXPECT_EQ(index, c.index) << int(c.level);
        EXPECT_EQ(lo, c.lo) << int(c.level);
        EXPECT_EQ(hi, c.hi) << int(c.level);
    }
}

// The accepted window is 170 to 180 inclusive. The direction is the reverse of the offset rule: a
// level that is too high lowers the exposure, while in the offset search it raises the index.
TEST(ExposureSearchRule, WindowEdgesAndBisection) {
    struct Case {
        uint8_t level;
        int done;
        float exposure, lo, hi;  // after the step from 1.315 between 0.01 and 1.465
    };
    const float cur = 1.315f, lo0 = 0.01f, hi0 = 1.465f;
    // A dark level keeps the current exposure as the lower bound, giving (1.315 + 1.465) / 2 =
    // 1.39. A bright one keeps it as the upper bound, giving (0.01 + 1.315) / 2 = 0.6625. How far
    // the level misses the window makes no difference: 181 and 255 move alike.
    const Case cases[] = {
        {169, 0, (cur + hi0) * 0.5f, cur, hi0},
        {170, 1, cur, lo0, hi0},
        {180, 1, cur, lo0, hi0},
        {181, 0, (lo0 + cur) * 0.5f, lo0, cur},
        {255, 0, (0.01f + cur) * 0.5f, lo0, cur},
        {0, 0, (cur + hi0) * 0.5f, cur, hi0},
    };
    for (const Case& c : cases) {
        float exposure = cur, lo = lo0, hi = hi0;
        EXPECT_EQ(Calib_ExposureStep(c.level, &exposure, &lo, &hi), c.done) << int(c.level);
        EXPECT_FLOAT_EQ(exposure, c.exposure) << int(c.level);
        EXPECT_FLOAT_EQ(lo, c.lo) << int(c.level);
        EXPECT_FLOAT_EQ(hi, c.hi) << int(c.level);
    }
}

TEST(ExposureSearchRule, ConvergesWithinTheBoundsOnAMonotoneLight) {
    // Level proportional to exposure: 0.01 .. 1.465 ms maps onto 0 .. 255.
    float exposure = 0.33f, lo = 0.01f, hi = 1.465f;
    int passes = 0;
    // From 0.33 the levels run 90, 245, 167, 206, 186 and 177, so the loop breaks with passes at
    // 5.
    for (; passes < 15; ++passes) {
        // The scaled value passes 255 from about 0.934 on. The clamp keeps the conversion to
        // uint8_t in range, and the step then simply sees a level that is too bright.
        const uint8_t level = static_cast<uint8_t>(std::min(255.0f, exposure / 1.465f * 400.0f));
        if (Calib_ExposureStep(level, &exposure, &lo, &hi))
            break;
        ASSERT_GE(exposure, 0.01f);
        ASSERT_LE(exposure, 1.465f);
    }
    // A search that is not accepted leaves passes at exactly 15, so this tells a real stop from
    // running out of passes.
    EXPECT_LT(passes, 15);
    EXPECT_NEAR(exposure / 1.465f * 400.0f, 175.0f, 5.5f);
}

// The three planes lie one after the other in the line, and the phases are every third sample
// within the last plane. Phase j averages samples 3m + j for m from 200 to M - 1.
TEST(DarkSegmentLevels, AveragesPhasesOfPlaneTwoOverTheMeasuredRange) {
    struct Case {
        uint32_t planeSamples;
        uint32_t measured;  // M: 80 % of the segment
    };
    // M is a third of the plane times 0.8, rounded down: 31104 / 3 = 10368, and 80 % of that is
    // 8294.4, so 8294.
    const Case cases[] = {{31104, 8294}, {15552, 4147}, {7776, 2073}, {3888, 1036}};
    for (const Case& c : cases) {
        const uint32_t n = c.planeSamples;
        // Everything outside samples 600 .. 3M-1 of plane 2 is 255, so reading any of it shows.
        std::vector<uint8_t> line(3 * n, 255);
        const uint8_t value[3] = {10, 20, 30};
        // Sample 600 is a multiple of 3, so k % 3 is the phase. The 10 written for phase 0 is
        // replaced by the next loop.
        for (uint32_t k = 600; k < 3 * c.measured; ++k) line[2 * n + k] = value[k % 3];
        // Phase 0 is 7 but for one 6: a mean just below 7, truncated to 6.
        for (uint32_t m = 200; m < c.measured; ++m) line[2 * n + 3 * m] = m == 300 ? 6 : 7;
        uint8_t levels[3];
        Calib_DarkSegmentLevels(line.data(), n, levels);
        EXPECT_EQ(levels[0], 6) << n;
        EXPECT_EQ(levels[1], 20) << n;
        EXPECT_EQ(levels[2], 30) << n;
    }
}

// Each channel's level is the highest block mean found in any line, not a mean over the lines: the
// bright block of channel 0 is in one of two lines and still gives the full 200.
TEST(PeakChannelLevels, BlockWidthsAndMeasuredArea) {
    struct Case {
        uint32_t width, rawStart, linePixels, blockPixels;
    };
    // The block width is Width / 351 rounded down: 28768 / 351 gives 81 and 3596 / 351 gives 10.
    // The 351 blocks start at RawStart and leave a remainder of the width unmeasured.
    const Case cases[] = {
        {28768, 2136, 31104, 81}, {14384, 1068, 15552, 40}, {7192, 534, 7776, 20}, {3596, 267, 3888, 10}};
    for (const Case& c : cases) {
        ScanSettings copy{};
        copy.Width = c.width;
        copy.RawStart = c.rawStart;
        copy.Height = 2;
        copy.RawLineBytes = 3 * c.linePixels;
        const uint32_t b = c.blockPixels;
        std::vector<uint8_t> lines(2 * copy.RawLineBytes, 100);
        auto at = [&](uint32_t line, uint32_t pixel, int channel) -> uint8_t& {
            // Channels are interleaved pixel by pixel here, unlike the separate planes of the dark
            // levels.
            return lines[line * copy.RawLineBytes + 3 * pixel + channel];
        };
        // Channel 0: one whole block of 200 in the second line.
        for (uint32_t i = 0; i < b; ++i) at(1, c.rawStart + 5 * b + i, 0) = 200;
        // Channel 1: the same run shifted by one pixel straddles two blocks.
        for (uint32_t i = 0; i < b; ++i) at(0, c.rawStart + 5 * b + 1 + i, 1) = 200;
        // Channel 2: bright pixels just outside the measured blocks.
        at(0, c.rawStart - 1, 2) = 255;
        // This is the first pixel after the last block. Counting a single 255 would show even in
        // the widest block: (80 * 100 + 255) / 81 is 101, not 100.
        at(0, c.rawStart + 351 * b, 2) = 255;
        uint8_t levels[3];
        Calib_PeakChannelLevels(lines.data(), &copy, levels);
        EXPECT_EQ(levels[0], 200) << c.width;
        // The better of the two straddled blocks holds b - 1 bright pixels and one of 100. With b
        // = 81 that is 16100 / 81, truncated to 198.
        EXPECT_EQ(levels[1], ((b - 1) * 200 + 100) / b) << c.width;
        EXPECT_EQ(levels[2], 100) << c.width;
    }
}

TEST(TrimmedMean, AveragesTheSortedIndexRange) {
    struct Case {
        uint32_t count, keep, first, last;
    };
    // The kept range sits above the middle: it starts at 3 * (count - keep) / 4, so about three
    // quarters of the dropped samples are the low ones. For 23 samples and 11 kept, 36 / 4 = 9 are
    // dropped below and 3 above.
    const Case cases[] = {
        {69, 34, 26, 59}, {81, 40, 30, 69}, {40, 20, 15, 34}, {23, 11, 9, 19}, {10, 5, 3, 7}};
    for (const Case& c : cases) {
        // 0 below the range, 65535 above: a range off by one either way changes the mean.
        std::vector<uint16_t> sorted(c.count, 0);
        for (uint32_t i = c.first; i <= c.last; ++i) sorted[i] = 1000;
        for (uint32_t i = c.last + 1; i < c.count; ++i) sorted[i] = 65535;
        // Checks the table row itself, so that a mistyped range is not taken for a wrong mean.
        ASSERT_EQ(c.last - c.first + 1, c.keep);
        EXPECT_EQ(Calib_TrimmedMean(sorted.data(), c.count, c.keep), 1000) << c.count;
    }
}

TEST(SortSamples, SortsAscendingAndKeepsTheValues) {
    std::mt19937 random(7);
    for (uint32_t count : {0u, 1u, 2u, 10u, 23u, 40u, 69u, 81u}) {
        std::vector<uint16_t> values(count);
        // About a quarter of the values are 65535 and the rest lie below 300, which gives many
        // ties and the largest possible key. The empty and one-element counts check that the sort
        // copes with nothing to compare.
        for (auto& v : values) v = static_cast<uint16_t>(random() % 4 == 0 ? 65535 : random() % 300);
        std::vector<uint16_t> expected = values;
        std::sort(expected.begin(), expected.end());
        Calib_SortSamples(values.data(), count);
        EXPECT_EQ(values, expected) << count;
    }
}

// Raw 16-bit lines: sample i of plane p of line l is value(l, p, i), little-endian.
template <typename F>
std::vector<uint8_t> RawLines(uint32_t lines, uint32_t planes, uint32_t n, F value) {
    std::vector<uint8_t> bytes(static_cast<size_t>(lines) * planes * n * 2);
    for (uint32_t l = 0; l < lines; ++l)
        for (uint32_t p = 0; p < planes; ++p)
            for (uint32_t i = 0; i < n; ++i) {
                const uint16_t v = value(l, p, i);
                // Lines follow each other without padding, so callers must pass 2 * planes * n as
                // the line stride: 6 * n for three planes, 2 * n for one.
                const size_t at = (static_cast<size_t>(l) * planes * n + p * n + i) * 2;
                bytes[at] = v & 0xFF;
                bytes[at + 1] = v >> 8;
            }
    return bytes;
}

TEST(ShadingReduction, DarkMeanPerPlaneAndChannelAssignment) {
    const uint32_t n = 12, lines = 10;
    auto raw = RawLines(lines, 3, n, [](uint32_t l, uint32_t p, uint32_t i) -> uint16_t {
        // Nine lines of 10 and one of 11 sum to 101, and 101 / 10 gives 10.
        if (i == 4)
            return l == 9 ? 11 : 10;  // mean 10.1 is truncated
        if (i == 5)
            return 0x1234;  // low byte first
        return static_cast<uint16_t>(100 * (p + 1));
    });
    std::vector<uint16_t> plane[3] = {std::vector<uint16_t>(n), std::vector<uint16_t>(n),
                                      std::vector<uint16_t>(n)};
    uint16_t* levels[3] = {plane[0].data(), plane[1].data(), plane[2].data()};
    Calib_ReduceDark(raw.data(), lines, 6 * n, n, 3, levels);
    uint16_t* channel[3] = {};
    Calib_AssignPlaneLevels(levels, channel);
    // Plane p holds 100 * (p + 1), so these values show the mapping: channel 0 takes plane 1,
    // channel 1 takes plane 2 and channel 2 takes plane 0.
    const uint16_t expected[3] = {200, 300, 100};
    for (int j = 0; j < 3; ++j) {
        for (uint32_t i = 0; i < n; ++i) {
            const uint16_t want = i == 4 ? 10 : i == 5 ? 0x1234 : expected[j];
            ASSERT_EQ(channel[j][i], want) << "channel " << j << " sample " << i;
        }
    }
}

TEST(ShadingReduction, WhiteTrimmedMeanPerPositionInRawOrder) {
    const uint32_t n = 6, lines = 23;
    // Position i of the one grey plane sees the values 0 .. 22 (scaled by i + 1) in a shuffled order.
    std::vector<uint32_t> order(lines);
    std::iota(order.begin(), order.end(), 0);
    // The permutation std::shuffle makes may differ between standard libraries. The expected
    // result does not depend on it, because the reduction ranks the samples.
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    auto raw = RawLines(lines, 1, n, [&](uint32_t l, uint32_t, uint32_t i) -> uint16_t {
        return static_cast<uint16_t>(order[l] * 100 * (i + 1));
    });
    std::vector<uint16_t> grey(n), samples(lines);
    // With one plane, only the first level pointer is used. The samples buffer is working space
    // and needs one entry per line.
    uint16_t* levels[3] = {grey.data(), nullptr, nullptr};
    Calib_ReduceWhite(raw.data(), lines, 2 * n, n, 1, samples.data(), levels);
    for (uint32_t i = 0; i < n; ++i) {
        // Sorted indices 9 .. 19 are kept: mean of 9..19 = 14.
        EXPECT_EQ(grey[i], 14 * 100 * (i + 1)) << i;
    }
}

TEST(CalibrationBands, JobResolutionSelectsTheBand) {
    struct Case {
        uint32_t job, resolution, rawStart, segment, linePixels, whiteLines, width;
        int32_t move;
    };
    // The upper limits 300, 600 and 1200 belong to their band, and one more selects the next.
    // Anything above 1200 gets the last band, up to the largest 32-bit value, so every job
    // resolution has a band.
    const Case cases[] = {
        {200, 300, 267, 1296, 3888, 69, 3596, 225},
        {300, 300, 267, 1296, 3888, 69, 3596, 225},
        {301, 600, 534, 2592, 7776, 81, 7192, 250},
        {600, 600, 534, 2592, 7776, 81, 7192, 250},
        {601, 1200, 1068, 5184, 15552, 40, 14384, 250},
        {1200, 1200, 1068, 5184, 15552, 40, 14384, 250},
        {1201, 2400, 2136, 10368, 31104, 23, 28768, 250},
        {2400, 2400, 2136, 10368, 31104, 23, 28768, 250},
        {0xFFFFFFFF, 2400, 2136, 10368, 31104, 23, 28768, 250},
    };
    for (const Case& c : cases) {
        const CalibrationBand& band = Calib_SelectBand(c.job);
        EXPECT_EQ(band.Resolution, c.resolution) << c.job;
        EXPECT_EQ(band.RawStart, c.rawStart) << c.job;
        EXPECT_EQ(band.SegmentPixels, c.segment) << c.job;
        EXPECT_EQ(band.LinePixels, c.linePixels) << c.job;
        EXPECT_EQ(band.WhiteLines, c.whiteLines) << c.job;
        EXPECT_EQ(band.Width, c.width) << c.job;
        EXPECT_EQ(band.MoveDistance, c.move) << c.job;
    }
}

TEST(CalibrationBands, StepSettingsOfTheWorkingCopy) {
    ScanSettings job{};
    job.IsGrey = 1;
    job.BitsPerChannel = 16;
    job.Resolution = 1200;
    job.Height = 5000;
    job.Width = 100;
    job.Exposure[0] = 1.5f;
    job.AfeGain[1] = 41;
    const CalibrationBand& band = Calib_SelectBand(job.Resolution);

    ScanSettings copy = job;
    // The band is applied before the step settings, and the shading settings below go onto the
    // same copy. The job's 5000 lines and width of 100 must be gone afterwards, while its exposure
    // and gain must survive.
    Calib_ApplyBand(&copy, band);
    Calib_PrepareSearch(&copy, band);
    // The searches always measure 8-bit colour, also for a grey job.
    EXPECT_EQ(copy.Resolution, 1200u);
    EXPECT_EQ(copy.RawStart, 1068u);
    EXPECT_EQ(copy.SegmentPixels, 5184u);
    EXPECT_EQ(copy.LinePixels, 15552u);
    EXPECT_EQ(copy.IsGrey, 0u);
    EXPECT_EQ(copy.BitsPerChannel, 8u);
    EXPECT_EQ(copy.Height, 1u);
    EXPECT_EQ(copy.Width, 14384u);
    EXPECT_EQ(copy.RawLineBytes, 3u * 15552);
    EXPECT_EQ(copy.Exposure[0], 1.5f);
    EXPECT_EQ(copy.AfeGain[1], 41);

    struct Case {
        uint32_t isGrey, lines, rawLineBytes;
    };
    // Raw line bytes are channels times 2 bytes times LinePixels: 2 * 15552 for grey, 6 * 15552
    // for colour. Colour runs second on the same copy, which shows that nothing of the grey setup
    // sticks.
    for (const Case& c : {Case{1, 40, 2 * 15552}, Case{0, 10, 6 * 15552}}) {
        Calib_PrepareShading(&copy, band, c.isGrey, c.lines);
        EXPECT_EQ(copy.IsGrey, c.isGrey);
        EXPECT_EQ(copy.BitsPerChannel, 16u);
        EXPECT_EQ(copy.Height, c.lines);
        EXPECT_EQ(copy.Width, 14384u);
        EXPECT_EQ(copy.RawLineBytes, c.rawLineBytes);
    }
}

}  // namespace

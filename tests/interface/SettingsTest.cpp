// The job settings: mode table, resolution bands, window check, timing rows and the geometry report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "interface/QLBScanSDK.h"
#include "interface/ScanSettings.h"

namespace {

// Drives SetParameter and GetParameter through one global record, gScanSettings, and checks what
// each job stores, derives or leaves behind. Every test starts by clearing that record, because a
// job's leftovers would otherwise decide the next test's result. The parameterised tables take one
// fresh job per row, while the single tests run jobs in sequence to show which fields survive a
// rejection and which are renewed. Direct writes to the record between jobs stand for changes made
// after a job was accepted.
struct SettingsCase {
    uint32_t mode = 0, resolution = 0, left = 0, width = 0;
    int accepted = 0;
    // These stay zero in rows for rejected jobs, which list just the first five values, since the
    // test returns before it reads them.
    uint32_t isGrey = 0, bits = 0, rawStart = 0, segmentPixels = 0, linePixels = 0, rawLineBytes = 0;
    float linePeriod = 0, exposure12 = 0, exposure3 = 0;
};

class SettingsTable : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTable, FillsTheRecordAsTheTablesSay) {
    const SettingsCase& c = GetParam();
    // The zero checks for a rejected job rest on this reset: they show that the call wrote nothing
    // there, not that an older value happened to match.
    gScanSettings = ScanSettings{};
    ASSERT_EQ(SetParameter(c.mode, c.resolution, c.left, 7, c.width, 11, 99), c.accepted);
    const ScanSettings& s = gScanSettings;
    // Stored before any check, whatever the outcome; the seventh argument never reaches the record.
    EXPECT_EQ(s.Resolution, c.resolution);
    EXPECT_EQ(s.Top, 7u);
    EXPECT_EQ(s.Width, c.width);
    EXPECT_EQ(s.Height, 11u);
    EXPECT_EQ(s.GammaTenths, 16u);
    // Rejection still leaves the request itself in the record, so a filled Resolution or Width
    // does not mean that the job was accepted. The raw line length and the gain are set just for
    // an accepted job.
    if (!c.accepted) {
        EXPECT_EQ(s.RawLineBytes, 0u);
        EXPECT_EQ(s.AfeGain[0], 0u);
        return;
    }
    EXPECT_EQ(s.IsGrey, c.isGrey);
    EXPECT_EQ(s.BitsPerChannel, c.bits);
    EXPECT_EQ(s.RawStart, c.rawStart);
    EXPECT_EQ(s.SegmentPixels, c.segmentPixels);
    EXPECT_EQ(s.LinePixels, c.linePixels);
    EXPECT_EQ(s.LinePixels, 3 * s.SegmentPixels);
    EXPECT_EQ(s.RawLineBytes, c.rawLineBytes);
    // The float comparisons are exact, so even a last-digit change in how a period is worked out
    // fails here.
    EXPECT_EQ(s.LinePeriod, c.linePeriod);
    EXPECT_EQ(s.ExposureLimit, s.LinePeriod);
    EXPECT_EQ(s.Exposure[0], c.exposure12);
    EXPECT_EQ(s.Exposure[1], c.exposure12);
    EXPECT_EQ(s.Exposure[2], c.exposure3);
    for (int channel = 0; channel < 3; ++channel) {
        EXPECT_EQ(s.AfeGain[channel], 41u);
        EXPECT_EQ(s.AfeOffset[channel], 128u);
        EXPECT_EQ(s.AfeOffsetIndex[channel], 127u);
    }
}

// Raw bytes are line pixels times channels times bytes per sample: mode 3 at 600 dpi gives 7776 *
// 3 * 2 = 46656. RawStart is the band's offset plus left, 256 + 10 = 266 in the second row.
// Geometry and timing are chosen separately: 500 dpi takes the geometry of 400 but the timing of
// 300. For the wrap rows, 256 + 0xFFFFFF00 + 0x200 is 0x200 in 32 bits, which would seem to fit
// 3888.
INSTANTIATE_TEST_SUITE_P(
    ModesBandsAndTiming, SettingsTable,
    ::testing::Values(
        // mode, dpi, left, width -> accepted, grey, bits, RawStart, segment, line, raw bytes, timing
        SettingsCase{0, 300, 0, 2550, 1, 0, 8, 256, 1296, 3888, 11664, 0.387f, 0.33f, 0.16f},
        SettingsCase{1, 300, 10, 100, 1, 1, 8, 266, 1296, 3888, 3888, 1.161f, 0.33f, 0.16f},
        SettingsCase{3, 600, 0, 100, 1, 0, 16, 511, 2592, 7776, 46656, 0.717f, 0.65f, 0.32f},
        SettingsCase{4, 2400, 0, 100, 1, 1, 16, 2040, 10368, 31104, 62208, 9.237f, 2.62f, 2.62f},
        SettingsCase{0, 2400, 0, 100, 1, 0, 8, 2040, 10368, 31104, 93312, 3.088f, 2.62f, 2.62f},
        SettingsCase{0, 1200, 0, 100, 1, 0, 8, 1021, 5184, 15552, 46656, 1.465f, 1.315f, 0.65f},
        SettingsCase{1, 1200, 0, 100, 1, 1, 8, 1021, 5184, 15552, 15552, 4.395f, 1.315f, 0.65f},
        SettingsCase{1, 600, 0, 100, 1, 1, 8, 511, 2592, 7776, 7776, 2.151f, 0.65f, 0.32f},
        SettingsCase{0, 400, 0, 100, 1, 0, 8, 340, 1728, 5184, 15552, 0.717f, 0.65f, 0.32f},
        // Band edges and resolutions that are not band values.
        SettingsCase{0, 199, 0, 100, 0},
        SettingsCase{0, 200, 0, 100, 1, 0, 8, 170, 864, 2592, 7776, 0.387f, 0.33f, 0.16f},
        SettingsCase{0, 250, 0, 100, 1, 0, 8, 170, 864, 2592, 7776, 0.387f, 0.33f, 0.16f},
        SettingsCase{0, 299, 0, 100, 1, 0, 8, 170, 864, 2592, 7776, 0.387f, 0.33f, 0.16f},
        SettingsCase{0, 500, 0, 100, 1, 0, 8, 340, 1728, 5184, 15552, 0.387f, 0.33f, 0.16f},
        SettingsCase{0, 599, 0, 100, 1, 0, 8, 340, 1728, 5184, 15552, 0.387f, 0.33f, 0.16f},
        SettingsCase{0, 1199, 0, 100, 1, 0, 8, 511, 2592, 7776, 23328, 0.387f, 0.33f, 0.16f},
        SettingsCase{0, 2399, 0, 100, 1, 0, 8, 1021, 5184, 15552, 46656, 0.387f, 0.33f, 0.16f},
        SettingsCase{0, 3000, 0, 100, 1, 0, 8, 2040, 10368, 31104, 93312, 0.387f, 0.33f, 0.16f},
        // Modes outside the table.
        SettingsCase{2, 300, 0, 100, 0}, SettingsCase{5, 300, 0, 100, 0},
        SettingsCase{0xFFFFFFFF, 300, 0, 100, 0},
        // The window must fit the raw line: 256 + 3632 = 3888 fits, one more pixel does not.
        SettingsCase{0, 300, 0, 3632, 1, 0, 8, 256, 1296, 3888, 11664, 0.387f, 0.33f, 0.16f},
        SettingsCase{0, 300, 0, 3633, 0}, SettingsCase{0, 300, 3632, 1, 0},
        // A left edge near 2^32 must not wrap into acceptance.
        SettingsCase{0, 300, 0xFFFFFF00, 0x200, 0}, SettingsCase{0, 300, 0xFFFFFFFF, 1, 0},
        SettingsCase{0, 300, 0, 0xFFFFFFFF, 0}));

TEST(Settings, ARejectedJobKeepsTheGeometryOfTheLastAcceptedOne) {
    gScanSettings = ScanSettings{};
    ASSERT_EQ(SetParameter(0, 600, 0, 0, 100, 50, 16), 1);
    // 200 differs from the default of 128, so finding it later shows that the rejected job did not
    // rewrite the defaults.
    gScanSettings.AfeOffset[1] = 200;  // as a calibration leaves it
    ASSERT_EQ(SetParameter(4, 100, 0, 0, 100, 60, 16), 0);
    // The mode was set before the resolution failed; the band fields and defaults stay.
    EXPECT_EQ(gScanSettings.IsGrey, 1u);
    EXPECT_EQ(gScanSettings.BitsPerChannel, 16u);
    EXPECT_EQ(gScanSettings.LinePixels, 7776u);
    // The record is now a mix: 23328 is 7776 * 3 from the colour job, although the mode fields
    // already say 16-bit grey, which would need 15552.
    EXPECT_EQ(gScanSettings.RawLineBytes, 23328u);
    EXPECT_EQ(gScanSettings.AfeOffset[1], 200u);
    EXPECT_EQ(gScanSettings.Height, 60u);
}

TEST(Settings, OnlyAnAcceptedLastJobCountsAsAccepted) {
    gScanSettings = ScanSettings{};
    EXPECT_FALSE(Scanner_JobAccepted());
    ASSERT_EQ(SetParameter(1, 300, 0, 0, 100, 20, 16), 1);
    EXPECT_TRUE(Scanner_JobAccepted());
    ASSERT_EQ(SetParameter(2, 600, 0, 0, 100, 20, 16), 0);
    EXPECT_FALSE(Scanner_JobAccepted());
    uint32_t v[5];
    EXPECT_EQ(GetParameter(&v[0], &v[1], &v[2], &v[3], &v[4]), 1);  // the report keeps its rule
    // The 600 comes from the rejected job, so a successful report alone does not prove that the
    // last job was accepted.
    EXPECT_EQ(v[0], 600u);
    ASSERT_EQ(SetParameter(1, 300, 0, 0, 100, 20, 16), 1);
    EXPECT_TRUE(Scanner_JobAccepted());
}

TEST(Settings, ANewJobRestoresTheFrontEndDefaults) {
    gScanSettings = ScanSettings{};
    ASSERT_EQ(SetParameter(0, 300, 0, 0, 100, 10, 16), 1);
    gScanSettings.AfeOffset[0] = 300;
    gScanSettings.Exposure[2] = 0.05f;
    // The arguments are the same as before, so the defaults must return on every accepted job, not
    // just when the mode or resolution changes.
    ASSERT_EQ(SetParameter(0, 300, 0, 0, 100, 10, 16), 1);
    EXPECT_EQ(gScanSettings.AfeOffset[0], 128u);
    EXPECT_EQ(gScanSettings.Exposure[2], 0.16f);
}

struct GeometryCase {
    uint32_t mode, resolution, width, bytesPerLine, linesPerBlock;
};

class GeometryTable : public ::testing::TestWithParam<GeometryCase> {};

// The line length follows the requested window, 2550 * 3 = 7650 bytes, but the block count follows
// the raw line. The figures agree with a block of 1048576 bytes, rounded down: 1048576 / 11664
// gives 89, and a window of just 10 pixels at 600 dpi still gets 22 because its raw line is 46656
// bytes.
TEST_P(GeometryTable, ReportsDeliveredLineAndBlock) {
    const GeometryCase& c = GetParam();
    gScanSettings = ScanSettings{};
    ASSERT_EQ(SetParameter(c.mode, c.resolution, 0, 0, c.width, 321, 16), 1);
    uint32_t resolution = 0, width = 0, bytes = 0, height = 0, block = 0;
    ASSERT_EQ(GetParameter(&resolution, &width, &bytes, &height, &block), 1);
    EXPECT_EQ(resolution, c.resolution);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(bytes, c.bytesPerLine);
    EXPECT_EQ(height, 321u);
    EXPECT_EQ(block, c.linesPerBlock);
}

INSTANTIATE_TEST_SUITE_P(Modes, GeometryTable,
                         ::testing::Values(GeometryCase{0, 300, 2550, 7650, 89},
                                           GeometryCase{4, 2400, 100, 200, 16},
                                           GeometryCase{1, 2400, 100, 100, 33},
                                           GeometryCase{3, 600, 10, 60, 22},
                                           GeometryCase{0, 600, 1000, 3000, 44}));

TEST(Geometry, WritesNothingWithoutAValidJob) {
    // Distinct non-zero values make a stray write visible, even a write of zero; the single
    // comparison at the end covers both failed calls.
    uint32_t values[5] = {1, 2, 3, 4, 5};
    gScanSettings = ScanSettings{};
    EXPECT_EQ(GetParameter(&values[0], &values[1], &values[2], &values[3], &values[4]), 0);
    // A job whose resolution was rejected before any was accepted: the mode is valid, the raw line 0.
    ASSERT_EQ(SetParameter(0, 100, 0, 0, 10, 10, 16), 0);
    EXPECT_EQ(GetParameter(&values[0], &values[1], &values[2], &values[3], &values[4]), 0);
    const uint32_t expected[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(std::memcmp(values, expected, sizeof(values)), 0);
}

TEST(Geometry, AWindowLeftPastTheRawLineByARejectedJobIsNoJob) {
    gScanSettings = ScanSettings{};
    // This fits: 511 + 7000 + 100 = 7611 of 7776 pixels. With the later width of 700 the sum is
    // 8211, so the report has to check the window again and cannot rely on a non-zero raw line.
    ASSERT_EQ(SetParameter(0, 600, 7000, 0, 100, 10, 16), 1);
    ASSERT_EQ(SetParameter(0, 300, 7000, 0, 700, 10, 16), 0);  // rejected; Width 700 is stored
    uint32_t v[5];
    EXPECT_EQ(GetParameter(&v[0], &v[1], &v[2], &v[3], &v[4]), 0);
}

TEST(Geometry, NullPointersGiveZero) {
    gScanSettings = ScanSettings{};
    ASSERT_EQ(SetParameter(0, 300, 0, 0, 10, 10, 16), 1);
    uint32_t v = 0;
    // The job is valid, so the null pointer alone causes the 0. The first and last positions are
    // tried, and the other outputs may share one variable because its value is not checked.
    EXPECT_EQ(GetParameter(nullptr, &v, &v, &v, &v), 0);
    EXPECT_EQ(GetParameter(&v, &v, &v, &v, nullptr), 0);
}

}  // namespace

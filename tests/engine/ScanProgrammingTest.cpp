// Scan programming: the registers, tables and line format one scan request produces.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "FakeDeviceTest.h"
#include "engine/Engine.h"
#include "pipeline/LineReadState.h"

namespace {

constexpr uint32_t kScanSlots[] = {0x10000000, 0x10004000, 0x10008000};
constexpr uint32_t kFeedSlot = 0x1000C000;

ScanRequest Request(uint16_t resolution, uint8_t grouping, uint32_t segmentPixels) {
    ScanRequest r = {};
    r.SegmentPixels = segmentPixels;
    r.Lines = 10;
    r.ResolutionX = resolution;
    r.ResolutionY = resolution;
    r.FormatCode = 1;
    r.BitsPerChannel = 8;
    r.LinePeriod = 0.717f;
    r.Exposure[0] = r.Exposure[1] = 0.65f;
    r.Exposure[2] = 0.32f;
    r.PixelGrouping = grouping;
    return r;
}

class ScanProgramming : public FakeDeviceTest {
  protected:
    void SetUp() override {
        FakeDeviceTest::SetUp();
        MotorStepDivision = 8;
    }
    int Program(const ScanRequest& r) {
        testing::internal::CaptureStdout();
        const int result = Engine_ProgramScan(&r);
        printed = testing::internal::GetCapturedStdout();
        return result;
    }
    std::string printed;
};

TEST_F(ScanProgramming, LineFormatFollowsChannelsAndSampleSize) {
    struct Case {
        uint8_t grey, bits;
        uint32_t segmentPixels;
        uint32_t lineBytes;
        uint8_t extraChannels;
        uint32_t wide;
        uint32_t lineCount;  // 10 lines
        uint8_t dataFormat;  // register 0x004 from its initial 0x02
    };
    const Case cases[] = {
        {0, 8, 2592, 23328, 2, 0, 30, 0x02},
        {1, 16, 10368, 62208, 0, 1, 10, 0x62},
        {0, 16, 1296, 23328, 2, 1, 30, 0x42},
        {1, 8, 5184, 15552, 0, 0, 10, 0x22},
    };
    for (const Case& c : cases) {
        ScanRequest r = Request(600, 4, c.segmentPixels);
        r.IsGrey = c.grey;
        r.BitsPerChannel = c.bits;
        ASSERT_TRUE(Program(r));
        EXPECT_EQ(gLineReadState.LineBytes, c.lineBytes);
        EXPECT_EQ(gLineReadState.ExtraChannels, c.extraChannels);
        EXPECT_EQ(gLineReadState.WideSamples, c.wide);
        EXPECT_EQ(fake.Value24(0x025), c.lineCount);
        EXPECT_EQ(fake.registers[0x004], c.dataFormat);
        EXPECT_EQ(fake.registers[0x00C] & 0x0F, c.extraChannels);
    }
}

TEST_F(ScanProgramming, PixelWindowAndSampleResolution) {
    struct Case {
        uint32_t sensorResolution;
        uint16_t resolution;
        uint8_t grouping;
        uint32_t segmentPixels;
        uint32_t windowStart, windowEnd, sampleResolution;
        uint8_t sensorCode;
    };
    const Case cases[] = {
        {2400, 600, 4, 2592, 175, 2767, 2400, 2},    {2400, 1200, 2, 5184, 175, 5359, 2400, 2},
        {2400, 2400, 1, 10368, 175, 10543, 2400, 2}, {1200, 300, 4, 1296, 175, 1471, 1200, 1},
        {1200, 200, 4, 864, 175, 1471, 800, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        TearDown();
        OpenDevice(c.sensorResolution);
        ASSERT_TRUE(Program(Request(c.resolution, c.grouping, c.segmentPixels)));
        EXPECT_EQ(PixelOffset, 175);
        EXPECT_EQ(fake.Value16(0x080), 175u);
        EXPECT_EQ(fake.Value24(0x082), c.windowStart);
        EXPECT_EQ(fake.Value24(0x085), c.windowEnd);
        EXPECT_EQ(fake.Value16(0x02C), c.sampleResolution);
        EXPECT_EQ(fake.registers[0x005] >> 6, c.sensorCode);
    }
}

TEST_F(ScanProgramming, LinePeriodIsPrintedAndProgrammedInTicks) {
    ASSERT_TRUE(Program(Request(600, 4, 2592)));
    EXPECT_EQ(LinePeriodTicks, 2868u);
    EXPECT_EQ(fake.Value24(0x07D), 2868u);
    EXPECT_EQ(printed, " TG Line period 2868 , 0.717000\n");
    // Cleared to 1 first, before anything else of the scan.
    EXPECT_EQ(fake.WritesTo(0x07F).front(), 1);
}

TEST_F(ScanProgramming, ExposuresOfGreyAreWeightedRunningSums) {
    struct Case {
        uint8_t grey;
        float exposure[3];
        uint32_t registers[3];
        uint8_t greyBit;
    };
    const Case cases[] = {
        {1, {1.0f, 1.0f, 1.0f}, {1200, 3200, 4000}, 1},
        {0, {1.0f, 1.0f, 1.0f}, {4000, 4000, 4000}, 0},
        {1, {0.625f, 0.5f, 0.25f}, {750, 1750, 1950}, 1},
        {0, {0.625f, 0.5f, 0.25f}, {2500, 2000, 1000}, 0},
        // 1003 ticks each: every weighted term is truncated on its own.
        {1, {0.2509765625f, 0.2509765625f, 0.2509765625f}, {300, 801, 1001}, 1},
    };
    for (const Case& c : cases) {
        ScanRequest r = Request(600, 4, 2592);
        r.IsGrey = c.grey;
        for (int k = 0; k < 3; ++k) {
            r.Exposure[k] = c.exposure[k];
        }
        ASSERT_TRUE(Program(r));
        EXPECT_EQ(fake.Value24(0x08A), c.registers[0]);
        EXPECT_EQ(fake.Value24(0x08D), c.registers[1]);
        EXPECT_EQ(fake.Value24(0x090), c.registers[2]);
        EXPECT_EQ((fake.registers[0x060] >> 2) & 1, c.greyBit);
    }
}

TEST_F(ScanProgramming, MovingScanFeedsToTheFirstLineAndRampsToTheLineSpeed) {
    ScanRequest r = Request(600, 4, 2592);
    r.StartOffset = 1415;
    ASSERT_TRUE(Program(r));
    // One full step per line: 2868 ticks per channel, 464.9 steps/s, up the slow ramp in eighths.
    EXPECT_EQ(StepPrescaler, 1);
    // After the grouping set's 0: all fields 1, cleared by the scan table, the feed table's field.
    EXPECT_EQ(fake.WritesTo(0x03B), (std::vector<uint8_t>{0x00, 0x55, 0x00, 0x50, 0x00}));
    EXPECT_EQ(fake.registers[0x0A0], (2 << 3) | 3);
    const std::vector<uint16_t> scan = fake.Words(kScanSlots[0]);
    ASSERT_EQ(scan.size(), 28u);  // 24 ramp speeds below the line speed, the target, copies
    EXPECT_EQ(scan.back(), 1075);
    EXPECT_EQ(fake.Words(kFeedSlot).size(), 184u);
    // 1415 x 600 / 2400 = 353 full steps: two feed ramps of 92, one step, the 3-step scan ramp,
    // and 165 steps of fast feed in half steps.
    EXPECT_EQ(fake.Value24(0x03D) & 0xFFFFF, 330u);
    EXPECT_EQ(fake.registers[0x002] & 0x1C, 0x18);  // feed start, motion, forward
    EXPECT_TRUE(fake.Wrote(0x0B2));
    EXPECT_TRUE(fake.Wrote(0x0B5));
}

TEST_F(ScanProgramming, FixedSlowSpeedKeepsTheSlowRampForFastLines) {
    // A grey 300 dpi scan with half the vertical resolution: 774 ticks per step, 5168 steps/s.
    struct Case {
        uint8_t fixedSlow;
        uint16_t second;  // 10^6 / 0.25 / 8 / ramp speed 1
        uint32_t entries;
    };
    const Case cases[] = {{1, 21739, 28}, {0, 16129, 0}};
    for (const Case& c : cases) {
        ScanRequest r = Request(600, 4, 2592);
        r.IsGrey = 1;
        r.ResolutionY = 300;
        r.LinePeriod = 0.387f;
        r.FixedSlowSpeed = c.fixedSlow;
        ASSERT_TRUE(Program(r));
        const std::vector<uint16_t> scan = fake.Words(kScanSlots[0]);
        ASSERT_GT(scan.size(), 2u);
        EXPECT_EQ(scan[1], c.second);
        if (c.entries != 0) {
            EXPECT_EQ(scan.size(), c.entries);
        }
    }
}

TEST_F(ScanProgramming, StationaryScanLeavesStepModesPrescalerAndRampsAlone) {
    ASSERT_TRUE(Motor_SetPrescaler(4));
    fake.ClearRecord();
    ScanRequest r = Request(600, 4, 2592);
    r.Stationary = 1;
    ASSERT_TRUE(Program(r));
    EXPECT_FALSE(fake.Wrote(0x0A0));
    EXPECT_EQ(fake.WritesTo(0x01C), (std::vector<uint8_t>{0x20}));  // only the grouping set's
    EXPECT_EQ(StepPrescaler, 4);
    EXPECT_FALSE(fake.LastMemoryWrite(kFeedSlot));
    for (uint32_t slot : kScanSlots) {
        EXPECT_EQ(fake.Words(slot), (std::vector<uint16_t>{717, 717, 717, 717}));
    }
    EXPECT_EQ(fake.Value24(0x03D), 1u);
    EXPECT_EQ(fake.registers[0x002] & 0x18, 0);
    EXPECT_EQ(fake.Value24(0x0B2), 0u);
    EXPECT_EQ(fake.Value24(0x0B5), 0u);
}

TEST_F(ScanProgramming, GroupingsWithoutFrontEndRowAreRefused) {
    for (uint8_t grouping : {uint8_t{8}, uint8_t{3}, uint8_t{0}}) {
        fake.ClearRecord();
        gLineReadState = {};
        EXPECT_FALSE(Program(Request(600, grouping, 2592))) << int(grouping);
        // The steps before the grouping set ran; nothing of the set or the front end went out.
        EXPECT_TRUE(fake.Wrote(0x01D));
        EXPECT_TRUE(fake.Wrote(0x002));
        EXPECT_FALSE(fake.Wrote(0x005));
        EXPECT_FALSE(fake.Wrote(0x051));
        EXPECT_EQ(gLineReadState.LineBytes, 23328u);
    }
}

TEST_F(ScanProgramming, RequestsThatWouldDivideByZeroWriteNothing) {
    ScanRequest noX = Request(600, 4, 2592);
    noX.ResolutionX = 0;
    ScanRequest noY = Request(600, 4, 2592);
    noY.ResolutionY = 0;
    ScanRequest noPeriod = Request(600, 4, 2592);
    noPeriod.LinePeriod = 0.0001f;
    for (const ScanRequest& r : {noX, noY, noPeriod}) {
        EXPECT_FALSE(Program(r));
    }
    EXPECT_EQ(fake.controlOutRequests, 0u);
    EXPECT_FALSE(Engine_ProgramScan(nullptr));
}

TEST_F(ScanProgramming, DataPathSwitchesFollowTheShadingSwitchInOrder) {
    ScanRequest r = Request(600, 4, 2592);
    r.ShadingEnable = 1;
    r.Reg005Bit3 = 1;
    ASSERT_TRUE(Program(r));
    EXPECT_EQ(fake.registers[0x001] & 0x20, 0x20);
    EXPECT_EQ(fake.registers[0x006] & 0x08, 0x08);
    EXPECT_EQ(fake.registers[0x005] & 0x08, 0x08);
    size_t i = 0;
    while (i < fake.writes.size() && fake.writes[i].Register != 0x001) {
        ++i;
    }
    // From the shading switch on: 0x006 bit 3, direction forward, the switches, 0x006, 0x00D.
    std::vector<uint16_t> tail;
    for (; i < fake.writes.size(); ++i) {
        tail.push_back(fake.writes[i].Register);
    }
    const std::vector<uint16_t> expected = {0x001, 0x006, 0x002, 0x019, 0x00C, 0x001, 0x008, 0x001,
                                            0x01E, 0x019, 0x01E, 0x008, 0x01B, 0x019, 0x006, 0x00D};
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(fake.WritesTo(0x008), (std::vector<uint8_t>{0x50, 0x40}));
    EXPECT_EQ(fake.registers[0x006] & 0x07, 0);
    EXPECT_EQ(fake.registers[0x00D], 0x05);
}

// Fails each request of one whole programming in turn: a marked step ends the programming there
// with 0, the writes whose results are ignored let it finish with 1.
TEST_F(ScanProgramming, OnlyTheUnmarkedWritesMayFail) {
    ScanRequest r = Request(600, 4, 2592);
    r.StartOffset = 1415;
    r.ShadingEnable = 1;
    ASSERT_TRUE(Program(r));
    const std::vector<RegisterWrite> clean = fake.writes;
    const uint32_t total = fake.controlOutRequests;

    // Ignored: the switches after the last direction write (step 24) up to the final 0x00D, the
    // image buffer registers, the colour 0x060 write, the step modes' flags and the feed table's
    // clearing of 0x03B after its field write.
    uint32_t lastDirection = 0;
    for (const RegisterWrite& w : clean) {
        if (w.Register == 0x002) {
            lastDirection = w.Request;
        }
    }
    // A request counts as ignored when every register it carries is.
    std::set<uint32_t> ignored, marked;
    uint8_t previous03B = 0xFF;
    for (const RegisterWrite& w : clean) {
        const bool ignorable = (w.Request > lastDirection && w.Request < total) ||
                               (w.Register >= 0x0E0 && w.Register <= 0x0F8) || w.Register == 0x060 ||
                               w.Register == 0x037 || w.Register == 0x038 ||
                               (w.Register == 0x03B && w.Value == 0 && previous03B == 0x50);
        (ignorable ? ignored : marked).insert(w.Request);
        if (w.Register == 0x03B) {
            previous03B = w.Value;
        }
    }
    for (uint32_t request : marked) {
        ignored.erase(request);
    }
    // 12 switches, 13 buffer registers, the colour 0x060, four step-mode settings of two flags each
    // and the feed table's second 0x03B.
    ASSERT_EQ(ignored.size(), 12u + 13 + 1 + 8 + 1);

    for (uint32_t failing = 1; failing <= total; ++failing) {
        TearDown();
        fake.failControlOut = 0;
        OpenDevice(2400);
        MotorStepDivision = 8;
        fake.failControlOut = failing;
        const bool mayFail = ignored.count(failing) != 0;
        EXPECT_EQ(Program(r), mayFail ? 1 : 0) << "request " << failing;
        EXPECT_EQ(fake.controlOutRequests, mayFail ? total : failing) << "request " << failing;
    }
}

}  // namespace

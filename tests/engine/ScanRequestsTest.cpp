// The three scan request builders: what each programs from a settings record, the start offset of
// the job's scan, the resolution registers and the refusal of resolutions without a row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeDeviceTest.h"
#include "engine/Engine.h"
#include "interface/ScanSettings.h"
#include "pipeline/LineReadState.h"

namespace {

// Job makes a settings record, Build runs one of the three builders on it, and the tests read back
// what the fake device recorded: final register values, the order of writes, table contents and
// front-end codes. The two rule tests need no device and call the offset and resolution functions
// directly. Tests that loop over cases reopen the device or clear its record between them, so that
// traffic from one case is not counted for the next.
constexpr uint32_t kScanSlot = 0x10000000;

// A job as SetParameter leaves it, with distinct front-end codes.
ScanSettings Job(uint32_t resolution, uint32_t mode, uint32_t top) {
    // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value. If
    // the settings are refused, the failure is reported and the job goes on with whatever
    // gScanSettings holds.
    EXPECT_TRUE(Scanner_ApplySettings(mode, resolution, 0, top, 100, 20, 16));
    ScanSettings s = gScanSettings;
    // The codes go into the copy, so gScanSettings is left as it was. They all differ, so swapped
    // channels show, and 0x101 and 0x133 need a ninth bit, so an offset cut to a byte shows too.
    s.AfeGain[0] = 40;
    s.AfeGain[1] = 41;
    s.AfeGain[2] = 42;
    s.AfeOffset[0] = 0x101;
    s.AfeOffset[1] = 0x022;
    s.AfeOffset[2] = 0x133;
    return s;
}

using Builder = int (*)(uint8_t, uint8_t, uint8_t, ScanSettings*);
struct BuilderCase {
    const char* name;
    Builder build;
    // Passed to the builder in this order, ahead of the record.
    uint8_t stationary, bit5, shading;
};
const BuilderCase kMain = {"main", Engine_SetupMainScan, 0, 0, 1};
const BuilderCase kStationary = {"stationary", Engine_SetupStationaryScan, 1, 0, 0};
const BuilderCase kWhite = {"white", Engine_SetupWhiteScan, 0, 0, 0};

class ScanRequests : public FakeDeviceTest {
  protected:
    // MotorStepDivision is a global, so it is set again for each test of this fixture; the ramp
    // target of 1075 expected below is worked out for 8.
    void SetUp() override {
        FakeDeviceTest::SetUp();
        MotorStepDivision = 8;
    }
    // The result is held until the capture has ended, because googletest allows one stdout capture
    // at a time and the next Build would abort on an open one. The builder gets the caller's own
    // record, not a copy.
    int Build(const BuilderCase& b, ScanSettings& s) {
        testing::internal::CaptureStdout();
        const int result = b.build(b.stationary, b.bit5, b.shading, &s);
        testing::internal::GetCapturedStdout();
        return result;
    }
    // Register writes after the last front-end write of the builder (the offsets).
    std::vector<uint16_t> WritesAfterFrontEnd() const {
        // Later matches replace earlier ones, so the list starts after the last 0x05E write.
        // Without any such write this stays 0 and just the first write is left out.
        size_t last = 0;
        for (size_t i = 0; i < fake.writes.size(); ++i) {
            if (fake.writes[i].Register == 0x05E) {
                last = i;
            }
        }
        std::vector<uint16_t> after;
        for (size_t i = last + 1; i < fake.writes.size(); ++i) {
            after.push_back(fake.writes[i].Register);
        }
        return after;
    }
};

TEST(ScanRequestRules, MainStartOffset) {
    struct Case {
        uint32_t resolution, top, offset;
    };
    // At 1200 dpi each line of top adds 4 to a base of 1410: 50 lines give 1610 and 16031 lines
    // give 65534. One line more makes 65538, which wraps at 16 bits to 2 and still has to be
    // reported as success.
    const Case cases[] = {
        {600, 0, 1415},       {300, 30, 1050},  {2400, 100, 1490},     {1200, 50, 1610}, {200, 10, 1000},
        {1200, 16031, 65534}, {1200, 16032, 2}, {400, 40, 1410 + 480}, {3000, 0, 1290},  {250, 25, 880 + 240},
    };
    for (const Case& c : cases) {
        uint32_t offset = 0;
        ASSERT_TRUE(Engine_MainStartOffset(c.top, c.resolution, &offset));
        EXPECT_EQ(offset, c.offset) << c.resolution << " dpi, top " << c.top;
    }
}

TEST(ScanRequestRules, OnlyTheProgrammedResolutionsScan) {
    for (uint32_t resolution : {2400u, 1200u, 600u, 300u, 200u}) {
        EXPECT_TRUE(Engine_IsScanResolution(resolution)) << resolution;
    }
    // 250, 400 and 3000 do get a start offset in the test above, so having an offset does not make
    // a resolution scannable.
    for (uint32_t resolution : {0u, 199u, 250u, 400u, 500u, 2401u, 3000u}) {
        EXPECT_FALSE(Engine_IsScanResolution(resolution)) << resolution;
    }
}

TEST_F(ScanRequests, ResolutionsWithoutARowAreRefusedBeforeAnyTraffic) {
    for (uint32_t resolution : {250u, 400u, 500u, 3000u}) {
        // Job expects these resolutions to be accepted as settings, so the refusal has to come
        // from the builder.
        ScanSettings s = Job(resolution, 0, 0);
        for (const BuilderCase& b : {kMain, kStationary, kWhite}) {
            // Drops the requests counted so far, so that the zero below speaks for this builder
            // alone.
            fake.ClearRecord();
            EXPECT_FALSE(Build(b, s)) << b.name << " " << resolution;
            EXPECT_EQ(fake.controlOutRequests, 0u) << b.name << " " << resolution;
        }
    }
}

TEST_F(ScanRequests, MainScanFeedsFromTheStartOffset) {
    struct Case {
        uint32_t sensorResolution, resolution, top, feedSteps;
    };
    // feedSteps is the start offset in whole motor steps: 1415 / 4 = 353 with the fraction dropped
    // at 600 dpi, and 1050 / 2 = 525 at 300 dpi with top 30.
    const Case cases[] = {{2400, 600, 0, 353}, {1200, 300, 30, 525}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        TearDown();
        OpenDevice(c.sensorResolution);
        ScanSettings s = Job(c.resolution, 0, c.top);
        ASSERT_TRUE(Build(kMain, s));
        // Two feed ramps (184 half steps each way), one step and the scan ramp come off the feed.
        const uint32_t scanRamp = fake.Value16(0x0A4) / MotorStepDivision;
        // Two ramps of 184 half steps are 184 full steps together, and the factor 2 turns what
        // remains back into half steps. Just the low 20 of the 24 bits read are compared.
        EXPECT_EQ(fake.Value24(0x03D) & 0xFFFFF, 2 * (c.feedSteps - 184 - 1 - scanRamp));
    }
}

// The white scan must give the same ramp target and field values at 600 and 1200 dpi, while those
// of the main scan change. The stationary builder builds no ramp and ends with the front end.
TEST_F(ScanRequests, BuildersDifferInMotionShadingAndSensorFlags) {
    struct Case {
        BuilderCase builder;
        uint32_t resolution;
        uint8_t reg005Bit3, shading, motion;
        bool scanTable;     // a ramp was built
        uint16_t target;    // last ScanTable entry when built
        uint8_t fields03B;  // 0x03B and 0x03C after the builder
        bool fieldsWrittenLast;
    };
    // At 600 dpi a colour line takes 3 x 2868 ticks: 464.9 steps/s, the white scan's fixed speed
    // too; at 1200 dpi the white scan still runs at 600 lines per inch.
    const Case cases[] = {
        {kMain, 600, 1, 1, 1, true, 1075, 0x0A, true},
        {kMain, 1200, 1, 1, 1, true, 4395, 0x00, true},
        // 148224 ticks per step / 32, less the single-precision rounding of the speed.
        {kMain, 2400, 1, 1, 1, true, 4631, 0x00, true},
        {kStationary, 600, 0, 0, 0, false, 0, 0x00, false},
        {kWhite, 600, 0, 0, 1, true, 1075, 0x0A, true},
        {kWhite, 1200, 0, 0, 1, true, 1075, 0x0A, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.builder.name) + " " + std::to_string(c.resolution));
        TearDown();
        OpenDevice(2400);
        ScanSettings s = Job(c.resolution, 0, 0);
        ASSERT_TRUE(Build(c.builder, s));
        EXPECT_EQ((fake.registers[0x005] >> 3) & 1, c.reg005Bit3);
        EXPECT_EQ((fake.registers[0x001] >> 5) & 1, c.shading);
        EXPECT_EQ((fake.registers[0x002] >> 4) & 1, c.motion);
        EXPECT_EQ(fake.Wrote(0x0A0), c.scanTable);
        if (c.scanTable) {
            // The ramp ends on its target, so the last entry shows the scan speed: 3 x 2868 = 8604
            // ticks, divided by 8, is 1075.5, kept as 1075.
            EXPECT_EQ(fake.Words(kScanSlot).back(), c.target);
        }
        const std::vector<uint16_t> after = WritesAfterFrontEnd();
        if (c.fieldsWrittenLast) {
            // Comparing the whole list fixes the order of the two writes and rules out any other
            // write after the offsets.
            EXPECT_EQ(after, (std::vector<uint16_t>{0x03B, 0x03C}));
            EXPECT_EQ(fake.registers[0x03B], c.fields03B);
            EXPECT_EQ(fake.registers[0x03C], c.fields03B);
        } else {
            EXPECT_TRUE(after.empty());
        }
        // The front end ends with the record's codes, gains as bytes.
        EXPECT_EQ(fake.afe[2], 40);
        EXPECT_EQ(fake.afe[3], 41);
        EXPECT_EQ(fake.afe[4], 42);
        EXPECT_EQ(fake.afe[5], 0x101);
        EXPECT_EQ(fake.afe[6], 0x022);
        EXPECT_EQ(fake.afe[7], 0x133);
        EXPECT_EQ(fake.afe[0], 0x68);
        EXPECT_EQ(fake.afe[1], c.resolution == 2400 ? 0x0B : 0x0A);
    }
}

TEST_F(ScanRequests, ResolutionRegisters) {
    // One expected write: value sits in width bits from bit lowest upwards. The other bits of the
    // register are not compared.
    struct Field {
        uint16_t reg;
        uint8_t lowest, width, value;
    };
    const std::vector<Field> tail2400 = {{0x035, 0, 1, 1}, {0x036, 4, 1, 1},    {0x033, 4, 1, 0},
                                         {0x04F, 3, 1, 1}, {0x068, 0, 8, 0x00}, {0x069, 0, 8, 0x6D},
                                         {0x013, 5, 3, 1}, {0x012, 5, 3, 7}};
    std::vector<Field> rows2400 = tail2400;
    rows2400.push_back({0x01E, 3, 1, 0});
    std::vector<Field> rowsOther = tail2400;
    rowsOther.push_back({0x01E, 3, 1, 1});
    rowsOther.push_back({0x019, 7, 1, 1});
    struct Case {
        uint32_t resolution;
        std::vector<Field> fields;
    };
    const Case cases[] = {
        {2400, rows2400},
        {1200,
         {{0x035, 0, 1, 1},
          {0x036, 4, 1, 1},
          {0x033, 4, 1, 0},
          {0x04F, 3, 1, 0},
          {0x036, 1, 1, 1},
          {0x033, 1, 1, 1},
          {0x032, 0, 1, 1}}},
        {600,
         {{0x035, 0, 1, 1},
          {0x036, 4, 1, 1},
          {0x033, 4, 1, 0},
          {0x04F, 3, 1, 0},
          {0x036, 1, 1, 1},
          {0x033, 1, 1, 0},
          {0x032, 0, 1, 0}}},
        {300, rowsOther},
        {200, rowsOther},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        fake.ClearRecord();
        ASSERT_TRUE(Engine_SetResolutionRegisters(c.resolution));
        // Fatal, because the loop below indexes both lists together. Position matters: the 1200
        // dpi row writes 0x036 twice, for bit 4 and later for bit 1.
        ASSERT_EQ(fake.writes.size(), c.fields.size());
        for (size_t i = 0; i < c.fields.size(); ++i) {
            const Field& f = c.fields[i];
            // For width 3 and lowest 5 this is 7 << 5 = 0xE0, and a value of 1 is then expected as
            // 0x20.
            const uint8_t mask = static_cast<uint8_t>(((1u << f.width) - 1) << f.lowest);
            EXPECT_EQ(fake.writes[i].Register, f.reg) << i;
            EXPECT_EQ(fake.writes[i].Value & mask, (f.value << f.lowest) & mask) << i;
        }
    }
}

TEST_F(ScanRequests, ResolutionRegistersStopAtTheFirstFailure) {
    fake.failControlOut = 3;
    EXPECT_FALSE(Engine_SetResolutionRegisters(1200));
    // The count includes the failed request; a fourth would mean that the function went on after
    // an error.
    EXPECT_EQ(fake.controlOutRequests, 3u);
}

}  // namespace

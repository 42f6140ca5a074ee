// The scan engine against the virtual scanner: the programmed line size is the size the device
// produces, and plain moves move the carriage and end as the motor does.
#include <gtest/gtest.h>

#include <string>

#include "device/Device.h"
#include "engine/Engine.h"
#include "interface/ScanSettings.h"
#include "pipeline/LineReadState.h"
#include "platform/Platform.h"
#include "platform/UsbTransport.h"
#include "virtual/Scanner.h"
#include "virtual/sdk/VirtualTransport.h"

namespace {

class VirtualEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        Platform_SetTimeScale(1000.0);
        Platform_SetUsbTransport(&VirtualScanner_Transport());
    }
    void TearDown() override {
        Usb_Close();
        Platform_SetUsbTransport(nullptr);
        Platform_SetTimeScale(1.0);
    }
    vscan::Scanner& device() { return VirtualScanner_Device(); }
    void OpenFresh(uint32_t baseResolution) {
        Usb_Close();
        VirtualScanner_ResetDevice();
        BaseResolution = baseResolution;
        ASSERT_TRUE(Usb_Open(kScannerVendorId, kScannerProductId));
        ASSERT_TRUE(Asic_Initialize());
    }
    // Bytes the device holds for the host, once it has stopped producing (or after 60 s).
    uint32_t BytesWhenIdle() {
        uint32_t waiting = 0, previous = UINT32_MAX;
        const double start = Platform_NowMs();
        while (Platform_NowMs() - start < 60000.0) {
            EXPECT_TRUE(Asic_ReadRegister32(kRegBytesWaiting, &waiting));
            if (waiting == previous && waiting != 0) {
                break;
            }
            previous = waiting;
            Platform_SleepMs(200.0);  // longer than any line period
        }
        return waiting;
    }
};

using Builder = int (*)(uint8_t, uint8_t, uint8_t, ScanSettings*);

TEST_F(VirtualEngine, EveryBuilderProgramsTheLineSizeTheDeviceProduces) {
    struct Band {
        uint32_t resolution, baseResolution, segmentPixels;
    };
    const Band bands[] = {{2400, 2400, 10368}, {1200, 2400, 5184}, {600, 2400, 2592}, {300, 1200, 1296}};
    struct Kind {
        const char* name;
        Builder build;
        uint8_t stationary, shading;
        uint32_t mode;  // SetParameter mode: 0 colour 8, 1 grey 8, 3 colour 16, 4 grey 16
        uint32_t lines;
        uint32_t bytesPerPixel;
    };
    const Kind kinds[] = {
        {"offset/exposure search", Engine_SetupStationaryScan, 1, 0, 0, 1, 3},
        {"dark shading, grey", Engine_SetupStationaryScan, 1, 0, 4, 10, 2},
        {"white shading", Engine_SetupWhiteScan, 0, 0, 3, 4, 6},
        {"white shading, grey", Engine_SetupWhiteScan, 0, 0, 4, 4, 2},
        {"main scan", Engine_SetupMainScan, 0, 1, 0, 3, 3},
        {"main scan, grey", Engine_SetupMainScan, 0, 1, 1, 3, 1},
    };
    for (const Band& band : bands) {
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(kind.name) + " at " + std::to_string(band.resolution));
            OpenFresh(band.baseResolution);
            device().setCarriageSteps(250);
            MotorStepDivision = 8;
            ASSERT_TRUE(Scanner_ApplySettings(kind.mode, band.resolution, 0, 0, 100, kind.lines, 16));
            ScanSettings settings = gScanSettings;
            ASSERT_EQ(settings.SegmentPixels, band.segmentPixels);
            testing::internal::CaptureStdout();
            const int built = kind.build(kind.stationary, 0, kind.shading, &settings);
            testing::internal::GetCapturedStdout();
            ASSERT_TRUE(built);
            EXPECT_EQ(gLineReadState.LineBytes, 3 * band.segmentPixels * kind.bytesPerPixel);
            EXPECT_EQ(gLineReadState.LineBytes, settings.RawLineBytes);

            ASSERT_TRUE(Asic_SetRegisterBits(kRegEngineControl, 0, 1, 1));
            ASSERT_TRUE(Asic_WriteRegister(kRegStartTrigger, 0xFF));
            EXPECT_EQ(BytesWhenIdle(), kind.lines * gLineReadState.LineBytes);
            ASSERT_TRUE(Asic_SetRegisterBits(kRegEngineControl, 0, 1, 0));
        }
    }
}

TEST_F(VirtualEngine, PlainMovesCarryTheCarriage) {
    struct Case {
        const char* name;
        int from;
        bool steps;
        float speed;
        int32_t distance;
        uint32_t direction;
        int to;
    };
    const Case cases[] = {
        // A plain move's FeedTable runs at step code 2, which the controller executes as quarter
        // steps: the 2 x distance micro-steps the move counts cover half the distance in full steps.
        {"calibration position", 0, false, 800.0f, 250, 1, 125},
        {"calibration position at 300 dpi", 0, false, 800.0f, 225, 1, 113},
        {"homing from three inches", 1800, true, 1900.0f, 12000, 0, 0},
        {"short homing move", 40, true, 1900.0f, 10, 0, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenFresh(1200);
        device().setCarriageSteps(c.from);
        // Towards home the carriage stops at the home sensor once homing is armed.
        ASSERT_TRUE(Asic_SetRegisterBits(0x03A, 2, 1, c.direction == 0 ? 1 : 0));
        ASSERT_TRUE(c.steps ? Motor_MoveSteps(c.speed, c.distance, c.direction, 4)
                            : Motor_Move(c.speed, c.distance, c.direction));
        ASSERT_TRUE(Motor_WaitStopped());
        EXPECT_EQ(device().carriageSteps(), c.to);
        EXPECT_FALSE(device().motorRunning());
    }
}

TEST_F(VirtualEngine, AMotorThatNeverStopsFailsTheWaitAfterSixtySeconds) {
    OpenFresh(1200);
    ASSERT_TRUE(device().setFaults("motor stuck"));
    ASSERT_TRUE(Motor_Move(800.0f, 250, 1));
    const double start = Platform_NowMs();
    EXPECT_FALSE(Motor_WaitStopped());
    const double waited = Platform_NowMs() - start;
    EXPECT_GE(waited, 59999.0);  // the driver's clock counts whole milliseconds
    EXPECT_LT(waited, 80000.0);  // at the limit, not long after (20 ms of real time spare)
}

}  // namespace

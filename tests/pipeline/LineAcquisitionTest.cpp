// Line acquisition against the virtual scanner: the engine start and the data-ready wait with its
// two sixty-second limits, block reads in one transfer, reordered reads, and the stop.
#include <gtest/gtest.h>

#include <string>

#include "PipelineTestLines.h"
#include "device/Device.h"
#include "engine/Engine.h"
#include "interface/ScanSettings.h"
#include "pipeline/LineReadState.h"
#include "pipeline/Pipeline.h"
#include "platform/Platform.h"
#include "platform/UsbTransport.h"
#include "virtual/Scanner.h"
#include "virtual/sdk/VirtualTransport.h"

namespace {

using pipelinetest::ReorderByDefinition;

constexpr uint32_t kModeColour8 = 0;
constexpr uint32_t kModeGrey16 = 4;

class LineAcquisition : public ::testing::Test {
  protected:
    void SetUp() override {
        Platform_SetTimeScale(1000.0);
        Platform_SetUsbTransport(&VirtualScanner_Transport());
        Open();
    }
    void TearDown() override {
        device().setFaults("");
        Usb_Close();
        Platform_SetUsbTransport(nullptr);
        Platform_SetTimeScale(1.0);
    }
    static vscan::Scanner& device() { return VirtualScanner_Device(); }

    void Open() {
        Usb_Close();
        VirtualScanner_ResetDevice(7);
        BaseResolution = 2400;
        ASSERT_TRUE(Usb_Open(kScannerVendorId, kScannerProductId));
        ASSERT_TRUE(Asic_Initialize());
        device().setCarriageSteps(250);
    }
    // A stationary scan of lines lines at 600 dpi, as calibration programs one.
    void Program(uint32_t mode, uint32_t lines) {
        MotorStepDivision = 8;
        ASSERT_TRUE(Scanner_ApplySettings(mode, 600, 0, 0, 100, lines, 16));
        ScanSettings settings = gScanSettings;
        testing::internal::CaptureStdout();  // scan programming prints its line period
        const int programmed = Engine_SetupStationaryScan(1, 0, 0, &settings);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(programmed);
    }
    void Faults(const char* plan) {
        std::string error;
        ASSERT_TRUE(device().setFaults(plan, &error)) << error;
    }
    // Time the call takes on the time source.
    template <typename Call>
    double Timed(Call call, int* result) {
        const double start = Platform_NowMs();
        *result = call();
        return Platform_NowMs() - start;
    }
};

TEST_F(LineAcquisition, ReadsABlockOfLinesInOneTransfer) {
    Program(kModeColour8, 44);
    ASSERT_EQ(gLineReadState.LineBytes, 23328u);
    ASSERT_TRUE(Scanner_StartLineRead());
    EXPECT_EQ(device().reg(kRegEngineControl) & 1, 1);
    device().setRecording(true);
    device().clearTransfers();
    std::vector<uint8_t> buffer(44 * 23328);
    ASSERT_TRUE(Scanner_ReadLines(buffer.data(), 44));
    uint32_t bulkReads = 0, bulkBytes = 0;
    for (const vscan::TransferRecord& record : device().transfers()) {
        if (record.kind == vscan::TransferKind::BulkIn) {
            ++bulkReads;
            bulkBytes += record.requested;
        }
    }
    EXPECT_EQ(bulkReads, 1u);
    EXPECT_EQ(bulkBytes, 1026432u);
    EXPECT_TRUE(Scanner_EndLineRead());
    EXPECT_EQ(device().reg(kRegEngineControl) & 1, 0);
}

// The same scan on two identical devices, read raw and read reordered: the reordered read is the
// raw read with each line reordered in the programmed format.
TEST_F(LineAcquisition, AReorderedReadReordersEveryLineInTheProgrammedFormat) {
    struct Case {
        const char* name;
        uint32_t mode, channels, sampleBytes;
    };
    const Case cases[] = {{"colour 8-bit", kModeColour8, 3, 1}, {"grey 16-bit", kModeGrey16, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr uint32_t kLines = 4;
        std::vector<uint8_t> reads[2];
        for (int reordered = 0; reordered < 2; ++reordered) {
            Open();
            Program(c.mode, kLines);
            ASSERT_TRUE(Scanner_StartLineRead());
            reads[reordered].resize(kLines * gLineReadState.LineBytes);
            ASSERT_TRUE(reordered ? Scanner_ReadLinesReordered(reads[1].data(), kLines)
                                  : Scanner_ReadLines(reads[0].data(), kLines));
            ASSERT_TRUE(Scanner_EndLineRead());
        }
        const uint32_t lineBytes = gLineReadState.LineBytes;
        ASSERT_NE(reads[0], reads[1]);
        for (uint32_t i = 0; i < kLines; ++i) {
            const std::vector<uint8_t> raw(reads[0].begin() + i * lineBytes,
                                           reads[0].begin() + (i + 1) * lineBytes);
            const std::vector<uint8_t> got(reads[1].begin() + i * lineBytes,
                                           reads[1].begin() + (i + 1) * lineBytes);
            EXPECT_EQ(got, ReorderByDefinition(raw, c.channels, c.sampleBytes)) << "line " << i;
        }
    }
}

TEST_F(LineAcquisition, DataReadyAtTheFirstPollNeedsNoByteCount) {
    Program(kModeColour8, 8);
    ASSERT_TRUE(Scanner_StartLineRead());
    Platform_SleepMs(500);  // lines are buffered by now
    Faults("register-read 0x102 fail");
    EXPECT_TRUE(Scanner_WaitDataReady());
}

TEST_F(LineAcquisition, TheWaitEndsAfterSixtySecondsWithoutData) {
    struct Case {
        const char* name;
        bool start;  // the engine runs but its data never comes; else the engine is idle
    };
    // Slow enough that the time one poll really takes (more under a sanitizer) stays small.
    Platform_SetTimeScale(100.0);
    for (const Case& c : {Case{"engine busy without data", true}, Case{"engine idle, no bytes", false}}) {
        SCOPED_TRACE(c.name);
        Open();
        Program(kModeColour8, 8);
        int result = 1;
        double waited = 0;
        if (c.start) {
            Faults("data never-ready");
            waited = Timed([] { return Scanner_StartLineRead(); }, &result);
        } else {
            waited = Timed([] { return Scanner_WaitDataReady(); }, &result);
        }
        EXPECT_EQ(result, 0);
        EXPECT_GE(waited, 59999.0);  // the driver's clock counts whole milliseconds
        EXPECT_LT(waited, 90000.0);  // one limit, not the two loops' limits back to back
    }
}

TEST_F(LineAcquisition, AnyFailedRequestEndsTheOperation) {
    struct Case {
        const char* plan;
        bool started;  // the engine runs before the fault is planned
        int (*operation)();
    };
    static std::vector<uint8_t> buffer;
    const Case cases[] = {
        {"register-write 0x001 fail", false, [] { return Scanner_StartLineRead(); }},
        {"register-write 0x00F fail", false, [] { return Scanner_StartLineRead(); }},
        {"register-read 0x101 fail", true, [] { return Scanner_WaitDataReady(); }},
        {"bulk-in fail", true, [] { return Scanner_ReadLines(buffer.data(), 2); }},
        {"register-write 0x001 fail", true, [] { return Scanner_StopLineRead(); }},
        {"register-write 0x001 fail", true, [] { return Scanner_EndLineRead(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plan);
        Open();
        Program(kModeColour8, 2);
        buffer.assign(2 * gLineReadState.LineBytes, 0);
        if (c.started) {
            ASSERT_TRUE(Scanner_StartLineRead());
            Platform_SleepMs(200);
        }
        Faults(c.plan);
        int result = 1;
        EXPECT_LT(Timed(c.operation, &result), 1000.0);  // no waiting for the limit
        EXPECT_EQ(result, 0);
    }
}

}  // namespace

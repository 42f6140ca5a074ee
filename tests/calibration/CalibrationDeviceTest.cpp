// The calibration against the virtual scanner: convergence across physics variations, the grey
// path, the results a second calibration starts from, and failures that must leave the job as it
// was and keep no arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "calibration/Calibration.h"
#include "calibration/CalibrationSteps.h"
#include "device/Device.h"
#include "engine/Engine.h"
#include "interface/LampCarriage.h"
#include "interface/QLBScanSDK.h"
#include "interface/ScanSettings.h"
#include "pipeline/Pipeline.h"
#include "platform/Platform.h"
#include "platform/UsbTransport.h"
#include "virtual/Scanner.h"
#include "virtual/sdk/VirtualTransport.h"

namespace {

class CalibrationOnDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        Platform_SetTimeScale(100.0);
        Platform_SetUsbTransport(&VirtualScanner_Transport());
    }
    void TearDown() override {
        Platform_SetAllocFault(0, 0);
        Usb_Close();
        Platform_SetUsbTransport(nullptr);
    }
    vscan::Scanner& device() { return VirtualScanner_Device(); }

    // A fresh device prepared as the start sequence prepares it before calibrating.
    void Prepare(uint32_t mode, uint32_t resolution, uint32_t seed = 0) {
        VirtualScanner_ResetDevice(seed);
        ASSERT_EQ(SetParameter(mode, resolution, 0, 0, 100, 10, 0), 1);
        BaseResolution = resolution > 300 ? 2400 : 1200;
        MotorStepDivision = 8;
        ASSERT_TRUE(Usb_Open(kScannerVendorId, kScannerProductId));
        ASSERT_TRUE(Asic_Initialize());
        ASSERT_TRUE(Asic_SetRegisterBits(0x03A, 2, 1, 1));
    }

    // What the calibrated settings give on the strip: dark levels per front-end channel and the
    // peak levels per light, each from one calibration scan as the searches make them.
    struct Measured {
        uint8_t dark[3];
        uint8_t peak[3];
    };
    Measured Measure() {
        ScanSettings copy = gScanSettings;
        const CalibrationBand& band = Calib_SelectBand(copy.Resolution);
        Calib_ApplyBand(&copy, band);
        Calib_PrepareSearch(&copy, band);
        std::vector<uint8_t> line(copy.RawLineBytes);
        Measured m{};
        for (uint32_t lamp : {0u, 1u}) {
            Scanner_SetLamp(lamp);
            EXPECT_TRUE(Engine_SetupStationaryScan(1, 0, 0, &copy));
            EXPECT_TRUE(Scanner_StartLineRead());
            EXPECT_TRUE(lamp ? Scanner_ReadLinesReordered(line.data(), 1)
                             : Scanner_ReadLines(line.data(), 1));
            Scanner_EndLineRead();
            if (lamp) {
                Calib_PeakChannelLevels(line.data(), &copy, m.peak);
            } else {
                Calib_DarkSegmentLevels(line.data(), copy.LinePixels, m.dark);
            }
        }
        return m;
    }
};

void ExpectConverged(const char* what, const uint8_t dark[3], const uint8_t peak[3]) {
    std::printf(
        "[measured] %s: offsets %u %u %u -> dark %u %u %u; exposures %.4f %.4f %.4f -> peak %u %u %u\n", what,
        gScanSettings.AfeOffset[0], gScanSettings.AfeOffset[1], gScanSettings.AfeOffset[2], dark[0], dark[1],
        dark[2], gScanSettings.Exposure[0], gScanSettings.Exposure[1], gScanSettings.Exposure[2], peak[0],
        peak[1], peak[2]);
    for (int i = 0; i < 3; ++i) {
        // The searches stop inside 6..7 and 170..180; one more scan may differ by the noise.
        EXPECT_GE(dark[i], 5) << what << " channel " << i;
        EXPECT_LE(dark[i], 8) << what << " channel " << i;
        EXPECT_GE(peak[i], 168) << what << " light " << i;
        EXPECT_LE(peak[i], 182) << what << " light " << i;
    }
}

TEST_F(CalibrationOnDevice, ConvergesInEveryBand) {
    for (uint32_t resolution : {300u, 600u, 1200u, 2400u}) {
        Prepare(QLBSCAN_MODE_COLOR24, resolution);
        ASSERT_EQ(Calib_RunCalibration(), 1) << resolution;
        EXPECT_FALSE(device().lampOn()) << "calibration leaves the lamp off";
        const Measured m = Measure();
        ExpectConverged(std::to_string(resolution).c_str(), m.dark, m.peak);
        for (int j = 0; j < 3; ++j) {
            EXPECT_GT(gScanSettings.Exposure[j], 0.01f);
            EXPECT_LT(gScanSettings.Exposure[j], gScanSettings.ExposureLimit);
            ASSERT_NE(gScanSettings.WhiteShading[j], nullptr);
            ASSERT_NE(gScanSettings.DarkShading[j], nullptr);
        }
        Usb_Close();
    }
}

TEST_F(CalibrationOnDevice, ConvergesForSeededPhysics) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        Prepare(QLBSCAN_MODE_COLOR24, 300, seed);
        ASSERT_EQ(Calib_RunCalibration(), 1) << seed;
        const Measured m = Measure();
        ExpectConverged(("seed " + std::to_string(seed)).c_str(), m.dark, m.peak);
        Usb_Close();
    }
}

TEST_F(CalibrationOnDevice, WhiteLevelsAreUncorrectedAndDarkBelowWhite) {
    Prepare(QLBSCAN_MODE_COLOR48, 600);
    ASSERT_EQ(Calib_RunCalibration(), 1);
    // Raw order, all of the measured line: the model's light falls off towards the ends, so the
    // white levels differ widely, and every white level lies above its dark level.
    const uint32_t n = 7776;
    for (int j = 0; j < 3; ++j) {
        uint32_t lo = 65535, hi = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint16_t w = gScanSettings.WhiteShading[j][i], d = gScanSettings.DarkShading[j][i];
            ASSERT_GT(w, d) << j << " " << i;
            lo = std::min<uint32_t>(lo, w);
            hi = std::max<uint32_t>(hi, w);
        }
        EXPECT_GT(hi, lo * 115 / 100) << "light " << j;
    }
}

TEST_F(CalibrationOnDevice, GreyJobSearchesInColourAndKeepsGreyShading) {
    Prepare(QLBSCAN_MODE_GRAY16, 300);
    uint16_t* colourBefore = gScanSettings.WhiteShading[0];
    device().clearTransfers();
    ASSERT_EQ(Calib_RunCalibration(), 1);
    ASSERT_NE(gScanSettings.GreyWhiteShading, nullptr);
    ASSERT_NE(gScanSettings.GreyDarkShading, nullptr);
    EXPECT_EQ(gScanSettings.WhiteShading[0], colourBefore);
    // One shading table goes out (15816 bytes at 300 dpi), to the first table's address.
    int tables = 0;
    for (const auto& t : device().transfers())
        tables += t.kind == vscan::TransferKind::BulkOut && t.transferred == 15816;
    EXPECT_EQ(tables, 1);
    EXPECT_EQ(gScanSettings.IsGrey, 1u);
    EXPECT_EQ(gScanSettings.BitsPerChannel, 16u);
}

// The front-end codes and exposure registers in force at each engine start, decoded from the
// register writes on the wire.
struct ScanStart {
    uint16_t afe[3];       // front-end registers 5, 6, 7
    uint32_t exposure[3];  // registers 0x08A, 0x08D, 0x090 (timer ticks)
    bool lampDrive;        // register 0x003 bit 4
};
std::vector<ScanStart> ScanStarts(const std::vector<vscan::TransferRecord>& transfers,
                                  const uint8_t* initial) {
    uint8_t regs[0x200];
    std::memcpy(regs, initial, sizeof regs);
    uint16_t afe[8] = {};
    std::vector<ScanStart> starts;
    for (const auto& t : transfers) {
        if (t.kind != vscan::TransferKind::ControlOut || (t.setup.value & 0xFF) != 0x83)
            continue;
        for (size_t i = 0; i + 1 < t.data.size(); i += 2) {
            const uint16_t reg = (t.setup.value & 0x100) | t.data[i];
            const uint8_t value = t.data[i + 1];
            const uint8_t old = regs[reg];
            regs[reg] = value;
            if (reg == 0x05E)
                afe[regs[0x051] & 7] = static_cast<uint16_t>(regs[0x05D] << 8 | value);
            if (reg == 0x001 && (value & 1) && !(old & 1)) {
                ScanStart s{};
                for (int r = 0; r < 3; ++r) {
                    s.afe[r] = afe[5 + r];
                    const uint16_t e = 0x08A + 3 * r;
                    s.exposure[r] = regs[e] << 16 | regs[e + 1] << 8 | regs[e + 2];
                }
                s.lampDrive = regs[0x003] & 0x10;
                starts.push_back(s);
            }
        }
    }
    return starts;
}

TEST_F(CalibrationOnDevice, SecondCalibrationStartsFromTheFirstResults) {
    Prepare(QLBSCAN_MODE_COLOR24, 300);
    uint8_t initial[0x200];
    for (uint16_t r = 0; r < 0x200; ++r) initial[r] = device().reg(r);
    device().clearTransfers();
    ASSERT_EQ(Calib_RunCalibration(), 1);
    const auto first = ScanStarts(device().transfers(), initial);
    ASSERT_GE(first.size(), 4u);
    // The dark capture, the last scan, runs with the final results, which are copied back.
    const ScanStart& final = first.back();
    for (int r = 0; r < 3; ++r) EXPECT_EQ(gScanSettings.AfeOffset[r], final.afe[r]) << r;
    // The search index stays in the working copy: the job keeps SetParameter's 127.
    EXPECT_EQ(gScanSettings.AfeOffsetIndex[0], 127);

    for (uint16_t r = 0; r < 0x200; ++r) initial[r] = device().reg(r);
    device().clearTransfers();
    ASSERT_EQ(Calib_RunCalibration(), 1);
    const auto second = ScanStarts(device().transfers(), initial);
    ASSERT_GE(second.size(), 4u);
    // The first offset pass programs the previous codes; the first exposure pass (the first scan
    // with the lamp on) the previous exposures.
    for (int r = 0; r < 3; ++r) EXPECT_EQ(second.front().afe[r], final.afe[r]) << r;
    EXPECT_FALSE(second.front().lampDrive);
    auto lit = std::find_if(second.begin(), second.end(), [](const ScanStart& s) { return s.lampDrive; });
    ASSERT_NE(lit, second.end());
    for (int j = 0; j < 3; ++j) EXPECT_EQ(lit->exposure[j], final.exposure[j]) << j;
}

TEST_F(CalibrationOnDevice, FailedCalibrationLeavesTheJobAsItWas) {
    // Each allocation of a calibration fails in turn. Before the copy-back a failure changes
    // nothing in the job; a failed upload after it leaves the job without shading arrays. Either
    // way the run keeps none of its arrays (the sanitizer build's leak check sees any it kept).
    Prepare(QLBSCAN_MODE_COLOR24, 300);
    ASSERT_EQ(Calib_RunCalibration(), 1);
    int failures = 0, uploadFailures = 0, successesInARow = 0;
    for (uint64_t n = 1; successesInARow < 8 && n < 1000; ++n) {
        const ScanSettings before = gScanSettings;
        Platform_SetAllocFault(n, 0);
        const int result = Calib_RunCalibration();
        Platform_SetAllocFault(0, 0);
        if (result) {
            ++successesInARow;
            continue;
        }
        successesInARow = 0;
        ++failures;
        if (gScanSettings.WhiteShading[0] == nullptr && before.WhiteShading[0] != nullptr) {
            ++uploadFailures;
            for (int j = 0; j < 3; ++j) {
                ASSERT_EQ(gScanSettings.WhiteShading[j], nullptr) << n;
                ASSERT_EQ(gScanSettings.DarkShading[j], nullptr) << n;
            }
            ASSERT_EQ(Calib_RunCalibration(), 1);  // arrays again for the next round
            continue;
        }
        ASSERT_EQ(std::memcmp(gScanSettings.AfeOffset, before.AfeOffset, sizeof before.AfeOffset), 0) << n;
        ASSERT_EQ(std::memcmp(gScanSettings.Exposure, before.Exposure, sizeof before.Exposure), 0) << n;
        for (int j = 0; j < 3; ++j) {
            ASSERT_EQ(gScanSettings.WhiteShading[j], before.WhiteShading[j]) << n;
            ASSERT_EQ(gScanSettings.DarkShading[j], before.DarkShading[j]) << n;
        }
    }
    std::printf("[measured] %d failed allocations, %d of them in the upload\n", failures, uploadFailures);
    EXPECT_GE(failures, 6) << "the searches and captures allocate";
    EXPECT_GE(uploadFailures, 1) << "the upload allocates its staging buffers";
}

}  // namespace

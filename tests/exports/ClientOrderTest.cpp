// A whole client session in the order a client application follows, holding the instance lock:
// once against the driver linked into this program, once through libQLBScanSDK-virtual.so loaded
// with dlopen, exactly as a client loads the driver.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "device/Device.h"
#include "interface/QLBScanSDK.h"
#include "platform/Platform.h"
#include "platform/UsbTransport.h"
#include "tests/support/ProcessProbes.h"
#include "virtual/Scanner.h"
#include "virtual/TestChart.h"
#include "virtual/VirtualScanner.h"
#include "virtual/sdk/VirtualTransport.h"

namespace {

namespace chart = vscan::chart;

// Paper of the chart through the shading (strip = 61440 of 65536) and the 1.6 gamma.
const double kPaperOut = std::pow(chart::kPaper * 61440.0 / 65536.0, 1.0 / 1.6);

// The twelve exports, from wherever they come.
struct Driver {
    decltype(&LoadDriver) loadDriver = LoadDriver;
    decltype(&FreeDriver) freeDriver = FreeDriver;
    decltype(&SetParameter) setParameter = SetParameter;
    decltype(&GetParameter) getParameter = GetParameter;
    decltype(&StartScan) startScan = StartScan;
    decltype(&ReadScanData) readScanData = ReadScanData;
    decltype(&StopScan) stopScan = StopScan;
    decltype(&GetKeyStatus) getKeyStatus = GetKeyStatus;
};

std::vector<int> gPercents;
int32_t Record(int32_t percent, int32_t total) {
    EXPECT_EQ(total, 100);
    gPercents.push_back(percent);
    return 1;
}

// 300 dpi colour over the paper below the line pairs (6 to 7.3 inches down), read in blocks.
// Returns the mean delivered level.
double ClientSession(const Driver& d) {
    gPercents.clear();
    EXPECT_EQ(d.loadDriver(), 1);
    uint8_t key = 0;
    EXPECT_EQ(d.getKeyStatus(&key), 0) << "the buttons belong to the client holding the driver";
    EXPECT_EQ(key, 0xFF);

    const uint32_t width = 600, height = 400;
    EXPECT_EQ(d.setParameter(QLBSCAN_MODE_COLOR24, 300, 150, 1800, width, height, 99), 1);
    uint32_t resolution = 0, w = 0, bytesPerLine = 0, h = 0, linesPerBlock = 0;
    EXPECT_EQ(d.getParameter(&resolution, &w, &bytesPerLine, &h, &linesPerBlock), 1);
    EXPECT_EQ(resolution, 300u);
    EXPECT_EQ(w, width);
    EXPECT_EQ(bytesPerLine, 3 * width);
    EXPECT_EQ(h, height);
    EXPECT_EQ(linesPerBlock, 1048576u / 11664u);
    EXPECT_EQ(d.startScan(Record), 1);
    std::vector<uint8_t> image(static_cast<size_t>(height) * bytesPerLine);
    uint32_t delivered = 0;
    while (delivered < height) {
        uint32_t done = 0;
        const uint32_t lines = std::min(linesPerBlock, height - delivered);
        if (!d.readScanData(image.data() + static_cast<size_t>(delivered) * bytesPerLine, lines, &done, 0))
            break;
        delivered += done;
    }
    EXPECT_EQ(delivered, height);
    EXPECT_EQ(d.stopScan(), 1);
    EXPECT_EQ(d.freeDriver(), 1);
    EXPECT_EQ(d.getKeyStatus(&key), 1) << "released: the probe reaches the scanner";
    // Each call reports 0 first and 100 last.
    EXPECT_FALSE(gPercents.empty());
    if (!gPercents.empty()) {
        EXPECT_EQ(gPercents.front(), 0);
        EXPECT_EQ(gPercents.back(), 100);
    }
    double sum = 0;
    for (uint8_t v : image) sum += v / 255.0;
    return image.empty() ? 0 : sum / image.size();
}

TEST(ClientOrder, LinkedDriverScansTheChart) {
    Platform_SetTimeScale(100.0);
    Platform_SetUsbTransport(&VirtualScanner_Transport());
    VirtualScanner_ResetDevice();
    VirtualScanner_Device().useTestChart();
    std::thread([] {}).join();  // a sanitizer's helper thread, if any, exists from here on
    const int threads = probes::ThreadCount();
    EXPECT_NEAR(ClientSession(Driver{}), kPaperOut, 0.03);
    // After StopScan and FreeDriver: the carriage home, the device closed, no thread of the job.
    EXPECT_EQ(VirtualScanner_Device().carriageSteps(), 0);
    EXPECT_EQ(gUsbLink.Device, kInvalidStillImageHandle);
    EXPECT_EQ(probes::ThreadCount(threads), threads);
    Platform_SetUsbTransport(nullptr);
}

template <typename T>
T Symbol(void* library, const char* name) {
    void* address = dlsym(library, name);
    EXPECT_NE(address, nullptr) << name;
    return reinterpret_cast<T>(address);
}

TEST(ClientOrder, SharedLibraryScansTheChart) {
    char dir[] = "/tmp/kr5170-client-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("TMPDIR", dir, 1);
    void* library = dlopen(KR5170_BINARY_DIR "/libQLBScanSDK-virtual.so.1", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    Driver d;
    d.loadDriver = Symbol<decltype(d.loadDriver)>(library, "LoadDriver");
    d.freeDriver = Symbol<decltype(d.freeDriver)>(library, "FreeDriver");
    d.setParameter = Symbol<decltype(d.setParameter)>(library, "SetParameter");
    d.getParameter = Symbol<decltype(d.getParameter)>(library, "GetParameter");
    d.startScan = Symbol<decltype(d.startScan)>(library, "StartScan");
    d.readScanData = Symbol<decltype(d.readScanData)>(library, "ReadScanData");
    d.stopScan = Symbol<decltype(d.stopScan)>(library, "StopScan");
    d.getKeyStatus = Symbol<decltype(d.getKeyStatus)>(library, "GetKeyStatus");
    auto setTimeScale =
        Symbol<decltype(&VirtualScanner_SetTimeScale)>(library, "VirtualScanner_SetTimeScale");
    auto useTestChart =
        Symbol<decltype(&VirtualScanner_UseTestChart)>(library, "VirtualScanner_UseTestChart");
    auto carriage =
        Symbol<decltype(&VirtualScanner_GetCarriageSteps)>(library, "VirtualScanner_GetCarriageSteps");
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(setTimeScale(100.0), 1);
    ASSERT_EQ(useTestChart(), 1);

    EXPECT_NEAR(ClientSession(d), kPaperOut, 0.03);
    int steps = -1;
    EXPECT_EQ(carriage(&steps), 1);
    EXPECT_EQ(steps, 0);
    dlclose(library);
    EXPECT_EQ(rmdir(dir), 0) << "the cache left no file";
}

}  // namespace

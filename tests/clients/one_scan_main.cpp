// One whole client session against the virtual scanner, for a memory checker to watch: take the
// driver, open and close, probe the buttons, home, scan the test chart in colour in two reads,
// stop, give the driver back. Exits 0 when every export answered as a working scanner does.
// Argument: the time source's factor (default 100: slow enough for a checker's pace).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "interface/QLBScanSDK.h"
#include "platform/Platform.h"
#include "platform/UsbTransport.h"
#include "virtual/sdk/VirtualTransport.h"

namespace {

int failures = 0;

void Expect(const char* what, int got, int wanted) {
    if (got != wanted) {
        std::fprintf(stderr, "%s gave %d, not %d\n", what, got, wanted);
        ++failures;
    }
}

}  // namespace

int main(int argc, char** argv) {
    constexpr uint32_t kWidth = 200, kHeight = 120, kFirst = 50;
    Platform_SetTimeScale(argc > 1 ? std::atof(argv[1]) : 100.0);
    Platform_SetUsbTransport(&VirtualScanner_Transport());
    VirtualScanner_ResetDevice(0);
    VirtualScanner_Device().useTestChart();
    VirtualScanner_Device().pressButton(0x01);

    uint8_t key = 0;
    Expect("GetKeyStatus", GetKeyStatus(&key), 1);
    Expect("key", key, 0x01);
    Expect("LoadDriver", LoadDriver(), 1);
    Expect("_Open", _Open(), 1);
    Expect("_Close", _Close(), 1);
    Expect("CarriageHome", CarriageHome(), 1);
    Expect("TestEntry", TestEntry(1, 0), 1);
    Expect("SetParameter", SetParameter(QLBSCAN_MODE_COLOR24, 300, 100, 0, kWidth, kHeight, 0), 1);
    uint32_t resolution = 0, width = 0, bytesPerLine = 0, height = 0, linesPerBlock = 0;
    Expect("GetParameter", GetParameter(&resolution, &width, &bytesPerLine, &height, &linesPerBlock), 1);
    Expect("StartScan", StartScan(nullptr), 1);
    std::vector<uint8_t> image(static_cast<size_t>(kHeight) * bytesPerLine);
    uint32_t done = 0;
    Expect("ReadScanData", ReadScanData(image.data(), kFirst, &done, 0), 1);
    Expect("lines", static_cast<int>(done), static_cast<int>(kFirst));
    Expect("ReadScanData", ReadScanData(image.data() + kFirst * bytesPerLine, kHeight - kFirst, &done, 1), 1);
    Expect("lines", static_cast<int>(done), static_cast<int>(kHeight - kFirst));
    Expect("StopScan", StopScan(), 1);
    Expect("FreeDriver", FreeDriver(), 1);
    Platform_SetUsbTransport(nullptr);
    return failures == 0 ? 0 : 1;
}

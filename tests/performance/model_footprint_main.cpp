// model_footprint_main TIMESCALE MODE RESOLUTION WIDTH HEIGHT
//
// One scan on the in-process virtual scanner on the same clock and link as kr5170-scan's, read
// as raw lines into a single block that every run touches alike: no cache, no delivery, no image
// kept. Its peak memory beside that of a one-line scan is what the device model itself holds for
// the image (lines it has made and the host has not yet read), which a real scanner keeps in its
// own memory. Exit status 0 when every line came.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "interface/QLBScanSDK.h"
#include "interface/ScanSettings.h"
#include "pipeline/Pipeline.h"
#include "platform/Platform.h"
#include "platform/UsbTransport.h"
#include "virtual/sdk/VirtualTransport.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        return 2;
    }
    const double timeScale = std::atof(argv[1]);
    const auto arg = [&](int i) { return static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)); };
    Platform_SetTimeScale(timeScale);
    Platform_SetUsbTransport(&VirtualScanner_Transport());
    // As the virtual driver library sets its device up for kr5170-scan.
    VirtualScanner_Device().setRecording(false);
    VirtualScanner_Device().useTestChart();

    const uint32_t height = arg(5);
    if (!SetParameter(arg(2), arg(3), 0, 0, arg(4), height, 0)) {
        return 2;
    }
    const uint32_t linesPerBlock = kBlockBytes / gScanSettings.RawLineBytes;
    std::vector<uint8_t> block(kBlockBytes, 1);
    if (!StartScan(nullptr)) {
        StopScan();
        return 1;
    }
    for (uint32_t remaining = height; remaining > 0;) {
        const uint32_t lines = remaining < linesPerBlock ? remaining : linesPerBlock;
        if (!Scanner_ReadLines(block.data(), lines)) {
            StopScan();
            return 1;
        }
        remaining -= lines;
    }
    StopScan();
    return 0;
}

// A scanning client in a process of its own: it takes the driver, starts a long job and reads its
// first lines (so the worker runs and the cache is open), says "ready <LoadDriver> <StartScan>"
// on descriptor 3 (standard output carries the driver's own line) and waits. A line on standard
// input lets it finish the job and answer "done <lines> <StopScan>"; the test may instead kill
// it mid-scan.
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "interface/QLBScanSDK.h"
#include "platform/Platform.h"
#include "platform/UsbTransport.h"
#include "virtual/sdk/VirtualTransport.h"

int main() {
    constexpr uint32_t kHeight = 1200;  // grey: more than four chunks
    constexpr uint32_t kFirst = 10;
    constexpr uint32_t kLineBytes = 100;
    Platform_SetTimeScale(1000.0);
    Platform_SetUsbTransport(&VirtualScanner_Transport());
    VirtualScanner_ResetDevice(0);
    VirtualScanner_Device().setBandwidthLimit(false);
    const int loaded = LoadDriver();
    int started = 0;
    if (SetParameter(QLBSCAN_MODE_GRAY8, 300, 0, 0, kLineBytes, kHeight, 0) == 1) {
        started = StartScan(nullptr);
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(kHeight) * kLineBytes);
    uint32_t done = 0;
    if (started) {
        ReadScanData(buffer.data(), kFirst, &done, 0);
    }
    constexpr int kAnswers = 3;
    dprintf(kAnswers, "ready %d %d\n", loaded, started);
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr) {
        return 1;
    }
    uint32_t rest = 0;
    if (started) {
        ReadScanData(buffer.data(), kHeight - kFirst, &rest, 0);
    }
    const int stopped = StopScan();
    FreeDriver();
    dprintf(kAnswers, "done %u %d\n", done + rest, stopped);
    return 0;
}

/*
 * Runs client scan jobs through the exports against the virtual scanner. SetUp points TMPDIR at a
 * new directory, the one CacheFiles searches for leftovers, and installs the virtual transport
 * before a test calls any export. TearDown frees the driver while that transport is still in place
 * and removes the directory only afterwards. Scan passes one job through the exports in order, and
 * the ScanOutput fields still at -1 show which calls were not reached.
 */
#include "tests/clients/ClientBench.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/Platform.h"
#include "platform/UsbTransport.h"
#include "tests/support/ProcessProbes.h"
#include "virtual/sdk/VirtualTransport.h"

namespace clients {
namespace {

constexpr double kTimeScale = 1000.0;
constexpr unsigned kWatchdogSeconds = 240;  // a hung test ends here rather than at the ctest limit

}  // namespace

void ClientTest::SetUp() {
    // The timer covers one test: TearDown cancels it, and the next SetUp starts it afresh.
    alarm(kWatchdogSeconds);
    char pattern[] = "/tmp/kr5170-clients-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    tempDir_ = pattern;
    setenv("TMPDIR", tempDir_.c_str(), 1);
    Platform_SetTimeScale(kTimeScale);
    Platform_SetUsbTransport(&VirtualScanner_Transport());
    FreshDevice();
}

void ClientTest::TearDown() {
    FreeDriver();
    Platform_SetUsbTransport(nullptr);
    probes::RemoveDirectory(tempDir_);
    alarm(0);
}

void ClientTest::FreshDevice() {
    VirtualScanner_ResetDevice(0);
    VirtualScanner_Device().useTestChart();
    VirtualScanner_Device().setBandwidthLimit(false);
    VirtualScanner_Device().setRecording(false);
}

ScanOutput ClientTest::Scan(const ScanJob& job, uint8_t fill) {
    ScanOutput out;
    if (SetParameter(job.mode, job.resolution, job.left, job.top, job.width, job.height, 0) != 1) {
        return out;
    }
    uint32_t resolution = 0, width = 0, height = 0;
    if (GetParameter(&resolution, &width, &out.bytesPerLine, &height, &out.linesPerBlock) != 1) {
        return out;
    }
    out.start = StartScan(nullptr);
    if (out.start == 1) {
        std::vector<uint32_t> reads = job.reads;
        if (reads.empty()) {
            reads.push_back(job.height);
        }
        out.read = 1;
        for (uint32_t lines : reads) {
            // One guard byte follows the requested lines: 25 lines of 300 bytes give a buffer of
            // 7501, and the last byte must still hold fill after the call.
            std::vector<uint8_t> buffer(static_cast<size_t>(lines) * out.bytesPerLine + 1, fill);
            uint32_t done = 0;
            const int read = ReadScanData(buffer.data(), lines, &done, job.channelOrder);
            EXPECT_EQ(buffer.back(), fill) << "a read wrote past the lines it was asked for";
            // Clamped so that a count above the request cannot carry the copy below past the end
            // of the buffer.
            const uint32_t delivered = done < lines ? done : lines;
            out.image.insert(out.image.end(), buffer.begin(),
                             buffer.begin() + static_cast<size_t>(delivered) * out.bytesPerLine);
            out.linesDone += delivered;
            if (!read) {
                out.read = 0;
                break;
            }
        }
    }
    // Also called after a refused StartScan, so stop stays -1 only when SetParameter or
    // GetParameter failed.
    out.stop = StopScan();
    return out;
}

int ClientTest::Threads(int expected) {
    return probes::ThreadCount(expected);
}

int ClientTest::CacheFiles() const {
    return probes::CountEntries(tempDir_, "KR5170wia");
}

}  // namespace clients

// Clients that call from two threads at once. A button monitor thread beside a scanning thread
// that holds the driver is told 0xFF without a request reaching the device, and the scan is not
// disturbed. The other cases rely on the exports taking turns (they share the job, the link and
// the delivery state): jobs are never mixed and every line arrives once.
#include <atomic>
#include <thread>
#include <vector>

#include "tests/clients/ClientBench.h"
#include "virtual/sdk/VirtualTransport.h"

namespace clients {
namespace {

constexpr uint8_t kLockHeld = 0xFF;

class TwoThreads : public ClientTest {};

TEST_F(TwoThreads, AButtonMonitorBesideAScanGetsLockHeldAndLeavesTheScanAlone) {
    ScanJob job;
    job.height = 400;
    const ScanOutput reference = Scan(job);
    ASSERT_EQ(reference.read, 1);
    FreshDevice();
    VirtualScanner_Device().pressButton(0x02);

    std::atomic<int> phase{0};  // 1: the scanning thread holds the driver; 2: the monitor is done
    std::atomic<int> probes{0}, wrongAnswers{0};
    std::thread monitor([&] {
        while (phase.load() == 0) {
            std::this_thread::yield();
        }
        for (int i = 0; i < 200; ++i) {
            uint8_t key = 0;
            if (GetKeyStatus(&key) != 0 || key != kLockHeld) {
                ++wrongAnswers;
            }
            ++probes;
        }
        phase.store(2);
    });
    ASSERT_EQ(LoadDriver(), 1);
    phase.store(1);
    const ScanOutput out = Scan(job);
    while (phase.load() != 2) {
        std::this_thread::yield();
    }
    monitor.join();
    EXPECT_EQ(FreeDriver(), 1);

    EXPECT_EQ(probes.load(), 200);
    EXPECT_EQ(wrongAnswers.load(), 0);
    EXPECT_EQ(out.read, 1);
    EXPECT_TRUE(out.image == reference.image);
    // The pressed button was never taken: the device saw no probe.
    uint8_t key = 0;
    EXPECT_EQ(GetKeyStatus(&key), 1);
    EXPECT_EQ(key, 0x02);
}

// Every report is that of one of the two jobs, never a mix of both.
TEST_F(TwoThreads, SettingsFromTwoThreadsAreNeverMixed) {
    std::atomic<int> mixed{0};
    auto client = [&](uint32_t mode, uint32_t resolution, uint32_t width, uint32_t height) {
        for (int i = 0; i < 5000; ++i) {
            SetParameter(mode, resolution, 0, 0, width, height, 0);
            uint32_t r = 0, w = 0, b = 0, h = 0, l = 0;
            if (GetParameter(&r, &w, &b, &h, &l) != 1) {
                ++mixed;
                continue;
            }
            const bool first = r == 300 && w == 100 && b == 300 && h == 10 && l == 89;
            const bool second = r == 600 && w == 200 && b == 400 && h == 20 && l == 67;
            mixed += !first && !second;
        }
    };
    std::thread a(client, QLBSCAN_MODE_COLOR24, 300, 100, 10);
    std::thread b(client, QLBSCAN_MODE_GRAY16, 600, 200, 20);
    a.join();
    b.join();
    EXPECT_EQ(mixed.load(), 0);
}

// Two whole jobs at once: one waits for the other or is refused; neither corrupts the other.
TEST_F(TwoThreads, TwoJobsAtOnceEndCleanly) {
    ScanJob job;
    job.height = 100;
    const ScanOutput reference = Scan(job);
    FreshDevice();
    ScanOutput outs[2];
    std::thread a([&] { outs[0] = Scan(job); });
    std::thread b([&] { outs[1] = Scan(job); });
    a.join();
    b.join();
    for (const ScanOutput& out : outs) {
        if (out.start == 1 && out.read == 1) {
            EXPECT_EQ(out.linesDone, job.height);
        }
    }
    EXPECT_EQ(Threads(1), 1);
    EXPECT_EQ(CacheFiles(), 0);
    FreshDevice();
    EXPECT_TRUE(Scan(job).image == reference.image);
}

// Two threads reading one job: between them every line arrives exactly once.
TEST_F(TwoThreads, TwoReadersOfOneJobShareItsLines) {
    const uint32_t height = 400;
    ASSERT_EQ(SetParameter(QLBSCAN_MODE_COLOR24, 300, 0, 0, 100, height, 0), 1);
    ASSERT_EQ(StartScan(nullptr), 1);
    std::atomic<uint32_t> delivered{0};
    auto reader = [&] {
        std::vector<uint8_t> buffer(300 * 25);
        for (;;) {
            uint32_t done = 0;
            const int result = ReadScanData(buffer.data(), 25, &done, 0);
            delivered += done <= 25 ? done : 0;
            if (!result) {
                return;
            }
        }
    };
    std::thread a(reader), b(reader);
    a.join();
    b.join();
    EXPECT_EQ(delivered.load(), height);
    EXPECT_EQ(StopScan(), 1);
}

}  // namespace
}  // namespace clients

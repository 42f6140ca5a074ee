// Resources running out: cache writes failing (through the platform's hook, and on a small file
// system that really fills up), memory running out while the worker stores the image, and each
// allocation of a job failing in turn. Nothing delivered may differ from what a clean job on the
// same fresh device delivers (the model is deterministic), and nothing may be left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "interface/QLBScanSDK.h"
#include "platform/Platform.h"
#include "tests/faults/ScanBench.h"
#include "tests/faults/SmallFileSystem.h"
#include "virtual/sdk/VirtualTransport.h"

namespace faults {
namespace {

constexpr unsigned kWatchdogSeconds = 240;
// Three chunks: 269 lines of 3888 raw bytes fill one block, so 700 lines are 269, 269 and 162.
constexpr uint32_t kLinesPerChunk = 269;
Job ThreeChunks() {
    Job job;
    job.width = 64;
    job.height = 700;
    return job;
}

class ResourceFaults : public ::testing::Test {
  protected:
    void SetUp() override { alarm(kWatchdogSeconds); }
    void TearDown() override {
        Platform_SetFileWriteFault(0);
        Platform_SetAllocFault(0, 0);
        alarm(0);
    }

    void ExpectNothingLeft(ScanBench& bench) {
        EXPECT_EQ(bench.Threads(1), 1);
        EXPECT_EQ(bench.CacheFilesInTempDir(), 0);
        EXPECT_EQ(bench.OpenCacheDescriptors(), 0);
        EXPECT_EQ(bench.injector().OpenConnections(), 0);
    }
};

// The file refuses the first chunk, the first two, or every chunk: memory takes them in order.
TEST_F(ResourceFaults, CacheWritesFailingFallBackToMemoryInOrder) {
    ScanBench bench;
    const JobResult reference = bench.Scan(ThreeChunks());
    ASSERT_EQ(reference.read, 1);
    for (uint32_t failingWrites : {1u, 2u, 1000u}) {
        SCOPED_TRACE("failing writes: " + std::to_string(failingWrites));
        bench.FreshDevice();
        Platform_SetFileWriteFault(failingWrites);
        const JobResult result = bench.Scan(ThreeChunks());
        Platform_SetFileWriteFault(0);
        EXPECT_EQ(result.start, 1);
        EXPECT_EQ(result.read, 1);
        EXPECT_EQ(result.stop, 1);
        EXPECT_TRUE(result.image == reference.image);
        ExpectNothingLeft(bench);
    }
}

// A 1.5 MiB file system holds one slot of the cache; the chunks it cannot take go to memory.
TEST_F(ResourceFaults, CacheOnAFullFileSystemFallsBackToMemory) {
    ScanBench bench;
    SmallFileSystem small(bench.tempDir(), 1536 * 1024);
    if (!small.mounted()) {
        GTEST_SKIP() << "no private mount namespace on this system";
    }
    const JobResult reference = bench.Scan(ThreeChunks());
    ASSERT_EQ(reference.read, 1);
    // Read block by block, then all at once: the free slot is reused or the file stays full.
    for (const std::vector<uint32_t>& reads :
         {std::vector<uint32_t>{kLinesPerChunk, kLinesPerChunk, 162}, std::vector<uint32_t>{700}}) {
        bench.FreshDevice();
        Job job = ThreeChunks();
        job.reads = reads;
        const JobResult result = bench.Scan(job);
        EXPECT_EQ(result.read, 1);
        EXPECT_EQ(result.stop, 1);
        EXPECT_TRUE(result.image == reference.image);
        ExpectNothingLeft(bench);
    }
}

// The file is full and memory runs out from the worker's second read on: the worker gives up,
// the lines it stored are delivered, the read reports them, and the next job works.
TEST_F(ResourceFaults, MemoryExhaustedTooTheWorkerGivesUp) {
    ScanBench bench;
    const JobResult reference = bench.Scan(ThreeChunks());
    ASSERT_EQ(reference.read, 1);
    bench.FreshDevice();

    // The worker's second read waits until delivery holds its buffer, so that only the worker's
    // own allocations meet the exhausted memory.
    std::atomic<bool> deliveryReady{false};
    bench.injector().ArmAction({Stage::Transfer, 0, Kind::ImageRead, Form::Fail, 1, 2}, [&] {
        while (!deliveryReady.load()) {
            std::this_thread::yield();
        }
        Platform_SetAllocFault(1, 1);
    });
    ASSERT_EQ(SetParameter(kJobMode, kJobResolution, 0, 0, 64, 700, 0), 1);
    ASSERT_EQ(StartScan(nullptr), 1);
    Platform_SetFileWriteFault(1000);
    std::vector<uint8_t> image(64 * 700);
    uint32_t done = 0;
    EXPECT_EQ(ReadScanData(image.data(), 0, &done, 0), 1);  // starts the worker, takes delivery's buffer
    deliveryReady.store(true);
    EXPECT_EQ(ReadScanData(image.data(), 700, &done, 0), 0);
    Platform_SetAllocFault(0, 0);
    Platform_SetFileWriteFault(0);
    EXPECT_TRUE(bench.injector().Fired());
    EXPECT_EQ(done, kLinesPerChunk);
    image.resize(static_cast<size_t>(done) * 64);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), reference.image.begin()));
    EXPECT_EQ(StopScan(), 1);
    ExpectNothingLeft(bench);

    bench.injector().Arm({Stage::Homing, 0, Kind::EventWait, Form::Fail});  // matches nothing
    const JobResult again = bench.Scan(ThreeChunks());
    EXPECT_EQ(again.read, 1);
    EXPECT_EQ(again.linesDone, 700u);
}

// Each allocation of a whole job fails in turn (on a fresh device each time). Either an export
// reports the failure with 0, or the job absorbed it (the cache's memory fallback) and delivered
// exactly the clean job's image; nothing is left either way.
TEST_F(ResourceFaults, EachAllocationFailingInTurnIsReportedOrAbsorbed) {
    ScanBench bench;
    const JobResult reference = bench.Scan(ThreeChunks());
    ASSERT_EQ(reference.read, 1);
    // Past the job's last allocation every job is clean; a few clean ones in a row end the walk.
    constexpr int kCleanRunsAtTheEnd = 4;
    int cleanInARow = 0;
    uint64_t failing = 1;
    for (; cleanInARow < kCleanRunsAtTheEnd && failing < 400; ++failing) {
        SCOPED_TRACE("failing allocation: " + std::to_string(failing));
        bench.FreshDevice();
        Platform_SetAllocFault(failing, 0);
        const JobResult result = bench.Scan(ThreeChunks());
        Platform_SetAllocFault(0, 0);
        const bool reported = result.start == 0 || result.read == 0 || result.stop == 0;
        if (!reported) {
            EXPECT_TRUE(result.image == reference.image)
                << "a failed allocation changed the image unreported";
        }
        cleanInARow = reported ? 0 : cleanInARow + 1;
        ExpectNothingLeft(bench);
    }
    EXPECT_LT(failing, 400u);
}

}  // namespace
}  // namespace faults

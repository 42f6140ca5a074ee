// The acquisition worker over a fake line source: chunk sizes, an empty job, read retries spaced
// by sleeps, giving up on reads and on puts, cancel while a block is read, a stop that waits for
// the whole image, and starts and stops out of turn.
#include <gtest/gtest.h>

#include <string>

#include "FakeLineSource.h"
#include "interface/ScanSettings.h"
#include "pipeline/Pipeline.h"
#include "platform/Platform.h"

namespace {

using pipelinetest::FakeLineSource;
using pipelinetest::ImageLine;
using pipelinetest::SetJob;
using pipelinetest::WorkerEnds;

class WorkerTest : public ::testing::Test {
  protected:
    void SetUp() override { Platform_SetTimeScale(1000.0); }
    void TearDown() override {
        fake.Release();
        EXPECT_TRUE(Scanner_StopWorker());
        Scanner_SetWorkerLineSource(nullptr);
        Platform_SetFileWriteFault(0);
        Platform_SetAllocFault(0, 0);
        Platform_SetTimeScale(1.0);
    }

    // Every chunk left in the cache, each checked to hold the next lines of the image; returns
    // their lengths.
    std::vector<uint32_t> Chunks(uint32_t lineBytes) {
        std::vector<uint32_t> lengths;
        std::vector<uint8_t> chunk(kBlockBytes);
        uint32_t length = 0, line = 0;
        while (Scanner_CacheGet(&gChunkCache, chunk.data(), kBlockBytes, &length)) {
            lengths.push_back(length);
            for (uint32_t offset = 0; offset < length; offset += lineBytes, ++line) {
                EXPECT_EQ(std::vector<uint8_t>(chunk.begin() + offset, chunk.begin() + offset + lineBytes),
                          ImageLine(lineBytes, line))
                    << "line " << line;
            }
        }
        return lengths;
    }

    FakeLineSource fake;
};

TEST_F(WorkerTest, PutsTheImageInChunksOfABlocksWorthOfLines) {
    struct Case {
        uint32_t rawLineBytes, height;
        std::vector<uint32_t> lines;  // per chunk
    };
    const Case cases[] = {
        {23328, 100, {44, 44, 12}},   // 600 dpi colour
        {23328, 88, {44, 44}},        // no short last chunk
        {7776, 300, {134, 134, 32}},  // 600 dpi grey
        {186624, 7, {5, 2}},          // 2400 dpi colour 16-bit
        {23328, 1, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rawLineBytes) + " x " + std::to_string(c.height));
        fake.Requests.clear();
        fake.NextLine = 0;
        SetJob(fake, c.rawLineBytes, c.height);
        ASSERT_TRUE(Scanner_StartWorker());
        ASSERT_TRUE(WorkerEnds());
        EXPECT_EQ(fake.Requests, c.lines);
        std::vector<uint32_t> expected;
        for (uint32_t lines : c.lines) {
            expected.push_back(lines * c.rawLineBytes);
        }
        EXPECT_EQ(Chunks(c.rawLineBytes), expected);
        EXPECT_TRUE(Scanner_StopWorker());
    }
}

TEST_F(WorkerTest, AnEmptyJobReadsAndPutsNothing) {
    SetJob(fake, 23328, 0);
    ASSERT_TRUE(Scanner_StartWorker());
    ASSERT_TRUE(WorkerEnds());
    EXPECT_EQ(fake.Calls(), 0u);
    EXPECT_EQ(gChunkCache.Queue.Count, 0u);
}

TEST_F(WorkerTest, AReadThatFailsTwiceIsTriedAgainAfterTwoSleeps) {
    Platform_SetTimeScale(2.0);
    SetJob(fake, 23328, 100);
    fake.FailFirst = 2;
    ASSERT_TRUE(Scanner_StartWorker());
    ASSERT_TRUE(WorkerEnds());
    ASSERT_EQ(fake.Requests, (std::vector<uint32_t>{44, 44, 44, 44, 12}));
    const double slept = fake.CallTimes[2] - fake.CallTimes[0];
    EXPECT_GE(slept, 200.0);
    EXPECT_LT(slept, 300.0);
    EXPECT_EQ(Chunks(23328), (std::vector<uint32_t>{1026432, 1026432, 279936}));
}

TEST_F(WorkerTest, GivesUpAfterElevenFailedReadsKeepingWhatItPut) {
    SetJob(fake, 23328, 100);
    fake.SucceedThenFail = 1;
    ASSERT_TRUE(Scanner_StartWorker());
    ASSERT_TRUE(WorkerEnds());
    EXPECT_EQ(fake.Calls(), 1u + 11u);
    EXPECT_GE(fake.CallTimes.back() - fake.CallTimes[1], 1000.0);  // ten sleeps between eleven reads
    EXPECT_EQ(Chunks(23328), (std::vector<uint32_t>{1026432}));
}

TEST_F(WorkerTest, GivesUpWhenNeitherTheFileNorMemoryTakesTheChunk) {
    SetJob(fake, 23328, 100);
    // From the first read on (the worker's buffer is allocated by then) nothing can be stored.
    fake.OnFirstCall = [] {
        Platform_SetFileWriteFault(1000);
        Platform_SetAllocFault(1, 1);
    };
    ASSERT_TRUE(Scanner_StartWorker());
    ASSERT_TRUE(WorkerEnds());
    Platform_SetFileWriteFault(0);
    Platform_SetAllocFault(0, 0);
    EXPECT_EQ(fake.Calls(), 1u);  // puts are retried, the read is not repeated
    EXPECT_EQ(gChunkCache.Queue.Count, 0u);
}

TEST_F(WorkerTest, EndsAtOnceWithoutItsBuffer) {
    SetJob(fake, 23328, 100);
    Platform_SetAllocFault(1, 0);
    ASSERT_TRUE(Scanner_StartWorker());
    ASSERT_TRUE(WorkerEnds());
    EXPECT_EQ(fake.Calls(), 0u);
    EXPECT_EQ(gChunkCache.Queue.Count, 0u);
}

TEST_F(WorkerTest, ACancelDuringAReadStillPutsThatBlockThenEnds) {
    SetJob(fake, 23328, 100);
    fake.HoldFirstCall = true;
    ASSERT_TRUE(Scanner_StartWorker());
    fake.WaitUntilHolding();
    gScanSettings.Cancel.Store(1);
    fake.Release();
    ASSERT_TRUE(WorkerEnds());
    EXPECT_EQ(fake.Calls(), 1u);
    EXPECT_EQ(Chunks(23328), (std::vector<uint32_t>{1026432}));
}

TEST_F(WorkerTest, AStopWaitsUntilTheWholeImageIsStored) {
    SetJob(fake, 23328, 100);
    fake.CallMs = 300;  // the stop polls every 100 ms
    ASSERT_TRUE(Scanner_StartWorker());
    EXPECT_TRUE(Scanner_StopWorker());
    EXPECT_FALSE(gAcquisitionWorker.Running.load());
    EXPECT_EQ(fake.Requests, (std::vector<uint32_t>{44, 44, 12}));
    EXPECT_EQ(fake.NextLine, 100u);
    EXPECT_FALSE(Scanner_CacheIsOpen(&gChunkCache));  // the stop closed the cache
}

TEST_F(WorkerTest, OneWorkerAtATimeAndAStopWithoutAStart) {
    EXPECT_TRUE(Scanner_StopWorker());  // never started: nothing to wait for, nothing to close
    SetJob(fake, 23328, 100);
    fake.HoldFirstCall = true;
    ASSERT_TRUE(Scanner_StartWorker());
    EXPECT_FALSE(Scanner_StartWorker());
    fake.Release();
    EXPECT_TRUE(Scanner_StopWorker());
    EXPECT_TRUE(Scanner_StopWorker());
}

}  // namespace

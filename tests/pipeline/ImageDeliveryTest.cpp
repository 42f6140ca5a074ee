// Delivery through the worker and the cache from a fake line source: the image as the plain
// definition gives it in every mode and channel order, the crop, the progress reports, cancel,
// requests that cut chunks anywhere, and calls that ask for lines that will never come.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>

#include "FakeLineSource.h"
#include "PipelineTestLines.h"
#include "interface/ScanSettings.h"
#include "pipeline/Pipeline.h"
#include "platform/Platform.h"

namespace {

using pipelinetest::CropByDefinition;
using pipelinetest::FakeLineSource;
using pipelinetest::ImageLine;
using pipelinetest::ReorderByDefinition;
using pipelinetest::SetJob;
using pipelinetest::WorkerEnds;

constexpr uint32_t kSegmentPixels = 2592;  // 600 dpi
constexpr uint8_t kUntouched = 0xA5;

// What the progress callback saw, and the report (1-based) at which it answers 0.
std::vector<int32_t> gReports;
size_t gCancelAtReport = 0;

int32_t RecordProgress(int32_t percent, int32_t total) {
    EXPECT_EQ(total, 100);
    gReports.push_back(percent);
    return gReports.size() == gCancelAtReport ? 0 : 1;
}

struct Job {
    uint32_t isGrey, bits;
    uint32_t rawStart, width, height;
    uint32_t segmentPixels = kSegmentPixels;
};

class DeliveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Platform_SetTimeScale(1000.0);
        gReports.clear();
        gCancelAtReport = 0;
    }
    void TearDown() override {
        EXPECT_TRUE(Scanner_StopWorker());
        Scanner_SetWorkerLineSource(nullptr);
        Platform_SetAllocFault(0, 0);
        Platform_SetTimeScale(1.0);
    }

    void Start(const Job& job) {
        job_ = job;
        fake.Requests.clear();
        fake.CallTimes.clear();
        fake.NextLine = 0;
        fake.Successes = 0;
        SetJob(fake, RawLineBytes(), job.height);
        gScanSettings.IsGrey = job.isGrey;
        gScanSettings.BitsPerChannel = job.bits;
        gScanSettings.RawStart = job.rawStart;
        gScanSettings.Width = job.width;
        gScanSettings.Progress = RecordProgress;
        ASSERT_TRUE(Scanner_StartWorker());
    }

    uint32_t Channels() const { return job_.isGrey ? 1 : 3; }
    uint32_t SampleBytes() const { return job_.bits / 8; }
    uint32_t RawLineBytes() const { return 3 * job_.segmentPixels * Channels() * SampleBytes(); }
    size_t ClientLineBytes() const { return static_cast<size_t>(job_.width) * Channels() * SampleBytes(); }

    // Image line n as the client should see it.
    std::vector<uint8_t> Expected(uint32_t n, bool reversed) const {
        const std::vector<uint8_t> reordered =
            ReorderByDefinition(ImageLine(RawLineBytes(), n), Channels(), SampleBytes());
        return CropByDefinition(reordered, Channels(), SampleBytes(), job_.rawStart, job_.width,
                                reversed && Channels() == 3);
    }
    std::vector<uint8_t> ExpectedLines(uint32_t first, uint32_t count, bool reversed = false) const {
        std::vector<uint8_t> lines;
        for (uint32_t n = first; n < first + count; ++n) {
            const std::vector<uint8_t> line = Expected(n, reversed);
            lines.insert(lines.end(), line.begin(), line.end());
        }
        return lines;
    }

    // One call for lines lines; the client buffer starts filled with kUntouched.
    struct Call {
        int result;
        uint32_t done;
        std::vector<uint8_t> buffer;
    };
    Call Read(uint32_t lines, uint32_t channelOrder = 0) {
        Call call{0, 0xDEADBEEF,
                  std::vector<uint8_t>(std::max<size_t>(lines * ClientLineBytes(), 1), kUntouched)};
        call.result = Scanner_ReadScanData(call.buffer.data(), lines, &call.done, channelOrder);
        return call;
    }

    FakeLineSource fake;
    Job job_{};
};

bool AllUntouched(const std::vector<uint8_t>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == kUntouched; });
}

TEST_F(DeliveryTest, DeliversTheReorderedWindowInTheRequestedChannelOrder) {
    struct Case {
        const char* name;
        Job job;
        uint32_t channelOrder;
        bool reversed;
        bool writesNothing;
    };
    const Case cases[] = {
        {"colour 8, order 0", {0, 8, 100, 7000, 50}, 0, false, false},
        {"colour 8, order 1", {0, 8, 100, 7000, 50}, 1, true, false},
        {"colour 8, order 257 (low byte 1)", {0, 8, 0, 7776, 50}, 257, true, false},
        {"colour 8, order 5 writes no pixel", {0, 8, 100, 7000, 50}, 5, false, true},
        {"colour 16, order 0", {0, 16, 3000, 2000, 30}, 0, false, false},
        {"colour 16, order 1", {0, 16, 3000, 2000, 30}, 1, true, false},
        {"colour 16, order 5 reverses", {0, 16, 3000, 2000, 30}, 5, true, false},
        {"grey 8, order 5 is ignored", {1, 8, 1, 7775, 200}, 5, false, false},
        {"grey 16", {1, 16, 2592, 2592, 100}, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.job);
        const Call call = Read(c.job.height, c.channelOrder);
        EXPECT_EQ(call.result, 1);
        EXPECT_EQ(call.done, c.job.height);
        if (c.writesNothing) {
            EXPECT_TRUE(AllUntouched(call.buffer));
        } else {
            EXPECT_EQ(call.buffer, ExpectedLines(0, c.job.height, c.reversed));
        }
        EXPECT_TRUE(Scanner_StopWorker());
    }
}

TEST_F(DeliveryTest, CropsTheWindowFromTheReorderedLine) {
    Start({0, 8, 256, 100, 3});
    const Call call = Read(3);
    ASSERT_EQ(call.result, 1);
    for (uint32_t n = 0; n < 3; ++n) {
        std::vector<uint8_t> line = ImageLine(RawLineBytes(), n);
        ASSERT_TRUE(Scanner_ReorderSegments(line.data(), RawLineBytes(), 3, 1));
        EXPECT_EQ(std::vector<uint8_t>(call.buffer.begin() + 300 * n, call.buffer.begin() + 300 * (n + 1)),
                  std::vector<uint8_t>(line.begin() + 768, line.begin() + 1068))
            << "line " << n;
    }
}

TEST_F(DeliveryTest, ReportsProgressAfterEveryBlock) {
    struct Case {
        const char* name;
        Job job;
        uint32_t request;
        std::vector<int32_t> reports;
    };
    const Case cases[] = {
        {"100 lines, 44 per block", {0, 8, 0, 100, 100}, 100, {0, 44, 88, 100}},
        {"3 lines", {0, 8, 0, 100, 3}, 3, {0, 100}},
        {"no lines", {0, 8, 0, 100, 10}, 0, {0}},
        // 29 per block: 29 / 100 x 100 is 28.99... in double precision, reported as 28.
        {"29 per block", {1, 8, 0, 100, 100, 12052}, 100, {0, 28, 57, 87, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gReports.clear();
        Start(c.job);
        const Call call = Read(c.request);
        EXPECT_EQ(call.result, 1);
        EXPECT_EQ(call.done, c.request);
        EXPECT_EQ(gReports, c.reports);
        EXPECT_TRUE(Scanner_StopWorker());
    }
}

TEST_F(DeliveryTest, ACancelAtTheFirstReportDeliversNothingButReportsTheRequest) {
    gCancelAtReport = 1;
    Start({0, 8, 0, 7776, 100});
    const Call call = Read(100);
    EXPECT_EQ(call.result, 1);
    EXPECT_EQ(call.done, 100u);
    EXPECT_TRUE(AllUntouched(call.buffer));
    EXPECT_EQ(gReports, (std::vector<int32_t>{0}));
    EXPECT_TRUE(WorkerEnds());  // the worker sees Cancel before its next block
    EXPECT_LE(fake.Calls(), 1u);

    // The job stays cancelled.
    const Call later = Read(44);
    EXPECT_EQ(later.result, 1);
    EXPECT_EQ(later.done, 44u);
    EXPECT_TRUE(AllUntouched(later.buffer));
}

TEST_F(DeliveryTest, ACancelAfterABlockStopsBeforeTheNext) {
    gCancelAtReport = 2;  // answers 0 to the report after the first block
    Start({0, 8, 0, 7776, 100});
    const Call call = Read(100);
    EXPECT_EQ(call.result, 1);
    EXPECT_EQ(call.done, 100u);
    EXPECT_EQ(gReports, (std::vector<int32_t>{0, 44}));
    const size_t block = 44 * ClientLineBytes();
    EXPECT_EQ(std::vector<uint8_t>(call.buffer.begin(), call.buffer.begin() + block), ExpectedLines(0, 44));
    EXPECT_TRUE(AllUntouched(std::vector<uint8_t>(call.buffer.begin() + block, call.buffer.end())));
}

// Any line count per call: lines of a chunk a call did not take wait for the next call, and a
// short chunk is followed by the next one.
TEST_F(DeliveryTest, EveryLineArrivesOnceWhateverTheLinesPerCall) {
    const std::vector<std::vector<uint32_t>> patterns = {
        std::vector<uint32_t>(10, 10), {50, 50}, {1, 43, 45, 11}, {45, 55}, {30, 30, 30, 10}, {99, 1},
    };
    for (const std::vector<uint32_t>& pattern : patterns) {
        SCOPED_TRACE(::testing::PrintToString(pattern));
        Start({0, 8, 10, 7000, 100});
        uint32_t delivered = 0;
        for (uint32_t request : pattern) {
            gReports.clear();
            const Call call = Read(request);
            ASSERT_EQ(call.result, 1);
            ASSERT_EQ(call.done, request);
            ASSERT_EQ(call.buffer, ExpectedLines(delivered, request)) << "call from line " << delivered;
            EXPECT_EQ(gReports.back(), 100);
            delivered += request;
        }
        EXPECT_TRUE(Scanner_StopWorker());
    }
}

TEST_F(DeliveryTest, WaitsForASlowDevice) {
    fake.CallMs = 2500;  // each chunk takes longer than delivery's one-second waits
    Start({1, 8, 0, 7776, 300});
    const Call call = Read(300);
    EXPECT_EQ(call.result, 1);
    EXPECT_EQ(call.buffer, ExpectedLines(0, 300));
}

// Lines that will never come: the call ends with 0 and tells how many lines it did deliver.
TEST_F(DeliveryTest, EndsWhenTheWorkerHasEndedWithLinesOwed) {
    Start({0, 8, 0, 7776, 100});
    Call call = Read(150);  // more than the image holds
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.done, 100u);
    EXPECT_EQ(std::vector<uint8_t>(call.buffer.begin(), call.buffer.begin() + 100 * ClientLineBytes()),
              ExpectedLines(0, 100));
    call = Read(10);  // the image is complete
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.done, 0u);
    EXPECT_TRUE(Scanner_StopWorker());

    fake.SucceedThenFail = 1;  // the device fails for good after the first chunk
    Start({0, 8, 0, 7776, 100});
    call = Read(100);
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.done, 44u);
    EXPECT_EQ(std::vector<uint8_t>(call.buffer.begin(), call.buffer.begin() + 44 * ClientLineBytes()),
              ExpectedLines(0, 44));
}

TEST_F(DeliveryTest, RefusesWithoutATransferOrAWorkBufferOrAWindowInsideTheLine) {
    // No job's transfer under way: the cache is closed.
    std::vector<uint8_t> buffer(1000);
    uint32_t done = 0xDEADBEEF;
    EXPECT_FALSE(Scanner_ReadScanData(buffer.data(), 1, &done, 0));
    EXPECT_EQ(done, 0xDEADBEEF);
    EXPECT_TRUE(gReports.empty());

    // No work buffer: the worker of an empty job has ended, so the next allocation is delivery's.
    Start({0, 8, 0, 100, 0});
    ASSERT_TRUE(WorkerEnds());
    Platform_SetAllocFault(1, 0);
    EXPECT_FALSE(Scanner_ReadScanData(buffer.data(), 1, &done, 0));
    EXPECT_EQ(done, 0xDEADBEEF);
    EXPECT_TRUE(Scanner_StopWorker());

    // A window past the end of the raw line.
    Start({0, 8, 7000, 777, 10});
    EXPECT_FALSE(Scanner_ReadScanData(buffer.data(), 1, &done, 0));
    EXPECT_EQ(done, 0xDEADBEEF);
}

}  // namespace

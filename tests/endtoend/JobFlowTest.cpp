// The scan job flow through the exports: refused jobs, null pointers, a second start while the
// worker runs, cancel from the callback, a stop while the worker still reads, a second job without
// SetParameter, any line counts per read, and what a job leaves behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "device/Device.h"
#include "interface/QLBScanSDK.h"
#include "interface/ScanSettings.h"
#include "platform/Platform.h"
#include "tests/endtoend/ScanClient.h"
#include "virtual/Scanner.h"
#include "virtual/TestChart.h"
#include "virtual/sdk/VirtualTransport.h"

namespace {

namespace chart = vscan::chart;

// Open descriptors of this process that lead to the cache file (deleted or not).
int OpenCacheFiles() {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        char link[PATH_MAX];
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
        if (n <= 0)
            continue;
        link[n] = 0;
        count += std::string(link).find("KR5170wia") != std::string::npos;
    }
    return count;
}

uint64_t BulkInBytes() {
    uint64_t bytes = 0;
    for (const auto& t : VirtualScanner_Device().transfers()) {
        if (t.kind == vscan::TransferKind::BulkIn)
            bytes += t.transferred;
    }
    return bytes;
}

class JobFlow : public ::testing::Test {
  protected:
    void SetUp() override {
        VirtualScanner_Device().useTestChart();
        // A first thread has come and gone, so that a sanitizer's own helper thread is counted.
        std::thread([] {}).join();
        threadsBefore_ = e2e::ThreadCount();
    }
    // After StopScan: no cache file, no thread of the job, the carriage home, the device closed.
    void ExpectWoundDown() {
        EXPECT_EQ(OpenCacheFiles(), 0);
        EXPECT_EQ(bench_.CacheFiles(), 0);
        EXPECT_EQ(e2e::ThreadCount(threadsBefore_), threadsBefore_);
        EXPECT_EQ(VirtualScanner_Device().carriageSteps(), 0);
        EXPECT_EQ(gUsbLink.Device, kInvalidStillImageHandle);
    }
    vscan::Scanner& device() { return VirtualScanner_Device(); }

    e2e::VirtualBench bench_;
    int threadsBefore_ = 0;
};

// A grey job over the chart's lines along y (25 line pairs per inch): every line differs from
// its neighbours, so a lost, repeated or shifted line shows. 400 lines are two chunks.
e2e::Job LinesJob() {
    e2e::Job job;
    job.mode = QLBSCAN_MODE_GRAY8;
    job.resolution = 300;
    job.left = 150;
    job.width = 300;
    job.top = 1380;  // 4.6 inches
    job.height = 400;
    return job;
}

TEST_F(JobFlow, RefusesResolutionsWithoutScanProgrammingBeforeTouchingTheDevice) {
    EXPECT_EQ(StartScan(nullptr), 0) << "no job set";
    for (uint32_t resolution : {250u, 400u, 500u, 3000u}) {
        ASSERT_EQ(SetParameter(QLBSCAN_MODE_COLOR24, resolution, 0, 0, 100, 10, 0), 1) << resolution;
        device().clearTransfers();
        EXPECT_EQ(StartScan(nullptr), 0) << resolution;
        EXPECT_TRUE(device().transfers().empty()) << resolution;
        EXPECT_EQ(gUsbLink.Device, kInvalidStillImageHandle) << resolution;
    }
}

TEST_F(JobFlow, NullPointersAndReadsWithoutAJobGiveZero) {
    std::vector<uint8_t> buffer(1 << 20);
    uint32_t done = 0;
    EXPECT_EQ(ReadScanData(buffer.data(), 1, &done, 0), 0) << "no job started";
    const e2e::Job job = LinesJob();
    ASSERT_EQ(SetParameter(job.mode, job.resolution, job.left, job.top, job.width, 40, 0), 1);
    ASSERT_EQ(StartScan(nullptr), 1);
    EXPECT_EQ(ReadScanData(nullptr, 40, &done, 0), 0);
    EXPECT_EQ(ReadScanData(buffer.data(), 40, nullptr, 0), 0);
    // The job is intact: the first real read starts the worker and gets every line.
    EXPECT_EQ(ReadScanData(buffer.data(), 40, &done, 0), 1);
    EXPECT_EQ(done, 40u);
    EXPECT_EQ(StopScan(), 1);
    ExpectWoundDown();
    EXPECT_EQ(ReadScanData(buffer.data(), 1, &done, 0), 0) << "after StopScan";
}

TEST_F(JobFlow, SecondStartWhileTheJobTransfersGivesZeroAndBreaksNothing) {
    const e2e::Job job = LinesJob();
    ASSERT_EQ(SetParameter(job.mode, job.resolution, job.left, job.top, job.width, job.height, 0), 1);
    ASSERT_EQ(StartScan(nullptr), 1);
    uint32_t width = 0, bytesPerLine = 0, height = 0, linesPerBlock = 0, resolution = 0;
    ASSERT_EQ(GetParameter(&resolution, &width, &bytesPerLine, &height, &linesPerBlock), 1);
    std::vector<uint8_t> image(static_cast<size_t>(height) * bytesPerLine);
    uint32_t done = 0;
    ASSERT_EQ(ReadScanData(image.data(), linesPerBlock, &done, 0), 1);
    EXPECT_EQ(StartScan(nullptr), 0) << "while the worker reads";
    uint32_t delivered = done;
    while (delivered < height) {
        const uint32_t lines = std::min(linesPerBlock, height - delivered);
        ASSERT_EQ(ReadScanData(image.data() + static_cast<size_t>(delivered) * bytesPerLine, lines, &done, 0),
                  1);
        delivered += done;
    }
    EXPECT_EQ(StartScan(nullptr), 0) << "worker ended, job not stopped";
    EXPECT_EQ(StopScan(), 1);
    EXPECT_EQ(delivered, height);
    ExpectWoundDown();
    // The lines are those of the chart: black and paper alternate every six lines.
    double lo = 1, hi = 0;
    for (uint32_t y = 0; y < height; ++y) {
        double sum = 0;
        for (uint32_t x = 0; x < width; ++x) sum += image[static_cast<size_t>(y) * bytesPerLine + x] / 255.0;
        lo = std::min(lo, sum / width);
        hi = std::max(hi, sum / width);
    }
    EXPECT_LT(lo, 0.2);
    EXPECT_GT(hi, 0.8);
    // And a new job starts as usual afterwards.
    const e2e::ScanOutcome again = e2e::Scan(job);
    EXPECT_EQ(again.startScan, 1);
    EXPECT_EQ(again.linesDelivered, job.height);
}

std::atomic<int> gReports{0};
int gCancelAtReport = 0;
int32_t CancelAtReport(int32_t, int32_t total) {
    EXPECT_EQ(total, 100);
    return ++gReports != gCancelAtReport;
}

TEST_F(JobFlow, CancelFromTheCallbackEndsTheJobEarly) {
    e2e::Job job = LinesJob();
    job.height = 1100;  // five chunks of 269 lines
    for (int cancelAt : {1, 2}) {
        gReports = 0;
        gCancelAtReport = cancelAt;
        ASSERT_EQ(SetParameter(job.mode, job.resolution, job.left, job.top, job.width, job.height, 0), 1);
        ASSERT_EQ(StartScan(CancelAtReport), 1);
        device().clearTransfers();
        std::vector<uint8_t> buffer(static_cast<size_t>(job.height) * job.width);
        uint32_t done = 0;
        // The call that cancels still reports the whole request as done.
        EXPECT_EQ(ReadScanData(buffer.data(), job.height, &done, 0), 1) << cancelAt;
        EXPECT_EQ(done, job.height) << cancelAt;
        EXPECT_EQ(gReports.load(), cancelAt);
        EXPECT_EQ(ReadScanData(buffer.data(), 10, &done, 0), 1) << "a cancelled job delivers nothing more";
        EXPECT_EQ(StopScan(), 1);
        if (cancelAt == 1) {
            // Cancelled before the first block: the worker ends after the block it was reading.
            EXPECT_LE(BulkInBytes(), 2u * 269 * 3888);
        }
        ExpectWoundDown();
    }
}

TEST_F(JobFlow, StopScanWhileTheWorkerReadsWaitsForTheWholeImage) {
    const e2e::Job job = LinesJob();
    ASSERT_EQ(SetParameter(job.mode, job.resolution, job.left, job.top, job.width, job.height, 0), 1);
    ASSERT_EQ(StartScan(nullptr), 1);
    device().clearTransfers();
    std::vector<uint8_t> buffer(static_cast<size_t>(job.height) * job.width);
    uint32_t done = 0;
    ASSERT_EQ(ReadScanData(buffer.data(), 1, &done, 0), 1);
    EXPECT_EQ(StopScan(), 1);
    EXPECT_EQ(BulkInBytes(), uint64_t(job.height) * 3888);
    ExpectWoundDown();
}

TEST_F(JobFlow, AnyLineCountsPerReadDeliverTheSameImage) {
    struct Pattern {
        const char* name;
        std::vector<uint32_t> lines;
    };
    const Pattern patterns[] = {
        {"blocks", {}},
        {"block and rest", {269, 131}},
        {"whole height", {400}},
        {"odd counts", {7, 13, 1, 29, 300}},
    };
    std::vector<e2e::Image> images;
    for (const Pattern& p : patterns) {
        e2e::Job job = LinesJob();
        job.readPattern = p.lines;
        const e2e::ScanOutcome out = e2e::Scan(job);
        EXPECT_EQ(out.startScan, 1) << p.name;
        EXPECT_EQ(out.readsFailed, 0) << p.name;
        EXPECT_EQ(out.image.linesPerBlock, 269u);
        EXPECT_EQ(out.linesDelivered, job.height) << p.name;
        images.push_back(out.image);
        ExpectWoundDown();
    }
    // Line by line the images agree within the noise; a lost or repeated line would put a
    // black line beside a paper line.
    for (size_t i = 1; i < images.size(); ++i) {
        ASSERT_EQ(images[i].data.size(), images[0].data.size()) << patterns[i].name;
        double worst = 0;
        for (uint32_t y = 0; y < images[0].height; ++y) {
            double diff = 0;
            for (uint32_t x = 0; x < images[0].width; ++x)
                diff += std::fabs(images[i].at(x, y) - images[0].at(x, y));
            worst = std::max(worst, diff / images[0].width);
        }
        EXPECT_LT(worst, 0.05) << patterns[i].name;
    }
}

TEST_F(JobFlow, SecondJobWithoutSetParameterStartsFromTheCalibratedValues) {
    const e2e::Job job = LinesJob();
    const e2e::ScanOutcome first = e2e::Scan(job);
    ASSERT_EQ(first.startScan, 1);
    uint16_t offsets[3];
    std::copy(gScanSettings.AfeOffset, gScanSettings.AfeOffset + 3, offsets);
    EXPECT_NE(offsets[1], 128) << "calibrated, not the default";
    const e2e::ScanOutcome second = e2e::Scan(job, nullptr, true);
    EXPECT_EQ(second.startScan, 1);
    EXPECT_EQ(second.linesDelivered, job.height);
    ExpectWoundDown();
    // The same chart lines come out.
    double diff = 0;
    for (uint32_t y = 0; y < job.height; ++y)
        for (uint32_t x = 0; x < job.width; ++x)
            diff += std::fabs(second.image.at(x, y) - first.image.at(x, y));
    EXPECT_LT(diff / (double(job.height) * job.width), 0.03);
}

TEST_F(JobFlow, FailedStartsLeaveTheDeviceToStopScan) {
    const e2e::Job job = LinesJob();
    ASSERT_EQ(SetParameter(job.mode, job.resolution, job.left, job.top, job.width, job.height, 0), 1);
    // The engine never reports data: the start fails after calibration, the device stays open,
    // and StopScan winds down what the start left.
    // Every calibration scan waits out its 60 s too: run those minutes faster still.
    ASSERT_TRUE(device().setFaults("data never-ready"));
    Platform_SetTimeScale(20000.0);
    EXPECT_EQ(StartScan(nullptr), 0);
    Platform_SetTimeScale(100.0);
    EXPECT_NE(gUsbLink.Device, kInvalidStillImageHandle);
    uint32_t done = 0;
    uint8_t line[4096];
    EXPECT_EQ(ReadScanData(line, 1, &done, 0), 0) << "a failed start is no job";
    EXPECT_EQ(StopScan(), 1);
    ExpectWoundDown();
    ASSERT_TRUE(device().setFaults(""));

    // A calibration that cannot allocate: 0, nothing pending, the device open until StopScan.
    gScanSettings.FirstReadPending = 0;
    Platform_SetAllocFault(1, 1);
    const int started = StartScan(nullptr);
    Platform_SetAllocFault(0, 0);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(gScanSettings.FirstReadPending, 0u);
    EXPECT_NE(gUsbLink.Device, kInvalidStillImageHandle);
    StopScan();
    EXPECT_EQ(gUsbLink.Device, kInvalidStillImageHandle);
}

}  // namespace

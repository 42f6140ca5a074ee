// Bad arguments: null pointers, windows past the raw line, zero lines, more lines than the job
// has, line counts that cut the chunks anywhere, any channel order. Each call answers clearly,
// and what is delivered is exactly what a plain job on the same fresh device delivers (the
// model is deterministic), rearranged only as the channel order says.
#include <ostream>
#include <string>
#include <vector>

#include "tests/clients/ClientBench.h"
#include "virtual/sdk/VirtualTransport.h"

namespace clients {
namespace {

constexpr uint32_t kSentinel = 0xA5A5A5A5;
constexpr uint8_t kFill = 0xEE;

class BadArguments : public ClientTest {
  protected:
    // The job scanned plainly on a fresh device: all lines in one call, channel order 0.
    ScanOutput Reference(ScanJob job) {
        job.reads.clear();
        job.channelOrder = 0;
        FreshDevice();
        ScanOutput out = Scan(job, kFill);
        EXPECT_EQ(out.read, 1);
        FreshDevice();
        return out;
    }
};

TEST_F(BadArguments, NullPointersGiveZeroAndTouchNothing) {
    EXPECT_EQ(GetKeyStatus(nullptr), 0);
    ASSERT_EQ(SetParameter(QLBSCAN_MODE_COLOR24, 300, 0, 0, 100, 20, 0), 1);
    for (int missing = 0; missing < 5; ++missing) {
        uint32_t values[5] = {kSentinel, kSentinel, kSentinel, kSentinel, kSentinel};
        uint32_t* p[5] = {&values[0], &values[1], &values[2], &values[3], &values[4]};
        p[missing] = nullptr;
        EXPECT_EQ(GetParameter(p[0], p[1], p[2], p[3], p[4]), 0) << "pointer " << missing;
        for (uint32_t value : values) {
            EXPECT_EQ(value, kSentinel);
        }
    }

    // Null buffers or counts neither start nor disturb the job.
    const ScanJob job;
    const ScanOutput reference = Reference(job);
    ASSERT_EQ(SetParameter(job.mode, job.resolution, job.left, job.top, job.width, job.height, 0), 1);
    ASSERT_EQ(StartScan(nullptr), 1);
    std::vector<uint8_t> image(reference.image.size(), kFill);
    uint32_t done = kSentinel;
    EXPECT_EQ(ReadScanData(nullptr, job.height, &done, 0), 0);
    EXPECT_EQ(done, kSentinel);
    EXPECT_EQ(ReadScanData(image.data(), job.height, nullptr, 0), 0);
    EXPECT_EQ(ReadScanData(image.data(), job.height, &done, 0), 1);
    EXPECT_EQ(done, job.height);
    EXPECT_TRUE(image == reference.image);
    EXPECT_EQ(StopScan(), 1);
}

TEST_F(BadArguments, WindowsPastTheLineAreRefusedBeforeTheDevice) {
    struct Window {
        uint32_t resolution, left, width;
    };
    // 300 dpi: the raw line holds 3888 pixels from a margin of 256; 2400 dpi: 31104 from 2040.
    const Window windows[] = {{300, 0, 3633},       {300, 3632, 1},   {300, 0xFFFFFFFF, 2},
                              {300, 2, 0xFFFFFFFF}, {2400, 29064, 1}, {2400, 0, 0x80000000}};
    vscan::Scanner& device = VirtualScanner_Device();
    for (const Window& w : windows) {
        SCOPED_TRACE(std::to_string(w.resolution) + " dpi, left " + std::to_string(w.left) + ", width " +
                     std::to_string(w.width));
        EXPECT_EQ(SetParameter(QLBSCAN_MODE_COLOR24, w.resolution, w.left, 0, w.width, 10, 0), 0);
        uint32_t r, wd, b, h, l;
        EXPECT_EQ(GetParameter(&r, &wd, &b, &h, &l), 0);
        device.setRecording(true);
        device.clearTransfers();
        EXPECT_EQ(StartScan(nullptr), 0);
        EXPECT_TRUE(device.transfers().empty());
        StopScan();
    }
    // The widest window that fits is a job.
    EXPECT_EQ(SetParameter(QLBSCAN_MODE_COLOR24, 300, 0, 0, 3632, 10, 0), 1);
}

TEST_F(BadArguments, ZeroLinesAndMoreLinesThanTheJobHas) {
    ScanJob job;
    const ScanOutput reference = Reference(job);
    job.reads = {0, 0, job.height + 50};
    const ScanOutput out = Scan(job, kFill);
    // Asked past the end, the call delivers what there is and says so with 0.
    EXPECT_EQ(out.read, 0);
    EXPECT_EQ(out.linesDone, job.height);
    EXPECT_TRUE(out.image == reference.image);
    EXPECT_EQ(out.stop, 1);
}

struct ReadPattern {
    const char* name;
    std::vector<uint32_t> reads;
};
void PrintTo(const ReadPattern& p, std::ostream* os) {
    *os << p.name;
}

// 200 lines of 11664 raw bytes: chunks of 89, 89 and 22 lines.
const ReadPattern kPatterns[] = {
    {"BlockByBlock", {89, 89, 22}},
    {"AllAtOnce", {200}},
    {"OneLineAtATime", std::vector<uint32_t>(200, 1)},
    {"SevenAtATime",
     [] {
         std::vector<uint32_t> reads(28, 7);
         reads.push_back(4);
         return reads;
     }()},
    {"JustShortOfABlock", {88, 2, 88, 22}},
    {"JustOverABlock", {90, 110}},
    {"HalvesAndTheLastLine", {100, 99, 1}},
    {"TwoBlocksThenTheRest", {178, 22}},
};

class LineCounts : public BadArguments, public ::testing::WithParamInterface<ReadPattern> {};

TEST_P(LineCounts, EveryLineArrivesOnceInOrder) {
    ScanJob job;
    const ScanOutput reference = Reference(job);
    job.reads = GetParam().reads;
    const ScanOutput out = Scan(job, kFill);
    EXPECT_EQ(out.read, 1);
    EXPECT_EQ(out.linesDone, job.height);
    EXPECT_TRUE(out.image == reference.image);
    EXPECT_EQ(out.stop, 1);
}

INSTANTIATE_TEST_SUITE_P(CutAnywhere, LineCounts, ::testing::ValuesIn(kPatterns),
                         [](const auto& info) { return std::string(info.param.name); });

enum class Expected { Natural, Reversed, Untouched };
struct OrderCase {
    const char* name;
    uint32_t mode;
    int32_t order;
    Expected expected;
};
void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.name;
}

// Only the low 8 bits count: 0 keeps the channels, 1 reverses them; 8-bit colour writes nothing
// for any other value, 16-bit colour reverses for any value but 0; grey has no channels.
const OrderCase kOrders[] = {
    {"Colour24Order0", QLBSCAN_MODE_COLOR24, 0, Expected::Natural},
    {"Colour24Order1", QLBSCAN_MODE_COLOR24, 1, Expected::Reversed},
    {"Colour24Order2", QLBSCAN_MODE_COLOR24, 2, Expected::Untouched},
    {"Colour24Order255", QLBSCAN_MODE_COLOR24, 255, Expected::Untouched},
    {"Colour24Order256", QLBSCAN_MODE_COLOR24, 256, Expected::Natural},
    {"Colour24Order257", QLBSCAN_MODE_COLOR24, 257, Expected::Reversed},
    {"Colour24OrderMinus1", QLBSCAN_MODE_COLOR24, -1, Expected::Untouched},
    {"Colour48Order1", QLBSCAN_MODE_COLOR48, 1, Expected::Reversed},
    {"Colour48Order2", QLBSCAN_MODE_COLOR48, 2, Expected::Reversed},
    {"Colour48Order512", QLBSCAN_MODE_COLOR48, 512, Expected::Natural},
    {"Grey8Order1", QLBSCAN_MODE_GRAY8, 1, Expected::Natural},
    {"Grey8Order77", QLBSCAN_MODE_GRAY8, 77, Expected::Natural},
    {"Grey16Order255", QLBSCAN_MODE_GRAY16, 255, Expected::Natural},
};

class ChannelOrders : public BadArguments, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ChannelOrders, ArrangeTheSamplesAsDescribed) {
    const OrderCase& c = GetParam();
    ScanJob job;
    job.mode = c.mode;
    job.height = 40;
    const ScanOutput reference = Reference(job);
    job.channelOrder = c.order;
    const ScanOutput out = Scan(job, kFill);
    ASSERT_EQ(out.read, 1);
    ASSERT_EQ(out.image.size(), reference.image.size());
    const bool colour = c.mode == QLBSCAN_MODE_COLOR24 || c.mode == QLBSCAN_MODE_COLOR48;
    const size_t sample = (c.mode == QLBSCAN_MODE_COLOR48 || c.mode == QLBSCAN_MODE_GRAY16) ? 2 : 1;
    std::vector<uint8_t> expected = reference.image;
    if (c.expected == Expected::Untouched) {
        expected.assign(expected.size(), kFill);
    } else if (c.expected == Expected::Reversed && colour) {
        const size_t pixel = 3 * sample;
        for (size_t at = 0; at + pixel <= expected.size(); at += pixel) {
            for (size_t s = 0; s < sample; ++s) {
                std::swap(expected[at + s], expected[at + 2 * sample + s]);
            }
        }
    }
    EXPECT_TRUE(out.image == expected);
}

INSTANTIATE_TEST_SUITE_P(AnyValue, ChannelOrders, ::testing::ValuesIn(kOrders),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clients

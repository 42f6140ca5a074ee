// Exports out of order and twice, from one thread: each answers clearly, nothing hangs or is
// left behind, and a proper job afterwards scans the whole image.
#include <ostream>
#include <string>
#include <vector>

#include "tests/clients/ClientBench.h"

namespace clients {
namespace {

enum class Call {
    Load,
    Free,
    Set,
    SetLong,
    SetRefused,
    Get,
    Start,
    ReadPart,
    ReadRest,
    ReadAll,
    Stop,
    Open,
    Close,
    Home,
    Key,
    Test
};

constexpr uint32_t kHeight = 100;
// Enough chunks (of 269 grey lines) that the worker is still reading when a device export takes
// the device from it.
constexpr uint32_t kLongHeight = 1200;
constexpr uint32_t kPart = 10;
constexpr uint32_t kWidth = 100;

// The device exports take the device from a running job; whether the worker had already read
// the rest depends on the moment: either answer is clear.
constexpr int kEither = -2;

struct Step {
    Call call;
    int result;  // 0, 1 or kEither
};
struct Sequence {
    const char* name;
    std::vector<Step> steps;
};
void PrintTo(const Sequence& s, std::ostream* os) {
    *os << s.name;
}

const Sequence kSequences[] = {
    {"ReadAndStopBeforeAnything", {{Call::ReadAll, 0}, {Call::Stop, 0}}},
    {"GetAndStartBeforeSetParameter",
     {{Call::Get, 0}, {Call::Start, 0}, {Call::ReadAll, 0}, {Call::Stop, 0}}},
    {"LoadTwiceFreeTwice",
     {{Call::Free, 1}, {Call::Load, 1}, {Call::Load, 0}, {Call::Free, 1}, {Call::Free, 1}, {Call::Load, 1}}},
    {"CloseWithoutOpen", {{Call::Close, 1}, {Call::Close, 1}}},
    {"StartTwiceBeforeReading",
     {{Call::Set, 1}, {Call::Start, 1}, {Call::Start, 1}, {Call::ReadAll, 1}, {Call::Stop, 1}}},
    {"StartWhileTransferring",
     {{Call::Set, 1},
      {Call::Start, 1},
      {Call::ReadPart, 1},
      {Call::Start, 0},
      {Call::ReadRest, 1},
      {Call::Stop, 1}}},
    {"StopTwiceThenRead",
     {{Call::Set, 1},
      {Call::Start, 1},
      {Call::ReadAll, 1},
      {Call::Stop, 1},
      {Call::Stop, 0},
      {Call::ReadAll, 0}}},
    {"StopWithoutStart", {{Call::Set, 1}, {Call::Stop, 0}}},
    {"StopBeforeReading", {{Call::Set, 1}, {Call::Start, 1}, {Call::Stop, 1}, {Call::ReadAll, 0}}},
    {"OpenLeftOpenBeforeStart",
     {{Call::Open, 1},
      {Call::Open, 1},
      {Call::Set, 1},
      {Call::Start, 1},
      {Call::ReadAll, 1},
      {Call::Stop, 1},
      {Call::Close, 1}}},
    {"RefusedResolutionThenStart",
     {{Call::SetRefused, 1}, {Call::Start, 0}, {Call::ReadAll, 0}, {Call::Stop, 0}}},
    // The device exports take the device from a running job: its engine can no longer be stopped.
    {"HomeWhileTransferring",
     {{Call::SetLong, 1},
      {Call::Start, 1},
      {Call::ReadPart, 1},
      {Call::Home, 1},
      {Call::ReadRest, kEither},
      {Call::Stop, 0}}},
    {"ProbeWhileTransferring",
     {{Call::SetLong, 1},
      {Call::Start, 1},
      {Call::ReadPart, 1},
      {Call::Key, 1},
      {Call::ReadRest, kEither},
      {Call::Stop, 0}}},
    {"OpenAndTestWhileTransferring",
     {{Call::SetLong, 1},
      {Call::Start, 1},
      {Call::ReadPart, 1},
      {Call::Open, 1},
      {Call::Test, 1},
      {Call::Close, 1},
      {Call::ReadRest, kEither},
      {Call::Stop, 0}}},
};

class OutOfOrder : public ClientTest, public ::testing::WithParamInterface<Sequence> {
  protected:
    int Do(Call call) {
        switch (call) {
            case Call::Load:
                return LoadDriver();
            case Call::Free:
                return FreeDriver();
            case Call::Set:
            case Call::SetLong:
                height_ = call == Call::Set ? kHeight : kLongHeight;
                return SetParameter(QLBSCAN_MODE_GRAY8, 300, 0, 0, kWidth, height_, 0);
            case Call::SetRefused:
                return SetParameter(QLBSCAN_MODE_GRAY8, 250, 0, 0, kWidth, kHeight, 0);  // no programming row
            case Call::Get: {
                uint32_t r = 0, w = 0, b = 0, h = 0, l = 0;
                return GetParameter(&r, &w, &b, &h, &l);
            }
            case Call::Start:
                return StartScan(nullptr);
            case Call::ReadPart:
                return Read(kPart);
            case Call::ReadRest:
                return Read(height_ - kPart);
            case Call::ReadAll:
                return Read(height_);
            case Call::Stop:
                return StopScan();
            case Call::Open:
                return _Open();
            case Call::Close:
                return _Close();
            case Call::Home:
                return CarriageHome();
            case Call::Key: {
                uint8_t key = 0;
                return GetKeyStatus(&key);
            }
            case Call::Test:
                return TestEntry(1, 0);
        }
        return -1;
    }
    int Read(uint32_t lines) {
        std::vector<uint8_t> buffer(static_cast<size_t>(lines) * kWidth);
        uint32_t done = 0;
        const int result = ReadScanData(buffer.data(), lines, &done, 0);
        if (result == 1) {
            EXPECT_EQ(done, lines);
        }
        return result;
    }
    uint32_t height_ = kHeight;
};

TEST_P(OutOfOrder, EachCallAnswersClearlyAndTheNextJobWorks) {
    const Sequence& sequence = GetParam();
    for (size_t i = 0; i < sequence.steps.size(); ++i) {
        const int result = Do(sequence.steps[i].call);
        if (sequence.steps[i].result == kEither) {
            EXPECT_TRUE(result == 0 || result == 1) << "step " << i << ": " << result;
        } else {
            EXPECT_EQ(result, sequence.steps[i].result) << "step " << i;
        }
    }
    StopScan();
    _Close();
    FreeDriver();
    EXPECT_EQ(Threads(1), 1);
    EXPECT_EQ(CacheFiles(), 0);

    ScanJob job;
    job.mode = QLBSCAN_MODE_GRAY8;
    job.height = kHeight;
    const ScanOutput out = Scan(job);
    EXPECT_EQ(out.start, 1);
    EXPECT_EQ(out.read, 1);
    EXPECT_EQ(out.stop, 1);
    EXPECT_EQ(out.linesDone, job.height);
    EXPECT_EQ(Threads(1), 1);
}

INSTANTIATE_TEST_SUITE_P(Sequences, OutOfOrder, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clients

namespace clients {
namespace {

class RejectedJob : public ClientTest {};

// A rejected SetParameter leaves the record half rewritten (the new resolution and window over
// the old band's raw line); scanning it would deliver a wrong image as a good one, so StartScan
// refuses it.
TEST_F(RejectedJob, StartAfterARejectedSetParameterIsRefused) {
    ASSERT_EQ(SetParameter(QLBSCAN_MODE_GRAY8, 300, 0, 0, 100, 20, 0), 1);
    ASSERT_EQ(SetParameter(2, 600, 0, 0, 100, 20, 0), 0);  // mode 2 does not exist
    EXPECT_EQ(StartScan(nullptr), 0);
    StopScan();
}

}  // namespace
}  // namespace clients

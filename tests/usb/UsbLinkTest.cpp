// The USB link over a scripted transport: discovery, time limits, whole bulk transfers, the
// device-event wait and the time primitives.
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <vector>

#include "FakeUsb.h"
#include "device/Device.h"
#include "platform/Platform.h"

namespace {

// Exercises the USB link calls against FakeUsb, a scripted transport that the fixture installs in
// SetUp and removes in TearDown. A test lists the devices, queues steps for the transfers, calls
// the link, then checks the result together with the requests recorded in usb.calls and the link
// state in the global gUsbLink. The transport, the link and the time scale outlive a single test,
// so TearDown puts them back. The time test at the end uses no fixture and restores the scale
// itself.
constexpr FakeDevice kForeign{0x1234, 0x5678, true};
constexpr FakeDevice kSilentScanner{0x2E5A, 0xD011, false};  // right ids, no link status
// Answers link status and shares the vendor id of kSilentScanner, so the product id has to be what
// rules it out.
constexpr FakeDevice kOtherProduct{0x2E5A, 0xD012, true};

class UsbLinkTest : public ::testing::Test {
  protected:
    void SetUp() override { Platform_SetUsbTransport(&usb); }
    void TearDown() override {
        // Closing comes before the transport is removed, because the open handle belongs to the
        // fake.
        Usb_Close();
        Platform_SetUsbTransport(nullptr);
        Platform_SetTimeScale(1.0);
    }
    int OpenScanner() { return Usb_Open(kScannerVendorId, kScannerProductId); }
    int ControlRequestsTo(int device) const {
        int count = 0;
        for (const FakeCall& call : usb.calls) {
            // The comparison adds 0 or 1, so this counts the control requests sent to one position
            // in usb.devices.
            count += call.device == device && call.kind == FakeCallKind::Control;
        }
        return count;
    }

    FakeUsb usb;
};

// The numbers 0 to kStillImageDeviceCount - 1 in ascending order, which is what a search without a
// match has to open.
std::vector<int> AllNumbers() {
    std::vector<int> numbers(kStillImageDeviceCount);
    std::iota(numbers.begin(), numbers.end(), 0);
    return numbers;
}

TEST_F(UsbLinkTest, DiscoveryTakesTheFirstMatchingNumber) {
    struct Case {
        const char* what;
        std::vector<FakeDevice> devices;
        int accepted;  // -1: none
    };
    // Fills every number, so a search that gives up early or skips the last one is noticed.
    std::vector<FakeDevice> lastOnlyForeign(kStillImageDeviceCount, kSilentScanner);
    lastOnlyForeign.back() = kForeign;
    std::vector<FakeDevice> lastIsScanner(kStillImageDeviceCount, kForeign);
    lastIsScanner.back() = kScanner;
    const Case cases[] = {
        {"no device", {}, -1},
        {"foreign device first", {kForeign, kScanner}, 1},
        {"first of two scanners", {kScanner, kScanner}, 0},
        {"ids match but no link status", {kSilentScanner, kOtherProduct, kScanner}, 2},
        {"scanner at 127", lastIsScanner, 127},
        {"only 127 answers and does not match", lastOnlyForeign, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Assigning in place keeps the address given to Platform_SetUsbTransport valid while it
        // clears the devices, scripts and records of the previous case.
        usb = FakeUsb{};
        usb.devices = c.devices;
        // The bool is promoted for the comparison, so the open call has to return exactly 1 or 0,
        // not just some non-zero value.
        ASSERT_EQ(OpenScanner(), c.accepted >= 0);
        if (c.accepted < 0) {
            EXPECT_EQ(usb.openedNumbers, AllNumbers()) << "every number is tried once, in order";
            EXPECT_EQ(gUsbLink.Device, kInvalidStillImageHandle);
            EXPECT_EQ(usb.liveConnections, 0) << "every candidate is closed again";
        } else {
            // The search stops at the match: accepting number 2 means that 0, 1 and 2 were opened,
            // three in all.
            EXPECT_EQ(usb.openedNumbers.size(), static_cast<size_t>(c.accepted + 1));
            EXPECT_NE(gUsbLink.Device, kInvalidStillImageHandle);
            EXPECT_EQ(usb.liveConnections, 1) << "only the accepted device stays open";
            EXPECT_EQ(gUsbLink.VendorId, kScannerVendorId);
            EXPECT_EQ(gUsbLink.ProductId, kScannerProductId);
        }
        Usb_Close();
        EXPECT_EQ(usb.liveConnections, 0);
    }
}

TEST_F(UsbLinkTest, ProbeReadsLinkStatusFirstAndSkipsTheDescriptorWhenItFails) {
    usb.devices = {kSilentScanner, kForeign, kScanner};
    ASSERT_TRUE(OpenScanner());
    ASSERT_EQ(ControlRequestsTo(0), 1) << "a device without link status is dropped after that request";
    // This device does answer link status, yet it also gets a single control request: what rejects
    // it afterwards adds no Control call to the record.
    ASSERT_EQ(ControlRequestsTo(1), 1);
    const FakeCall& probe = usb.calls[0];
    // In the USB setup format 0xC0 is a vendor request to the device with data coming back, here
    // one byte.
    EXPECT_EQ(probe.requestType, 0xC0);
    EXPECT_EQ(probe.request, 0x0C);
    EXPECT_EQ(probe.value, 0x8E);
    EXPECT_EQ(probe.index, 0);
    EXPECT_EQ(probe.length, 1u);
}

TEST_F(UsbLinkTest, OpenClosesALinkItStillHolds) {
    usb.devices = {kScanner};
    ASSERT_TRUE(OpenScanner());
    const StillImageHandle first = gUsbLink.Device;
    ASSERT_TRUE(OpenScanner());
    EXPECT_NE(gUsbLink.Device, first);
    EXPECT_EQ(usb.liveConnections, 1) << "the first handle was closed, not leaked";
    // With no device left the second search fails, and the link held before it must be gone as
    // well, not kept as a fallback.
    usb.devices.clear();
    EXPECT_FALSE(OpenScanner());
    EXPECT_EQ(usb.liveConnections, 0);
    EXPECT_EQ(gUsbLink.Device, kInvalidStillImageHandle);
    // Closing succeeds with nothing open, so callers may close without checking first.
    EXPECT_TRUE(Usb_Close());
    EXPECT_TRUE(Usb_Close());
}

TEST_F(UsbLinkTest, ARequestThatNeverCompletesFailsAtItsLimit) {
    usb.devices = {kScanner};
    ASSERT_TRUE(OpenScanner());
    // Platform time now runs 2000 times faster than real time, which lets a full time limit pass
    // in milliseconds.
    Platform_SetTimeScale(2000.0);
    usb.controlSteps = {{UsbStatus::Timeout, 0, 0.0, true}};
    const auto realStart = std::chrono::steady_clock::now();
    const double start = Platform_NowMs();
    // A marker value: a failed read must leave the caller's byte alone.
    uint8_t value = 0x33;
    EXPECT_FALSE(Asic_ReadRegister(kRegStatus, &value));
    const double elapsed = Platform_NowMs() - start;
    EXPECT_EQ(value, 0x33);
    EXPECT_GE(elapsed, kOverlappedLimitMs);
    EXPECT_LT(elapsed, kOverlappedLimitMs + 20000.0);  // 10 ms of real time spare
    EXPECT_EQ(usb.calls.back().timeoutMs, kOverlappedLimitMs);
    // Measured on the real clock, to show that the limit was waited out in scaled time.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(10));
}

TEST_F(UsbLinkTest, ShortBulkTransfersContinueUntilTheWholeCount) {
    usb.devices = {kScanner};
    ASSERT_TRUE(OpenScanner());
    Platform_SetTimeScale(2000.0);
    struct Case {
        const char* what;
        // Once the queue is empty the fake moves everything asked for, so an empty script means
        // one complete transfer.
        std::deque<FakeStep> steps;
        bool ok;
        // Each request asks for what is still missing: after parts of 1 and 4000 bytes that is
        // 4096, 4095 and then 95.
        std::vector<uint32_t> asked;  // lengths of the transfers that went out
        // Counts partial progress on failure too: 1000 bytes before a stall, or 2048 from the
        // transfer that timed out.
        uint32_t moved;               // bytes reported moved
    };
    const Case cases[] = {
        {"whole at once", {}, true, {4096}, 4096},
        {"short, then the rest", {{UsbStatus::Ok, 1000}}, true, {4096, 3096}, 4096},
        {"three parts", {{UsbStatus::Ok, 1}, {UsbStatus::Ok, 4000}}, true, {4096, 4095, 95}, 4096},
        {"nothing moves, then everything", {{UsbStatus::Ok, 0}}, true, {4096, 4096}, 4096},
        {"short, then a stall", {{UsbStatus::Ok, 1000}, {UsbStatus::Stall, 0}}, false, {4096, 3096}, 1000},
        {"times out part way", {{UsbStatus::Timeout, 2048, 0.0, true}}, false, {4096}, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool write : {false, true}) {
            usb.calls.clear();
            usb.bulkSteps = c.steps;
            // Restarts the fill pattern, so the first part of every read carries byte 1.
            usb.inByte = 1;
            std::vector<uint8_t> buffer(4096, 0);
            uint32_t moved = 0;
            const int ok = write ? Usb_WriteOverlapped(gUsbLink.Device, buffer.data(), 4096, &moved)
                                 : Usb_ReadOverlapped(gUsbLink.Device, buffer.data(), 4096, &moved);
            EXPECT_EQ(ok, c.ok);
            EXPECT_EQ(moved, c.moved);
            std::vector<uint32_t> asked;
            for (const FakeCall& call : usb.calls) {
                asked.push_back(call.length);
            }
            EXPECT_EQ(asked, c.asked);
            if (!write && c.ok) {
                // Each part lands after the previous one: the fake fills part k with byte k + 1.
                uint32_t offset = 0;
                uint8_t fill = 1;
                std::deque<FakeStep> steps = c.steps;
                for (uint32_t length : c.asked) {
                    // Replays the script to predict the size of each part; with no step left the
                    // whole requested length arrives.
                    const uint32_t part = steps.empty() ? length : std::min(length, steps.front().moved);
                    if (!steps.empty()) {
                        steps.pop_front();
                    }
                    for (uint32_t i = 0; i < part; ++i) {
                        ASSERT_EQ(buffer[offset + i], fill) << "byte " << offset + i;
                    }
                    offset += part;
                    // Advances for an empty part as well: when nothing moves at first, the 4096
                    // bytes that follow are all 2.
                    ++fill;
                }
                EXPECT_EQ(offset, 4096u);
            }
        }
    }
}

TEST_F(UsbLinkTest, BulkTransferThatNeverFinishesFailsWithinTheLimit) {
    usb.devices = {kScanner};
    ASSERT_TRUE(OpenScanner());
    Platform_SetTimeScale(2000.0);
    // Every transfer moves one byte and costs 10 s: the limit of the whole request ends it.
    usb.bulkSteps.assign(100, {UsbStatus::Ok, 1, 10000.0});
    // At one byte per 10 s the 64 bytes would take 640 s, and the 100 steps cannot run out first,
    // so only a limit shared by all parts can end the read early.
    const double start = Platform_NowMs();
    uint8_t buffer[64];
    EXPECT_FALSE(Usb_BulkRead(buffer, sizeof buffer));
    const double elapsed = Platform_NowMs() - start;
    EXPECT_GE(elapsed, 50000.0);
    EXPECT_LT(elapsed, kOverlappedLimitMs + 10000.0 + 20000.0);  // one step more, and 10 ms real spare
    ASSERT_GE(usb.calls.size(), 6u);
    EXPECT_LE(usb.calls.size(), 7u);
    EXPECT_EQ(usb.calls[0].timeoutMs, kOverlappedLimitMs);
    EXPECT_LT(usb.calls.back().timeoutMs, 15000u) << "later parts only get what is left of the limit";
}

TEST_F(UsbLinkTest, DeviceEventWait) {
    usb.devices = {kScanner};
    uint8_t key = 0x77;
    EXPECT_FALSE(Usb_WaitDeviceEvent(&key, 1)) << "no link open";
    EXPECT_EQ(key, 0x77);
    ASSERT_TRUE(OpenScanner());
    // Drops the requests made while opening, so the count at the end covers the three waits alone.
    usb.calls.clear();

    usb.inByte = 0x02;
    usb.interruptSteps = {{UsbStatus::Ok, 1}};
    EXPECT_TRUE(Usb_WaitDeviceEvent(&key, 1));
    EXPECT_EQ(key, 0x02);

    key = 0x77;
    const double start = Platform_NowMs();
    EXPECT_FALSE(Usb_WaitDeviceEvent(&key, 1));  // the fake's default: no event within the limit
    EXPECT_GE(Platform_NowMs() - start, kDeviceEventLimitMs);
    EXPECT_EQ(key, 0) << "a cancelled wait leaves a zero byte";

    key = 0x77;
    // Unlike the wait that ran out of time, a stalled one leaves the caller's byte unchanged.
    usb.interruptSteps = {{UsbStatus::Stall, 0}};
    EXPECT_FALSE(Usb_WaitDeviceEvent(&key, 1));
    EXPECT_EQ(key, 0x77);
    ASSERT_EQ(usb.calls.size(), 3u);
    for (const FakeCall& call : usb.calls) {
        EXPECT_EQ(call.kind, FakeCallKind::InterruptIn);
        EXPECT_EQ(call.timeoutMs, kDeviceEventLimitMs);
    }
}

TEST(UsbTime, WaitsAndClockFollowThePlatformTimeSource) {
    for (const double scale : {1.0, 50.0}) {
        SCOPED_TRACE(scale);
        Platform_SetTimeScale(scale);
        const double spinStart = Platform_NowMs();
        EXPECT_TRUE(Usb_SpinWait(0.05));
        EXPECT_GE(Platform_NowMs() - spinStart, 0.05);

        const uint32_t before = Usb_Clock();
        Usb_WaitMs(0);
        // Taken as unsigned, -5 would be a wait of over four billion milliseconds.
        Usb_WaitMs(-5);
        EXPECT_LE(Usb_Clock() - before, 5u) << "no wait for zero or less";

        const uint32_t waitStart = Usb_Clock();
        Usb_WaitMs(200);
        const uint32_t waited = Usb_Clock() - waitStart;
        EXPECT_GE(waited, 200u);
        EXPECT_LT(waited, 400u);

        const double now = Platform_NowMs();
        const uint32_t clock = Usb_Clock();
        // The clock is read after now, so it may be ahead but not behind; 50 ms at scale 50 is 1
        // ms of real time.
        EXPECT_GE(clock, static_cast<uint32_t>(now));
        EXPECT_LE(clock, static_cast<uint32_t>(now) + 50u);
    }
    // There is no TearDown here, and a scale left at 50 would carry over into later tests.
    Platform_SetTimeScale(1.0);
}

}  // namespace

// The still-image device layer: device names, and I/O controls turned into USB requests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FakeUsb.h"
#include "platform/StillImage.h"

namespace {

// Lists three devices, with the scanner last, so that a number in a device name can be told apart
// by the ids it opens. Tests open through OpenDevice, which leaves the handle where TearDown can
// find it.
class StillImageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        usb.devices = {{0x1111, 0x0001}, {0x2222, 0x0002}, kScanner};
        Platform_SetUsbTransport(&usb);
    }
    void TearDown() override {
        // The handle is closed while usb still exists, since the connection's destructor writes to
        // usb. The transport is then detached because usb dies with the fixture.
        if (handle != kInvalidStillImageHandle) {
            Platform_StillImageClose(handle);
        }
        Platform_SetUsbTransport(nullptr);
    }
    StillImageHandle OpenDevice(int n) {
        // Stored before it is returned, so a fatal assertion in the test still leaves the handle
        // for TearDown to close.
        handle = Platform_StillImageOpen((std::string(kStillImageDevicePrefix) + std::to_string(n)).c_str());
        return handle;
    }

    FakeUsb usb;
    StillImageHandle handle = kInvalidStillImageHandle;
};

TEST_F(StillImageTest, NameNumberIsTheListedDevice) {
    ASSERT_NE(OpenDevice(2), kInvalidStillImageHandle);
    // Filled with 0xFFFF so that a field left unwritten shows up, including the language id, which
    // must come back as 0. The same record serves as input and output.
    DEVICE_DESCRIPTOR descriptor{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    uint32_t returned = 0;
    ASSERT_EQ(Platform_StillImageIoctl(handle, IOCTL_GET_DEVICE_DESCRIPTOR, &descriptor, sizeof descriptor,
                                       &descriptor, sizeof descriptor, &returned, 1000),
              StillImageResult::Done);
    EXPECT_EQ(descriptor.usVendorId, 0x2E5A);
    EXPECT_EQ(descriptor.usProductId, 0xD011);
    EXPECT_EQ(descriptor.usBcdDevice, 0x0100);
    EXPECT_EQ(descriptor.usLanguageId, 0);
    EXPECT_EQ(returned, sizeof descriptor);
    EXPECT_TRUE(usb.calls.empty()) << "the descriptor comes from the opened device, not a transfer";
    EXPECT_EQ(usb.openedNumbers, std::vector<int>{2});
}

TEST_F(StillImageTest, OtherNamesOpenNothing) {
    const std::string prefix = kStillImageDevicePrefix;
    // Each name breaks one rule: number too large, leading zero, sign, no number, trailing letter,
    // missing device prefix, and a prefix wrong by one letter.
    for (const std::string& name : {prefix + "128", prefix + "01", prefix + "-1", prefix + "", prefix + "1x",
                                    std::string("usbscan1"), std::string("\\\\.\\usbscam1")}) {
        EXPECT_EQ(Platform_StillImageOpen(name.c_str()), kInvalidStillImageHandle) << name;
    }
    EXPECT_EQ(Platform_StillImageOpen(nullptr), kInvalidStillImageHandle);
    // Bad names must be refused before the transport is asked. This is checked ahead of the next
    // line, whose name is well formed and whose number is simply past the end of the list.
    EXPECT_TRUE(usb.openedNumbers.empty());
    EXPECT_EQ(OpenDevice(3), kInvalidStillImageHandle) << "only three devices are listed";
}

TEST_F(StillImageTest, RegisterControlsBecomeVendorRequests) {
    ASSERT_NE(OpenDevice(0), kInvalidStillImageHandle);
    struct Case {
        uint32_t code;
        uint32_t offset, length, index;
        uint8_t requestType, request;
    };
    // The expected setup packets: 0x40 is a vendor request to the device and 0xC0 one from it. In
    // these cases a single byte goes with request 0x04C's shorter form 0x0C, and longer blocks
    // with 0x04. Offset and index must arrive unchanged as the value and index of the request.
    const Case cases[] = {
        {IOCTL_WRITE_REGISTERS, 0x183, 2, 0x0000, 0x40, 0x04},
        {IOCTL_WRITE_REGISTERS, 0x08C, 1, 0x0013, 0x40, 0x0C},
        {IOCTL_READ_REGISTERS, 0x18E, 5, 0x0222, 0xC0, 0x04},
        {IOCTL_READ_REGISTERS, 0x08E, 1, 0x0000, 0xC0, 0x0C},
    };
    for (const Case& c : cases) {
        // Emptied for each case so that the size check below proves one transfer per control.
        usb.calls.clear();
        uint8_t data[8] = {0x35, 0x7F, 3, 4, 5, 6, 7, 8};
        uint8_t out[8] = {};
        // A write carries its data in the block, while a read leaves that pointer null and
        // receives through the output buffer.
        IO_BLOCK block{c.offset, c.length, c.code == IOCTL_WRITE_REGISTERS ? data : nullptr, c.index};
        uint32_t returned = 99;
        const bool read = c.code == IOCTL_READ_REGISTERS;
        ASSERT_EQ(Platform_StillImageIoctl(handle, c.code, &block, sizeof block, read ? out : nullptr,
                                           read ? c.length : 0, &returned, 60000),
                  StillImageResult::Done);
        ASSERT_EQ(usb.calls.size(), 1u);
        const FakeCall& call = usb.calls[0];
        EXPECT_EQ(call.kind, FakeCallKind::Control);
        EXPECT_EQ(call.requestType, c.requestType);
        EXPECT_EQ(call.request, c.request);
        EXPECT_EQ(call.value, c.offset);
        EXPECT_EQ(call.index, c.index);
        EXPECT_EQ(call.length, c.length);
        EXPECT_EQ(call.timeoutMs, 60000u);
        if (read) {
            EXPECT_EQ(returned, c.length);
            // For the 5-byte read, out[4] must hold the fake's fill byte and out[5] must still be
            // 0, which pins the end of the copy from both sides. The 8-byte buffers leave room for
            // that extra look.
            EXPECT_EQ(out[c.length - 1], usb.inByte);
            EXPECT_EQ(out[c.length], 0) << "nothing beyond the length is written";
        } else {
            EXPECT_EQ(call.data, std::vector<uint8_t>(data, data + c.length));
        }
    }
}

TEST_F(StillImageTest, MalformedControlsAreRefusedWithoutATransfer) {
    ASSERT_NE(OpenDevice(0), kInvalidStillImageHandle);
    uint8_t out[4];
    uint32_t returned = 0;
    // A control transfer has 16-bit length and value fields. Cut to 16 bits, length 0x10000 would
    // become 0 and offset 0x1008E would become 0x8E, a different request, so both must be refused
    // instead.
    IO_BLOCK tooLong{0x8E, 0x10000, nullptr, 0};
    IO_BLOCK wideOffset{0x1008E, 2, nullptr, 0};
    // Reused for the three calls below that vary one argument each: an output size of 3 for 4
    // bytes, an input one byte short of the record, and an unknown code.
    IO_BLOCK read4{0x8E, 4, nullptr, 0x22};
    IO_BLOCK writeWithoutData{0x83, 2, nullptr, 0};
    EXPECT_EQ(Platform_StillImageIoctl(handle, IOCTL_READ_REGISTERS, &tooLong, sizeof tooLong, out, 4,
                                       &returned, 10),
              StillImageResult::Failed);
    EXPECT_EQ(Platform_StillImageIoctl(handle, IOCTL_READ_REGISTERS, &wideOffset, sizeof wideOffset, out, 4,
                                       &returned, 10),
              StillImageResult::Failed);
    EXPECT_EQ(
        Platform_StillImageIoctl(handle, IOCTL_READ_REGISTERS, &read4, sizeof read4, out, 3, &returned, 10),
        StillImageResult::Failed)
        << "output smaller than the length";
    EXPECT_EQ(Platform_StillImageIoctl(handle, IOCTL_READ_REGISTERS, &read4, sizeof read4 - 1, out, 4,
                                       &returned, 10),
              StillImageResult::Failed)
        << "input smaller than the record";
    EXPECT_EQ(Platform_StillImageIoctl(handle, IOCTL_WRITE_REGISTERS, &writeWithoutData,
                                       sizeof writeWithoutData, nullptr, 0, &returned, 10),
              StillImageResult::Failed);
    EXPECT_EQ(Platform_StillImageIoctl(handle, 0x80002000, &read4, sizeof read4, out, 4, &returned, 10),
              StillImageResult::Failed)
        << "unknown control code";
    // The fake records a call before it answers, so an empty record proves that none of these got
    // as far as a transfer.
    EXPECT_TRUE(usb.calls.empty());
}

TEST_F(StillImageTest, TransportOutcomesMapToResults) {
    ASSERT_NE(OpenDevice(0), kInvalidStillImageHandle);
    struct Case {
        UsbStatus status;
        StillImageResult result;
    };
    // Only a timeout keeps a result of its own; a stall, a lost device and any other error all
    // become Failed.
    const Case cases[] = {{UsbStatus::Ok, StillImageResult::Done},
                          {UsbStatus::Timeout, StillImageResult::TimedOut},
                          {UsbStatus::Stall, StillImageResult::Failed},
                          {UsbStatus::NoDevice, StillImageResult::Failed},
                          {UsbStatus::Error, StillImageResult::Failed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        uint8_t data[2] = {1, 2};
        IO_BLOCK block{0x83, 2, data, 0};
        uint32_t returned = 0;
        // Assigning replaces the whole queue, so no step left from the previous case can answer
        // this one.
        usb.controlSteps = {{c.status, 2}};
        EXPECT_EQ(Platform_StillImageIoctl(handle, IOCTL_WRITE_REGISTERS, &block, sizeof block, nullptr, 0,
                                           &returned, 100),
                  c.result);
        // Two steps, because the read and the write below take from the same queue. Each moves 3
        // of the 8 bytes asked, and with status Ok that still counts as Done: a short bulk
        // transfer is no failure at this layer.
        usb.bulkSteps = {{c.status, 3}, {c.status, 3}};
        uint8_t buffer[8];
        uint32_t moved = 0;
        EXPECT_EQ(Platform_StillImageRead(handle, buffer, sizeof buffer, &moved, 100), c.result);
        EXPECT_EQ(moved, 3u) << "the count moved is reported whatever the outcome";
        EXPECT_EQ(Platform_StillImageWrite(handle, buffer, sizeof buffer, &moved, 100), c.result);
        // This must be scripted even for Ok, since the fake's default answer for an event wait is
        // a timeout.
        usb.interruptSteps = {{c.status, 1}};
        EXPECT_EQ(Platform_StillImageIoctl(handle, IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, buffer, 1,
                                           &returned, 50),
                  c.result);
    }
    // A control write whose data stage did not go out whole has failed.
    uint8_t data[2] = {1, 2};
    IO_BLOCK block{0x83, 2, data, 0};
    uint32_t returned = 0;
    // Status Ok with 1 of 2 bytes moved: unlike the short bulk transfers above, a partial register
    // write must not pass as Done.
    usb.controlSteps = {{UsbStatus::Ok, 1}};
    EXPECT_EQ(Platform_StillImageIoctl(handle, IOCTL_WRITE_REGISTERS, &block, sizeof block, nullptr, 0,
                                       &returned, 100),
              StillImageResult::Failed);
}

TEST_F(StillImageTest, BulkAndEventGoToTheirEndpointsAndClosedHandlesFail) {
    ASSERT_NE(OpenDevice(1), kInvalidStillImageHandle);
    uint8_t data[16] = {9, 8, 7};
    uint32_t moved = 0;
    // Neither bulk call is scripted, so the fake moves everything at once. The read then
    // overwrites data, but the record holds its own copy of the 3 bytes sent, which is why they
    // can still be compared below.
    ASSERT_EQ(Platform_StillImageWrite(handle, data, 3, &moved, 60000), StillImageResult::Done);
    ASSERT_EQ(Platform_StillImageRead(handle, data, 16, &moved, 60000), StillImageResult::Done);
    usb.interruptSteps = {{UsbStatus::Ok, 1}};
    uint32_t returned = 0;
    ASSERT_EQ(
        Platform_StillImageIoctl(handle, IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, data, 1, &returned, 50),
        StillImageResult::Done);
    EXPECT_EQ(returned, 1u);
    ASSERT_EQ(usb.calls.size(), 3u);
    EXPECT_EQ(usb.calls[0].kind, FakeCallKind::BulkOut);
    EXPECT_EQ(usb.calls[0].data, (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_EQ(usb.calls[1].kind, FakeCallKind::BulkIn);
    EXPECT_EQ(usb.calls[1].length, 16u);
    EXPECT_EQ(usb.calls[2].kind, FakeCallKind::InterruptIn);
    // The event wait must pass on its own 50 ms limit, not the 60000 ms used for the bulk calls.
    EXPECT_EQ(usb.calls[2].timeoutMs, 50u);

    EXPECT_EQ(usb.liveConnections, 1);
    Platform_StillImageClose(handle);
    EXPECT_EQ(usb.liveConnections, 0) << "closing releases the device";
    // The handle value is kept after closing on purpose, to show that a stale handle is refused.
    // The call count of 3 at the end confirms that this read never reached the transport.
    EXPECT_EQ(Platform_StillImageRead(handle, data, 16, &moved, 10), StillImageResult::Failed);
    Platform_StillImageClose(handle);  // a second close is harmless
    // Tells TearDown that nothing is left to close.
    handle = kInvalidStillImageHandle;
    EXPECT_EQ(usb.calls.size(), 3u);
}

}  // namespace

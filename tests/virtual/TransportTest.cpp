// The in-process transport and the C control API: what the driver's still-image layer lists and
// opens, and how unplugging and resetting the device end the connections made before.
#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "virtual/VirtualScanner.h"
#include "virtual/sdk/VirtualTransport.h"

namespace {

// Fixture for the one scanner and transport that all tests in this process share. SetUp brings
// both to a known state, since a test may have unplugged the scanner, changed the time scale or
// left registers set; TearDown removes foreign devices. Tests open connections by list index and
// probe them with linkStatus and writeRegister, whose status tells whether a connection still
// reaches its device.
class Transport : public testing::Test {
  protected:
    void SetUp() override {
        Platform_SetTimeScale(1000);
        VirtualScanner_ResetDevice();
        VirtualScanner_Transport().clearForeignDevices();
        // The listing test ends with the scanner taken away, so it has to be put back here.
        VirtualScanner_Transport().setScannerPresent(true);
    }
    void TearDown() override {
        VirtualScanner_Transport().clearForeignDevices();
        VirtualScanner_Device().setFaults("");
    }
    // One-byte read that changes no register, used to see whether a connection is alive. The byte
    // itself is dropped; only the status counts.
    static UsbStatus linkStatus(UsbDeviceConnection& c) {
        uint8_t byte = 0;
        uint32_t moved = 0;
        return c.Control(0xC0, 0x0C, 0x8E, 0, &byte, 1, 1000, &moved);
    }
    // Writes one register of bank 0 as a pair of number and value.
    static UsbStatus writeRegister(UsbDeviceConnection& c, uint8_t reg, uint8_t value) {
        uint8_t pair[2] = {reg, value};
        uint32_t moved = 0;
        return c.Control(0x40, 0x04, 0x83, 0, pair, 2, 1000, &moved);
    }
    // Bound when the fixture is constructed, before SetUp resets the device, so the transport must
    // survive VirtualScanner_ResetDevice.
    VirtualUsbTransport& transport = VirtualScanner_Transport();
};

// Foreign devices take the first indexes in the order they were added, and the scanner comes last.
TEST_F(Transport, ListsForeignDevicesBeforeTheScanner) {
    transport.addForeignDevice(0x1234, 0x5678, true);
    // This one shares the scanner's vendor number but has another product number and does not
    // answer the link status read, so it stalls below.
    transport.addForeignDevice(0x2E5A, 0x0001, false);
    ASSERT_EQ(transport.DeviceCount(), 3);
    auto first = transport.Open(0);
    auto second = transport.Open(1);
    auto scanner = transport.Open(2);
    ASSERT_TRUE(first && second && scanner);
    EXPECT_EQ(first->Ids().idVendor, 0x1234);
    EXPECT_EQ(linkStatus(*first), UsbStatus::Ok);
    EXPECT_EQ(linkStatus(*second), UsbStatus::Stall);
    EXPECT_EQ(scanner->Ids().idVendor, 0x2E5A);
    EXPECT_EQ(scanner->Ids().idProduct, 0xD011);
    EXPECT_EQ(linkStatus(*scanner), UsbStatus::Ok);
    // An index past the end gives a null connection. Without the scanner the list shrinks to two,
    // and index 2 becomes such an index.
    EXPECT_EQ(transport.Open(3), nullptr);

    transport.setScannerPresent(false);
    EXPECT_EQ(transport.DeviceCount(), 2);
    EXPECT_EQ(transport.Open(2), nullptr);
}

TEST_F(Transport, AnUnpluggedDeviceEndsItsConnectionsForGood) {
    auto before = transport.Open(0);
    ASSERT_TRUE(before);
    // The fault strikes after the first control read: that read still succeeds, and the second
    // finds no device.
    ASSERT_TRUE(VirtualScanner_Device().setFaults("unplug after control-in#1"));
    EXPECT_EQ(linkStatus(*before), UsbStatus::Ok);
    EXPECT_EQ(linkStatus(*before), UsbStatus::NoDevice);
    EXPECT_EQ(transport.DeviceCount(), 0);
    EXPECT_EQ(transport.Open(0), nullptr);

    EXPECT_EQ(VirtualScanner_SetFaults(nullptr), 1);  // plugged back in
    EXPECT_EQ(transport.DeviceCount(), 1);
    // Plugging in again does not revive the old connection. Only one opened afterwards works.
    EXPECT_EQ(linkStatus(*before), UsbStatus::NoDevice);
    auto after = transport.Open(0);
    ASSERT_TRUE(after);
    EXPECT_EQ(linkStatus(*after), UsbStatus::Ok);
}

TEST_F(Transport, ResetGivesAFreshDevice) {
    auto old = transport.Open(0);
    ASSERT_TRUE(old);
    // The value marks the old device: after the reset the register must read 0x00 again.
    ASSERT_EQ(writeRegister(*old, 0x70, 0x5A), UsbStatus::Ok);
    EXPECT_EQ(VirtualScanner_Device().reg(0x070), 0x5A);
    // The argument becomes the physics seed of the fresh device.
    VirtualScanner_ResetDevice(7);
    EXPECT_EQ(VirtualScanner_Device().reg(0x070), 0x00);
    EXPECT_EQ(VirtualScanner_Device().physics().seed, 7u);
    // A reset ends earlier connections just as unplugging does, so a host must open the device
    // again.
    EXPECT_EQ(writeRegister(*old, 0x70, 0x5A), UsbStatus::NoDevice);
}

TEST_F(Transport, ControlApiReachesTheDevice) {
    VirtualScanner_Device().setCarriageSteps(321);
    int steps = 0;
    EXPECT_EQ(VirtualScanner_GetCarriageSteps(&steps), 1);
    EXPECT_EQ(steps, 321);
    // Starts at -1 so that a lamp state of 0 proves the call has stored something.
    int lamp = -1;
    EXPECT_EQ(VirtualScanner_IsLampOn(&lamp), 1);
    EXPECT_EQ(lamp, 0);

    // Pressed before a connection exists: the key waits in the device until an interrupt read
    // fetches it. One press gives one event, so the second read times out.
    EXPECT_EQ(VirtualScanner_PressButton(0x02), 1);
    auto scanner = transport.Open(0);
    ASSERT_TRUE(scanner);
    uint8_t key = 0;
    uint32_t moved = 0;
    EXPECT_EQ(scanner->InterruptIn(&key, 1, 50, &moved), UsbStatus::Ok);
    EXPECT_EQ(key, 0x02);
    EXPECT_EQ(scanner->InterruptIn(&key, 1, 50, &moved), UsbStatus::Timeout);  // nothing queued

    EXPECT_EQ(VirtualScanner_SetPhysicsSeed(5), 1);
    EXPECT_EQ(VirtualScanner_Device().physics().seed, 5u);
    // Zero is accepted as a seed like any other number.
    EXPECT_EQ(VirtualScanner_SetPhysicsSeed(0), 1);
    EXPECT_EQ(VirtualScanner_Device().physics().seed, 0u);
    EXPECT_EQ(VirtualScanner_SetTimeScale(250), 1);
    // The scale is shared by the whole process; the next SetUp returns it to 1000.
    EXPECT_EQ(Platform_GetTimeScale(), 250);
    EXPECT_EQ(VirtualScanner_UseTestChart(), 1);
    EXPECT_EQ(VirtualScanner_SetBandwidthLimit(0), 1);
    // Leaves the limit switched on again after the call before.
    EXPECT_EQ(VirtualScanner_SetBandwidthLimit(1), 1);
}

// The control functions return 1 for success and 0 for refusal. Null pointers, time scales of zero
// or below, unknown fault actions and paths that cannot be opened must all come back as 0.
TEST_F(Transport, ControlApiRefusesWhatItCannotDo) {
    EXPECT_EQ(VirtualScanner_GetCarriageSteps(nullptr), 0);
    EXPECT_EQ(VirtualScanner_IsLampOn(nullptr), 0);
    EXPECT_EQ(VirtualScanner_SetTimeScale(0), 0);
    EXPECT_EQ(VirtualScanner_SetTimeScale(-1), 0);
    EXPECT_EQ(VirtualScanner_SetFaults("bulk-in#1 explode"), 0);
    EXPECT_EQ(VirtualScanner_LoadDocument(nullptr, 100, 100), 0);
    EXPECT_EQ(VirtualScanner_LoadDocument("/nonexistent/page.png", 100, 100), 0);
    EXPECT_EQ(VirtualScanner_StartCapture("/nonexistent/dir/capture.pcap"), 0);
    EXPECT_EQ(VirtualScanner_StartCapture(nullptr), 0);
}

}  // namespace

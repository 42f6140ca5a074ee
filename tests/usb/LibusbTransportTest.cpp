// The libusb transport on a machine without the scanner (these build machines have no USB bus at
// all): discovery tries every number and fails cleanly.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "device/Device.h"
#include "platform/UsbTransport.h"
#include "platform/transports/LibusbTransport.h"

namespace {

// Passes everything to libusb and notes which numbers were asked for.
class Watching : public UsbTransport {
  public:
    explicit Watching(UsbTransport& inner) : inner_(inner) {}
    int DeviceCount() override { return inner_.DeviceCount(); }
    std::unique_ptr<UsbDeviceConnection> Open(int number) override {
        asked.push_back(number);
        return inner_.Open(number);
    }
    std::vector<int> asked;

  private:
    UsbTransport& inner_;
};

TEST(LibusbTransport, OpenWithoutTheScannerTriesEveryNumberAndHoldsNothing) {
    UsbTransport* libusb = Platform_LibusbTransport();
    ASSERT_NE(libusb, nullptr);
    Watching watching(*libusb);
    Platform_SetUsbTransport(&watching);

    EXPECT_FALSE(Usb_Open(kScannerVendorId, kScannerProductId));
    std::vector<int> all(kStillImageDeviceCount);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(watching.asked, all);
    EXPECT_EQ(gUsbLink.Device, kInvalidStillImageHandle);

    // Nothing is open, so the link's requests fail rather than reach anything.
    uint8_t value = 0x5A;
    EXPECT_FALSE(Asic_ReadRegister(kRegStatus, &value));
    EXPECT_EQ(value, 0x5A);
    EXPECT_FALSE(Usb_WaitDeviceEvent(&value, 1));
    EXPECT_TRUE(Usb_Close());
    Platform_SetUsbTransport(nullptr);
}

TEST(LibusbTransport, NumbersBeyondTheListOpenNothing) {
    UsbTransport* libusb = Platform_LibusbTransport();
    const int count = libusb->DeviceCount();
    EXPECT_GE(count, 0);
    EXPECT_EQ(libusb->Open(count), nullptr);
    EXPECT_EQ(libusb->Open(-1), nullptr);
}

}  // namespace

// Fixture: the driver talks to a FakeController through its own USB transport, opened and
// initialised as a scan start does, with the record cleared afterwards.
#pragma once

#include <gtest/gtest.h>

#include "FakeController.h"
#include "device/Device.h"
#include "platform/Platform.h"
#include "platform/UsbTransport.h"

class FakeDeviceTest : public ::testing::Test {
  protected:
    void OpenDevice(uint32_t baseResolution) {
        Platform_SetUsbTransport(&transport_);
        BaseResolution = baseResolution;
        ASSERT_TRUE(Usb_Open(kScannerVendorId, kScannerProductId));
        ASSERT_TRUE(Asic_Initialize());
        fake.ClearRecord();
    }
    void SetUp() override { OpenDevice(2400); }
    void TearDown() override {
        Usb_Close();
        Platform_SetUsbTransport(nullptr);
    }

    FakeController fake;

  private:
    FakeTransport transport_{fake};
};

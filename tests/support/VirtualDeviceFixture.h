// A fresh virtual scanner for every test, reached through the in-process transport on a fast
// time source, so that the driver's 60000 ms limits pass in milliseconds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/Platform.h"
#include "platform/UsbTransport.h"
#include "virtual/Scanner.h"
#include "virtual/sdk/VirtualTransport.h"

class VirtualDeviceTest : public ::testing::Test {
  protected:
    // Fast enough for the long limits; slow enough that the model's own work (making the lines
    // of a 2400 dpi scan) stays well inside the driver's waits.
    static constexpr double kTimeScale = 1000.0;

    explicit VirtualDeviceTest(uint32_t physicsSeed = 0) : physicsSeed_(physicsSeed) {}

    void SetUp() override {
        Platform_SetTimeScale(kTimeScale);
        VirtualScanner_ResetDevice(physicsSeed_);
        VirtualScanner_Transport().clearForeignDevices();
        VirtualScanner_Transport().setScannerPresent(true);
        Platform_SetUsbTransport(&VirtualScanner_Transport());
    }

    void TearDown() override {
        device().setFaults("");
        device().stopCapture();
        VirtualScanner_Transport().clearForeignDevices();
        VirtualScanner_Transport().setScannerPresent(true);
        Platform_SetUsbTransport(nullptr);
        Platform_SetTimeScale(1.0);
    }

    static vscan::Scanner& device() { return VirtualScanner_Device(); }
    static VirtualUsbTransport& transport() { return VirtualScanner_Transport(); }

  private:
    uint32_t physicsSeed_;
};

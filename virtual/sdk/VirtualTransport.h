// The in-process USB transport: lists the virtual scanner (and any extra devices a test adds)
// and hands every transfer to it, on the platform's time source.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/UsbTransport.h"
#include "virtual/Scanner.h"

class VirtualUsbTransport : public UsbTransport {
  public:
    int DeviceCount() override;
    std::unique_ptr<UsbDeviceConnection> Open(int number) override;

    // A device of another kind, listed before the scanner. One that answers the link-status read
    // returns a byte for it; every other request stalls.
    void addForeignDevice(uint16_t vendor, uint16_t product, bool answersLinkStatus);
    void clearForeignDevices();
    void setScannerPresent(bool present);  // false: the scanner is not listed at all

  private:
    struct Foreign {
        uint16_t vendor;
        uint16_t product;
        bool answersLinkStatus;
    };
    std::mutex lock_;
    std::vector<Foreign> foreign_;
    bool scannerPresent_ = true;
};

// The process's instance (its device lives on the platform time source).
VirtualUsbTransport& VirtualScanner_Transport();
// The scanner behind it, created on first use.
vscan::Scanner& VirtualScanner_Device();
// A fresh device in its power-on state; connections to the previous one are dead.
void VirtualScanner_ResetDevice(uint32_t physicsSeed = 0);

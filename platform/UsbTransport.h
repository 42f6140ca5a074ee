// The USB transports: what the still-image device layer drives to reach a device. One
// implementation speaks libusb (real scanners), one hands the transfers to the virtual scanner in
// the same process. Tests can install either, or their own.
#pragma once

#include <cstdint>
#include <memory>

enum class UsbStatus : int {
    Ok = 0,
    Timeout,   // the time limit ended; the transfer was cancelled and drained, *transferred tells
               // what moved before
    Stall,     // the device refused the request
    NoDevice,  // the device is gone
    Error,     // any other failure
};

struct UsbDeviceIds {
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
};

// One opened device with its interface claimed. Every call blocks until the transfer completed
// or its time limit ended; none touches a buffer after it returned.
class UsbDeviceConnection {
  public:
    virtual ~UsbDeviceConnection() = default;
    virtual UsbDeviceIds Ids() const = 0;
    // Control transfer on endpoint 0; requestType bit 7 gives the direction. data holds length
    // bytes (out) or receives up to length bytes (in).
    virtual UsbStatus Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                              uint8_t* data, uint16_t length, uint32_t timeoutMs, uint32_t* transferred) = 0;
    virtual UsbStatus BulkOut(const uint8_t* data, uint32_t length, uint32_t timeoutMs,
                              uint32_t* transferred) = 0;
    virtual UsbStatus BulkIn(uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* transferred) = 0;
    virtual UsbStatus InterruptIn(uint8_t* data, uint32_t length, uint32_t timeoutMs,
                                  uint32_t* transferred) = 0;
};

class UsbTransport {
  public:
    virtual ~UsbTransport() = default;
    // Number of devices the transport lists now; device numbers are 0 .. count - 1.
    virtual int DeviceCount() = 0;
    // Opens the n-th listed device, or null.
    virtual std::unique_ptr<UsbDeviceConnection> Open(int number) = 0;
};

// The transport the still-image layer uses. Each library links one default
// (Platform_DefaultUsbTransport); a test may install another (null restores the default).
void Platform_SetUsbTransport(UsbTransport* transport);
UsbTransport* Platform_GetUsbTransport();
UsbTransport* Platform_DefaultUsbTransport();  // defined by the transport linked into the library

/*
 * Makes a simulated scanner look like a USB device to users of the platform's transport interface.
 * A scanner connection checks before each transfer that its device is still the current one,
 * passes the transfer on and translates the result. One shared device, created on first use,
 * serves the transport, its connections and direct callers. The transport's lock_ guards its
 * device list and DeviceLock guards which scanner is current; where both are needed, lock_ is
 * taken first, and the reverse order could deadlock.
 */
#include "virtual/sdk/VirtualTransport.h"

#include <memory>
#include <mutex>
#include <utility>

#include "platform/Platform.h"

namespace {

// The device lives on the process's time source, so that a faster time scale speeds it up too.
class PlatformClock : public vscan::Clock {
  public:
    double nowMs() override { return Platform_NowMs(); }
    void sleepMs(double ms) override { Platform_SleepMs(ms); }
};

PlatformClock& TheClock() {
    static PlatformClock clock;
    return clock;
}

std::mutex& DeviceLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<vscan::Scanner>& CurrentDevice() {
    static std::shared_ptr<vscan::Scanner> device;
    return device;
}

// Creating the device under the lock gives two first callers the same one. The result is a copy,
// made before the lock is released, so the caller's device survives a reset that happens
// meanwhile.
std::shared_ptr<vscan::Scanner> SharedDevice() {
    std::lock_guard guard(DeviceLock());
    std::shared_ptr<vscan::Scanner>& device = CurrentDevice();
    if (!device) {
        device = std::make_shared<vscan::Scanner>(TheClock());
    }
    return device;
}

UsbStatus ToUsb(vscan::Status status) {
    switch (status) {
        case vscan::Status::Ok:
            return UsbStatus::Ok;
        case vscan::Status::Timeout:
            return UsbStatus::Timeout;
        case vscan::Status::Stall:
            return UsbStatus::Stall;
        case vscan::Status::NoDevice:
            return UsbStatus::NoDevice;
        case vscan::Status::Error:
            return UsbStatus::Error;
    }
    // Reached only by a value outside the cases above; with no default case, a compiler can warn
    // when a new status is not handled.
    return UsbStatus::Error;
}

// A connection to the scanner. It dies with the device it was opened on: after an unplug (even
// once the device is back) or a reset, every call reports that the device is gone.
class ScannerConnection : public UsbDeviceConnection {
  public:
    explicit ScannerConnection(std::shared_ptr<vscan::Scanner> device)
        : device_(std::move(device)), plugCount_(device_->plugCount()) {}

    UsbDeviceIds Ids() const override {
        return UsbDeviceIds{device_->vendorId(), device_->productId(), device_->bcdDevice()};
    }

    UsbStatus Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                      uint16_t length, uint32_t timeoutMs, uint32_t* transferred) override {
        return Finish(Alive()
                          ? device_->control({requestType, request, value, index, length}, data, timeoutMs)
                          : Gone(),
                      transferred);
    }
    UsbStatus BulkOut(const uint8_t* data, uint32_t length, uint32_t timeoutMs,
                      uint32_t* transferred) override {
        return Finish(Alive() ? device_->bulkOut(data, length, timeoutMs) : Gone(), transferred);
    }
    UsbStatus BulkIn(uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* transferred) override {
        return Finish(Alive() ? device_->bulkIn(data, length, timeoutMs) : Gone(), transferred);
    }
    UsbStatus InterruptIn(uint8_t* data, uint32_t length, uint32_t timeoutMs,
                          uint32_t* transferred) override {
        return Finish(Alive() ? device_->interruptIn(data, length, timeoutMs) : Gone(), transferred);
    }

  private:
    bool Alive() const {
        std::lock_guard guard(DeviceLock());
        // The pointer test catches a reset, which leaves the old object and its count as they
        // were; the count test catches a change of plug count on the same object. As device_ keeps
        // the old object in memory, a new one cannot reuse its address and pass for it.
        return CurrentDevice() == device_ && device_->plugCount() == plugCount_;
    }
    static vscan::Result Gone() { return {vscan::Status::NoDevice, 0}; }
    static UsbStatus Finish(vscan::Result result, uint32_t* transferred) {
        if (transferred) {
            *transferred = result.transferred;
        }
        return ToUsb(result.status);
    }

    // Must stay declared before plugCount_: members are initialised in this order, and plugCount_
    // is read through device_ once the constructor's argument has been moved from.
    std::shared_ptr<vscan::Scanner> device_;
    uint32_t plugCount_;
};

// A device of another kind: it answers the link-status read if asked to, and stalls the rest.
class ForeignConnection : public UsbDeviceConnection {
  public:
    ForeignConnection(uint16_t vendor, uint16_t product, bool answersLinkStatus)
        : vendor_(vendor), product_(product), answersLinkStatus_(answersLinkStatus) {}

    UsbDeviceIds Ids() const override { return UsbDeviceIds{vendor_, product_, 0x0100}; }
    UsbStatus Control(uint8_t requestType, uint8_t, uint16_t value, uint16_t index, uint8_t* data,
                      uint16_t length, uint32_t, uint32_t* transferred) override {
        if (transferred) {
            *transferred = 0;
        }
        // Bit 7 of the request type marks a read by the host. The request number is ignored, and a
        // matching read with no buffer still stalls with 0 bytes.
        const bool linkStatus = (requestType & 0x80) && value == 0x8E && index == 0 && length == 1;
        if (answersLinkStatus_ && linkStatus && data) {
            data[0] = 0;
            if (transferred) {
                *transferred = 1;
            }
            return UsbStatus::Ok;
        }
        return UsbStatus::Stall;
    }
    UsbStatus BulkOut(const uint8_t*, uint32_t, uint32_t, uint32_t* transferred) override {
        return Refuse(transferred);
    }
    UsbStatus BulkIn(uint8_t*, uint32_t, uint32_t, uint32_t* transferred) override {
        return Refuse(transferred);
    }
    UsbStatus InterruptIn(uint8_t*, uint32_t, uint32_t, uint32_t* transferred) override {
        return Refuse(transferred);
    }

  private:
    static UsbStatus Refuse(uint32_t* transferred) {
        if (transferred) {
            *transferred = 0;
        }
        return UsbStatus::Stall;
    }
    uint16_t vendor_, product_;
    bool answersLinkStatus_;
};

}  // namespace

int VirtualUsbTransport::DeviceCount() {
    std::lock_guard guard(lock_);
    // scannerPresent_ is tested first, so a hidden scanner is not created just to be counted.
    const bool scanner = scannerPresent_ && SharedDevice()->plugged();
    return static_cast<int>(foreign_.size()) + (scanner ? 1 : 0);
}

std::unique_ptr<UsbDeviceConnection> VirtualUsbTransport::Open(int number) {
    std::lock_guard guard(lock_);
    if (number < 0) {
        return nullptr;
    }
    // Foreign devices take the first numbers and the scanner the next: with two foreign ones, 0
    // and 1 are foreign, 2 is the scanner and 3 gives null. Adding or clearing foreign devices
    // therefore shifts the scanner's number.
    if (static_cast<size_t>(number) < foreign_.size()) {
        const Foreign& f = foreign_[static_cast<size_t>(number)];
        return std::make_unique<ForeignConnection>(f.vendor, f.product, f.answersLinkStatus);
    }
    std::shared_ptr<vscan::Scanner> device = SharedDevice();
    if (static_cast<size_t>(number) != foreign_.size() || !scannerPresent_ || !device->plugged()) {
        return nullptr;
    }
    return std::make_unique<ScannerConnection>(std::move(device));
}

void VirtualUsbTransport::addForeignDevice(uint16_t vendor, uint16_t product, bool answersLinkStatus) {
    std::lock_guard guard(lock_);
    foreign_.push_back({vendor, product, answersLinkStatus});
}

void VirtualUsbTransport::clearForeignDevices() {
    std::lock_guard guard(lock_);
    foreign_.clear();
}

void VirtualUsbTransport::setScannerPresent(bool present) {
    std::lock_guard guard(lock_);
    scannerPresent_ = present;
}

VirtualUsbTransport& VirtualScanner_Transport() {
    static VirtualUsbTransport transport;
    return transport;
}

// The reference does not keep the device alive, so ask again after VirtualScanner_ResetDevice
// instead of storing it.
vscan::Scanner& VirtualScanner_Device() {
    return *SharedDevice();
}

void VirtualScanner_ResetDevice(uint32_t physicsSeed) {
    // Built before the lock is taken, so other threads wait only for the swap.
    auto fresh = std::make_shared<vscan::Scanner>(TheClock(), vscan::Physics::seeded(physicsSeed));
    // Declared outside the block so that, if this is the last owner, the old device is destroyed
    // after DeviceLock is released.
    std::shared_ptr<vscan::Scanner> old;
    {
        std::lock_guard guard(DeviceLock());
        old = std::exchange(CurrentDevice(), std::move(fresh));
    }
    // The old device goes when its last connection does.
}

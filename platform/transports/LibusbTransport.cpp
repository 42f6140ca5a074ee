// The USB transport over libusb-1.0.
//
// Transfers use libusb's synchronous calls. When one of them reaches its time limit, libusb
// cancels the transfer and keeps handling events until the cancellation has completed before it
// returns, so a timed-out transfer never touches the caller's buffer afterwards: the "cancel and
// drain" the still-image layer promises comes from there.
//
// Limits arrive in milliseconds of the platform time source; they are turned into real
// milliseconds, so a test that speeds the time source up also shortens the limits here.
#include "platform/transports/LibusbTransport.h"

#include <libusb-1.0/libusb.h>

#include <climits>
#include <cmath>
#include <memory>
#include <new>

#include "platform/Platform.h"

namespace {

constexpr uint8_t kClassStillImage = 0x06;
constexpr uint8_t kClassVendorSpecific = 0xFF;

// One libusb context for the transport; open connections share it so that it outlives them.
class Context {
  public:
    Context() {
        if (libusb_init(&context_) != LIBUSB_SUCCESS) {
            context_ = nullptr;  // no USB support on this machine: nothing is listed
        }
    }
    ~Context() {
        if (context_ != nullptr) {
            libusb_exit(context_);
        }
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    libusb_context* get() const { return context_; }

  private:
    libusb_context* context_ = nullptr;
};

class DeviceList {
  public:
    explicit DeviceList(libusb_context* context) {
        if (context != nullptr) {
            const ssize_t count = libusb_get_device_list(context, &list_);
            count_ = count > 0 ? count : 0;
        }
    }
    ~DeviceList() {
        if (list_ != nullptr) {
            libusb_free_device_list(list_, 1);
        }
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    ssize_t size() const { return count_; }
    libusb_device* operator[](ssize_t i) const { return list_[i]; }

  private:
    libusb_device** list_ = nullptr;
    ssize_t count_ = 0;
};

struct ConfigDescriptor {
    libusb_config_descriptor* descriptor = nullptr;
    ~ConfigDescriptor() {
        if (descriptor != nullptr) {
            libusb_free_config_descriptor(descriptor);
        }
    }
};

struct ScannerInterface {
    int number = -1;
    uint8_t bulkIn = 0;
    uint8_t bulkOut = 0;
    uint8_t interruptIn = 0;  // 0 when the interface has none
};

// The interface a still-image driver would bind, found from the descriptors (first match).
bool FindScannerInterface(libusb_device* device, ScannerInterface* found) {
    ConfigDescriptor config;
    if (libusb_get_active_config_descriptor(device, &config.descriptor) != LIBUSB_SUCCESS &&
        libusb_get_config_descriptor(device, 0, &config.descriptor) != LIBUSB_SUCCESS) {
        return false;
    }
    for (uint8_t i = 0; i < config.descriptor->bNumInterfaces; ++i) {
        const libusb_interface& interface = config.descriptor->interface[i];
        if (interface.num_altsetting < 1) {
            continue;
        }
        const libusb_interface_descriptor& setting = interface.altsetting[0];
        if (setting.bInterfaceClass != kClassStillImage && setting.bInterfaceClass != kClassVendorSpecific) {
            continue;
        }
        ScannerInterface candidate;
        candidate.number = setting.bInterfaceNumber;
        for (uint8_t e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
            const bool in = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
            switch (endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) {
                case LIBUSB_TRANSFER_TYPE_BULK:
                    (in ? candidate.bulkIn : candidate.bulkOut) = endpoint.bEndpointAddress;
                    break;
                case LIBUSB_TRANSFER_TYPE_INTERRUPT:
                    if (in) {
                        candidate.interruptIn = endpoint.bEndpointAddress;
                    }
                    break;
                default:
                    break;
            }
        }
        if (candidate.bulkIn != 0 && candidate.bulkOut != 0) {
            *found = candidate;
            return true;
        }
    }
    return false;
}

unsigned int RealTimeoutMs(uint32_t timeoutMs) {
    // libusb reads 0 as "no limit"; every request here has one.
    const double real = std::ceil(timeoutMs / Platform_GetTimeScale());
    return real < 1.0 ? 1u : (real > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(real));
}

UsbStatus FromLibusb(int error) {
    switch (error) {
        case LIBUSB_SUCCESS:
            return UsbStatus::Ok;
        case LIBUSB_ERROR_TIMEOUT:
            return UsbStatus::Timeout;
        case LIBUSB_ERROR_PIPE:
            return UsbStatus::Stall;
        case LIBUSB_ERROR_NO_DEVICE:
            return UsbStatus::NoDevice;
        default:
            return UsbStatus::Error;
    }
}

class LibusbConnection : public UsbDeviceConnection {
  public:
    LibusbConnection(std::shared_ptr<Context> context, libusb_device_handle* handle,
                     ScannerInterface interface, UsbDeviceIds ids)
        : context_(std::move(context)), handle_(handle), interface_(interface), ids_(ids) {}
    ~LibusbConnection() override {
        // With automatic detaching, releasing the interface gives it back to its kernel driver.
        libusb_release_interface(handle_, interface_.number);
        libusb_close(handle_);
    }
    LibusbConnection(const LibusbConnection&) = delete;
    LibusbConnection& operator=(const LibusbConnection&) = delete;

    UsbDeviceIds Ids() const override { return ids_; }

    UsbStatus Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                      uint16_t length, uint32_t timeoutMs, uint32_t* transferred) override {
        *transferred = 0;
        const int result = libusb_control_transfer(handle_, requestType, request, value, index, data, length,
                                                   RealTimeoutMs(timeoutMs));
        if (result < 0) {
            return FromLibusb(result);
        }
        *transferred = static_cast<uint32_t>(result);
        return UsbStatus::Ok;
    }
    UsbStatus BulkOut(const uint8_t* data, uint32_t length, uint32_t timeoutMs,
                      uint32_t* transferred) override {
        // libusb never writes through the buffer of an OUT transfer.
        return Transfer(interface_.bulkOut, const_cast<uint8_t*>(data), length, timeoutMs, transferred,
                        false);
    }
    UsbStatus BulkIn(uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* transferred) override {
        return Transfer(interface_.bulkIn, data, length, timeoutMs, transferred, false);
    }
    UsbStatus InterruptIn(uint8_t* data, uint32_t length, uint32_t timeoutMs,
                          uint32_t* transferred) override {
        if (interface_.interruptIn == 0) {
            *transferred = 0;
            return UsbStatus::Error;
        }
        return Transfer(interface_.interruptIn, data, length, timeoutMs, transferred, true);
    }

  private:
    // A timeout still reports what moved before it. Lengths beyond libusb's int are sent in part;
    // the caller sees a short transfer and continues.
    UsbStatus Transfer(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t timeoutMs,
                       uint32_t* transferred, bool interrupt) {
        const int part = length > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
        int moved = 0;
        const int result =
            interrupt
                ? libusb_interrupt_transfer(handle_, endpoint, data, part, &moved, RealTimeoutMs(timeoutMs))
                : libusb_bulk_transfer(handle_, endpoint, data, part, &moved, RealTimeoutMs(timeoutMs));
        *transferred = moved > 0 ? static_cast<uint32_t>(moved) : 0;
        return FromLibusb(result);
    }

    std::shared_ptr<Context> context_;
    libusb_device_handle* handle_;
    ScannerInterface interface_;
    UsbDeviceIds ids_;
};

class LibusbTransport : public UsbTransport {
  public:
    int DeviceCount() override {
        DeviceList list(context_->get());
        int count = 0;
        ScannerInterface interface;
        for (ssize_t i = 0; i < list.size(); ++i) {
            count += FindScannerInterface(list[i], &interface) ? 1 : 0;
        }
        return count;
    }

    std::unique_ptr<UsbDeviceConnection> Open(int number) override {
        DeviceList list(context_->get());
        int seen = 0;
        for (ssize_t i = 0; i < list.size(); ++i) {
            ScannerInterface interface;
            if (!FindScannerInterface(list[i], &interface)) {
                continue;
            }
            if (seen++ == number) {
                return OpenDevice(list[i], interface);
            }
        }
        return nullptr;
    }

  private:
    std::unique_ptr<UsbDeviceConnection> OpenDevice(libusb_device* device, ScannerInterface interface) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) {
            return nullptr;
        }
        libusb_device_handle* handle = nullptr;
        if (libusb_open(device, &handle) != LIBUSB_SUCCESS) {
            return nullptr;
        }
        // A kernel driver bound to the interface is detached for the claim and reattached on
        // release. Platforms without kernel drivers report "not supported", which is fine.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        if (libusb_claim_interface(handle, interface.number) != LIBUSB_SUCCESS) {
            libusb_close(handle);
            return nullptr;
        }
        const UsbDeviceIds ids{descriptor.idVendor, descriptor.idProduct, descriptor.bcdDevice};
        std::unique_ptr<UsbDeviceConnection> connection(
            new (std::nothrow) LibusbConnection(context_, handle, interface, ids));
        if (!connection) {
            libusb_release_interface(handle, interface.number);
            libusb_close(handle);
        }
        return connection;
    }

    std::shared_ptr<Context> context_ = std::make_shared<Context>();
};

}  // namespace

UsbTransport* Platform_LibusbTransport() {
    static LibusbTransport transport;
    return &transport;
}

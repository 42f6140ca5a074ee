// The still-image device layer over the active USB transport. A device file "\\.\usbscanN" is
// the N-th device the transport lists; opening it opens that device with its interface claimed.
// Every request is handed to the transport with its time limit; the transports guarantee that a
// request which misses its limit has been cancelled and has finished with the caller's buffer
// before they return, so nothing here can be touched by a late completion.
#include "platform/StillImage.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/UsbTransport.h"

namespace {

constexpr uint8_t kVendorOut = 0x40;
constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kRequestRegisters = 0x04;  // more than one byte
constexpr uint8_t kRequestRegister = 0x0C;   // exactly one byte (or none)

// Open devices by handle. A transfer keeps its connection alive through a shared reference, so a
// close from another thread never destroys a connection under a running request.
struct HandleTable {
    std::mutex lock;
    std::map<StillImageHandle, std::shared_ptr<UsbDeviceConnection>> open;
    StillImageHandle next = 1;  // handles are never reused
};

HandleTable& Handles() {
    static HandleTable table;
    return table;
}

std::shared_ptr<UsbDeviceConnection> Lookup(StillImageHandle handle) {
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.open.find(handle);
    return found == table.open.end() ? nullptr : found->second;
}

// The device number of "\\.\usbscanN" with N plain decimal 0..127; -1 for any other name.
int DeviceNumber(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    const size_t prefixLength = std::strlen(kStillImageDevicePrefix);
    if (std::strncmp(name, kStillImageDevicePrefix, prefixLength) != 0) {
        return -1;
    }
    const char* digits = name + prefixLength;
    if (*digits == '\0' || (digits[0] == '0' && digits[1] != '\0')) {
        return -1;
    }
    int number = 0;
    for (const char* c = digits; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return -1;
        }
        number = number * 10 + (*c - '0');
        if (number >= kStillImageDeviceCount) {
            return -1;
        }
    }
    return number;
}

StillImageResult FromUsb(UsbStatus status) {
    switch (status) {
        case UsbStatus::Ok:
            return StillImageResult::Done;
        case UsbStatus::Timeout:
            return StillImageResult::TimedOut;
        default:
            return StillImageResult::Failed;
    }
}

uint8_t RegisterRequest(uint32_t length) {
    return length > 1 ? kRequestRegisters : kRequestRegister;
}

StillImageResult RegisterIoctl(UsbDeviceConnection& device, bool write, const void* in, uint32_t inSize,
                               void* out, uint32_t outSize, uint32_t* returned, uint32_t timeoutMs) {
    if (in == nullptr || inSize < sizeof(IO_BLOCK)) {
        return StillImageResult::Failed;
    }
    IO_BLOCK block;
    std::memcpy(&block, in, sizeof block);
    // The request fields are 16 bits on the wire; wider values cannot be carried.
    if (block.uOffset > 0xFFFF || block.uIndex > 0xFFFF || block.uLength > 0xFFFF) {
        return StillImageResult::Failed;
    }
    const auto length = static_cast<uint16_t>(block.uLength);
    uint8_t* data = nullptr;
    if (write) {
        if (length > 0 && block.pbyData == nullptr) {
            return StillImageResult::Failed;
        }
        data = block.pbyData;
    } else {
        if (length > 0 && (out == nullptr || outSize < length)) {
            return StillImageResult::Failed;
        }
        data = static_cast<uint8_t*>(out);
    }
    uint32_t moved = 0;
    const UsbStatus status = device.Control(
        write ? kVendorOut : kVendorIn, RegisterRequest(length), static_cast<uint16_t>(block.uOffset),
        static_cast<uint16_t>(block.uIndex), data, length, timeoutMs, &moved);
    if (status != UsbStatus::Ok) {
        return FromUsb(status);
    }
    moved = moved < length ? moved : length;
    if (write) {
        // A control write either carries its whole data stage or has failed.
        return moved == length ? StillImageResult::Done : StillImageResult::Failed;
    }
    // Only what the device sent is data; the rest of the buffer must not keep whatever was there.
    if (moved < length) {
        std::memset(data + moved, 0, length - moved);
    }
    *returned = moved;
    return StillImageResult::Done;
}

}  // namespace

StillImageHandle Platform_StillImageOpen(const char* name) {
    const int number = DeviceNumber(name);
    UsbTransport* transport = Platform_GetUsbTransport();
    if (number < 0 || transport == nullptr) {
        return kInvalidStillImageHandle;
    }
    std::shared_ptr<UsbDeviceConnection> connection(transport->Open(number));
    if (!connection) {
        return kInvalidStillImageHandle;
    }
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> guard(table.lock);
    const StillImageHandle handle = table.next++;
    table.open.emplace(handle, std::move(connection));
    return handle;
}

void Platform_StillImageClose(StillImageHandle handle) {
    std::shared_ptr<UsbDeviceConnection> closing;
    {
        HandleTable& table = Handles();
        std::lock_guard<std::mutex> guard(table.lock);
        auto found = table.open.find(handle);
        if (found == table.open.end()) {
            return;
        }
        closing = std::move(found->second);
        table.open.erase(found);
    }
    // The interface is released when the last reference goes, outside the table's lock.
}

StillImageResult Platform_StillImageIoctl(StillImageHandle handle, uint32_t code, const void* in,
                                          uint32_t inSize, void* out, uint32_t outSize, uint32_t* returned,
                                          uint32_t timeoutMs) {
    uint32_t ignored = 0;
    uint32_t* count = returned != nullptr ? returned : &ignored;
    *count = 0;
    std::shared_ptr<UsbDeviceConnection> device = Lookup(handle);
    if (!device) {
        return StillImageResult::Failed;
    }
    switch (code) {
        case IOCTL_WRITE_REGISTERS:
            return RegisterIoctl(*device, true, in, inSize, out, outSize, count, timeoutMs);
        case IOCTL_READ_REGISTERS:
            return RegisterIoctl(*device, false, in, inSize, out, outSize, count, timeoutMs);
        case IOCTL_GET_DEVICE_DESCRIPTOR: {
            if (out == nullptr || outSize < sizeof(DEVICE_DESCRIPTOR)) {
                return StillImageResult::Failed;
            }
            const UsbDeviceIds ids = device->Ids();
            const DEVICE_DESCRIPTOR descriptor{ids.idVendor, ids.idProduct, ids.bcdDevice, 0};
            // The caller may pass one record as both input and output.
            std::memcpy(out, &descriptor, sizeof descriptor);
            *count = sizeof descriptor;
            return StillImageResult::Done;
        }
        case IOCTL_WAIT_ON_DEVICE_EVENT: {
            if (out == nullptr || outSize == 0) {
                return StillImageResult::Failed;
            }
            uint32_t moved = 0;
            const UsbStatus status =
                device->InterruptIn(static_cast<uint8_t*>(out), outSize, timeoutMs, &moved);
            if (status == UsbStatus::Ok) {
                *count = moved;
            }
            return FromUsb(status);
        }
        default:
            return StillImageResult::Failed;
    }
}

StillImageResult Platform_StillImageWrite(StillImageHandle handle, const uint8_t* data, uint32_t length,
                                          uint32_t* moved, uint32_t timeoutMs) {
    uint32_t ignored = 0;
    uint32_t* count = moved != nullptr ? moved : &ignored;
    *count = 0;
    std::shared_ptr<UsbDeviceConnection> device = Lookup(handle);
    if (!device || (data == nullptr && length > 0)) {
        return StillImageResult::Failed;
    }
    return FromUsb(device->BulkOut(data, length, timeoutMs, count));
}

StillImageResult Platform_StillImageRead(StillImageHandle handle, uint8_t* data, uint32_t length,
                                         uint32_t* moved, uint32_t timeoutMs) {
    uint32_t ignored = 0;
    uint32_t* count = moved != nullptr ? moved : &ignored;
    *count = 0;
    std::shared_ptr<UsbDeviceConnection> device = Lookup(handle);
    if (!device || (data == nullptr && length > 0)) {
        return StillImageResult::Failed;
    }
    return FromUsb(device->BulkIn(data, length, timeoutMs, count));
}

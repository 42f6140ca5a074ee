// The USB link: finds the scanner among the still-image devices, holds its one open handle and
// carries bulk transfers, I/O controls and the device-event wait, each with its time limit. Also
// the time primitives of the device code, all on the platform time source.
#include <cmath>
#include <cstdio>

#include "device/Device.h"
#include "platform/Platform.h"

UsbLink gUsbLink = {kInvalidStillImageHandle, 0, 0, 0};

namespace {

constexpr size_t kDeviceNameBytes = 32;

// A bulk transfer that moved fewer bytes than asked goes on with the rest until everything has
// moved or the limit of the whole request has passed; losing the remainder silently would hand
// the caller a buffer of stale bytes as if it had been filled.
template <typename Transfer>
int WholeBulkTransfer(uint32_t count, uint32_t* moved, Transfer transfer) {
    const double deadline = Platform_NowMs() + kOverlappedLimitMs;
    uint32_t total = 0;
    uint32_t limitMs = kOverlappedLimitMs;
    int ok = 0;
    for (;;) {
        uint32_t part = 0;
        const StillImageResult result = transfer(total, count - total, &part, limitMs);
        total += part < count - total ? part : count - total;
        if (result != StillImageResult::Done) {
            break;
        }
        if (total == count) {
            ok = 1;
            break;
        }
        const double left = deadline - Platform_NowMs();
        if (!(left >= 1.0)) {
            break;
        }
        limitMs = static_cast<uint32_t>(std::floor(left));
    }
    if (moved != nullptr) {
        *moved = total;
    }
    return ok;
}

}  // namespace

int Usb_Open(uint16_t vendorId, uint16_t productId) {
    // A link still open from an earlier use is closed first, so that its handle cannot leak.
    if (gUsbLink.Device != kInvalidStillImageHandle) {
        Usb_Close();
    }
    for (int number = 0; number < kStillImageDeviceCount; ++number) {
        char name[kDeviceNameBytes];
        std::snprintf(name, sizeof name, "%s%d", kStillImageDevicePrefix, number);
        gUsbLink.Device = Platform_StillImageOpen(name);
        if (gUsbLink.Device == kInvalidStillImageHandle) {
            continue;
        }
        if (Usb_Probe() && gUsbLink.VendorId == vendorId && gUsbLink.ProductId == productId) {
            gUsbLink.EventReady = 1;
            return 1;
        }
        Platform_StillImageClose(gUsbLink.Device);
        gUsbLink.Device = kInvalidStillImageHandle;
    }
    return 0;
}

int Usb_Close() {
    // The handle is forgotten as well as closed, so that a second close or the next open never
    // closes it twice.
    if (gUsbLink.Device != kInvalidStillImageHandle) {
        Platform_StillImageClose(gUsbLink.Device);
    }
    gUsbLink.Device = kInvalidStillImageHandle;
    gUsbLink.EventReady = 0;
    return 1;
}

int Usb_Probe() {
    if (!Usb_ReadLinkStatus()) {
        return 0;
    }
    DEVICE_DESCRIPTOR descriptor = {};
    uint32_t returned = 0;
    if (!Usb_IoctlOverlapped(gUsbLink.Device, IOCTL_GET_DEVICE_DESCRIPTOR, &descriptor, sizeof descriptor,
                             &descriptor, sizeof descriptor, &returned)) {
        return 0;
    }
    gUsbLink.VendorId = descriptor.usVendorId;
    gUsbLink.ProductId = descriptor.usProductId;
    return 1;
}

int Usb_WriteOverlapped(StillImageHandle handle, const uint8_t* data, uint32_t count, uint32_t* written) {
    return WholeBulkTransfer(count, written,
                             [&](uint32_t done, uint32_t rest, uint32_t* part, uint32_t limitMs) {
                                 return Platform_StillImageWrite(handle, data + done, rest, part, limitMs);
                             });
}

int Usb_ReadOverlapped(StillImageHandle handle, uint8_t* buffer, uint32_t count, uint32_t* read) {
    return WholeBulkTransfer(count, read,
                             [&](uint32_t done, uint32_t rest, uint32_t* part, uint32_t limitMs) {
                                 return Platform_StillImageRead(handle, buffer + done, rest, part, limitMs);
                             });
}

int Usb_IoctlOverlapped(StillImageHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                        uint32_t outSize, uint32_t* returned) {
    uint32_t count = 0;
    const StillImageResult result =
        Platform_StillImageIoctl(handle, code, in, inSize, out, outSize, &count, kOverlappedLimitMs);
    if (returned != nullptr) {
        *returned = count;
    }
    return result == StillImageResult::Done;
}

int Usb_BulkWrite(const uint8_t* data, uint32_t count) {
    uint32_t written = 0;
    return Usb_WriteOverlapped(gUsbLink.Device, data, count, &written);
}

int Usb_BulkRead(uint8_t* buffer, uint32_t count) {
    uint32_t read = 0;
    return Usb_ReadOverlapped(gUsbLink.Device, buffer, count, &read);
}

int Usb_WaitDeviceEvent(uint8_t* buffer, uint32_t size) {
    if (!gUsbLink.EventReady || buffer == nullptr || size == 0) {
        return 0;
    }
    uint32_t returned = 0;
    const StillImageResult result =
        Platform_StillImageIoctl(gUsbLink.Device, IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, buffer, size,
                                 &returned, kDeviceEventLimitMs);
    if (result == StillImageResult::TimedOut) {
        // No event within the limit: the wait was cancelled, and the caller sees no stale byte.
        buffer[0] = 0;
    }
    return result == StillImageResult::Done;
}

int Usb_SpinWait(double ms) {
    Platform_SpinUntilMs(Platform_NowMs() + ms);
    return 1;
}

void Usb_WaitMs(int ms) {
    // Signed comparison of the difference, so the wait also ends across a wrap of the clock.
    const uint32_t target = Usb_Clock() + static_cast<uint32_t>(ms);
    while (static_cast<int32_t>(Usb_Clock() - target) < 0) {
    }
}

uint32_t Usb_Clock() {
    const double now = Platform_NowMs();
    return static_cast<uint32_t>(static_cast<uint64_t>(now > 0.0 ? now : 0.0));
}

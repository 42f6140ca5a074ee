// The still-image device layer: device files "\\.\usbscan0" .. "\\.\usbscan127", where number n is
// the n-th device the active USB transport lists, with bulk reads and writes and the four I/O
// controls the driver uses, each turned into a USB request on the device's interface.
#pragma once

#include <cstdint>

using StillImageHandle = intptr_t;
constexpr StillImageHandle kInvalidStillImageHandle = -1;

constexpr const char* kStillImageDevicePrefix = "\\\\.\\usbscan";
constexpr int kStillImageDeviceCount = 128;

constexpr uint32_t IOCTL_WAIT_ON_DEVICE_EVENT = 0x80002008;
constexpr uint32_t IOCTL_READ_REGISTERS = 0x8000200C;
constexpr uint32_t IOCTL_WRITE_REGISTERS = 0x80002010;
constexpr uint32_t IOCTL_GET_DEVICE_DESCRIPTOR = 0x80002018;

// The register request record. The data pointer is a real pointer here, so the record is not
// 16 bytes on a 64-bit build.
struct IO_BLOCK {
    uint32_t uOffset;
    uint32_t uLength;
    uint8_t* pbyData;
    uint32_t uIndex;
};

struct DEVICE_DESCRIPTOR {
    uint16_t usVendorId;
    uint16_t usProductId;
    uint16_t usBcdDevice;
    uint16_t usLanguageId;
};

enum class StillImageResult : int {
    Done = 0,  // completed (a bulk transfer may still have moved fewer bytes; see *moved)
    Failed,    // refused at once or failed while pending
    TimedOut,  // not complete within the limit; cancelled and drained before returning
};

// Opens "\\.\usbscanN"; kInvalidStillImageHandle when there is no such device.
StillImageHandle Platform_StillImageOpen(const char* name);
void Platform_StillImageClose(StillImageHandle handle);

// The I/O controls. IOCTL_WRITE_REGISTERS / IOCTL_READ_REGISTERS take an IO_BLOCK as input and
// become vendor control requests: bmRequestType 0x40 (write) or 0xC0 (read),
// bRequest = uLength > 1 ? 0x04 : 0x0C, wValue = uOffset, wIndex = uIndex, uLength data bytes
// (from pbyData, or into the output buffer). IOCTL_GET_DEVICE_DESCRIPTOR fills a
// DEVICE_DESCRIPTOR (language 0). IOCTL_WAIT_ON_DEVICE_EVENT is one read of the interrupt endpoint
// into the output buffer.
StillImageResult Platform_StillImageIoctl(StillImageHandle handle, uint32_t code, const void* in,
                                          uint32_t inSize, void* out, uint32_t outSize, uint32_t* returned,
                                          uint32_t timeoutMs);
StillImageResult Platform_StillImageWrite(StillImageHandle handle, const uint8_t* data, uint32_t length,
                                          uint32_t* moved, uint32_t timeoutMs);
StillImageResult Platform_StillImageRead(StillImageHandle handle, uint8_t* data, uint32_t length,
                                         uint32_t* moved, uint32_t timeoutMs);

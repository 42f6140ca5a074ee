// Which USB transport the still-image layer drives: the one a test installed, else the library's
// default (libusb in the hardware build, the virtual scanner in the virtual build and the tests).
#include <atomic>

#include "platform/UsbTransport.h"

namespace {

std::atomic<UsbTransport*> gInstalledTransport{nullptr};

}  // namespace

void Platform_SetUsbTransport(UsbTransport* transport) {
    gInstalledTransport.store(transport);
}

UsbTransport* Platform_GetUsbTransport() {
    UsbTransport* transport = gInstalledTransport.load();
    return transport != nullptr ? transport : Platform_DefaultUsbTransport();
}

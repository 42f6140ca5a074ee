// libQLBScanSDK-virtual.so drives the virtual scanner. Its users want images, not a record of
// every transfer, so the device keeps none unless asked.
#include "platform/UsbTransport.h"
#include "virtual/sdk/VirtualTransport.h"

UsbTransport* Platform_DefaultUsbTransport() {
    static const bool quiet = [] {
        VirtualScanner_Device().setRecording(false);
        return true;
    }();
    (void)quiet;
    return &VirtualScanner_Transport();
}

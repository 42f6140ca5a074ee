// Test programs reach the scanner through the virtual scanner's in-process transport.
#include "platform/UsbTransport.h"
#include "virtual/sdk/VirtualTransport.h"

UsbTransport* Platform_DefaultUsbTransport() {
    return &VirtualScanner_Transport();
}

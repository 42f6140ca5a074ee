// The hardware library reaches its scanner through libusb.
#include "platform/transports/LibusbTransport.h"

UsbTransport* Platform_DefaultUsbTransport() {
    return Platform_LibusbTransport();
}

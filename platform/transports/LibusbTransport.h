// The USB transport over libusb-1.0, for real scanners.
#pragma once

#include "platform/UsbTransport.h"

// The process's libusb transport (created on first use). It lists the devices that offer an
// interface a still-image driver would take: class still image or vendor specific, with a bulk IN
// and a bulk OUT endpoint.
UsbTransport* Platform_LibusbTransport();

// Fixture for the device-access tests: the driver's link opened on a fresh virtual scanner, its
// record of transfers cleared, and the transfers rendered as short lines so that a whole request
// sequence can be compared at once (and a mismatch shows both sequences).
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "device/Device.h"
#include "platform/Platform.h"
#include "virtual/Scanner.h"
#include "virtual/sdk/VirtualTransport.h"

inline std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char part[4];
    for (uint8_t byte : bytes) {
        std::snprintf(part, sizeof part, " %02X", byte);
        text += part;
    }
    return text;
}

// "out 40 04 0083 0000 35 7F", "in C0 04 018E 0122 2", "bulk-out 512", "bulk-in 16384".
inline std::string Render(const vscan::TransferRecord& record) {
    char head[64];
    switch (record.kind) {
        case vscan::TransferKind::ControlOut:
            std::snprintf(head, sizeof head, "out %02X %02X %04X %04X", record.setup.requestType,
                          record.setup.request, record.setup.value, record.setup.index);
            return head + Hex(record.data);
        case vscan::TransferKind::ControlIn:
            std::snprintf(head, sizeof head, "in %02X %02X %04X %04X %u", record.setup.requestType,
                          record.setup.request, record.setup.value, record.setup.index, record.setup.length);
            return head;
        case vscan::TransferKind::BulkOut:
            return "bulk-out " + std::to_string(record.requested);
        case vscan::TransferKind::BulkIn:
            return "bulk-in " + std::to_string(record.requested);
        case vscan::TransferKind::InterruptIn:
            return "interrupt-in " + std::to_string(record.requested);
    }
    return "?";
}

// The expected line of a register or control write with the given data bytes.
inline std::string Out(uint16_t value, uint16_t index, const std::vector<uint8_t>& data) {
    char head[64];
    std::snprintf(head, sizeof head, "out 40 %02X %04X %04X", data.size() > 1 ? 0x04 : 0x0C, value, index);
    return head + Hex(data);
}
inline std::string Bank0(const std::vector<uint8_t>& pairs) {
    return Out(0x83, 0, pairs);
}
inline std::string Bank1(const std::vector<uint8_t>& pairs) {
    return Out(0x183, 0, pairs);
}

class DeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VirtualScanner_ResetDevice();
        VirtualScanner_Transport().clearForeignDevices();
        VirtualScanner_Transport().setScannerPresent(true);
        Platform_SetUsbTransport(&VirtualScanner_Transport());
        device().setBandwidthLimit(false);
        device().setRecording(true);
        ASSERT_TRUE(Usb_Open(kScannerVendorId, kScannerProductId));
        device().clearTransfers();
    }
    void TearDown() override {
        Usb_Close();
        Platform_SetUsbTransport(nullptr);
        Platform_SetTimeScale(1.0);
    }

    static vscan::Scanner& device() { return VirtualScanner_Device(); }

    void Faults(const char* plan) {
        std::string error;
        ASSERT_TRUE(device().setFaults(plan, &error)) << plan << ": " << error;
    }

    // Every transfer since the record was last cleared, rendered; clears the record.
    std::vector<std::string> Wire() {
        std::vector<std::string> lines;
        for (const vscan::TransferRecord& record : device().transfers()) {
            lines.push_back(Render(record));
        }
        device().clearTransfers();
        return lines;
    }
};

// Line acquisition: starting the scan engine, waiting for buffered data, reading blocks of whole raw
// lines over the bulk pipe and stopping the engine again. It moves whole lines as the device sends
// them and knows nothing of windows.
#include "device/Device.h"
#include "engine/Engine.h"
#include "pipeline/Pipeline.h"

namespace {

constexpr uint8_t kEngineRunBit = 0;
constexpr uint8_t kStartScan = 0xFF;

// Unsigned, so a clock that wraps still measures the time since start.
bool LimitPassed(uint32_t start) {
    return Usb_Clock() - start >= kDataReadyLimitMs;
}

}  // namespace

int Scanner_StartLineRead() {
    if (!Asic_SetRegisterBits(kRegEngineControl, kEngineRunBit, 1, 1)) {
        return 0;
    }
    if (!Asic_WriteRegister(kRegStartTrigger, kStartScan)) {
        return 0;
    }
    return Scanner_WaitDataReady();
}

int Scanner_WaitDataReady() {
    // While the engine reports busy without data, keep asking the status; then ask for the byte
    // count. Both loops poll back to back: each poll is already a USB round trip.
    const uint32_t busyStart = Usb_Clock();
    bool ready = false;
    for (;;) {
        uint8_t status = 0;
        if (!Asic_ReadRegister(kRegStatus, &status)) {
            return 0;
        }
        if (status & kStatusDataReady) {
            ready = true;
            break;
        }
        if (!(status & kStatusEngineBusy)) {
            break;
        }
        if (LimitPassed(busyStart)) {
            return 0;
        }
    }
    const uint32_t countStart = Usb_Clock();
    if (ready) {
        return 1;
    }
    for (;;) {
        uint32_t waiting = 0;
        if (!Asic_ReadRegister32(kRegBytesWaiting, &waiting)) {
            return 0;
        }
        if (waiting != 0) {
            return 1;
        }
        if (LimitPassed(countStart)) {
            return 0;
        }
    }
}

int Scanner_ReadLines(uint8_t* buffer, uint32_t lineCount) {
    const uint64_t bytes = static_cast<uint64_t>(lineCount) * gLineReadState.LineBytes;
    if (bytes > UINT32_MAX) {
        return 0;
    }
    return Asic_ReadImageData(buffer, static_cast<uint32_t>(bytes)) ? 1 : 0;
}

int Scanner_ReadLinesReordered(uint8_t* buffer, uint32_t lineCount) {
    if (!Scanner_ReadLines(buffer, lineCount)) {
        return 0;
    }
    const LineReadState state = gLineReadState;
    for (uint32_t i = 0; i < lineCount; ++i) {
        Scanner_ReorderSegments(buffer + static_cast<size_t>(i) * state.LineBytes, state.LineBytes,
                                state.ExtraChannels + 1u, state.WideSamples == 0);
    }
    return 1;
}

int Scanner_StopLineRead() {
    return Asic_SetRegisterBits(kRegEngineControl, kEngineRunBit, 1, 0) ? 1 : 0;
}

int Scanner_EndLineRead() {
    const int stopped = Scanner_StopLineRead();
    Motor_WaitStopped();  // best effort: the result is the stop's
    return stopped;
}

// Motor schedules and plain moves: the feed to the first scan line, the start phase of a scan's
// motion within the line period, moves by a distance, and the wait for the motor to stop.
#include <algorithm>

#include "device/Device.h"
#include "engine/Engine.h"

namespace {

constexpr uint16_t kRegMotorFlags37 = 0x037;
constexpr uint16_t kRegMotorFlags38 = 0x038;
constexpr uint32_t kMoveCountLimit = 0xFFFFF;  // the run count has 20 bits

uint16_t Shadow16(uint16_t reg) {
    return static_cast<uint16_t>((gRegisterShadow[reg] << 8) | gRegisterShadow[reg + 1]);
}

uint32_t Shadow20(uint16_t reg) {
    return (static_cast<uint32_t>(gRegisterShadow[reg] & 0x0F) << 16) |
           (static_cast<uint32_t>(gRegisterShadow[reg + 1]) << 8) | gRegisterShadow[reg + 2];
}

const SpeedRamp* RampFor(float speed) {
    return speed <= kSlowRampLimit ? &SlowRamp : &FastRamp;
}

// Prescaler 1, direction and the ramp: the common start of both moves.
int PrepareMove(float speed, uint32_t direction, const SpeedRamp** ramp) {
    if (!Motor_SetPrescaler(1)) {
        return 0;
    }
    if (!Asic_SetRegisterBits(kRegMotorControl, 2, 1, direction == 0 ? 1 : 0)) {
        return 0;
    }
    *ramp = RampFor(speed);
    return 1;
}

// Runs the motion set up so far: feed-table start, the constant-speed count, motion on, trigger.
int StartMove(uint32_t count) {
    if (!Asic_SetFeedStart(1) || !Asic_SetMoveCount(count) || !Asic_SetMotorEnable(1)) {
        return 0;
    }
    return Asic_StartTrigger();
}

}  // namespace

int Motor_SetScanFeed(int32_t distance) {
    if (ScanMicrosteps == 0 || FeedMicrosteps == 0) {
        return 0;  // no step mode set: the steps cannot be counted
    }
    if (!Asic_WriteRegister16(kRegScanMicrosteps, static_cast<uint16_t>(ScanMicrosteps))) {
        return 0;
    }
    const uint32_t scanEntries = Shadow16(kRegScanTableCount1);
    const uint32_t feedEntries = Shadow16(kRegFeedTableCount1);
    const uint32_t microsteps = Shadow16(kRegScanMicrosteps);
    const int64_t scanRamp = (scanEntries / ScanMicrosteps) % 65536;
    // Fast feed left over after two feed ramps (up and down) and the scan ramp.
    const int64_t overshoot = static_cast<int64_t>(distance) - 2 * ((feedEntries / FeedMicrosteps) % 65536) -
                              (microsteps / ScanMicrosteps) % 65536 - scanRamp;
    if (overshoot > 0) {
        if (!Asic_SetMoveCount(static_cast<uint32_t>(FeedMicrosteps * overshoot))) {
            return 0;
        }
        return Asic_SetFeedStart(1);
    }
    const int64_t run = std::max<int64_t>(0, static_cast<int64_t>(distance) - scanRamp);
    if (!Asic_SetMoveCount(static_cast<uint32_t>(ScanMicrosteps * run))) {
        return 0;
    }
    return Asic_SetFeedStart(0);
}

int Motor_SetStartPhase() {
    const uint32_t lines = (gRegisterShadow[kRegChannelControl] & 0x0F) + 1u;
    const uint32_t period = lines * LinePeriodTicks;
    if (period == 0) {
        return 0;  // no line period programmed: there is no phase within it
    }
    const bool feedStart = (gRegisterShadow[kRegMotorControl] & 0x08) != 0;
    const uint32_t runSteps = feedStart ? Shadow16(kRegScanMicrosteps) : Shadow20(kRegMoveCount);
    const uint32_t baseSteps = Shadow16(kRegStartPhaseBase);
    const uint32_t phaseA = (ScanRampTicks + ScanStepTicks * (baseSteps - 1)) % period;
    const uint32_t phaseB = (ScanRampTicks + ScanStepTicks * (runSteps - 1)) % period;
    return Motor_WriteStartPhase(phaseA, phaseB);
}

int Motor_WriteStartPhase(uint32_t phaseA, uint32_t phaseB) {
    if (!Asic_WriteRegister24(kRegStartPhaseA, phaseA)) {
        return 0;
    }
    return Asic_WriteRegister24(kRegStartPhaseB, phaseB);
}

int Motor_Move(float speed, int32_t distance, uint32_t direction) {
    // A move shorter than its two ramps would hand the controller a wrapped count; so would one
    // too long for the 20-bit count. Both are refused before anything is written.
    uint32_t length = 0;
    Motor_RampTableLength(RampFor(speed), speed, &length);
    const int64_t count = 2 * (static_cast<int64_t>(distance) - length);
    if (count < 0 || count > kMoveCountLimit) {
        return 0;
    }
    const SpeedRamp* ramp = nullptr;
    if (!PrepareMove(speed, direction, &ramp)) {
        return 0;
    }
    uint32_t entries = 0;
    if (!Motor_BuildFeedTable(ramp, speed, 2, 1, &entries)) {
        return 0;
    }
    return StartMove(static_cast<uint32_t>(2 * (static_cast<int64_t>(distance) - entries)));
}

int Motor_MoveSteps(float speed, int32_t distance, uint32_t direction, uint32_t mode) {
    // Work out the whole motion first, so that a request that cannot be run writes nothing: a
    // move too short for two ramps runs up to a lower speed instead, whose ramp index must lie in
    // the ramp, and no count may wrap.
    const SpeedRamp* ramp = RampFor(speed);
    const int64_t microsteps = static_cast<int64_t>(distance) * mode;
    uint32_t length = 0;
    Motor_RampTableLength(ramp, speed, &length);
    float runSpeed = speed;
    bool shortMove = microsteps - 2 * static_cast<int64_t>(length) < 1;
    if (shortMove) {
        if (distance < 1) {
            return 0;
        }
        const uint64_t index = static_cast<uint64_t>(distance - 1) * mode / 2;
        if (index >= ramp->Count) {
            return 0;
        }
        runSpeed = ramp->Speeds[index];
        Motor_RampTableLength(ramp, runSpeed, &length);
    }
    const int64_t count = microsteps - 2 * static_cast<int64_t>(length);
    if (count < 0 || count > kMoveCountLimit) {
        return 0;
    }

    Asic_SetRegisterBits(kRegMotorFlags38, 4, 1, 1);
    Asic_SetRegisterBits(kRegMotorFlags37, 4, 1, 1);
    const SpeedRamp* chosen = nullptr;
    if (!PrepareMove(speed, direction, &chosen)) {
        return 0;
    }
    uint32_t entries = 0;
    if (!Motor_BuildFeedTable(chosen, speed, mode, 2, &entries)) {
        return 0;
    }
    if (shortMove && !Motor_BuildFeedTable(chosen, runSpeed, mode, 2, &entries)) {
        return 0;
    }
    return StartMove(static_cast<uint32_t>(microsteps - 2 * static_cast<int64_t>(entries)));
}

int Motor_WaitStopped() {
    const uint32_t start = Usb_Clock();
    for (;;) {
        uint8_t status = 0;
        if (!Asic_ReadRegister(kRegStatus, &status)) {
            return 0;
        }
        if ((status & kStatusMotorRunning) == 0) {
            return 1;
        }
        if (Usb_Clock() - start >= kMotorStopLimitMs) {
            return 0;
        }
    }
}

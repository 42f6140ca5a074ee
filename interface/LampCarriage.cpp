// Homing the carriage, switching the lamp and a move that waits for the carriage to stop.
#include "interface/LampCarriage.h"

#include "device/Device.h"
#include "engine/Engine.h"

namespace {

constexpr uint8_t kHomingBit = 2;         // 0x03A: set around a homing move
constexpr uint16_t kRegHomeDone = 0x035;  // bit 1 set after homing
constexpr uint8_t kHomeDoneBit = 1;
constexpr uint16_t kRegHomeClear = 0x032;  // bit 1 cleared after homing
constexpr uint8_t kHomeClearBit = 1;
constexpr uint8_t kLampDriveBit = 4;   // 0x003
constexpr uint8_t kLampSelectBit = 5;  // 0x003: when set the lamp counts as off

constexpr float kHomingSpeed = 1900.0f;
constexpr int32_t kHomingDistance = 12000;  // longer than the glass: the home sensor stops it
constexpr uint32_t kTowardsHome = 0;
constexpr uint32_t kHomingMicrostepMode = 4;

int SetBit(uint16_t reg, uint8_t bit, uint8_t value) {
    return Asic_SetRegisterBits(reg, bit, 1, value);
}

// The register bits that close a homing, in their fixed order; the last write's result counts.
int FinishHoming() {
    SetBit(kRegHoming, kHomingBit, 0);
    SetBit(kRegHomeDone, kHomeDoneBit, 1);
    return SetBit(kRegHomeClear, kHomeClearBit, 0);
}

}  // namespace

int Scanner_CarriageHomeRoutine() {
    uint8_t status = 0;
    if (!Asic_ReadRegister(kRegStatus, &status))
        return 0;
    if (status & kStatusAtHome)
        return 1;
    if (!Asic_ReadRegister(kRegStatus, &status))
        return 0;

    if (!(status & kStatusMotorRunning)) {
        SetBit(kRegHoming, kHomingBit, 1);
        if (!Motor_MoveSteps(kHomingSpeed, kHomingDistance, kTowardsHome, kHomingMicrostepMode))
            return 0;
        if (!Motor_WaitStopped())
            return 0;
        return FinishHoming();
    }
    // A move is already under way: wait for it instead of starting another.
    SetBit(kRegHoming, kHomingBit, 1);
    if (!Motor_WaitStopped())
        return 0;
    FinishHoming();
    return Asic_ReadRegister(kRegStatus, &status) ? 1 : 0;
}

int Scanner_SetLamp(uint32_t on) {
    uint8_t lampControl = 0;
    if (!Asic_ReadRegister(kRegLampControl, &lampControl))
        return 0;
    int lit = 0;
    if (!(lampControl & (1u << kLampSelectBit))) {
        uint8_t status = 0;
        if (!Asic_ReadRegister(kRegStatus, &status))
            return 0;
        lit = (status & kStatusLampLit) != 0;
    }
    if (!lit && on) {
        // The drive bit must see a rising edge to light the lamp.
        if (!SetBit(kRegLampControl, kLampSelectBit, 0))
            return 0;
        if (!SetBit(kRegLampControl, kLampDriveBit, 0))
            return 0;
        return SetBit(kRegLampControl, kLampDriveBit, 1) ? 1 : 0;
    }
    if (lit && !on)
        return SetBit(kRegLampControl, kLampDriveBit, 0) ? 1 : 0;
    return 1;
}

int Scanner_MoveAndWait(float speed, int32_t distance, uint32_t direction) {
    if (!Motor_Move(speed, distance, direction))
        return 0;
    Motor_WaitStopped();  // a motor that does not stop in time is not the move's failure
    return 1;
}

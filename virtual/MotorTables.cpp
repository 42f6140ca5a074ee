/*
 * Turns register and block-memory contents into the phase lists a Motor runs. The entry points
 * planMove and planScanMotion build ramps with tablePhase and equal-step runs with runPhase,
 * sharing appendFeed for the fast feed. A run takes its step time from the last entry of the ramp
 * before it, so ramps are read first. Nothing is stored between calls: a plan reflects the
 * registers at that moment.
 */
#include "virtual/MotorTables.h"

#include <algorithm>

namespace vscan {

namespace {

// Milliseconds per table count: a prescaler of 2 and a tick of 0.5 microseconds give 2 * 0.5 /
// 1000 = 0.001 ms.
double stepUnitMs(const Controller& c) {
    return c.prescaler() * c.tickMicroseconds() / 1000.0;
}

MotionPhase tablePhase(const Controller& c, uint32_t address, uint16_t lengthRegister, double microsteps,
                       bool reversed) {
    MotionPhase phase;
    phase.fullStepsPerStep = 1.0 / microsteps;
    // The length register is 16 bits wide, so the cap keeps a large value from reading past 8192
    // entries.
    const uint32_t count = std::min<uint32_t>(c.u16(lengthRegister), 8192);
    const double unit = stepUnitMs(c);
    for (uint16_t entry : c.words(address, count)) {
        // A zero entry counts as 1, so a step never takes zero time.
        phase.stepMs.push_back(std::max<uint16_t>(entry, 1) * unit);
    }
    if (reversed) {
        std::reverse(phase.stepMs.begin(), phase.stepMs.end());
    }
    return phase;
}

MotionPhase runPhase(uint64_t steps, double stepMs, double microsteps) {
    MotionPhase phase;
    phase.fullStepsPerStep = 1.0 / microsteps;
    phase.runSteps = steps;
    phase.runStepMs = stepMs;
    return phase;
}

uint64_t moveCount(const Controller& c) {
    return c.u24(regs::kMoveCount) & 0xFFFFF;
}

void appendFeed(const Controller& c, std::vector<MotionPhase>& phases) {
    const double microsteps = feedMicrosteps(c);
    MotionPhase up = tablePhase(c, kFeedTableAddress, regs::kFeedTableLength, microsteps, false);
    if (up.stepMs.empty()) {
        return;
    }
    // Read before up is moved into the list, which leaves its vector unspecified.
    const double runStepMs = up.stepMs.back();
    phases.push_back(std::move(up));
    phases.push_back(runPhase(moveCount(c), runStepMs, microsteps));
    phases.push_back(tablePhase(c, kFeedTable2Address, regs::kFeedTable2Length, microsteps, true));
}

// Step codes: 0 full steps, 1 half, 2 quarter, 3 eighth (sixteenth with register 0x037 bit 5).
double scanMicrosteps(const Controller& c, uint16_t reg, unsigned lowest) {
    // A three-bit code cannot index past the eight entries; codes 4 to 7 act as half steps.
    static constexpr double kSteps[8] = {1, 2, 4, 8, 2, 2, 2, 2};
    const unsigned code = c.field(reg, lowest, 3);
    return code == 3 && c.bit(regs::kStepFlags, 5) ? 16 : kSteps[code];
}

}  // namespace

double scanMicrosteps(const Controller& c) {
    return scanMicrosteps(c, regs::kStepCodes, 0);
}

double feedMicrosteps(const Controller& c) {
    // The FeedTable's codes are those of the ScanTable: code 2 is quarter stepping.
    return scanMicrosteps(c, regs::kStepCodes, 3);
}

std::vector<MotionPhase> planMove(const Controller& c) {
    std::vector<MotionPhase> phases;
    appendFeed(c, phases);
    return phases;
}

std::vector<MotionPhase> planScanMotion(const Controller& c, double* fullStepMs) {
    const double microsteps = scanMicrosteps(c);
    MotionPhase ramp = tablePhase(c, kScanTableAddress, regs::kScanTableLength, microsteps, false);
    // Returning here leaves *fullStepMs unwritten, so a caller must test for an empty plan before
    // using it.
    if (ramp.stepMs.empty()) {
        return {};
    }
    // With 4 micro-steps of 0.5 ms, a full step takes 2 ms.
    const double stepMs = ramp.stepMs.back();
    *fullStepMs = stepMs * microsteps;
    std::vector<MotionPhase> phases;
    if (c.bit(regs::kMotor, 3)) {
        appendFeed(c, phases);
        phases.push_back(std::move(ramp));
        phases.push_back(runPhase(c.u16(regs::kRunIn), stepMs, microsteps));
    } else {
        phases.push_back(std::move(ramp));
        phases.push_back(runPhase(moveCount(c), stepMs, microsteps));
    }
    return phases;
}

}  // namespace vscan

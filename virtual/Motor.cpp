/*
 * Models the carriage position as a function of time. start lays the phases end to end and works
 * out when the motion ends, and advance derives the position afresh from the time elapsed since
 * then, so its result does not depend on how often it is called. travelled turns time into
 * distance and timeToTravel does the reverse, which is how the home sensor's stopping time is
 * found.
 */
#include "virtual/Motor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace vscan {

namespace {

double clampTravel(double position) {
    return std::clamp(position, kMechanicalHomeEnd, kTravelEnd);
}

double phaseDuration(const MotionPhase& phase) {
    return phase.stepMs.empty() ? phase.runSteps * phase.runStepMs
                                : std::accumulate(phase.stepMs.begin(), phase.stepMs.end(), 0.0);
}

}  // namespace

void Motor::start(std::vector<MotionPhase> phases, int direction, double nowMs, bool stopAtHome,
                  bool holdRunning) {
    phases_ = std::move(phases);
    direction_ = direction >= 0 ? 1 : -1;
    startMs_ = nowMs;
    startPosition_ = position_;
    holdRunning_ = holdRunning;
    phaseStartMs_.clear();
    phaseStartSteps_.clear();
    double t = 0;
    double s = 0;
    for (const MotionPhase& phase : phases_) {
        phaseStartMs_.push_back(t);
        // Running totals let travelled and timeToTravel treat each phase on its own, relative to
        // its start.
        phaseStartSteps_.push_back(s);
        t += phaseDuration(phase);
        s += phase.steps() * phase.fullStepsPerStep;
    }
    double duration = t;
    endSteps_ = s;
    endsAtHome_ = false;
    if (stopAtHome && direction_ < 0 && atHome()) {
        duration = 0;  // the sensor reads already
        endSteps_ = 0;
    } else if (stopAtHome && direction_ < 0) {
        // The home sensor ends the move as soon as the carriage reaches it.
        const double reach = timeToTravel(startPosition_ - kHomePosition);
        // A motion too short to reach home gives infinity here and keeps its full duration.
        if (reach <= duration) {
            duration = reach;
            endsAtHome_ = true;
        }
    }
    phasesEndMs_ = startMs_ + duration;
    running_ = true;
    phasesDone_ = false;
    // Completes a move of zero length at once, such as one towards home that begins there.
    advance(nowMs);
}

double Motor::travelled(double elapsedMs) const {
    double steps = 0;
    for (size_t i = 0; i < phases_.size(); ++i) {
        const MotionPhase& phase = phases_[i];
        const double local = elapsedMs - phaseStartMs_[i];
        if (local <= 0) {
            break;
        }
        uint64_t done = 0;
        if (phase.stepMs.empty()) {
            // Only finished steps count: 5 ms at 2 ms per step is 2 steps. A step time of zero
            // finishes the phase at once, and the minimum below stops an elapsed phase from
            // overrunning.
            done = phase.runStepMs > 0 ? static_cast<uint64_t>(local / phase.runStepMs) : phase.runSteps;
            done = std::min(done, phase.runSteps);
        } else {
            double sum = 0;
            for (double ms : phase.stepMs) {
                if (sum + ms > local) {
                    break;
                }
                sum += ms;
                ++done;
            }
        }
        steps = phaseStartSteps_[i] + done * phase.fullStepsPerStep;
    }
    return steps;
}

double Motor::timeToTravel(double fullSteps) const {
    for (size_t i = 0; i < phases_.size(); ++i) {
        const MotionPhase& phase = phases_[i];
        const double end = phaseStartSteps_[i] + phase.steps() * phase.fullStepsPerStep;
        if (end < fullSteps) {
            continue;
        }
        // Rounds up to whole motor steps, since the position changes only when a step completes;
        // 10 full steps at 0.25 each need 40. The small subtraction stops a rounding error from
        // adding another step.
        const double needed = std::ceil((fullSteps - phaseStartSteps_[i]) / phase.fullStepsPerStep - 1e-9);
        const uint64_t n = static_cast<uint64_t>(std::max(0.0, needed));
        if (phase.stepMs.empty()) {
            return phaseStartMs_[i] + n * phase.runStepMs;
        }
        return phaseStartMs_[i] + std::accumulate(phase.stepMs.begin(), phase.stepMs.begin() + n, 0.0);
    }
    return std::numeric_limits<double>::infinity();
}

void Motor::advance(double nowMs) {
    if (!running_ || phasesDone_) {
        return;
    }
    if (nowMs < phasesEndMs_) {
        position_ = clampTravel(startPosition_ + direction_ * travelled(nowMs - startMs_));
    } else {
        // Every step of the motion is done (the sum of the step times may round below it).
        position_ = endsAtHome_ ? kHomePosition : clampTravel(startPosition_ + direction_ * endSteps_);
        phasesDone_ = true;
        // With holdRunning the motor still reports running after its last step, until stop is
        // called; phasesDone_ keeps later advances from moving it.
        running_ = holdRunning_;
    }
}

void Motor::stop(double nowMs) {
    // Must come before the flags are cleared, or steps made since the last advance would be lost.
    advance(nowMs);
    running_ = false;
    phasesDone_ = true;
    holdRunning_ = false;
}

void Motor::setPosition(double fullSteps) {
    // During a move the next advance overwrites this, as it computes from the position saved at
    // start.
    position_ = clampTravel(fullSteps);
}

}  // namespace vscan

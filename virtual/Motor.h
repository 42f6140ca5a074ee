// The carriage motor. The controller runs a motion from its timer tables by itself: each entry is
// the time of one micro-step, so the motion is a list of phases (a ramp read from a table, or a
// run of equal steps). Positions are full steps (1/600 inch) from home.
#pragma once

#include <cstdint>
#include <vector>

namespace vscan {

constexpr double kHomePosition = 0.0;
constexpr double kHomeSensorReach = 0.5;      // the home flag covers the last half step
constexpr double kMechanicalHomeEnd = -30.0;  // the carriage can be driven a little behind home
constexpr double kTravelEnd = 18.0 * 600.0;   // the far end

struct MotionPhase {
    std::vector<double> stepMs;  // a ramp: one duration per micro-step; empty for a run
    uint64_t runSteps = 0;       // a run: this many steps of runStepMs
    double runStepMs = 0;
    double fullStepsPerStep = 1;  // 1 / micro-steps per full step

    uint64_t steps() const { return stepMs.empty() ? runSteps : stepMs.size(); }
};

class Motor {
  public:
    // Starts a motion. direction: +1 forward, -1 towards home. stopAtHome: the move ends at the
    // home sensor. holdRunning: after the phases the motor keeps running (a scan's lines follow,
    // driven by the scan engine through setPosition).
    void start(std::vector<MotionPhase> phases, int direction, double nowMs, bool stopAtHome,
               bool holdRunning);
    void advance(double nowMs);
    void stop(double nowMs);  // the motor stops where it is

    bool running() const { return running_; }
    bool phasesDone() const { return phasesDone_; }
    double phasesEndMs() const { return phasesEndMs_; }
    double position() const { return position_; }
    void setPosition(double fullSteps);
    bool atHome() const { return position_ <= kHomePosition + kHomeSensorReach; }

  private:
    double travelled(double elapsedMs) const;     // full steps covered after elapsedMs of the phases
    double timeToTravel(double fullSteps) const;  // elapsed ms when that distance is covered

    std::vector<MotionPhase> phases_;
    std::vector<double> phaseStartMs_;  // offsets from the motion's start
    std::vector<double> phaseStartSteps_;
    double startMs_ = 0;
    double startPosition_ = 0;
    int direction_ = 1;
    double phasesEndMs_ = 0;
    bool running_ = false;
    bool phasesDone_ = true;
    bool holdRunning_ = false;
    bool endsAtHome_ = false;
    double endSteps_ = 0;  // full steps covered when the phases end
    double position_ = 0;
};

}  // namespace vscan

// The scan engine: once started it takes lines of the programmed geometry at the programmed line
// period, stationary or while the motor moves the carriage, into a bounded image buffer that bulk
// reads drain. It holds (and holds the motor) while the buffer is full.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "virtual/Controller.h"
#include "virtual/Motor.h"

namespace vscan {

class LineRenderer;

struct EngineContext {
    Controller& controller;
    Motor& motor;
    LineRenderer& renderer;
    bool dataNeverReady;
};

class ScanEngine {
  public:
    ScanEngine();
    ~ScanEngine();

    // The start trigger with the engine's run bit set.
    void start(EngineContext& context, double nowMs);
    // The run bit cleared: the engine stops, the motor with it, and the buffer is emptied.
    void stop(EngineContext& context, double nowMs);
    // Takes every line due by nowMs.
    void advance(EngineContext& context, double nowMs);

    bool running() const { return running_; }
    bool busy() const { return running_ && !firstLineDone_; }
    uint32_t bytesWaiting() const { return static_cast<uint32_t>(buffer_.size() - head_); }
    // Takes up to length bytes out of the buffer; a held engine resumes at nowMs.
    uint32_t read(uint8_t* out, uint32_t length, double nowMs);
    // When the next line will be in the buffer, or infinity when none is coming by itself.
    double nextLineMs(const EngineContext& context) const;

    uint32_t lineBytes() const { return lineBytes_; }
    uint32_t linesTaken() const { return linesTaken_; }

  private:
    double linePosition(double progressLines) const;

    bool running_ = false;
    bool firstLineDone_ = false;
    bool moving_ = false;
    int direction_ = 1;
    bool linesStarted_ = false;  // a moving scan: the motor reached the first line
    uint32_t lineBytes_ = 0;
    uint32_t linesTotal_ = 0;
    uint32_t linesTaken_ = 0;
    uint32_t capacity_ = 0;
    double lineMs_ = 0;
    double nextLineStartMs_ = 0;
    bool held_ = false;
    double linesStartPosition_ = 0;
    double pitch_ = 0;  // full steps per line
    std::vector<uint8_t> buffer_;
    size_t head_ = 0;
};

}  // namespace vscan

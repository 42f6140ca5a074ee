/*
 * Produces scan lines against a clock passed in by the caller, and keeps them in a byte buffer
 * until they are read. start() takes the geometry from the registers and, for a moving scan,
 * starts the motor; advance() then renders the lines whose period has ended and places the
 * carriage to match. A full buffer sets held_, which freezes both lines and carriage until read()
 * makes room. nextLineMs() tells a waiting caller when advance() will next have something to
 * store.
 */
#include "virtual/ScanEngine.h"

#include <algorithm>
#include <cstring>

#include "virtual/LineRenderer.h"
#include "virtual/MotorTables.h"

namespace vscan {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Both ends are inclusive: blocks 0 to 9 count as 10. A half whose end lies before its start adds
// nothing.
uint32_t bufferCapacity(const Controller& c) {
    // Two halves of the image memory, in 2048-byte blocks.
    uint32_t blocks = 0;
    for (uint16_t half = 0; half < 2; ++half) {
        const uint32_t start = c.u16(regs::kBufferLayout + 4 * half);
        const uint32_t end = c.u16(regs::kBufferLayout + 4 * half + 2);
        if (end >= start) {
            blocks += end - start + 1;
        }
    }
    return blocks * kBlockBytes;
}

}  // namespace

ScanEngine::ScanEngine() = default;
ScanEngine::~ScanEngine() = default;

void ScanEngine::start(EngineContext& ctx, double nowMs) {
    const Controller& c = ctx.controller;
    running_ = true;
    firstLineDone_ = false;
    held_ = false;
    linesTaken_ = 0;
    buffer_.clear();
    head_ = 0;
    // A geometry the renderer refuses leaves lineBytes_ at 0: the engine still counts as running,
    // but advance() takes no lines and nextLineMs() returns infinity.
    lineBytes_ = ctx.renderer.configure(c) ? ctx.renderer.format().lineBytes : 0;
    const unsigned planes = std::max(1u, ctx.renderer.format().planes);
    // The register counts the lines of separate planes: 3000 with three planes make 1000 engine
    // lines. The minimum of 1 above avoids dividing by zero.
    linesTotal_ = c.u24(regs::kLineCount) / planes;
    capacity_ = bufferCapacity(c);
    lineMs_ = ctx.renderer.lineMs();
    moving_ = c.bit(regs::kMotor, 4);
    direction_ = c.bit(regs::kMotor, 2) ? -1 : 1;
    pitch_ = 0;
    linesStarted_ = !moving_;
    nextLineStartMs_ = nowMs;
    linesStartPosition_ = ctx.motor.position();
    if (!moving_) {
        return;
    }
    double fullStepMs = 0;
    std::vector<MotionPhase> phases = planScanMotion(c, &fullStepMs);
    if (phases.empty()) {
        moving_ = false;  // no timing: the motor cannot step, the lines are taken where it stands
        linesStarted_ = true;
        return;
    }
    // Full steps travelled in one line period: 8 ms lines at 4 ms per full step give a pitch of 2.
    // The empty-plan return above keeps an unset fullStepMs out of this division.
    pitch_ = lineMs_ / fullStepMs;
    ctx.motor.start(std::move(phases), direction_, nowMs, false, true);
}

void ScanEngine::stop(EngineContext& ctx, double nowMs) {
    // Brings the line count and carriage up to nowMs before the motor is halted. Bytes of lines
    // taken here are dropped with the buffer, while linesTaken_ keeps its count until the next
    // start.
    advance(ctx, nowMs);
    if (running_ && moving_ && ctx.motor.running()) {
        ctx.motor.stop(nowMs);
    }
    running_ = false;
    held_ = false;
    buffer_.clear();
    head_ = 0;
}

void ScanEngine::advance(EngineContext& ctx, double nowMs) {
    if (!running_) {
        return;
    }
    if (moving_ && !linesStarted_) {
        // The engine reads the motor's phase state but does not advance the motor itself, so the
        // caller has to do that.
        if (!ctx.motor.phasesDone()) {
            return;
        }
        linesStarted_ = true;
        linesStartPosition_ = ctx.motor.position();

        // Lines are timed from the end of the phases, not from this call. If the phases ended at
        // 500 ms and the call comes at 530 with 8 ms lines, the three lines ending at 508, 516 and
        // 524 are all taken.
        nextLineStartMs_ = std::max(nextLineStartMs_, ctx.motor.phasesEndMs());
    }
    if (ctx.dataNeverReady) {
        // Moving the start along with the clock prevents a burst of overdue lines once the flag
        // clears.
        nextLineStartMs_ = std::max(nextLineStartMs_, nowMs);
        held_ = false;
    } else {
        while (linesTaken_ < linesTotal_ && lineBytes_ > 0) {
            // Room is tested before time, so the hold begins as soon as the buffer fills. The
            // first test covers a buffer smaller than one line, which never has room.
            if (capacity_ < lineBytes_ || capacity_ - bytesWaiting() < lineBytes_) {
                held_ = true;  // no room: the engine waits, and the motor with it
                break;
            }
            const double endMs = nextLineStartMs_ + lineMs_;
            if (endMs > nowMs) {
                break;
            }
            const size_t at = buffer_.size();
            buffer_.resize(at + lineBytes_);
            const double start = linePosition(linesTaken_);
            const double pitch = pitch_;
            // The renderer gets the lower end of the line's travel in either direction: going
            // backwards from 100 with pitch 2, it gets 98.
            ctx.renderer.render(ctx.controller, direction_ > 0 ? start : start - pitch, pitch, &buffer_[at]);
            ++linesTaken_;
            nextLineStartMs_ = endMs;
            firstLineDone_ = true;
        }
    }
    if (moving_) {
        double progress = linesTaken_;
        if (!held_ && !ctx.dataNeverReady && linesTaken_ < linesTotal_) {
            // Adds the part of the current line already passed: 10 lines taken and 4 ms into an 8
            // ms line give 10.5. While held, the carriage stays at a whole line.
            progress += std::clamp((nowMs - nextLineStartMs_) / lineMs_, 0.0, 1.0);
        }
        if (ctx.motor.running()) {
            ctx.motor.setPosition(linePosition(progress));
        }
        if (linesTaken_ >= linesTotal_ && ctx.motor.running()) {
            ctx.motor.stop(nowMs);  // the last line is taken: the motor stops
        }
    }
}

double ScanEngine::linePosition(double progressLines) const {
    return linesStartPosition_ + direction_ * pitch_ * progressLines;
}

uint32_t ScanEngine::read(uint8_t* out, uint32_t length, double nowMs) {
    const uint32_t n = std::min(length, bytesWaiting());
    if (n) {
        std::memcpy(out, buffer_.data() + head_, n);
        head_ += n;
        if (head_ == buffer_.size()) {
            buffer_.clear();
            head_ = 0;
        } else if (head_ > (8u << 20) && head_ * 2 > buffer_.size()) {
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
    }
    // Time spent held is not made up: the next line starts now at the earliest, and a later
    // advance() renders it.
    if (held_ && capacity_ >= lineBytes_ && capacity_ - bytesWaiting() >= lineBytes_) {
        held_ = false;
        nextLineStartMs_ = std::max(nextLineStartMs_, nowMs);
    }
    return n;
}

double ScanEngine::nextLineMs(const EngineContext& ctx) const {
    if (!running_ || held_ || ctx.dataNeverReady || lineBytes_ == 0 || linesTaken_ >= linesTotal_) {
        return kInfinity;
    }
    if (moving_ && !linesStarted_) {
        // During the ramp the first line's time is predicted from the planned end of the phases.
        return std::max(nextLineStartMs_, ctx.motor.phasesEndMs()) + lineMs_;
    }
    return nextLineStartMs_ + lineMs_;
}

}  // namespace vscan

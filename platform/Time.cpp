// The process's time source: the monotonic clock, optionally running faster than real time.
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/Platform.h"

namespace {

using RealClock = std::chrono::steady_clock;

// Scaled time = origin + (real time since the last scale change) x scale, so a change of scale
// never makes the clock jump backwards.
struct TimeSource {
    std::mutex lock;
    RealClock::time_point realOrigin = RealClock::now();
    double scaledOriginMs = 0.0;
    double scale = 1.0;

    double NowLocked(RealClock::time_point real) const {
        return scaledOriginMs + std::chrono::duration<double, std::milli>(real - realOrigin).count() * scale;
    }
};

TimeSource& Source() {
    static TimeSource source;
    return source;
}

}  // namespace

void Platform_SetTimeScale(double factor) {
    if (!(factor > 0.0)) {
        return;
    }
    TimeSource& source = Source();
    std::lock_guard<std::mutex> guard(source.lock);
    const RealClock::time_point real = RealClock::now();
    source.scaledOriginMs = source.NowLocked(real);
    source.realOrigin = real;
    source.scale = factor;
}

double Platform_GetTimeScale() {
    TimeSource& source = Source();
    std::lock_guard<std::mutex> guard(source.lock);
    return source.scale;
}

double Platform_NowMs() {
    TimeSource& source = Source();
    std::lock_guard<std::mutex> guard(source.lock);
    return source.NowLocked(RealClock::now());
}

void Platform_SleepMs(double ms) {
    if (!(ms > 0.0)) {
        return;
    }
    // Sleep in real time for the scaled duration, then finish on the clock itself so that a sleep
    // never ends early on the scaled time source.
    const double target = Platform_NowMs() + ms;
    const double realMs = ms / Platform_GetTimeScale();
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(realMs));
    while (Platform_NowMs() < target) {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

void Platform_SpinUntilMs(double targetMs) {
    while (Platform_NowMs() < targetMs) {
    }
}

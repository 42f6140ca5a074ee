// A line source for the acquisition worker in place of the device: line n of the image has
// content that follows from n alone, calls can fail, be held until released, or take time, and
// every call is recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "interface/ScanSettings.h"
#include "pipeline/Pipeline.h"
#include "platform/Platform.h"

namespace pipelinetest {

inline void FillLine(uint8_t* line, uint32_t bytes, uint32_t n) {
    std::mt19937 random(n * 7919u + 1);
    for (uint32_t b = 0; b < bytes; ++b) {
        line[b] = static_cast<uint8_t>(random());
    }
}

inline std::vector<uint8_t> ImageLine(uint32_t bytes, uint32_t n) {
    std::vector<uint8_t> line(bytes);
    FillLine(line.data(), bytes, n);
    return line;
}

struct FakeLineSource {
    // Set before the worker starts.
    uint32_t LineBytes = 0;
    uint32_t FailFirst = 0;           // this many calls fail before any succeeds
    uint32_t SucceedThenFail = 0;     // after this many successes every call fails (0: never)
    double CallMs = 0;                // time each call takes on the time source
    bool HoldFirstCall = false;       // the first call waits for Release()
    void (*OnFirstCall)() = nullptr;  // runs on the worker's thread at the first call

    // Recorded.
    std::mutex Lock;
    std::vector<uint32_t> Requests;  // line counts asked for, one per call
    std::vector<double> CallTimes;   // Platform_NowMs at each call
    uint32_t NextLine = 0;           // image lines handed out so far
    uint32_t Successes = 0;
    std::condition_variable Changed;
    bool Released = false;
    bool Holding = false;

    int Read(uint8_t* buffer, uint32_t lineCount) {
        std::unique_lock<std::mutex> guard(Lock);
        const size_t call = Requests.size();
        Requests.push_back(lineCount);
        CallTimes.push_back(Platform_NowMs());
        if (call == 0 && OnFirstCall != nullptr) {
            OnFirstCall();
        }
        if (call == 0 && HoldFirstCall) {
            Holding = true;
            Changed.notify_all();
            Changed.wait(guard, [this] { return Released; });
        }
        if (CallMs > 0) {
            guard.unlock();
            Platform_SleepMs(CallMs);
            guard.lock();
        }
        if (call < FailFirst || (SucceedThenFail != 0 && Successes >= SucceedThenFail)) {
            return 0;
        }
        for (uint32_t i = 0; i < lineCount; ++i) {
            FillLine(buffer + static_cast<size_t>(i) * LineBytes, LineBytes, NextLine++);
        }
        ++Successes;
        return 1;
    }

    void WaitUntilHolding() {
        std::unique_lock<std::mutex> guard(Lock);
        Changed.wait(guard, [this] { return Holding; });
    }
    void Release() {
        std::lock_guard<std::mutex> guard(Lock);
        Released = true;
        Changed.notify_all();
    }
    uint32_t Calls() {
        std::lock_guard<std::mutex> guard(Lock);
        return static_cast<uint32_t>(Requests.size());
    }
};

inline FakeLineSource* gFakeLines = nullptr;
inline int ReadFakeLines(uint8_t* buffer, uint32_t lineCount) {
    return gFakeLines->Read(buffer, lineCount);
}

// Until the worker has cleared its running flag, at most a few seconds of real time.
inline bool WorkerEnds() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (gAcquisitionWorker.Running.load()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A job's raw line geometry in gScanSettings, the fake in place of the device.
inline void SetJob(FakeLineSource& fake, uint32_t rawLineBytes, uint32_t height) {
    gScanSettings = ScanSettings{};
    gScanSettings.RawLineBytes = rawLineBytes;
    gScanSettings.Height = height;
    fake.LineBytes = rawLineBytes;
    gFakeLines = &fake;
    Scanner_SetWorkerLineSource(ReadFakeLines);
}

}  // namespace pipelinetest

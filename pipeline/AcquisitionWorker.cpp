// The acquisition worker: the driver's one thread of its own. It reads the job's raw lines in
// chunks of a block's worth of lines and puts each chunk into the cache, so the scanner runs at
// its own pace whatever the client's pace is.
#include <cstdio>
#include <memory>
#include <thread>

#include "interface/ScanSettings.h"
#include "pipeline/Pipeline.h"
#include "platform/Platform.h"

AcquisitionWorker gAcquisitionWorker{};

namespace {

constexpr uint32_t kReadAttempts = 11;
constexpr uint32_t kPutAttempts = 11;
constexpr double kReadRetryMs = 100;
constexpr double kStopPollMs = 100;

LineSource gLineSource = nullptr;

// The thread behind the running flag. Joined once the flag is clear; a worker the process leaves
// running at exit is let go rather than taking the process down with it.
struct WorkerThread {
    std::thread Thread;
    ~WorkerThread() {
        if (Thread.joinable()) {
            Thread.detach();
        }
    }
};
WorkerThread gWorkerThread;

void JoinEndedWorker() {
    if (gWorkerThread.Thread.joinable()) {
        gWorkerThread.Thread.join();
    }
}

struct PlatformFree {
    void operator()(uint8_t* block) const { Platform_Free(block); }
};

bool ReadChunk(LineSource source, uint8_t* buffer, uint32_t lines) {
    for (uint32_t attempt = 1;; ++attempt) {
        if (source(buffer, lines)) {
            return true;
        }
        if (attempt == kReadAttempts) {
            return false;
        }
        Platform_SleepMs(kReadRetryMs);
    }
}

bool PutChunk(const uint8_t* buffer, uint32_t bytes) {
    for (uint32_t attempt = 0; attempt < kPutAttempts; ++attempt) {
        if (Scanner_CachePut(&gChunkCache, buffer, bytes)) {
            return true;
        }
    }
    return false;
}

void AcquireImage(ScanSettings* settings) {
    const uint32_t rawLineBytes = settings->RawLineBytes;
    const uint32_t linesPerChunk = rawLineBytes != 0 ? kBlockBytes / rawLineBytes : 0;
    const LineSource source = gLineSource != nullptr ? gLineSource : Scanner_ReadLines;
    std::unique_ptr<uint8_t, PlatformFree> buffer(static_cast<uint8_t*>(Platform_Alloc(kBlockBytes)));
    if (!buffer) {
        return;
    }
    uint32_t remaining = settings->Height;
    uint32_t written = 0;
    // A line longer than a block can never be read whole: nothing to do.
    while (remaining > 0 && linesPerChunk > 0) {
        if (settings->Cancel.Load()) {
            break;
        }
        const uint32_t lines = remaining < linesPerChunk ? remaining : linesPerChunk;
        if (!ReadChunk(source, buffer.get(), lines)) {
            break;
        }
        if (!PutChunk(buffer.get(), lines * rawLineBytes)) {
            break;
        }
        remaining -= lines;
        written += lines;
        char trace[256];
        std::snprintf(trace, sizeof(trace), "***** WriteLines = %d, TotalWriteLines = %d",
                      static_cast<int>(lines), static_cast<int>(written));
    }
}

}  // namespace

int Scanner_WorkerMain(ScanSettings* settings) {
    AcquireImage(settings);
    // The very last action: delivery and the stop take a clear flag to mean that no chunk will
    // follow, and the release order makes every put visible to them first.
    gAcquisitionWorker.Running.store(0, std::memory_order_release);
    return 1;
}

int Scanner_StartWorker() {
    if (gAcquisitionWorker.Running.load()) {
        return 0;  // one worker per job
    }
    JoinEndedWorker();
    if (!Scanner_CacheOpen(&gChunkCache, kBlockBytes, kCacheFilePrefix)) {
        return 0;
    }
    Scanner_ResetDelivery();
    gAcquisitionWorker.Running.store(1);
    try {
        gWorkerThread.Thread = std::thread(Scanner_WorkerMain, &gScanSettings);
    } catch (...) {
        gAcquisitionWorker.Running.store(0);
        return 0;
    }
    return 1;
}

int Scanner_StopWorker() {
    // No limit and no request to stop: the worker ends by itself when the image is complete,
    // on Cancel, or when a read or put gives up.
    while (gAcquisitionWorker.Running.load(std::memory_order_acquire)) {
        Platform_SleepMs(kStopPollMs);
    }
    gAcquisitionWorker.Running.store(0);
    JoinEndedWorker();
    Scanner_ResetDelivery();
    return Scanner_CacheClose(&gChunkCache);
}

void Scanner_SetWorkerLineSource(LineSource source) {
    gLineSource = source;
}

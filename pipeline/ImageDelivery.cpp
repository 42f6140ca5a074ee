// Image delivery on the client's thread: chunks out of the cache, each line reordered, cropped to
// the window and put in the requested channel order in one pass, progress reported after each
// step. A chunk is kept until all its lines are delivered, so a request may cut chunks anywhere.
#include "pipeline/ImageDelivery.h"

#include <cstdio>

#include "interface/ScanSettings.h"
#include "pipeline/Pipeline.h"
#include "platform/Platform.h"

uint32_t TotalUploadLines = 0;

namespace {

constexpr double kEmptyCacheWaitMs = 1000;
constexpr double kMissWaitMs = 500;
constexpr int32_t kProgressTotal = 100;
constexpr uint32_t kChannelOrderNatural = 0;
constexpr uint32_t kChannelOrderReversed = 1;

// The chunk in hand. Lines from Next on have not been delivered yet; they wait for the next call.
struct PendingChunk {
    uint8_t* Buffer;  // kBlockBytes, kept from the first call of a job to its stop
    uint32_t Lines;
    uint32_t Next;
};
PendingChunk gPendingChunk{nullptr, 0, 0};

void Report(ScanSettings& job, uint32_t percent) {
    if (job.Progress != nullptr && job.Progress(static_cast<int32_t>(percent), kProgressTotal) == 0) {
        job.Cancel.Store(1);
    }
}

uint32_t PercentDone(uint32_t done, uint32_t lines) {
    return static_cast<uint32_t>(static_cast<double>(done) / lines * 100.0);
}

}  // namespace

int Scanner_DeliveryFormat(const ScanSettings& job, uint32_t channelOrder, DeliveryFormat* format) {
    if (job.RawLineBytes == 0 || job.RawLineBytes > kBlockBytes) {
        return 0;
    }
    RawLineShape shape{};
    if (!Scanner_RawLineShape(job.RawLineBytes, job.IsGrey ? 1 : 3, job.BitsPerChannel == 8, &shape)) {
        return 0;
    }
    const uint64_t windowEnd = static_cast<uint64_t>(job.RawStart) + job.Width;
    if (windowEnd > 3ull * shape.SegmentPixels) {
        return 0;
    }
    // 8-bit colour with a channel order other than 0 or 1 writes nothing; 16-bit colour reverses
    // for every order but 0; grey has no channels to order.
    const PlaneOrder* order = &kGreyPlaneOrder;
    channelOrder &= 0xFF;
    if (!job.IsGrey) {
        if (channelOrder == kChannelOrderNatural) {
            order = &kNaturalPlaneOrder;
        } else if (channelOrder == kChannelOrderReversed || job.BitsPerChannel != 8) {
            order = &kReversedPlaneOrder;
        } else {
            order = nullptr;
        }
    }
    *format = {shape,
               order,
               job.RawStart,
               job.Width,
               job.RawLineBytes,
               static_cast<size_t>(job.Width) * shape.Channels * shape.SampleBytes};
    return 1;
}

void Scanner_DeliverLines(uint8_t* out, const uint8_t* raw, uint32_t lineCount,
                          const DeliveryFormat& format) {
    if (format.Order == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < lineCount; ++i) {
        Scanner_ReorderPixels(out + i * format.ClientLineBytes,
                              raw + static_cast<size_t>(i) * format.RawLineBytes, format.Shape, *format.Order,
                              format.FirstPixel, format.Pixels);
    }
}

int Scanner_ReadDataFromCache(uint8_t* workBuffer, uint32_t rawLineBytes, uint32_t* linesTaken) {
    bool lastLook = false;
    for (;;) {
        uint32_t chunkBytes = 0;
        if (Scanner_CacheGet(&gChunkCache, workBuffer, kBlockBytes, &chunkBytes)) {
            *linesTaken = chunkBytes / rawLineBytes;
            TotalUploadLines += *linesTaken;
            char trace[256];
            std::snprintf(trace, sizeof(trace), "TotalUploadLines=%d", static_cast<int>(TotalUploadLines));
            return 1;
        }
        if (lastLook) {
            return 0;
        }
        Platform_SleepMs(kEmptyCacheWaitMs);
        // The worker's last put comes before its flag clears, so one more look after seeing it
        // clear finds every chunk there is.
        lastLook = !gAcquisitionWorker.Running.load(std::memory_order_acquire);
    }
}

int Scanner_ReadScanData(uint8_t* buffer, uint32_t lines, uint32_t* linesDone, uint32_t channelOrder) {
    ScanSettings& job = gScanSettings;
    DeliveryFormat format{};
    if (buffer == nullptr || linesDone == nullptr || !Scanner_CacheIsOpen(&gChunkCache) ||
        !Scanner_DeliveryFormat(job, channelOrder, &format)) {
        return 0;
    }
    const uint32_t rawLineBytes = format.RawLineBytes;

    Report(job, 0);
    if (gPendingChunk.Buffer == nullptr) {
        gPendingChunk = {static_cast<uint8_t*>(Platform_Alloc(kBlockBytes)), 0, 0};
        if (gPendingChunk.Buffer == nullptr) {
            return 0;
        }
    }
    char trace[256];
    uint32_t remaining = lines;
    uint32_t done = 0;
    while (remaining > 0) {
        if (job.Cancel.Load()) {
            break;
        }
        if (gPendingChunk.Next == gPendingChunk.Lines) {
            uint32_t taken = 0;
            if (!Scanner_ReadDataFromCache(gPendingChunk.Buffer, rawLineBytes, &taken)) {
                std::snprintf(trace, sizeof(trace), "Scanner_ReadDataFromCache False.");
                Platform_SleepMs(kMissWaitMs);
                if (!gAcquisitionWorker.Running.load(std::memory_order_acquire)) {
                    // Nothing more will come: report what this call did deliver.
                    *linesDone = done;
                    return 0;
                }
                continue;
            }
            gPendingChunk.Lines = taken;
            gPendingChunk.Next = 0;
            continue;
        }
        const uint32_t available = gPendingChunk.Lines - gPendingChunk.Next;
        const uint32_t n = available < remaining ? available : remaining;
        Scanner_DeliverLines(buffer + done * format.ClientLineBytes,
                             gPendingChunk.Buffer + static_cast<size_t>(gPendingChunk.Next) * rawLineBytes, n,
                             format);
        gPendingChunk.Next += n;
        remaining -= n;
        done += n;
        std::snprintf(trace, sizeof(trace), "AlreadyReadLines: %d / %d", static_cast<int>(done),
                      static_cast<int>(lines));
        Report(job, PercentDone(done, lines));
    }
    // A cancelled call reports the requested count too: client read loops rely on it to end.
    *linesDone = lines;
    std::snprintf(trace, sizeof(trace), "Scanner_ReadScanData complete.");
    return 1;
}

void Scanner_ResetDelivery() {
    Platform_Free(gPendingChunk.Buffer);
    gPendingChunk = {nullptr, 0, 0};
}

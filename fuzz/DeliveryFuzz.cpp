// ReadScanData's delivery with any line counts and channel orders, over the chunks of a job: put
// by the acquisition worker itself (reading from a line source that fails when the fuzzer says),
// or put straight into the cache in chunks of any size, some of them into memory. Every line of
// the job reaches the client at most once, in order and whole; a call reports what it delivered.
#include <algorithm>
#include <memory>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzTargets.h"
#include "interface/ScanSettings.h"
#include "pipeline/ImageDelivery.h"
#include "pipeline/Pipeline.h"
#include "platform/Platform.h"

namespace fuzz {
namespace {

constexpr uint32_t kModes[] = {0, 1, 3, 4};
constexpr uint32_t kResolutions[] = {200, 250, 300, 400, 500, 600, 1200, 2400, 3000};
constexpr uint32_t kMaxJobBytes = 6u << 20;  // keeps one run short
constexpr uint32_t kMaxLines = 600;
constexpr uint8_t kUntouched = 0xFF;  // no line signature takes this value

uint8_t Signature(uint32_t line) {
    return static_cast<uint8_t>(line % 251);
}

// The worker's line source: lines numbered from 0, each filled with its signature; a read fails
// where the plan says so.
struct SourcePlan {
    std::vector<uint8_t> Fails;  // per call: non-zero fails
    size_t Call = 0;
    uint32_t NextLine = 0;
    uint32_t RawLineBytes = 0;
};
SourcePlan gSource;

int PlannedSource(uint8_t* buffer, uint32_t lineCount) {
    const bool fail = gSource.Call < gSource.Fails.size() && gSource.Fails[gSource.Call] != 0;
    ++gSource.Call;
    if (fail) {
        return 0;
    }
    for (uint32_t i = 0; i < lineCount; ++i) {
        std::fill_n(buffer + static_cast<size_t>(i) * gSource.RawLineBytes, gSource.RawLineBytes,
                    Signature(gSource.NextLine + i));
    }
    gSource.NextLine += lineCount;
    return 1;
}

// The client's progress callback: percent within 0..100, rising within a call, cancelling at
// the report the fuzzer chose.
struct ProgressPlan {
    uint32_t CancelAt = 0;  // 0: never; n: the n-th report answers 0
    uint32_t Reports = 0;
    int32_t LastPercent = -1;
};
ProgressPlan gProgress;

int32_t PlannedProgress(int32_t percent, int32_t total) {
    FUZZ_CHECK(total == 100);
    FUZZ_CHECK(percent >= 0 && percent <= 100);
    FUZZ_CHECK(percent == 0 || percent >= gProgress.LastPercent);
    gProgress.LastPercent = percent;
    ++gProgress.Reports;
    return gProgress.Reports == gProgress.CancelAt ? 0 : 1;
}

// Puts the whole job into the cache in chunks the fuzzer sizes, some with a partial line at the
// end and some sent to memory by a failing file write. Returns the lines put.
uint32_t PutChunksDirectly(Input& in, uint32_t height, uint32_t rawLineBytes) {
    const uint32_t linesPerBlock = kBlockBytes / rawLineBytes;
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[kBlockBytes]);
    uint32_t put = 0;
    while (put < height) {
        uint32_t lines = in.Flag(true) ? linesPerBlock : in.Below(linesPerBlock + 1);
        lines = std::min(lines, height - put);
        uint32_t tail = 0;
        if (in.Below(8) == 0) {
            tail = in.Below(std::min(rawLineBytes, kBlockBytes - lines * rawLineBytes));
        }
        if (in.Below(4) == 0) {
            Platform_SetFileWriteFault(1);
        }
        for (uint32_t i = 0; i < lines; ++i) {
            std::fill_n(chunk.get() + static_cast<size_t>(i) * rawLineBytes, rawLineBytes,
                        Signature(put + i));
        }
        std::fill_n(chunk.get() + static_cast<size_t>(lines) * rawLineBytes, tail, uint8_t{0xEE});
        FUZZ_CHECK(Scanner_CachePut(&gChunkCache, chunk.get(), lines * rawLineBytes + tail) == 1);
        Platform_SetFileWriteFault(0);
        put += lines;
        if (lines == 0 && in.Empty()) {
            break;  // an exhausted input asks for no more empty chunks
        }
    }
    return put;
}

struct Tally {
    uint32_t Delivered = 0;  // lines taken by delivery (written or not)
    bool Cancelled = false;
};

// One ReadScanData delivery call, checked line by line against the signatures.
void ReadOnce(const DeliveryFormat& format, uint32_t channelOrder, uint32_t lines, Tally* tally,
              uint32_t linesPut) {
    const ScanSettings& job = gScanSettings;
    const bool writesNothing = !job.IsGrey && job.BitsPerChannel == 8 && (channelOrder & 0xFF) > 1;
    const size_t lineBytes = format.ClientLineBytes;
    const size_t bytes = lines * lineBytes;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes + 1]);
    std::fill_n(buffer.get(), bytes + 1, kUntouched);
    uint32_t done = 0xDEADBEEF;
    gProgress.LastPercent = -1;
    const bool cancelledBefore = tally->Cancelled;
    const int result = Scanner_ReadScanData(buffer.get(), lines, &done, channelOrder);
    tally->Cancelled = gScanSettings.Cancel.Load() != 0;
    FUZZ_CHECK(buffer[bytes] == kUntouched);
    FUZZ_CHECK(result == 0 || result == 1);

    // Lines delivered in this call: a prefix of the buffer, each the next line of the job.
    uint32_t written = 0;
    if (!writesNothing && lineBytes > 0) {
        for (; written < lines; ++written) {
            const uint8_t* line = buffer.get() + written * lineBytes;
            if (line[0] == kUntouched) {
                break;
            }
            const uint8_t expected = Signature(tally->Delivered + written);
            FUZZ_CHECK(std::all_of(line, line + lineBytes, [&](uint8_t b) { return b == expected; }));
        }
        for (uint32_t rest = written; rest < lines; ++rest) {
            const uint8_t* line = buffer.get() + rest * lineBytes;
            FUZZ_CHECK(std::all_of(line, line + lineBytes, [](uint8_t b) { return b == kUntouched; }));
        }
    } else {
        FUZZ_CHECK(
            std::all_of(buffer.get(), buffer.get() + bytes, [](uint8_t b) { return b == kUntouched; }));
    }

    if (tally->Cancelled) {
        // A cancelled call ends early but reports the count asked for; later ones deliver nothing.
        FUZZ_CHECK(result == 1 && done == lines);
        if (cancelledBefore) {
            FUZZ_CHECK(written == 0);
        }
        tally->Delivered += written;  // lines taken but not written cannot be told apart here
        return;
    }
    if (result == 1) {
        FUZZ_CHECK(done == lines);
        if (!writesNothing && lineBytes > 0) {
            FUZZ_CHECK(written == lines);
        }
        tally->Delivered += lines;
    } else {
        // Nothing more will come: every line put has been delivered, and the call says how many
        // of its own it delivered.
        FUZZ_CHECK(gAcquisitionWorker.Running.load() == 0);
        FUZZ_CHECK(done < lines);
        if (!writesNothing && lineBytes > 0) {
            FUZZ_CHECK(written == done);
        }
        tally->Delivered += done;
        FUZZ_CHECK(tally->Delivered == (linesPut != UINT32_MAX ? linesPut : gSource.NextLine));
    }
    FUZZ_CHECK(tally->Delivered <= gScanSettings.Height);
}

}  // namespace

int Delivery(const uint8_t* data, size_t size) {
    static const bool initialised = [] {
        Platform_SetTimeScale(1e7);  // the 1000 ms and 500 ms waits pass in microseconds
        return true;
    }();
    (void)initialised;
    Input in(data, size);

    // A job that fits the raw line, with the fuzzer's window inside it.
    const uint32_t mode = in.Pick(kModes);
    const uint32_t resolution = in.Pick(kResolutions);
    FUZZ_CHECK(Scanner_ApplySettings(mode, resolution, 0, 0, 0, 0, 16) == 1);
    const uint32_t room = gScanSettings.LinePixels - gScanSettings.RawStart;
    const uint32_t left = in.Below(room);
    const uint32_t width = in.Below(room - left + 1);
    const uint32_t rawLineBytes = gScanSettings.RawLineBytes;
    const uint32_t height = in.Below(std::min(kMaxLines, kMaxJobBytes / rawLineBytes) + 1);
    FUZZ_CHECK(Scanner_ApplySettings(mode, resolution, left, 0, width, height, 16) == 1);
    ScanSettings& job = gScanSettings;
    const uint32_t linesPerBlock = kBlockBytes / rawLineBytes;

    const uint32_t channelOrderProbe = 0;
    DeliveryFormat format{};
    FUZZ_CHECK(Scanner_DeliveryFormat(job, channelOrderProbe, &format) == 1);

    gProgress = ProgressPlan{};
    gProgress.CancelAt = in.Below(4) == 0 ? 1 + in.Below(12) : 0;
    job.Progress = in.Flag(true) ? PlannedProgress : nullptr;
    job.Cancel.Store(0);

    const bool useWorker = in.Flag(true);
    uint32_t linesPut = UINT32_MAX;  // with the worker: what the line source handed out
    if (useWorker) {
        gSource = SourcePlan{};
        gSource.RawLineBytes = rawLineBytes;
        const uint32_t calls = in.Below(40);
        for (uint32_t i = 0; i < calls; ++i) {
            gSource.Fails.push_back(in.Below(3) == 0 ? 1 : 0);
        }
        Scanner_SetWorkerLineSource(PlannedSource);
        FUZZ_CHECK(Scanner_StartWorker() == 1);
    } else {
        FUZZ_CHECK(Scanner_CacheOpen(&gChunkCache, kBlockBytes, kCacheFilePrefix) == 1);
        Scanner_ResetDelivery();
        linesPut = PutChunksDirectly(in, height, rawLineBytes);
        gAcquisitionWorker.Running.store(0);
    }

    Tally tally;
    for (int call = 0; call < 12 && (!in.Empty() || call == 0); ++call) {
        // Lines per call: the block rule, the rest of the job, or any count up to past the end.
        const uint32_t owed = height - std::min(height, tally.Delivered);
        uint32_t lines = 0;
        switch (in.Below(4)) {
            case 0:
                lines = linesPerBlock * (1 + in.Below(3));
                break;
            case 1:
                lines = owed;
                break;
            default:
                lines = in.Below(2 * linesPerBlock + 2);
                break;
        }
        lines = std::min(lines, height + linesPerBlock + 3);
        const uint32_t channelOrder = in.Flag() ? in.U32() : in.Below(2);
        ReadOnce(format, channelOrder, lines, &tally, linesPut);
    }

    if (useWorker) {
        FUZZ_CHECK(Scanner_StopWorker() == 1);
        Scanner_SetWorkerLineSource(nullptr);
        FUZZ_CHECK(gSource.NextLine <= height);
    } else {
        Scanner_ResetDelivery();
        FUZZ_CHECK(Scanner_CacheClose(&gChunkCache) == 1);
    }
    FUZZ_CHECK(gAcquisitionWorker.Running.load() == 0);
    FUZZ_CHECK(Scanner_CacheIsOpen(&gChunkCache) == 0);
    job.Progress = nullptr;
    return 0;
}

}  // namespace fuzz

KR5170_FUZZ_TARGET(fuzz::Delivery)

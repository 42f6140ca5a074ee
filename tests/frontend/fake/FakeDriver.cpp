// A stand-in for the driver library: the twelve exports over a synthetic image, no device. It keeps
// the client-side rules of the real driver (geometry, lines per block, whole blocks per read, the
// lock seen by the button probe, cancel through the callback, the debug line on standard output)
// and logs every call, so tests of the front end can check what it asked for.
//
// Environment: FAKE_LOG=file (call log), FAKE_SCANNER=absent|busy, FAKE_FAIL_START=1,
// FAKE_FAIL_AFTER_LINES=n, FAKE_BUTTON=code with FAKE_BUTTON_AFTER=polls, FAKE_BLOCK_DELAY_MS=ms,
// FAKE_STOP_FAILS=1.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "interface/QLBScanSDK.h"

namespace {

// The window accepted by the last SetParameter. The width is that of the delivered image, while
// rawLineBytes covers the full sensor line of the resolution band and decides the block size.
struct Job {
    bool valid = false;
    bool grey = false;
    unsigned bits = 8;
    uint32_t resolution = 0, left = 0, top = 0, width = 0, height = 0;
    uint32_t rawLineBytes = 0;
};

Job job;
bool lockHeld = false;
bool deviceOpen = false;
bool started = false;
bool cancelled = false;
// Lines handed out since StartScan, across all ReadScanData calls; it gives the next line of the
// window and how many remain.
uint32_t delivered = 0;
ProgressCallback progress = nullptr;
int keyPolls = 0;

// An empty variable counts as unset. For the on/off switches any other value turns them on, even
// "0".
const char* env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

bool scannerIs(const char* state) {
    const char* value = env("FAKE_SCANNER");
    return value && std::strcmp(value, state) == 0;
}

// Declared apart from its definition because GCC does not take an attribute in this position on a
// definition; it makes the compiler check the arguments against the format.
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log(const char* format, ...) {
    const char* path = env("FAKE_LOG");
    if (!path) {
        return;
    }
    // Opened for appending and closed on every call, so each line is in the file even if the
    // process is killed right after.
    FILE* file = std::fopen(path, "a");
    if (!file) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(file, format, args);
    va_end(args);
    std::fputc('\n', file);
    std::fclose(file);
}

struct Band {
    uint32_t from, margin, linePixels;
};
// Sorted from high to low, because SetParameter takes the first band whose lower bound the
// resolution reaches: 599 falls into the 400 band.
constexpr Band kBands[] = {{2400, 2040, 31104}, {1200, 1021, 15552}, {600, 511, 7776},
                           {400, 340, 5184},    {300, 256, 3888},    {200, 170, 2592}};

// Whole raw lines that fit into 1 MiB. Colour at 300 with 8 bits has 3888 * 3 = 11664 bytes a
// line, hence 89 lines. It divides by rawLineBytes, so SetParameter must have succeeded first.
uint32_t linesPerBlock() {
    return 1048576u / job.rawLineBytes;
}

unsigned bytesPerPixel() {
    return (job.grey ? 1u : 3u) * (job.bits / 8);
}

}  // namespace

// The synthetic image: sample c of the pixel at raw column x and line y, known to the tests.
extern "C" QLBSCANSDK_API uint32_t FakeDriver_Sample(uint32_t x, uint32_t y, unsigned c, unsigned bits) {
    if (bits == 8) {
        return (x + 2 * y + 60 * c) & 0xFF;
    }
    return (x * 7 + y * 13 + c * 20000) & 0xFFFF;
}

extern "C" {

QLBSCANSDK_API int32_t LoadDriver(void) {
    log("LoadDriver");
    if (lockHeld || scannerIs("busy")) {
        return 0;
    }
    lockHeld = true;
    return 1;
}

QLBSCANSDK_API int32_t FreeDriver(void) {
    log("FreeDriver");
    lockHeld = false;
    return 1;
}

QLBSCANSDK_API int32_t SetParameter(uint32_t mode, uint32_t resolution, uint32_t left, uint32_t top,
                                    uint32_t width, uint32_t height, uint32_t) {
    log("SetParameter %u %u %u %u %u %u", mode, resolution, left, top, width, height);
    // Cleared before any check, so a refused call also drops the earlier window, and GetParameter
    // and StartScan then fail.
    job = Job{};
    // Modes 0 and 3 are colour, 1 and 4 grey, with 16 bits from 3 upwards. The lower limit of 200
    // matches the last band, so the loop below always finds one.
    if (mode == 2 || mode > 4 || resolution < 200) {
        return 0;
    }
    job.grey = mode == 1 || mode == 4;
    job.bits = mode >= 3 ? 16 : 8;
    for (const Band& band : kBands) {
        if (resolution >= band.from) {
            // Summed in 64 bits, so huge values cannot wrap round and pass. At 300 the widest
            // window from left 0 is 3888 - 256 = 3632 pixels.
            if (uint64_t(band.margin) + left + width > band.linePixels) {
                return 0;
            }
            job.rawLineBytes = band.linePixels * bytesPerPixel();
            break;
        }
    }
    job.resolution = resolution;
    job.left = left;
    job.top = top;
    job.width = width;
    job.height = height;
    job.valid = true;
    return 1;
}

QLBSCANSDK_API int32_t GetParameter(uint32_t* resolution, uint32_t* width, uint32_t* bytesPerLine,
                                    uint32_t* height, uint32_t* lines) {
    if (!job.valid) {
        return 0;
    }
    *resolution = job.resolution;
    *width = job.width;
    *bytesPerLine = job.width * bytesPerPixel();
    *height = job.height;
    *lines = linesPerBlock();
    return 1;
}

QLBSCANSDK_API int32_t _Open(void) {
    log("_Open");
    deviceOpen = !scannerIs("absent");
    return deviceOpen;
}

QLBSCANSDK_API int32_t _Close(void) {
    log("_Close");
    deviceOpen = false;
    return 1;
}

QLBSCANSDK_API int32_t GetKeyStatus(uint8_t* key) {
    log("GetKeyStatus");
    // The probe is refused while this process itself holds the lock too, so a client has to poll
    // before LoadDriver. The 0xFF tells this case from an absent scanner, which leaves the key
    // untouched.
    if (lockHeld || scannerIs("busy")) {
        *key = 0xFF;
        return 0;
    }
    if (scannerIs("absent")) {
        return 0;
    }
    const char* button = env("FAKE_BUTTON");
    const char* after = env("FAKE_BUTTON_AFTER");
    // Polls are counted only when a button is set. With FAKE_BUTTON_AFTER=3 the first three leave
    // the key alone and the fourth writes it; without it the first poll does.
    if (button && ++keyPolls > (after ? std::atoi(after) : 0)) {
        *key = uint8_t(std::strtoul(button, nullptr, 0));
    }
    return 1;
}

QLBSCANSDK_API int32_t CarriageHome(void) {
    log("CarriageHome");
    return !scannerIs("absent");
}

QLBSCANSDK_API int32_t TestEntry(int32_t code, int32_t) {
    log("TestEntry %d", code);
    return code == 1;
}

QLBSCANSDK_API int32_t StartScan(ProgressCallback callback) {
    log("StartScan");
    if (!job.valid || scannerIs("absent") || env("FAKE_FAIL_START")) {
        return 0;
    }
    std::printf(" TG Line period %d , %f\n", 7740, 0.387);
    progress = callback;
    started = true;
    cancelled = false;
    delivered = 0;
    return 1;
}

QLBSCANSDK_API int32_t StopScan(void) {
    // Logged before the state changes, so a test can read from the log how far the scan got and
    // whether it was cancelled.
    log("StopScan cancelled=%d delivered=%u", cancelled ? 1 : 0, delivered);
    started = false;
    return env("FAKE_STOP_FAILS") ? 0 : 1;
}

QLBSCANSDK_API int32_t ReadScanData(uint8_t* buffer, uint32_t lines, uint32_t* linesDone, int32_t order) {
    log("ReadScanData %u", lines);
    if (!started || !buffer || !linesDone) {
        return 0;
    }
    const uint32_t block = linesPerBlock();
    const uint32_t remaining = job.height - delivered;
    // With 89 lines per block and 236 in the window, a first call may ask for 89, 178 or all 236;
    // after 178 the last 58 are accepted as the remainder.
    if (lines % block != 0 && lines != remaining) {
        log("BLOCK RULE BROKEN: %u lines with %u per block and %u remaining", lines, block, remaining);
        return 0;
    }
    // Called once before any data, so a callback that returns 0 here stops the scan with no line
    // filled.
    if (progress && !progress(0, 100)) {
        cancelled = true;
    }
    const char* failAfter = env("FAKE_FAIL_AFTER_LINES");
    const char* delay = env("FAKE_BLOCK_DELAY_MS");
    const unsigned bpp = bytesPerPixel();
    const unsigned channels = job.grey ? 1 : 3;
    const size_t lineBytes = size_t(job.width) * bpp;
    uint32_t done = 0;
    while (done < lines && !cancelled) {
        const uint32_t n = std::min(block, lines - done);
        if (delay) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
        }
        // Tested before the block is filled, so only whole blocks are delivered: a limit of 100
        // with 89-line blocks lets one through and fails on the second.
        if (failAfter && delivered + n > uint32_t(std::atoi(failAfter))) {
            *linesDone = done;
            return 0;
        }
        for (uint32_t j = 0; j < n; ++j) {
            // The buffer position restarts with each call, while the image line below carries on
            // from the earlier calls.
            uint8_t* line = buffer + size_t(done + j) * lineBytes;
            const uint32_t y = job.top + delivered + j;
            for (uint32_t i = 0; i < job.width; ++i) {
                for (unsigned c = 0; c < channels; ++c) {
                    // Order 1 reverses the channels, so the first sample of a pixel comes from
                    // channel 2. Grey has one channel and is unaffected.
                    const unsigned channel = (order & 0xFF) == 1 ? channels - 1 - c : c;
                    const uint32_t value = FakeDriver_Sample(job.left + i, y, channel, job.bits);
                    if (job.bits == 8) {
                        line[i * channels + c] = uint8_t(value);
                    } else {
                        // 16-bit samples are stored low byte first, whatever the host's byte
                        // order.
                        line[(i * channels + c) * 2] = uint8_t(value & 0xFF);
                        line[(i * channels + c) * 2 + 1] = uint8_t(value >> 8);
                    }
                }
            }
        }
        done += n;
        delivered += n;
        // The percentage is of this call's lines, not of the page: 89 of 178 reports 50. A cancel
        // keeps the block just filled and ends the loop.
        if (progress && !progress(int32_t(double(done) / lines * 100.0), 100)) {
            cancelled = true;
        }
    }
    *linesDone = lines;
    // A cancelled call also ends here and returns 1.
    return 1;
}

}  // extern "C"

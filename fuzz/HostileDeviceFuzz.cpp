// A whole client sequence against a device that answers whatever the fuzzer says: the driver
// must not read or write outside its buffers, must end every call (the time source runs ten
// million times faster than real time, so its 60 s limits pass in milliseconds), and must give
// back its thread, its cache and its device connection whatever happened.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/HostileTransport.h"
#include "interface/QLBScanSDK.h"
#include "interface/ScanSettings.h"
#include "pipeline/Pipeline.h"
#include "platform/Platform.h"
#include "platform/UsbTransport.h"

namespace fuzz {
namespace {

constexpr size_t kClientBytes = 24;  // the client's choices; the rest is the device's script
constexpr uint32_t kModes[] = {0, 1, 3, 4};
constexpr uint32_t kResolutions[] = {200, 300, 600, 1200, 2400, 250};
constexpr uint8_t kKeyUntouched = 0x77;

// KR5170_FUZZ_TRACE=1 prints what each export returned (for a look at one input).
const bool gTrace = std::getenv("KR5170_FUZZ_TRACE") != nullptr;
#define TRACE(...)                             \
    do {                                       \
        if (gTrace) {                          \
            std::fprintf(stderr, __VA_ARGS__); \
        }                                      \
    } while (0)

uint32_t gCancelAfter = 0;  // reports before the callback cancels; 0: never
uint32_t gReports = 0;

int32_t Progress(int32_t percent, int32_t total) {
    FUZZ_CHECK(total == 100 && percent >= 0 && percent <= 100);
    ++gReports;
    return gCancelAfter != 0 && gReports >= gCancelAfter ? 0 : 1;
}

// Nothing of a job or a device use outlives the export that ends it.
void CheckReleased() {
    FUZZ_CHECK(gAcquisitionWorker.Running.load() == 0);
    FUZZ_CHECK(Scanner_CacheIsOpen(&gChunkCache) == 0);
    FUZZ_CHECK(HostileTransport().OpenConnections() == 0);
}

void Scan(Input& client) {
    const uint32_t mode = client.Pick(kModes);
    const uint32_t resolution = client.Pick(kResolutions);
    const uint32_t left = client.Below(64), top = client.Below(64);
    const uint32_t width = 1 + client.Below(64), height = client.Below(12);
    FUZZ_CHECK(SetParameter(mode, resolution, left, top, width, height, 0) == 1);
    uint32_t dpi = 0, pixels = 0, bytesPerLine = 0, lines = 0, linesPerBlock = 0;
    FUZZ_CHECK(GetParameter(&dpi, &pixels, &bytesPerLine, &lines, &linesPerBlock) == 1);

    gReports = 0;
    gCancelAfter = client.Below(4) == 0 ? 1 + client.Below(4) : 0;
    const int started = StartScan(client.Flag(true) ? Progress : nullptr);
    TRACE("SetParameter(%u, %u, %u, %u, %u, %u) StartScan %d after %llu requests\n", mode, resolution, left,
          top, width, height, started, static_cast<unsigned long long>(HostileTransport().Requests()));
    FUZZ_CHECK(started == 0 || started == 1);
    const uint32_t calls = client.Below(4);
    for (uint32_t call = 0; call < calls; ++call) {
        const uint32_t asked = client.Flag(true) ? height : client.Below(height + 3);
        const size_t bytes = static_cast<size_t>(asked) * bytesPerLine;
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes + 1]);
        buffer[bytes] = 0x5A;
        uint32_t done = 0xDEADBEEF;
        const int read = ReadScanData(buffer.get(), asked, &done, client.Below(3));
        FUZZ_CHECK(read == 0 || read == 1);
        TRACE("ReadScanData(%u) %d done %u\n", asked, read, done);
        FUZZ_CHECK(buffer[bytes] == 0x5A);
        if (read == 1) {
            FUZZ_CHECK(done == asked);
        } else {
            FUZZ_CHECK(done == 0xDEADBEEF || done <= asked);
        }
        if (!started) {
            FUZZ_CHECK(read == 0);  // no job: nothing to read
        }
    }
    const int stopped = StopScan();
    TRACE("StopScan %d\n", stopped);
    FUZZ_CHECK(stopped == 0 || stopped == 1);
    CheckReleased();
}

}  // namespace

int HostileDevice(const uint8_t* data, size_t size) {
    static const bool initialised = [] {
        Platform_SetTimeScale(1e7);
        Platform_SetUsbTransport(&HostileTransport());
        return true;
    }();
    (void)initialised;
    uint8_t header[kClientBytes] = {};
    const size_t headerBytes = std::min(size, kClientBytes);
    std::copy_n(data, headerBytes, header);
    HostileTransport().Load(data + headerBytes, size - headerBytes);
    Input client(header, sizeof header);

    const bool holdsDriver = LoadDriver() == 1;
    const uint32_t steps = 1 + client.Below(4);
    for (uint32_t step = 0; step < steps; ++step) {
        switch (client.Below(6)) {
            case 0:
            case 1:
                Scan(client);
                break;
            case 2: {
                const int opened = _Open();
                FUZZ_CHECK(opened == 0 || opened == 1);
                FUZZ_CHECK(_Close() == 1);
                break;
            }
            case 3: {
                uint8_t key = kKeyUntouched;
                const int probed = GetKeyStatus(&key);
                if (holdsDriver) {
                    FUZZ_CHECK(probed == 0 && key == 0xFF);  // the buttons belong to the holder
                } else {
                    FUZZ_CHECK(probed == 0 || probed == 1);
                    if (!probed) {
                        // Not found (untouched), or held by another process (0xFF).
                        FUZZ_CHECK(key == kKeyUntouched || key == 0xFF);
                    }
                }
                break;
            }
            case 4: {
                const int homed = CarriageHome();
                FUZZ_CHECK(homed == 0 || homed == 1);
                break;
            }
            default:
                FUZZ_CHECK(TestEntry(1, 0) == 1);
                FUZZ_CHECK(TestEntry(static_cast<int32_t>(client.U8()) + 2, 0) == 0);
                break;
        }
        CheckReleased();
    }
    FUZZ_CHECK(FreeDriver() == 1);
    // Once the lock is free the probe reaches the device.
    uint8_t key = kKeyUntouched;
    const int probed = GetKeyStatus(&key);
    FUZZ_CHECK(probed == 0 || probed == 1);
    CheckReleased();
    return 0;
}

}  // namespace fuzz

KR5170_FUZZ_TARGET(fuzz::HostileDevice)

/*
 * Runs whole jobs through the exported scan calls against the virtual scanner, with the fault
 * injector as the transport between them, and counts what a job leaves in the process and in a
 * private temporary directory. The constructor sets up the directory, the time scale and the
 * device before it installs the transport; Scan then drives one job and collects its answers and
 * lines.
 */
#include "tests/faults/ScanBench.h"

#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "interface/QLBScanSDK.h"
#include "platform/Platform.h"
#include "tests/support/ProcessProbes.h"
#include "virtual/sdk/VirtualTransport.h"

namespace faults {
namespace {

// Fast enough that a 60 s limit passes in 60 ms, slow enough that the model's own work stays
// well inside the driver's waits.
constexpr double kTimeScale = 1000.0;
// Both cache counts search for this text, so it has to match the driver's cache file names or they
// would find nothing.
constexpr const char* kCachePrefix = "KR5170wia";

using probes::ForEachEntry;

}  // namespace

double JobResult::Mean() const {
    double sum = 0;
    for (uint8_t v : image) {
        sum += v;
    }
    return image.empty() ? 0 : sum / image.size();
}

// Compares each line's average with the whole image's, allowing 12.75 grey levels: with a mean of
// 200, a line averaging 210 passes and one averaging 215 does not. An empty image counts as flat,
// so callers check the line count as well.
bool JobResult::Flat() const {
    const double mean = Mean();
    for (size_t line = 0; line + width <= image.size(); line += width) {
        double sum = 0;
        for (size_t i = 0; i < width; ++i) {
            sum += image[line + i];
        }
        if (std::fabs(sum / width - mean) > 0.05 * 255) {
            return false;
        }
    }
    return true;
}

ScanBench::ScanBench() : injector_(VirtualScanner_Transport(), kCalibrationScans) {
    char pattern[] = "/tmp/kr5170-faults-XXXXXX";
    if (mkdtemp(pattern) != nullptr) {
        tempDir_ = pattern;
        setenv("TMPDIR", tempDir_.c_str(), 1);
    }
    Platform_SetTimeScale(kTimeScale);
    FreshDevice();
    Platform_SetUsbTransport(&injector_);
}

void ScanBench::FreshDevice() {
    VirtualScanner_ResetDevice(0);
    VirtualScanner_Device().clearDocument();
    VirtualScanner_Device().setBandwidthLimit(false);
    VirtualScanner_Device().setRecording(false);
}

// The transport is taken out first because the injector is a member and dies with the bench.
ScanBench::~ScanBench() {
    Platform_SetUsbTransport(nullptr);
    VirtualScanner_Device().setFaults("");
    probes::RemoveDirectory(tempDir_);
}

JobResult ScanBench::Scan(const Job& job) {
    JobResult result;
    result.width = job.width;
    if (SetParameter(kJobMode, kJobResolution, 0, 0, job.width, job.height, 0) != 1) {
        return result;
    }
    result.start = StartScan(nullptr);
    if (result.start == 1) {
        std::vector<uint32_t> reads = job.reads;
        if (reads.empty()) {
            reads.push_back(job.height);
        }
        result.read = 1;
        for (uint32_t lines : reads) {
            // The extra byte keeps the buffer from being empty when a read asks for 0 lines.
            std::vector<uint8_t> buffer(static_cast<size_t>(lines) * job.width + 1);
            uint32_t done = 0;
            const int read = ReadScanData(buffer.data(), lines, &done, 0);
            // Keeps the copy inside the buffer should the reported count exceed the request. Lines
            // from a failed read are kept too, since the result is only tested after the copy.
            const uint32_t delivered = done < lines ? done : lines;
            result.image.insert(result.image.end(), buffer.begin(), buffer.begin() + delivered * job.width);
            result.linesDone += delivered;
            if (!read) {
                result.read = 0;
                break;
            }
        }
    }
    // A client winds a job down with StopScan whatever happened before.
    result.stop = StopScan();
    return result;
}

int ScanBench::Threads(int expected) const {
    return probes::ThreadCount(expected);
}

int ScanBench::CacheFilesInTempDir() const {
    return probes::CountEntries(tempDir_, kCachePrefix);
}

int ScanBench::OpenCacheDescriptors() const {
    int count = 0;
    ForEachEntry("/proc/self/fd", [&](const std::string& name) {
        char target[4096];
        // readlink adds no terminator, so one byte is held back for it.
        const ssize_t length = readlink(("/proc/self/fd/" + name).c_str(), target, sizeof(target) - 1);
        if (length > 0) {
            target[length] = '\0';
            count += std::strstr(target, kCachePrefix) != nullptr;
        }
    });
    return count;
}

}  // namespace faults

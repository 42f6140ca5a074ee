// The fuzz targets. Each builds into its own libFuzzer program (fuzz/CMakeLists.txt) and into the
// replay test, which runs every saved input through it with any compiler.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {
// SetParameter with any arguments, then GetParameter and one delivered line of the job.
int Settings(const uint8_t* data, size_t size);
// ReadScanData with any line counts and channel orders over a cache of the job's chunks.
int Delivery(const uint8_t* data, size_t size);
// The virtual scanner's USB face under any sequence of requests and fault plans.
int VirtualUsb(const uint8_t* data, size_t size);
// A whole client sequence against a device that answers every request with the fuzzer's bytes.
int HostileDevice(const uint8_t* data, size_t size);
}  // namespace fuzz

// Each target's source ends with this: the libFuzzer entry point, in the fuzzer program only.
#ifdef KR5170_FUZZ_ENTRY
#define KR5170_FUZZ_TARGET(body)                                              \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
        return body(data, size);                                              \
    }
#else
#define KR5170_FUZZ_TARGET(body)
#endif

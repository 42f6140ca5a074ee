// Shared set-up of the pipeline benchmarks: the line shapes of a 600 dpi job, one chunk of random
// raw lines for each.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "interface/ScanSettings.h"

namespace bench {

constexpr uint32_t kLinePixels = 7776;  // a whole raw line at 600 dpi
constexpr uint32_t kChunkBytes = kBlockBytes;

struct Mode {
    const char* Name;
    uint32_t IsGrey;
    uint32_t BitsPerChannel;
    uint32_t RawBytesPerPixel;
};
constexpr Mode kModes[] = {
    {"colour8", 0, 8, 3},
    {"colour16", 0, 16, 6},
    {"grey8", 1, 8, 1},
    {"grey16", 1, 16, 2},
};

inline uint32_t RawLineBytes(const Mode& mode) {
    return kLinePixels * mode.RawBytesPerPixel;
}
inline uint32_t LinesPerChunk(const Mode& mode) {
    return kChunkBytes / RawLineBytes(mode);
}

inline std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& byte : bytes) {
        byte = static_cast<uint8_t>(random());
    }
    return bytes;
}

}  // namespace bench

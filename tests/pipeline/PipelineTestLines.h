// Shared by the pipeline tests: random raw lines and the reordering written out plainly, one
// pixel at a time, to hold the fast code against.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace pipelinetest {

struct LineMode {
    const char* Name;
    uint32_t Channels;
    uint32_t SampleBytes;
};
inline constexpr LineMode kLineModes[] = {
    {"colour8", 3, 1},
    {"colour16", 3, 2},
    {"grey8", 1, 1},
    {"grey16", 1, 2},
};

inline std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& byte : bytes) {
        byte = static_cast<uint8_t>(random());
    }
    return bytes;
}

// Pixel p = j + sL comes from plane sample k = 3(L - 1 - j) + (2 - s); a colour pixel's channels
// 0, 1, 2 come from planes 1, 2, 0.
inline std::vector<uint8_t> ReorderByDefinition(const std::vector<uint8_t>& raw, uint32_t channels,
                                                uint32_t sampleBytes) {
    const uint32_t n = static_cast<uint32_t>(raw.size()) / channels / sampleBytes;
    const uint32_t L = n / 3;
    std::vector<uint8_t> out(raw);
    const uint32_t planeOf[3] = {1, 2, 0};
    for (uint32_t p = 0; p < 3 * L; ++p) {
        const uint32_t s = p / L, j = p % L;
        const uint32_t k = 3 * (L - 1 - j) + (2 - s);
        for (uint32_t c = 0; c < channels; ++c) {
            const uint32_t plane = channels == 1 ? 0 : planeOf[c];
            for (uint32_t e = 0; e < sampleBytes; ++e) {
                out[(p * channels + c) * sampleBytes + e] = raw[(plane * n + k) * sampleBytes + e];
            }
        }
    }
    return out;
}

// The client's form of one reordered line: pixels first .. first + count - 1, colour channels in
// the given order (0 as reordered, 1 reversed).
inline std::vector<uint8_t> CropByDefinition(const std::vector<uint8_t>& reordered, uint32_t channels,
                                             uint32_t sampleBytes, uint32_t first, uint32_t count,
                                             bool reversed) {
    const uint32_t pixelBytes = channels * sampleBytes;
    std::vector<uint8_t> out;
    for (uint32_t i = first; i < first + count; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            const uint32_t channel = reversed ? channels - 1 - c : c;
            for (uint32_t e = 0; e < sampleBytes; ++e) {
                out.push_back(reordered[i * pixelBytes + channel * sampleBytes + e]);
            }
        }
    }
    return out;
}

}  // namespace pipelinetest

// Image files decoded by libpng and libtiff, and PNM by a reader of its own (the writers' code is
// not used to check the writers).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kscan {

struct Decoded {
    uint32_t width = 0, height = 0;
    unsigned channels = 0, bits = 0;
    double dpiX = 0, dpiY = 0;
    std::vector<uint32_t> samples;  // row by row, pixel by pixel, channel by channel
    uint32_t at(uint32_t x, uint32_t y, unsigned c) const {
        return samples[(size_t(y) * width + x) * channels + c];
    }
};

Decoded decodePng(const std::string& path);
Decoded decodeTiff(const std::string& path);
Decoded decodePnmBytes(const std::string& bytes);
Decoded decodePnm(const std::string& path);
// By the file's extension.
Decoded decodeImage(const std::string& path);

}  // namespace kscan

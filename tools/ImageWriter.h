// Image files written line by line as the scan delivers them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "tools/Options.h"

namespace kscan {

struct ImageSpec {
    uint32_t width = 0;
    uint32_t height = 0;
    unsigned channels = 3;  // 1 grey, 3 colour
    unsigned bitDepth = 8;  // 8 or 16
    unsigned dpi = 300;
    size_t bytesPerLine() const { return size_t(width) * channels * (bitDepth / 8); }
};

class ImageWriter {
  public:
    virtual ~ImageWriter() = default;
    // One line of width × channels samples; 16-bit samples low byte first, as the driver delivers them.
    virtual bool writeLine(const uint8_t* line) = 0;
    // Completes the file after the last line and closes it; false when anything failed.
    virtual bool finish() = 0;
    const std::string& error() const { return error_; }

  protected:
    std::string error_;
};

// Writes the header at once. fd stays owned by the caller: the writer works on a duplicate and
// closes only that. TIFF needs a seekable fd.
std::unique_ptr<ImageWriter> makePngWriter(int fd, const ImageSpec& spec, std::string& error);
std::unique_ptr<ImageWriter> makeTiffWriter(int fd, const ImageSpec& spec, std::string& error);
std::unique_ptr<ImageWriter> makePnmWriter(int fd, const ImageSpec& spec, std::string& error);
std::unique_ptr<ImageWriter> makeImageWriter(Format format, int fd, const ImageSpec& spec,
                                             std::string& error);

// A stdio stream on a duplicate of fd, for the writers that write through one; null with error set.
FILE* openDuplicateStream(int fd, std::string& error);

// Builds a stream writer on a duplicate of fd and writes its header.
template <typename Writer>
std::unique_ptr<ImageWriter> startStreamWriter(int fd, const ImageSpec& spec, std::string& error) {
    FILE* file = openDuplicateStream(fd, error);
    if (!file) {
        return nullptr;
    }
    auto writer = std::make_unique<Writer>(file, spec);
    if (!writer->start()) {
        error = writer->error();
        return nullptr;
    }
    return writer;
}

}  // namespace kscan

// Netpbm P5 (grey) and P6 (colour); 16-bit samples are big-endian as the format requires.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/ImageWriter.h"

namespace kscan {
namespace {

class PnmWriter final : public ImageWriter {
  public:
    // row_ is one line long; writeLine uses its size at either depth but its contents only for
    // 16-bit data.
    PnmWriter(FILE* file, const ImageSpec& spec) : file_(file), spec_(spec), row_(spec.bytesPerLine()) {}
    ~PnmWriter() override {
        if (file_) {
            std::fclose(file_);
        }
    }

    // The header must precede the first line: a colour page of 2480 by 3508 pixels at 8 bits
    // starts with P6, then 2480 3508, then 255, each on its own line.
    bool start() {
        std::fprintf(file_, "P%c\n%u %u\n%u\n", spec_.channels == 1 ? '5' : '6', spec_.width, spec_.height,
                     spec_.bitDepth == 16 ? 65535u : 255u);
        return check();
    }

    bool writeLine(const uint8_t* line) override {
        const uint8_t* out = line;
        if (spec_.bitDepth == 16) {
            // Swaps each byte pair into row_, since the caller's line is const: 34 12 becomes 12
            // 34.
            for (size_t i = 0; i + 1 < row_.size(); i += 2) {
                row_[i] = line[i + 1];
                row_[i + 1] = line[i];
            }
            out = row_.data();
        }
        if (std::fwrite(out, 1, row_.size(), file_) != row_.size()) {
            return check();
        }
        return true;
    }

    bool finish() override {
        FILE* file = file_;
        // Cleared first so the destructor does not close the stream again; fclose releases it even
        // on failure. writeLine must not follow.
        file_ = nullptr;
        const bool flushed = std::fflush(file) == 0;
        // fclose may overwrite errno, so the reason for a failed flush is kept.
        const int savedErrno = errno;
        const bool closed = std::fclose(file) == 0;
        if (!flushed || !closed) {
            error_ = std::strerror(flushed ? errno : savedErrno);
            return false;
        }
        return true;
    }

  private:
    bool check() {
        if (std::ferror(file_)) {
            error_ = std::strerror(errno);
            return false;
        }
        return true;
    }

    FILE* file_;
    ImageSpec spec_;
    std::vector<uint8_t> row_;
};

}  // namespace

std::unique_ptr<ImageWriter> makePnmWriter(int fd, const ImageSpec& spec, std::string& error) {
    return startStreamWriter<PnmWriter>(fd, spec, error);
}

}  // namespace kscan

// TIFF through libtiff, uncompressed, with XResolution/YResolution in dots per inch. Images past
// the 4 GiB of classic TIFF (large 16-bit scans at 2400 dpi) are written as BigTIFF.
#include <tiffio.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/ImageWriter.h"

namespace kscan {
namespace {

// libtiff reports through one process-wide handler; the writer in use collects the text.
thread_local std::string tiffMessage;

// Callers clear errno before each libtiff call, so a system error here is this call's reason.
void onTiffError(const char*, const char* format, va_list args) {
    // Read first, since the formatting below may change errno.
    const int reason = errno;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    // Replaces any earlier text, so the last error of a call is the one shown; text past 511
    // characters is cut.
    tiffMessage = text;
    if (reason != 0) {
        tiffMessage += std::string(" (") + std::strerror(reason) + ")";
    }
}

// Compared with the pixel bytes alone. With rows of 120000 bytes, 33554 lines (4026480000 bytes)
// stay classic, while 33555 lines (4026600000) become BigTIFF.
constexpr uint64_t kClassicLimit = 0xF0000000ull;  // leaves room for the directory and tags

// Owns the TIFF handle: finish closes it and clears tiff_, and the destructor closes it only if
// finish never ran.
class TiffWriter final : public ImageWriter {
  public:
    TiffWriter(TIFF* tiff, const ImageSpec& spec) : tiff_(tiff), spec_(spec), row_(spec.bytesPerLine()) {}
    ~TiffWriter() override {
        if (tiff_) {
            TIFFClose(tiff_);
        }
    }

    // Writes the tags before any row. The strip size comes after width, depth, channels and layout
    // because libtiff derives its default from the row size those give. The chain stops at the
    // first tag refused.
    bool start() {
        const uint16_t photometric = spec_.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
        const bool ok = TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, spec_.width) &&
                        TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, spec_.height) &&
                        TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, uint16_t(spec_.bitDepth)) &&
                        TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, uint16_t(spec_.channels)) &&
                        TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, photometric) &&
                        TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)) &&
                        TIFFSetField(tiff_, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE)) &&
                        TIFFSetField(tiff_, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT)) &&
                        TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff_, 0)) &&
                        TIFFSetField(tiff_, TIFFTAG_XRESOLUTION, float(spec_.dpi)) &&
                        TIFFSetField(tiff_, TIFFTAG_YRESOLUTION, float(spec_.dpi)) &&
                        TIFFSetField(tiff_, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH)) &&
                        TIFFSetField(tiff_, TIFFTAG_SOFTWARE, "kr5170-scan");
        return ok || fail();
    }

    bool writeLine(const uint8_t* line) override {
        std::memcpy(row_.data(), line, row_.size());  // libtiff may work on the buffer in place
        // Rows arrive with the low byte first, while libtiff expects samples in host order. On a
        // big-endian host the bytes 34 12 become 12 34, so the sample still reads 0x1234.
        if constexpr (std::endian::native == std::endian::big) {
            if (spec_.bitDepth == 16) {
                for (size_t i = 0; i + 1 < row_.size(); i += 2) {
                    std::swap(row_[i], row_[i + 1]);
                }
            }
        }
        errno = 0;
        return TIFFWriteScanline(tiff_, row_.data(), row_index_++, 0) == 1 || fail();
    }

    // May be called once only, as it gives up the handle. TIFFClose returns nothing, so an error
    // while closing shows only through tiffMessage, which is why the text is cleared first and
    // tested afterwards.
    bool finish() override {
        TIFF* tiff = tiff_;
        tiff_ = nullptr;
        tiffMessage.clear();
        errno = 0;
        const bool flushed = TIFFFlush(tiff) == 1;
        TIFFClose(tiff);
        return (flushed && tiffMessage.empty()) || fail();
    }

  private:
    bool fail() {
        // Prefers libtiff's own text and falls back to errno when the handler was not called.
        error_ = tiffMessage.empty() ? std::string(std::strerror(errno)) : tiffMessage;
        return false;
    }

    TIFF* tiff_;
    ImageSpec spec_;
    std::vector<uint8_t> row_;
    uint32_t row_index_ = 0;
};

}  // namespace

std::unique_ptr<ImageWriter> makeTiffWriter(int fd, const ImageSpec& spec, std::string& error) {
    TIFFSetErrorHandler(onTiffError);
    TIFFSetWarningHandler(nullptr);
    // libtiff goes back to fill in offsets and the directory, which a pipe cannot do.
    if (lseek(fd, 0, SEEK_CUR) < 0) {
        error = "TIFF output needs a seekable file";
        return nullptr;
    }
    // TIFFClose closes the descriptor it was given, so libtiff gets a duplicate and the caller's
    // fd stays open, for instance to commit the file.
    const int own = dup(fd);
    if (own < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    // Widened before multiplying, or a product past 4 GiB could wrap and look small.
    const bool big = uint64_t(spec.bytesPerLine()) * spec.height > kClassicLimit;
    tiffMessage.clear();
    errno = 0;
    TIFF* tiff = TIFFFdOpen(own, "image", big ? "w8" : "w");
    if (!tiff) {
        error = tiffMessage.empty() ? "cannot start the TIFF file" : tiffMessage;
        // No TIFF handle took over the duplicate, so it is closed here.
        close(own);
        return nullptr;
    }
    // From here the writer owns the handle; if start fails, its destructor closes it.
    auto writer = std::make_unique<TiffWriter>(tiff, spec);
    if (!writer->start()) {
        error = writer->error();
        return nullptr;
    }
    return writer;
}

}  // namespace kscan

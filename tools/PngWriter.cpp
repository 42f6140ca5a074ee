// PNG through libpng, with the resolution in pHYs. libpng reports errors by longjmp, so every call
// into it sits in a function that holds no object with a destructor.
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "tools/ImageWriter.h"

namespace kscan {
namespace {

class PngWriter final : public ImageWriter {
  public:
    PngWriter(FILE* file, const ImageSpec& spec) : file_(file), spec_(spec) {
        png_ =
            png_create_write_struct(PNG_LIBPNG_VER_STRING, this, &PngWriter::onError, &PngWriter::onWarning);
        info_ = png_ ? png_create_info_struct(png_) : nullptr;
    }
    ~PngWriter() override {
        if (png_) {
            png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
        }
        if (file_) {
            std::fclose(file_);
        }
    }

    bool start() {
        if (!png_ || !info_) {
            std::snprintf(message_, sizeof message_, "out of memory");
            return fail();
        }
        if (setjmp(png_jmpbuf(png_))) {
            return fail();
        }
        png_init_io(png_, file_);
        png_set_IHDR(png_, info_, spec_.width, spec_.height, int(spec_.bitDepth),
                     spec_.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        const auto perMetre = static_cast<png_uint_32>(std::lround(spec_.dpi / 0.0254));
        png_set_pHYs(png_, info_, perMetre, perMetre, PNG_RESOLUTION_METER);
        png_set_text(png_, info_, &software_, 1);
        // Scans are large and noisy: level 3 compresses a 300 dpi page about 2.5 times faster
        // than zlib's default for a file about a tenth larger.
        png_set_compression_level(png_, 3);
        png_write_info(png_, info_);
        if (spec_.bitDepth == 16) {
            png_set_swap(png_);  // the driver's samples are low byte first
        }
        return true;
    }

    bool writeLine(const uint8_t* line) override {
        if (failed_) {
            return false;
        }
        if (setjmp(png_jmpbuf(png_))) {
            return fail();
        }
        png_write_row(png_, line);
        return true;
    }

    bool finish() override {
        if (failed_) {
            return false;
        }
        if (setjmp(png_jmpbuf(png_))) {
            return fail();
        }
        png_write_end(png_, info_);
        FILE* file = file_;
        file_ = nullptr;
        if (std::fflush(file) != 0 || std::ferror(file)) {
            std::snprintf(message_, sizeof message_, "%s", std::strerror(errno));
            std::fclose(file);
            return fail();
        }
        if (std::fclose(file) != 0) {
            std::snprintf(message_, sizeof message_, "%s", std::strerror(errno));
            return fail();
        }
        return true;
    }

  private:
    static void onError(png_structp png, png_const_charp text) {
        auto* self = static_cast<PngWriter*>(png_get_error_ptr(png));
        // A failed fwrite leaves its reason in errno; libpng only says "Write Error".
        if (std::strcmp(text, "Write Error") == 0 && errno != 0) {
            std::snprintf(self->message_, sizeof self->message_, "%s", std::strerror(errno));
        } else {
            std::snprintf(self->message_, sizeof self->message_, "%s", text);
        }
        png_longjmp(png, 1);
    }
    static void onWarning(png_structp, png_const_charp) {}

    bool fail() {
        failed_ = true;
        error_ = message_;
        return false;
    }

    FILE* file_;
    ImageSpec spec_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    bool failed_ = false;
    char message_[256] = "";
    png_text software_{PNG_TEXT_COMPRESSION_NONE,
                       const_cast<char*>("Software"),
                       const_cast<char*>("kr5170-scan"),
                       0,
                       0,
                       nullptr,
                       nullptr};
};

}  // namespace

std::unique_ptr<ImageWriter> makePngWriter(int fd, const ImageSpec& spec, std::string& error) {
    return startStreamWriter<PngWriter>(fd, spec, error);
}

}  // namespace kscan

// A PNG image on the glass. Samples are taken as reflectances (value / maximum); transparency is
// composed over white paper.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "virtual/Document.h"

namespace vscan {

namespace {

// Holds the decoded image row by row, top row first, with its size on the glass in inches.
// Resolution follows from the two: 850 pixels over 8.5 inches make a pitch of 0.01 inch.
class PngDocument : public Document {
  public:
    PngDocument(std::vector<Rgb> pixels, unsigned width, unsigned height, double widthIn, double heightIn)
        : pixels_(std::move(pixels)),
          width_(width),
          height_(height),
          widthIn_(widthIn),
          heightIn_(heightIn) {}

    double widthInches() const override { return widthIn_; }
    double heightInches() const override { return heightIn_; }

    void row(double y, RowProfile& out) const override {
        out.reset(0.0);
        // Picks the row containing y without interpolation: with 400 rows over 4 inches, y = 1.005
        // gives row 100. The clamp keeps y at the bottom edge, which computes row 400, inside the
        // array.
        long r = static_cast<long>(y / heightIn_ * height_);
        r = std::clamp<long>(r, 0, static_cast<long>(height_) - 1);
        const Rgb* line = &pixels_[static_cast<size_t>(r) * width_];
        const double pitch = widthIn_ / width_;
        for (unsigned x = 0; x < width_; ++x) {
            out.extend((x + 1) * pitch, line[x]);
        }
    }

  private:
    std::vector<Rgb> pixels_;
    unsigned width_, height_;
    double widthIn_, heightIn_;
};

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

std::shared_ptr<const Document> loadPngDocument(const std::string& path, double widthMm, double heightMm,
                                                std::string* error) {
    auto fail = [&](const char* why) -> std::shared_ptr<const Document> {
        if (error) {
            *error = why;
        }
        return nullptr;
    };
    // Written as negated comparisons so that NaN is refused too.
    if (!(widthMm > 0) || !(heightMm > 0)) {
        return fail("the document needs a positive size");
    }
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return fail("cannot open the file");
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_stdio(&image, file.get())) {
        return fail("not a readable PNG file");
    }
    // The format must be set before PNG_IMAGE_SIZE, which derives the buffer size from it.
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> buffer(PNG_IMAGE_SIZE(image));
    const png_color white = {255, 255, 255};
    // A row stride of 0 means tightly packed rows, which the 3 * i indexing below relies on. The
    // white background is what transparent pixels blend into.
    if (image.width == 0 || image.height == 0 ||
        !png_image_finish_read(&image, &white, buffer.data(), 0, nullptr)) {
        png_image_free(&image);
        return fail("the PNG data cannot be decoded");
    }
    std::vector<Rgb> pixels(static_cast<size_t>(image.width) * image.height);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Bytes map to 0 to 1: 255 becomes 1.0 and 51 becomes 0.2.
        pixels[i] = {buffer[3 * i] / 255.0f, buffer[3 * i + 1] / 255.0f, buffer[3 * i + 2] / 255.0f};
    }
    return std::make_shared<PngDocument>(std::move(pixels), image.width, image.height, widthMm / 25.4,
                                         heightMm / 25.4);
}

}  // namespace vscan

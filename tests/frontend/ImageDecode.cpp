/*
 * Turns image files on disk, or PNM bytes in memory, into a Decoded with one 32-bit entry per
 * sample, so that tests can compare PNG, TIFF and PNM output in one form. decodeImage picks the
 * decoder by extension, and decodePnm loads the whole file and hands its bytes to decodePnmBytes.
 * A file that cannot be opened is recorded as a gtest failure and yields an empty Decoded, not an
 * exception. Callers therefore need to compare the sample count before they index into the
 * samples.
 */
#include "tests/frontend/ImageDecode.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kscan {

namespace {

// All libpng work sits here, where its longjmp skips no destructor: the caller owns the file and
// the buffers.
bool readPng(FILE* file, png_structp png, png_infop info, Decoded& d, std::vector<uint8_t>& row) {
    // An error in any libpng call below lands here with a nonzero value. By then d may be half
    // filled, so decodePng drops it and returns a fresh Decoded.
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    d.width = png_get_image_width(png, info);
    d.height = png_get_image_height(png, info);
    d.channels = png_get_channels(png, info);
    d.bits = png_get_bit_depth(png, info);
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    // PNG stores whole pixels per metre, and an inch is 0.0254 m: 600 dpi is stored as 23622 and
    // comes back as 599.9988. Without this chunk, or with another unit, both dpi values stay 0.
    if (png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER) {
        d.dpiX = resX * 0.0254;
        d.dpiY = resY * 0.0254;
    }
    row.resize(png_get_rowbytes(png, info));
    d.samples.reserve(size_t(d.width) * d.height * d.channels);
    for (uint32_t y = 0; y < d.height; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (size_t i = 0; i < size_t(d.width) * d.channels; ++i) {
            // PNG holds 16-bit samples high byte first, so the bytes 0x12 0x34 become 0x1234.
            d.samples.push_back(d.bits == 16 ? (row[2 * i] << 8 | row[2 * i + 1]) : row[i]);
        }
    }
    // Reading on to the end chunk makes a file cut off after its last row fail as well.
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

Decoded decodePng(const std::string& path) {
    Decoded d;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        ADD_FAILURE() << "cannot open " << path;
        return d;
    }
    // Null handlers keep libpng's default error handling, which ends in the longjmp that readPng
    // catches.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> row;
    const bool ok = readPng(file, png, info, d, row);
    // readPng returns normally even after a libpng error, so this cleanup runs on both outcomes
    // and has to come before the result is examined.
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    if (!ok) {
        ADD_FAILURE() << "libpng could not decode " << path;
        return Decoded{};
    }
    return d;
}

Decoded decodeTiff(const std::string& path) {
    Decoded d;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) {
        ADD_FAILURE() << "libtiff could not open " << path;
        return d;
    }
    // TIFFGetField writes through variadic pointers that the compiler cannot check, so these types
    // must match the tags exactly. The wider fields of Decoded are filled from them afterwards.
    uint16_t bits = 0, channels = 0, unit = 0;
    float resX = 0, resY = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &d.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &d.height);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &channels);
    // TIFFGetField returns 0 for a tag the file does not set, so the dpi values stay 0 unless both
    // resolutions and an explicit inch unit are present.
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &resX) && TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &resY) &&
        TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit) && unit == RESUNIT_INCH) {
        d.dpiX = resX;
        d.dpiY = resY;
    }
    d.bits = bits;
    d.channels = channels;
    std::vector<uint8_t> row(TIFFScanlineSize(tiff));
    for (uint32_t y = 0; y < d.height; ++y) {
        // An ASSERT cannot be used in a function that returns a value. A failed row is recorded
        // and the loop goes on, so the sample count alone does not reveal it.
        EXPECT_EQ(TIFFReadScanline(tiff, row.data(), y, 0), 1);
        for (size_t i = 0; i < size_t(d.width) * d.channels; ++i) {
            if (bits == 16) {
                uint16_t wide = 0;
                std::memcpy(&wide, row.data() + 2 * i, 2);  // libtiff hands out native order
                d.samples.push_back(wide);
            } else {
                d.samples.push_back(row[i]);
            }
        }
    }
    TIFFClose(tiff);
    return d;
}

// Netpbm's own rules: magic, whitespace-separated width, height and maxval, one whitespace byte,
// then the samples, big-endian when maxval is above 255.
Decoded decodePnmBytes(const std::string& bytes) {
    Decoded d;
    size_t pos = 2;
    // Skips whitespace, reads digits and leaves pos on the first byte after them; with no digit
    // there it returns 0. For "P6\n7 5\n255\n" three calls give 7, 5 and 255 and leave pos at 10,
    // on the last newline. The calls share pos, so their order must follow the header.
    auto number = [&]() {
        while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos]))) {
            ++pos;
        }
        uint32_t value = 0;
        while (pos < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[pos]))) {
            value = value * 10 + uint32_t(bytes[pos++] - '0');
        }
        return value;
    };
    if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) {
        ADD_FAILURE() << "not a binary PNM";
        return d;
    }
    d.channels = bytes[1] == '5' ? 1 : 3;
    d.width = number();
    d.height = number();
    const uint32_t maxval = number();
    d.bits = maxval > 255 ? 16 : 8;
    ++pos;  // the single whitespace byte before the raster
    const size_t count = size_t(d.width) * d.height * d.channels;
    EXPECT_EQ(bytes.size() - pos, count * (d.bits / 8)) << "raster size";
    // With a short raster the loop stops at the last whole sample, so samples can hold fewer than
    // count entries.
    for (size_t i = 0; i < count && pos + (d.bits / 8) <= bytes.size(); ++i) {
        const auto hi = static_cast<uint8_t>(bytes[pos]);
        d.samples.push_back(d.bits == 16 ? (hi << 8 | static_cast<uint8_t>(bytes[pos + 1])) : hi);
        pos += d.bits / 8;
    }
    return d;
}

Decoded decodePnm(const std::string& path) {
    // A missing file reads as an empty string, which decodePnmBytes reports as not being a binary
    // PNM.
    std::ifstream in(path, std::ios::binary);
    return decodePnmBytes(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

Decoded decodeImage(const std::string& path) {
    // The comparison is case-sensitive. Without a dot, rfind gives npos, which plus 1 wraps to 0,
    // so the whole path is compared and the file is read as PNM.
    const std::string ext = path.substr(path.rfind('.') + 1);
    if (ext == "png") {
        return decodePng(path);
    }
    if (ext == "tif" || ext == "tiff") {
        return decodeTiff(path);
    }
    return decodePnm(path);
}

}  // namespace kscan

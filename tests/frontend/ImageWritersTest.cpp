// The writers' files, decoded by libpng and libtiff (and by a separate reader for PNM).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/frontend/ImageDecode.h"
#include "tests/frontend/TempDir.h"
#include "tools/ImageWriter.h"

namespace kscan {
namespace {

// A repeatable value for each sample position, used both to write and to check. At 8 bits, index 0
// gives 11, 1 gives 48 and 7 gives 14 (270 mod 256). As 37 is odd, values repeat only after 256
// samples, more than the 105 of the largest image compared, so swapped pixels or channels show up.
// At 16 bits, index 1 gives 0x6EF3, whose unequal bytes expose a wrong byte order.
uint32_t sampleValue(size_t index, unsigned bits) {
    return bits == 16 ? uint32_t((index * 2654435761u) >> 7) & 0xFFFF : uint32_t(index * 37 + 11) & 0xFF;
}

// Lines as the driver delivers them: 16-bit samples low byte first.
std::vector<uint8_t> driverLine(const ImageSpec& spec, uint32_t y) {
    std::vector<uint8_t> line;
    const size_t perLine = size_t(spec.width) * spec.channels;
    for (size_t i = 0; i < perLine; ++i) {
        const uint32_t v = sampleValue(y * perLine + i, spec.bitDepth);
        line.push_back(uint8_t(v & 0xFF));
        if (spec.bitDepth == 16) {
            line.push_back(uint8_t(v >> 8));
        }
    }
    return line;
}

TEST(ImageWriters, FilesDecodeToTheImageWritten) {
    TempDir dir;
    for (Format format : {Format::Png, Format::Tiff, Format::Pnm}) {
        for (unsigned channels : {1u, 3u}) {
            for (unsigned bits : {8u, 16u}) {
                const ImageSpec spec{7, 5, channels, bits, 600};
                // The name is the same for every combination, so O_TRUNC below clears the previous
                // image. It has no extension, which is why the decoder is chosen by format and not
                // through decodeImage.
                const std::string path = dir.file("image");
                SCOPED_TRACE(std::string(formatExtension(format)) + " channels " + std::to_string(channels) +
                             " bits " + std::to_string(bits));
                const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
                ASSERT_GE(fd, 0);
                std::string error;
                auto writer = makeImageWriter(format, fd, spec, error);
                ASSERT_TRUE(writer) << error;
                for (uint32_t y = 0; y < spec.height; ++y) {
                    ASSERT_TRUE(writer->writeLine(driverLine(spec, y).data()));
                }
                // The decoders open the path afresh, so the writer has to be finished before they
                // run.
                ASSERT_TRUE(writer->finish()) << writer->error();
                close(fd);

                const Decoded d = format == Format::Png    ? decodePng(path)
                                  : format == Format::Tiff ? decodeTiff(path)
                                                           : decodePnm(path);
                EXPECT_EQ(d.width, spec.width);
                EXPECT_EQ(d.height, spec.height);
                EXPECT_EQ(d.channels, channels);
                EXPECT_EQ(d.bits, bits);
                // The tolerance leaves room for PNG's whole pixels per metre, which turn 600 dpi
                // into 599.9988.
                if (format != Format::Pnm) {  // PNM has no resolution field
                    EXPECT_NEAR(d.dpiX, 600.0, 0.01);
                    EXPECT_NEAR(d.dpiY, 600.0, 0.01);
                }
                // The size must match before the loop, or equal leading samples could hide missing
                // or surplus ones.
                ASSERT_EQ(d.samples.size(), size_t(spec.width) * spec.height * channels);
                for (size_t i = 0; i < d.samples.size(); ++i) {
                    ASSERT_EQ(d.samples[i], sampleValue(i, bits)) << "sample " << i;
                }
            }
        }
    }
}

TEST(ImageWriters, FullDiskIsReportedNotSwallowed) {
    for (Format format : {Format::Png, Format::Tiff, Format::Pnm}) {
        SCOPED_TRACE(std::string(formatExtension(format)));
        // On Linux this device fails writes with ENOSPC, whose text is the "No space left"
        // expected below.
        const int fd = open("/dev/full", O_WRONLY);
        ASSERT_GE(fd, 0);
        const ImageSpec spec{2000, 200, 3, 8, 300};  // more than any stdio buffer
        std::string error;
        auto writer = makeImageWriter(format, fd, spec, error);
        // Buffering and compression decide when the error surfaces, so creation, any line or
        // finish may be the first to fail. Once ok is false, no further writer call is made except
        // error().
        bool ok = writer != nullptr;
        std::vector<uint8_t> line(spec.bytesPerLine(), 0x5A);
        for (uint32_t y = 0; ok && y < spec.height; ++y) {
            ok = writer->writeLine(line.data());
        }
        if (ok) {
            ok = writer->finish();
        }
        EXPECT_FALSE(ok);
        // If no writer was created, the reason is in the string passed to makeImageWriter.
        const std::string message = writer ? writer->error() : error;
        EXPECT_NE(message.find("No space left"), std::string::npos) << message;
        close(fd);
    }
}

}  // namespace
}  // namespace kscan

/*
 * Runs a whole scan job through the exported calls and gathers the delivered lines into one image
 * whose samples read as fractions of full scale. A VirtualBench must be alive first, because it
 * sets the transport, clock scale and temporary directory for the whole process. Scan asserts
 * nothing: it records the return values and line counts in the outcome, and the calling test
 * judges them. Images can also be written out as PNG files for inspection.
 */
#include "tests/endtoend/ScanClient.h"

#include <dirent.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Platform.h"
#include "platform/UsbTransport.h"
#include "tests/support/ProcessProbes.h"
#include "virtual/sdk/VirtualTransport.h"

namespace e2e {

namespace {

// Fast enough that the 60 s limits and the 1 s delivery waits cost milliseconds, slow enough that
// the model's own computing time stays small on the scaled clock.
constexpr double kTimeScale = 100.0;

}  // namespace

VirtualBench::VirtualBench(uint32_t physicsSeed) {
    char pattern[] = "/tmp/kr5170-e2e-XXXXXX";
    if (mkdtemp(pattern))
        tempDir_ = pattern;
    // CacheFiles looks only in tempDir_, so the process's temporary directory has to point there
    // before a job starts.
    setenv("TMPDIR", tempDir_.c_str(), 1);
    Platform_SetTimeScale(kTimeScale);
    Platform_SetUsbTransport(&VirtualScanner_Transport());
    VirtualScanner_ResetDevice(physicsSeed);
}

VirtualBench::~VirtualBench() {
    Platform_SetUsbTransport(nullptr);
    if (tempDir_.empty())
        return;
    probes::RemoveDirectory(tempDir_);
}

int VirtualBench::CacheFiles() const {
    return probes::CountEntries(tempDir_, "KR5170wia");
}

int ThreadCount(int atMost) {
    return probes::ThreadCount(atMost);
}

double Image::at(uint32_t x, uint32_t y, uint32_t channel) const {
    // Samples of a pixel lie side by side. With 3 channels, 2 bytes per sample and 1800 bytes per
    // line, x=2, y=1, channel=1 gives 1800 + (2*3+1)*2 = 1814. Nothing is range-checked here, so
    // callers stay within width, height and channels.
    const size_t at = static_cast<size_t>(y) * bytesPerLine +
                      (static_cast<size_t>(x) * channels + channel) * bytesPerSample;
    if (bytesPerSample == 1)
        return data[at] / 255.0;
    // Low byte first: 0x34, 0x12 is 0x1234 = 4660, about 0.071.
    return (data[at] | (data[at + 1] << 8)) / 65535.0;
}

ScanOutcome Scan(const Job& job, ProgressCallback progress, bool skipSetParameter) {
    ScanOutcome out;
    out.setParameter = skipSetParameter ? 1
                                        : SetParameter(job.mode, job.resolution, job.left, job.top, job.width,
                                                       job.height, 0);
    uint32_t resolution = 0, height = 0;
    Image& image = out.image;
    out.getParameter =
        GetParameter(&resolution, &image.width, &image.bytesPerLine, &height, &image.linesPerBlock);
    image.channels = (job.mode == QLBSCAN_MODE_GRAY8 || job.mode == QLBSCAN_MODE_GRAY16) ? 1 : 3;
    image.bytesPerSample = (job.mode == QLBSCAN_MODE_COLOR48 || job.mode == QLBSCAN_MODE_GRAY16) ? 2 : 1;
    out.startScan = StartScan(progress);
    // A failed start can leave the device open, so StopScan is called on this path too.
    if (!out.startScan) {
        out.stopScan = StopScan();
        return out;
    }
    image.data.reserve(static_cast<size_t>(height) * image.bytesPerLine);
    size_t call = 0;
    while (out.linesDelivered < height) {
        uint32_t lines = image.linesPerBlock;
        // The pattern repeats until the height is reached: {7, 13, 1, 29, 300} sums to 350, then
        // 7, 13, 1 and 29 again make 400.
        if (!job.readPattern.empty())
            lines = job.readPattern[call % job.readPattern.size()];
        lines = std::min(lines, height - out.linesDelivered);
        ++call;
        // The extra byte keeps the buffer non-empty even when a pattern entry asks for 0 lines.
        std::vector<uint8_t> buffer(static_cast<size_t>(lines) * image.bytesPerLine + 1);
        uint32_t done = 0;
        if (!ReadScanData(buffer.data(), lines, &done, job.channelOrder)) {
            ++out.readsFailed;
            break;
        }
        // Keeps the copy below inside the buffer, whatever count was reported.
        done = std::min(done, lines);
        image.data.insert(image.data.end(), buffer.begin(),
                          buffer.begin() + static_cast<size_t>(done) * image.bytesPerLine);
        out.linesDelivered += done;
        // A read may succeed without delivering a line; the loop would not end otherwise.
        if (done == 0)
            break;
    }
    // The lines received, not those requested, so that rows below height are backed by data after
    // a short job.
    image.height = out.linesDelivered;
    out.stopScan = StopScan();
    // For looking at what a failing case received: KR5170_E2E_DUMP=<directory>.
    if (const char* dump = std::getenv("KR5170_E2E_DUMP")) {
        static int counter = 0;
        std::vector<uint8_t> rgb(static_cast<size_t>(image.width) * image.height * 3);
        // Grey is repeated into all three channels, and 16-bit samples are cut down to 8 bits.
        for (uint32_t y = 0; y < image.height; ++y)
            for (uint32_t x = 0; x < image.width; ++x)
                for (uint32_t c = 0; c < 3; ++c)
                    rgb[(static_cast<size_t>(y) * image.width + x) * 3 + c] =
                        static_cast<uint8_t>(255 * image.at(x, y, image.channels == 3 ? c : 0));
        WritePng(std::string(dump) + "/scan" + std::to_string(counter++) + ".png", image.width, image.height,
                 rgb);
    }
    return out;
}

bool WritePng(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back to this setjmp with a non-zero value; ok then becomes
    // false, writing is skipped and the cleanup below still runs.
    bool ok = png && info && !setjmp(png_jmpbuf(png));
    if (ok) {
        png_init_io(png, file);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (uint32_t y = 0; y < height; ++y) {
            png_write_row(png, const_cast<png_bytep>(rgb.data() + static_cast<size_t>(y) * width * 3));
        }
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return ok;
}

}  // namespace e2e

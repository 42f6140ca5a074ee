// kr5170-scan against the real driver and the virtual scanner, found the way a user's run finds
// them (no --library): the files, the chart's colours in the right channels, buttons, faults.
#include <gtest/gtest.h>

#include <regex>

#include "tests/frontend/ImageDecode.h"
#include "tests/frontend/RunTool.h"
#include "tests/frontend/TempDir.h"

namespace kscan {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The virtual scanner's clock runs this much faster, so calibration and the scan take little time.
const std::string kSpeed = "100";

RunResult scanVirtual(std::vector<std::string> args, RunOptions options = {}) {
    args.insert(args.begin(), {"--device", "virtual", "--virtual-speed", kSpeed});
    return runDriverClient(toolPath(), args, options);
}

// Mean of one channel over a rectangle in millimetres of an image at dpi.
double mean(const Decoded& d, double leftMm, double topMm, double widthMm, double heightMm, unsigned c,
            unsigned dpi) {
    const auto px = [dpi](double mm) { return uint32_t(mm * dpi / 25.4); };
    double sum = 0;
    size_t n = 0;
    for (uint32_t y = px(topMm); y < px(topMm + heightMm) && y < d.height; ++y) {
        for (uint32_t x = px(leftMm); x < px(leftMm + widthMm) && x < d.width; ++x) {
            sum += d.at(x, y, c);
            ++n;
        }
    }
    return n ? sum / n : -1;
}

// The chart's red patch lies 0.5 to 1.7 inches from the left and 0.6 to 1.6 inches from the top.
constexpr double kRedLeft = 20, kRedTop = 20, kRedWidth = 15, kRedHeight = 10;

TEST(VirtualScan, WholeAreaIntoPngAsMakeScanDoes) {
    TempDir dir;
    const RunResult r =
        scanVirtual({"--resolution", "300", "--mode", "Color", "-p", "-o", dir.file("scan.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "Progress: 100.0%")) << r.err;
    const Decoded d = decodePng(dir.file("scan.png"));
    EXPECT_EQ(d.width, 3888u - 256u);
    EXPECT_EQ(d.height, 3858u);
    EXPECT_EQ(d.channels, 3u);
    EXPECT_EQ(d.bits, 8u);
    EXPECT_NEAR(d.dpiX, 300.0, 0.01);
    // Red patch: red well above green and blue.
    const double red = mean(d, kRedLeft, kRedTop, kRedWidth, kRedHeight, 0, 300);
    const double green = mean(d, kRedLeft, kRedTop, kRedWidth, kRedHeight, 1, 300);
    const double blue = mean(d, kRedLeft, kRedTop, kRedWidth, kRedHeight, 2, 300);
    EXPECT_GT(red, 2 * green) << red << " " << green << " " << blue;
    EXPECT_GT(red, 2 * blue) << red << " " << green << " " << blue;
}

TEST(VirtualScan, FormatsDepthsAndChannelOrder) {
    TempDir dir;
    struct Case {
        std::string file;  // empty: standard output
        std::vector<std::string> args;
        uint32_t width, height;
        unsigned channels, bits, dpi;
    };
    const std::vector<Case> cases = {
        {"grey16.tif", {"--mode", "Gray", "--depth", "16", "--resolution", "600"}, 709, 472, 1, 16, 600},
        {"colour16.png", {"--depth", "16", "--resolution", "200"}, 236, 157, 3, 16, 200},
        {"bgr.pnm", {"--channel-order", "bgr"}, 354, 236, 3, 8, 300},
        {"", {"--mode", "Gray"}, 354, 236, 1, 8, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.empty() ? "standard output" : c.file);
        std::vector<std::string> args = {"-l", "0", "-t", "0", "-x", "30", "-y", "20"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (!c.file.empty()) {
            args.insert(args.end(), {"-o", dir.file(c.file)});
        }
        const RunResult r = scanVirtual(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Decoded d = c.file.empty() ? decodePnmBytes(r.out) : decodeImage(dir.file(c.file));
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_EQ(d.channels, c.channels);
        EXPECT_EQ(d.bits, c.bits);
        if (!c.file.ends_with(".pnm") && !c.file.empty()) {
            EXPECT_NEAR(d.dpiX, c.dpi, 0.01);
        }
    }
    // bgr over the red patch: red arrives in the last channel.
    const RunResult r = scanVirtual(
        {"-l", "20", "-x", "15", "-y", "35", "--channel-order", "bgr", "-o", dir.file("red.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Decoded d = decodePng(dir.file("red.png"));
    EXPECT_GT(mean(d, 0, kRedTop, 15, kRedHeight, 2, 300), 2 * mean(d, 0, kRedTop, 15, kRedHeight, 0, 300));
}

TEST(VirtualScan, ButtonPressStartsTheScan) {
    TempDir dir;
    const RunResult r = scanVirtual(
        {"--wait-button", "--virtual-button", "2", "-x", "10", "-y", "10", "-o", dir.file("b.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "button 0x02\n");
    EXPECT_EQ(decodePng(dir.file("b.png")).width, 118u);
}

TEST(VirtualScan, DeviceLostMidScanFailsWithoutAFile) {
    TempDir dir;
    // Calibration reads a dozen blocks, the 300 dpi page over forty.
    const RunResult r = scanVirtual({"--virtual-faults", "unplug after bulk-in#40", "-o", dir.file("x.png")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "stopped answering")) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(VirtualScan, DataThatNeverComesFailsTheStart) {
    TempDir dir;
    // The driver waits 60 s for data; at this speed that is a few milliseconds.
    const RunResult r = scanVirtual({"--virtual-speed", "5000", "--virtual-faults", "data never-ready", "-x",
                                     "10", "-y", "10", "-o", dir.file("x.png")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "calibration or the start of the scan failed")) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(VirtualScan, TestAndHome) {
    RunResult r = scanVirtual({"-T"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "TestEntry: passed\nscanner: found and initialised\n");
    r = scanVirtual({"--home"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// The README's C client of the twelve exports, built against the virtual driver.
TEST(VirtualScan, MinimalClientScansAPage) {
    TempDir dir;
    const RunResult r = runDriverClient(KR5170_BINARY_DIR "/examples/minimal_client", {dir.file("page.pgm")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Decoded d = decodePnm(dir.file("page.pgm"));
    EXPECT_EQ(d.width, 590u);
    EXPECT_EQ(d.height, 590u);
    EXPECT_EQ(d.channels, 1u);
}

}  // namespace
}  // namespace kscan

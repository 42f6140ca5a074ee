// The scan engine: lines of the size the registers imply, at the programmed line period, in the
// sensor's readout order, into a bounded buffer that holds the engine (and the motor) when full.
#include <png.h>

#include <cmath>

#include "tests/virtual/ModelFixture.h"

namespace vscan::test {
namespace {

using ScanEngineModel = ModelTest;

constexpr int kOnTheStrip = 125;  // full steps from home
constexpr int kOnTheGlass = 395;

struct Geometry {
    unsigned resolution, sensorDpi, grouping, segmentPixels;
};
constexpr Geometry k2400 = {2400, 2400, 1, 10368};
constexpr Geometry k1200 = {1200, 2400, 2, 5184};
constexpr Geometry k600 = {600, 2400, 4, 2592};
constexpr Geometry k300 = {300, 1200, 4, 1296};
constexpr Geometry k200 = {200, 1200, 4, 864};

ScanProgram with(Geometry g, bool grey, bool wide, unsigned lines) {
    ScanProgram p;
    p.resolution = g.resolution;
    p.sensorDpi = g.sensorDpi;
    p.grouping = g.grouping;
    p.segmentPixels = g.segmentPixels;
    p.grey = grey;
    p.wide = wide;
    p.lines = lines;
    return p;
}

TEST_F(ScanEngineModel, StationaryLinesHaveTheSizeTheRegistersImply) {
    struct Case {
        Geometry geometry;
        bool grey, wide;
    };
    const Case cases[] = {{k2400, true, true}, {k1200, false, false}, {k600, false, true},
                          {k600, true, false}, {k300, false, false},  {k200, false, true},
                          {k200, true, false}};
    for (const Case& c : cases) {
        const ScanProgram p = with(c.geometry, c.grey, c.wide, 3);
        SCOPED_TRACE(testing::Message() << p.resolution << " dpi, grey " << c.grey << ", wide " << c.wide);
        program(p);
        startEngine();
        clock.sleepMs(100 * p.linePeriodMs * p.planes());
        EXPECT_EQ(read32(0x102), 3 * p.lineBytes());  // all lines taken, no more
        std::vector<uint8_t> data;
        EXPECT_EQ(readImage(&data, 3 * p.lineBytes()).transferred, 3 * p.lineBytes());
        const Result more = readImage(&data, 1, 100);
        EXPECT_EQ(more.status, Status::Timeout);
        EXPECT_EQ(more.transferred, 0u);
        stopEngine();
    }
}

TEST_F(ScanEngineModel, LinesComeAtTheLinePeriodAndTheStatusFollowsTheBuffer) {
    ScanProgram p = with(k600, false, false, 10);
    program(p);
    const double started = now();
    startEngine();
    EXPECT_EQ(read(0x101) & 0x50, 0x40);  // busy, no data yet
    std::vector<uint8_t> data;
    ASSERT_EQ(readImage(&data, 10 * p.lineBytes()).transferred, 10 * p.lineBytes());
    // Ten colour lines of three sensor lines each, then the transfer itself.
    const double lineTicks = std::floor(0.717 * 1000 / 0.25);
    EXPECT_GE(now() - started, 30 * lineTicks * 0.25e-3);
    EXPECT_LT(now() - started, 30 * lineTicks * 0.25e-3 + 8.0);
    EXPECT_EQ(read(0x101) & 0x50, 0x00);  // drained, and not busy any more
    EXPECT_EQ(read32(0x102), 0u);
}

TEST_F(ScanEngineModel, StoppingTheEngineEmptiesTheBuffer) {
    ScanProgram p = with(k600, false, false, 10);
    program(p);
    startEngine();
    clock.sleepMs(100);
    EXPECT_EQ(read(0x101) & 0x10, 0x10);
    stopEngine();
    EXPECT_EQ(read32(0x102), 0u);
    EXPECT_EQ(read(0x101) & 0x50, 0);
}

void writePng(const std::string& path, unsigned width, unsigned height, const std::vector<uint8_t>& rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr));
}

TEST_F(ScanEngineModel, LinesComeInTheSensorsReadoutOrderWithOnePlanePerLight) {
    // Black page 12 inches wide, 100 pixels per inch, with a red, a green and a blue bar, one
    // under each sensor segment.
    const unsigned width = 1200;
    const unsigned height = 20;
    struct Bar {
        double from, to;  // inches across the page
        unsigned channel;
    };
    const Bar bars[] = {{1.0, 2.0, 0}, {4.0, 5.0, 1}, {8.5, 9.5, 2}};
    std::vector<uint8_t> rgb(width * height * 3, 0);
    for (unsigned y = 0; y < height; ++y) {
        for (const Bar& bar : bars) {
            for (unsigned x = static_cast<unsigned>(bar.from * 100); x < bar.to * 100; ++x) {
                rgb[(y * width + x) * 3 + bar.channel] = 255;
            }
        }
    }
    const std::string path = testing::TempDir() + "/bars.png";
    writePng(path, width, height, rgb);
    ASSERT_TRUE(scanner.loadDocument(path, 12 * 25.4, 0.2 * 25.4));

    scanner.setCarriageSteps(kOnTheGlass);
    lamp(true);
    const ScanProgram p = with(k600, false, false, 1);
    const std::vector<uint8_t> line = scan(p);
    const unsigned L = p.segmentPixels;
    const unsigned N = 3 * L;
    // Plane 1 was taken under the first light (red), plane 2 under the second, plane 0 under the third.
    const unsigned lightOfPlane[3] = {2, 0, 1};
    unsigned checked = 0;
    for (unsigned plane = 0; plane < 3; ++plane) {
        for (unsigned k = 0; k < N; ++k) {
            const unsigned m = k / 3;
            const unsigned segment = 2 - k % 3;
            const double x = (segment * L + (L - 1 - m) + 0.5) / 600.0 - 0.85;  // on the page
            bool lit = x < 0 || x >= 12.0;                                      // the lid around the page
            bool nearEdge = std::abs(x) < 0.01 || std::abs(x - 12.0) < 0.01;
            for (const Bar& bar : bars) {
                lit = lit || (bar.channel == lightOfPlane[plane] && x >= bar.from && x < bar.to);
                nearEdge = nearEdge || std::abs(x - bar.from) < 0.01 || std::abs(x - bar.to) < 0.01;
            }
            if (nearEdge) {
                continue;
            }
            const uint8_t v = line[plane * N + k];
            if (lit) {
                EXPECT_GT(v, 100) << "plane " << plane << " sample " << k;
            } else {
                EXPECT_LT(v, 40) << "plane " << plane << " sample " << k;
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 3 * N * 9 / 10);
}

TEST_F(ScanEngineModel, BinnedAndGroupedPhotositesAddTheirSignal) {
    // The same exposure gives about twice the signal per sample with twice the photosites.
    scanner.setCarriageSteps(kOnTheStrip);
    auto centreMean = [&](Geometry g, bool lit) {
        lamp(lit);
        ScanProgram p = with(g, true, true, 1);
        p.exposureMs[0] = p.exposureMs[1] = p.exposureMs[2] = 0.2;
        const std::vector<uint8_t> line = scan(p);
        const unsigned n = 3 * p.segmentPixels;
        double sum = 0;
        for (unsigned k = n / 3; k < 2 * n / 3; ++k) {
            sum += line[2 * k] | (line[2 * k + 1] << 8);
        }
        return sum / (n / 3);
    };
    auto signal = [&](Geometry g) { return centreMean(g, true) - centreMean(g, false); };
    const double at1200 = signal(k1200);
    const double at600 = signal(k600);
    const double at300 = signal(k300);
    EXPECT_NEAR(at600 / at1200, 2.0, 0.05);
    EXPECT_NEAR(at300 / at600, 2.0, 0.05);
}

TEST_F(ScanEngineModel, FullBufferHoldsTheEngineAndTheMotor) {
    ScanProgram p = with(k600, false, false, 20);
    program(p);
    // Two halves of 23 blocks: room for four lines of 23328 bytes.
    const uint16_t layout[4] = {136, 158, 159, 181};
    for (int i = 0; i < 12; ++i) {
        write16(static_cast<uint16_t>(0x0E0 + 2 * i), layout[i % 4]);
    }
    // A moving scan at one full step per line: a four-entry ScanTable in eighth steps.
    writeWords(0x10000000, {4000, 2000, 1075, 1075});
    write16(0x0A4, 4);
    setBits(0x0A0, 0, 3, 3);
    write24(0x03D, 0);
    setBits(0x002, 2, 3, 4);  // forward, no feed, motion
    scanner.setCarriageSteps(kOnTheGlass);
    startEngine();
    clock.sleepMs(500);
    EXPECT_EQ(read32(0x102), 4 * p.lineBytes());
    const int heldAt = scanner.carriageSteps();
    clock.sleepMs(500);
    EXPECT_EQ(scanner.carriageSteps(), heldAt);
    EXPECT_NEAR(heldAt, kOnTheGlass + 0.5 + 4, 1);
    EXPECT_EQ(read(0x101) & 0x01, 0x01);  // the motor is held, not stopped

    std::vector<uint8_t> data;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(readImage(&data, p.lineBytes()).transferred, p.lineBytes()) << i;
    }
    waitMotorStopped(10);
    EXPECT_NEAR(scanner.carriageSteps(), kOnTheGlass + 0.5 + 20, 1);
}

}  // namespace
}  // namespace vscan::test

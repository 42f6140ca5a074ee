// Scans of the virtual scanner's test chart through the exports, compared with the chart: size,
// position, tone, colour order, flatness across the width and fine lines, at every resolution and
// mode. Each case prints what it measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "interface/QLBScanSDK.h"
#include "interface/ScanSettings.h"
#include "tests/endtoend/ScanClient.h"
#include "virtual/TestChart.h"
#include "virtual/sdk/VirtualTransport.h"

namespace {

namespace chart = vscan::chart;

// The thread checker's build runs the job flow, where the threads are; the image comparisons
// add no threading of their own and run in the other builds.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_THREAD_CHECKER() GTEST_SKIP() << "image comparisons run in the other builds"
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SKIP_UNDER_THREAD_CHECKER() GTEST_SKIP() << "image comparisons run in the other builds"
#endif
#endif
#ifndef SKIP_UNDER_THREAD_CHECKER
#define SKIP_UNDER_THREAD_CHECKER() (void)0
#endif

// What a chart reflectance comes out as: the shading maps the strip (reflectance 1) to
// 61440 / 65536 of full scale, then the 1.6 gamma curve applies.
double Expected(double reflectance) {
    return std::pow(reflectance * 61440.0 / 65536.0, 1.0 / 1.6);
}

uint32_t Px(double inches, uint32_t resolution) {
    return static_cast<uint32_t>(std::lround(inches * resolution));
}

const char* ModeName(uint32_t mode) {
    switch (mode) {
        case QLBSCAN_MODE_COLOR24:
            return "colour24";
        case QLBSCAN_MODE_COLOR48:
            return "colour48";
        case QLBSCAN_MODE_GRAY8:
            return "grey8";
        default:
            return "grey16";
    }
}

// Mean of channel c over columns [x0, x1) and rows [y0, y1).
double Mean(const e2e::Image& im, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t c) {
    double sum = 0;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) sum += im.at(x, y, c);
    return sum / ((x1 - x0) * double(y1 - y0));
}

// Where a dark/light boundary lies along a profile, in pixel-edge coordinates (pixel i spans
// [i, i + 1)): the first midpoint crossing between the two plateaus, interpolated.
double Edge(const std::vector<double>& p) {
    const size_t n = p.size(), k = std::max<size_t>(2, n / 8);
    double a = 0, b = 0;
    for (size_t i = 0; i < k; ++i) a += p[i] / k, b += p[n - 1 - i] / k;
    const double mid = (a + b) / 2;
    for (size_t i = 0; i + 1 < n; ++i) {
        if ((p[i] - mid) * (p[i + 1] - mid) <= 0 && p[i] != p[i + 1])
            return i + (mid - p[i]) / (p[i + 1] - p[i]) + 0.5;
    }
    return -1000;
}

std::vector<double> RowProfile(const e2e::Image& im, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1,
                               uint32_t c) {
    std::vector<double> p;
    for (uint32_t x = x0; x < x1; ++x) p.push_back(Mean(im, x, x + 1, y0, y1, c));
    return p;
}

std::vector<double> ColumnProfile(const e2e::Image& im, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1,
                                  uint32_t c) {
    std::vector<double> p;
    for (uint32_t y = y0; y < y1; ++y) p.push_back(Mean(im, x0, x1, y, y + 1, c));
    return p;
}

// Contrast of a line-pair profile: (high - low) / (high + low) from its upper and lower tenths.
double Modulation(std::vector<double> p) {
    std::sort(p.begin(), p.end());
    const size_t k = std::max<size_t>(1, p.size() / 10);
    double lo = 0, hi = 0;
    for (size_t i = 0; i < k; ++i) lo += p[i] / k, hi += p[p.size() - 1 - i] / k;
    return (hi - lo) / (hi + lo);
}

struct MatrixCase {
    uint32_t resolution;
    uint32_t mode;
    int32_t channelOrder;
};

std::string CaseName(const ::testing::TestParamInfo<MatrixCase>& info) {
    return std::to_string(info.param.resolution) + "_" + ModeName(info.param.mode) + "_order" +
           std::to_string(info.param.channelOrder);
}

class ChartScan : public ::testing::TestWithParam<MatrixCase> {
  protected:
    // The instance lock is left to the client-order tests (tests/exports), which never overlap:
    // no scan export looks at it.
    void SetUp() override { VirtualScanner_Device().useTestChart(); }

    e2e::ScanOutcome ScanWindow(double left, double top, double width, double height) {
        const MatrixCase& c = GetParam();
        e2e::Job job;
        job.mode = c.mode;
        job.resolution = c.resolution;
        job.left = Px(left, c.resolution);
        job.top = Px(top, c.resolution);
        job.width = Px(width, c.resolution);
        job.height = Px(height, c.resolution);
        job.channelOrder = c.channelOrder;
        e2e::ScanOutcome out = e2e::Scan(job);
        EXPECT_EQ(out.setParameter, 1);
        EXPECT_EQ(out.getParameter, 1);
        EXPECT_EQ(out.startScan, 1);
        EXPECT_EQ(out.stopScan, 1);
        EXPECT_EQ(out.readsFailed, 0);
        const uint32_t bytesPerPixel = out.image.channels * out.image.bytesPerSample;
        EXPECT_EQ(out.image.width, job.width);
        EXPECT_EQ(out.image.bytesPerLine, job.width * bytesPerPixel);
        EXPECT_EQ(out.image.height, job.height);
        EXPECT_EQ(out.image.data.size(), size_t(job.height) * job.width * bytesPerPixel);
        return out;
    }

    e2e::VirtualBench bench_;
};

TEST_P(ChartScan, MatchesTheChart) {
    SKIP_UNDER_THREAD_CHECKER();
    const MatrixCase& c = GetParam();
    const uint32_t r = c.resolution;
    const bool colour = c.mode == QLBSCAN_MODE_COLOR24 || c.mode == QLBSCAN_MODE_COLOR48;
    // Grey and the green light see every chart part with the same contrast.
    const uint32_t green = colour ? 1 : 0;
    const uint32_t rows = std::max<uint32_t>(16, Px(0.01, r));

    // 1. Paper across the whole width, between the patches and the grey steps: column means flat,
    //    at the level the chart's paper gives.
    const double flatLeft = 0.3, flatWidth = chart::kWidth - 0.6;
    const e2e::ScanOutcome flat =
        ScanWindow(flatLeft, 1.75, flatWidth, std::max<uint32_t>(24, Px(0.01, r)) / double(r));
    if (HasFatalFailure() || flat.image.height == 0)
        return;
    double flatWorst = 0, paper = 0;
    for (uint32_t ch = 0; ch < flat.image.channels; ++ch) {
        const std::vector<double> columns =
            RowProfile(flat.image, 0, flat.image.width, 0, flat.image.height, ch);
        double mean = 0;
        for (double v : columns) mean += v / columns.size();
        for (double v : columns) flatWorst = std::max(flatWorst, std::fabs(v / mean - 1));
        if (ch == green)
            paper = mean;
    }
    EXPECT_LE(flatWorst, 0.01) << "white column means across " << flat.image.width << " pixels";
    EXPECT_NEAR(paper, Expected(chart::kPaper), 0.03);

    // 2. Across the top edge of the grey steps: where the darkest step's top and left edges lie,
    //    and the tone scale below the edge.
    const double stepsLeft = 0.3,
                 stepsWidth = chart::kStepLeft + chart::kSteps.size() * chart::kStepWidth - 0.35;
    const double stepsHeight = std::max(32.0 / r, r >= 2400 ? 0.04 : 0.06);
    const e2e::ScanOutcome steps =
        ScanWindow(stepsLeft, chart::kStepTop - stepsHeight / 2, stepsWidth, stepsHeight);
    const e2e::Image& im = steps.image;
    double dx = 1e9, dy = 1e9, toneWorst = 1e9;
    if (im.height > 0) {
        const uint32_t x0 = Px(chart::kStepLeft - stepsLeft, r), band = Px(0.1, r);
        const double edgeRow = Px(chart::kStepTop, r) - double(Px(chart::kStepTop - stepsHeight / 2, r));
        dy = Edge(ColumnProfile(im, x0 + band, x0 + 5 * band, 0, im.height, green)) - edgeRow;
        const uint32_t below =
            std::min<uint32_t>(im.height - 1, static_cast<uint32_t>(edgeRow + std::max(0.0, dy)) + 4);
        dx = Edge(RowProfile(im, x0 - band, x0 + band, below, im.height, green)) + (x0 - band) -
             (chart::kStepLeft * r - Px(stepsLeft, r));
        double previous = -1;
        toneWorst = 0;
        for (size_t s = 0; s < chart::kSteps.size(); ++s) {
            const uint32_t sx = Px(chart::kStepLeft - stepsLeft + s * chart::kStepWidth, r);
            const double v = Mean(im, sx + Px(0.1, r), sx + Px(0.6, r), below, im.height, green);
            toneWorst = std::max(toneWorst, std::fabs(v - Expected(chart::kSteps[s])));
            EXPECT_GT(v, previous) << "step " << s;
            previous = v;
        }
    }
    EXPECT_LE(std::fabs(dx), 2.0) << "left edge of the darkest step";
    // The first line's place follows the start-offset table, which takes the scan ramp's length
    // off the feed as if the feed ran at the scan's micro-steps; at the feed's quarter steps that
    // leaves the first line up to 3 lines off at 1200 and 2400 dpi (1.5 and 0.75 full steps).
    const double dyLimit = r >= 1200 ? 3.25 : 2.0;  // 3 lines, and the edge estimate's fraction
    EXPECT_LE(std::fabs(dy), dyLimit) << "top edge of the steps";
    EXPECT_LE(toneWorst, 0.03);

    // 3. Colour patches: red, green and blue in the order the channel order asks for.
    if (colour) {
        const e2e::ScanOutcome patches =
            ScanWindow(chart::kPatchLeft, 1.1, 3 * (chart::kPatchWidth + chart::kPatchGap), rows / double(r));
        const e2e::Image& p = patches.image;
        for (int patch = 0; patch < 3 && p.height > 0; ++patch) {
            const uint32_t px = Px(patch * (chart::kPatchWidth + chart::kPatchGap) + 0.2, r);
            double v[3];
            for (uint32_t ch = 0; ch < 3; ++ch) v[ch] = Mean(p, px, px + Px(0.8, r), 0, p.height, ch);
            const int strongest = c.channelOrder == 0 ? patch : 2 - patch;
            for (int ch = 0; ch < 3; ++ch) {
                if (ch != strongest) {
                    EXPECT_GT(v[strongest], v[ch] + 0.2) << "patch " << patch << " channel " << ch;
                }
            }
        }
    }

    // 4. Line pairs at a quarter of the resolution (four pixels a pair), across and along.
    size_t group = 0;
    while (group + 1 < chart::kLinePairsPerInch.size() && chart::kLinePairsPerInch[group + 1] <= r / 4.0)
        ++group;
    const double pairs = chart::kLinePairsPerInch[group];
    const double groupLeft = chart::kLinesLeft + group * (chart::kLinesGroupWidth + chart::kLinesGap);
    const e2e::ScanOutcome across = ScanWindow(groupLeft + 0.3, 3.7, 0.3, 8.0 / r);
    const double modAcross =
        across.image.height
            ? Modulation(RowProfile(across.image, 0, across.image.width, 0, across.image.height, green))
            : 0;
    const e2e::ScanOutcome along = ScanWindow(groupLeft + 0.3, 5.0, 0.05, std::max(0.05, 32.0 / r));
    const double modAlong =
        along.image.height
            ? Modulation(ColumnProfile(along.image, 0, along.image.width, 0, along.image.height, green))
            : 0;
    EXPECT_GT(modAcross, 0.3) << pairs << " line pairs per inch across";
    EXPECT_GT(modAlong, 0.3) << pairs << " line pairs per inch along";

    std::printf(
        "[measured] %u dpi %s order %d: offsets %u %u %u, exposures %.4f %.4f %.4f, flatness %.2f %%, "
        "paper %.3f, tone error %.3f, position dx %+.2f dy %+.2f px, modulation %.2f / %.2f at %.0f lp/in\n",
        r, ModeName(c.mode), c.channelOrder, gScanSettings.AfeOffset[0], gScanSettings.AfeOffset[1],
        gScanSettings.AfeOffset[2], gScanSettings.Exposure[0], gScanSettings.Exposure[1],
        gScanSettings.Exposure[2], 100 * flatWorst, paper, toneWorst, dx, dy, modAcross, modAlong, pairs);
}

// Every resolution and every mode, both channel orders; all modes where the lines are cheap.
const MatrixCase kMatrix[] = {
    {200, QLBSCAN_MODE_COLOR24, 0}, {200, QLBSCAN_MODE_GRAY8, 0},    {300, QLBSCAN_MODE_COLOR24, 1},
    {300, QLBSCAN_MODE_COLOR48, 0}, {300, QLBSCAN_MODE_GRAY8, 0},    {300, QLBSCAN_MODE_GRAY16, 0},
    {600, QLBSCAN_MODE_COLOR24, 0}, {600, QLBSCAN_MODE_GRAY16, 0},   {1200, QLBSCAN_MODE_COLOR48, 1},
    {1200, QLBSCAN_MODE_GRAY8, 0},  {2400, QLBSCAN_MODE_COLOR24, 0}, {2400, QLBSCAN_MODE_GRAY16, 0},
};
INSTANTIATE_TEST_SUITE_P(Matrix, ChartScan, ::testing::ValuesIn(kMatrix), CaseName);

}  // namespace

namespace {

// A document of our own: white paper with a black square and a pure red square, scanned in BGR.
TEST(DocumentScan, OwnDocumentLandsWhereItWasPut) {
    SKIP_UNDER_THREAD_CHECKER();
    e2e::VirtualBench bench;
    const uint32_t ppi = 200, w = 2 * ppi, h = ppi;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 255);
    for (uint32_t y = ppi / 4; y < 3 * ppi / 4; ++y) {
        for (uint32_t x = ppi / 2; x < ppi; ++x) std::fill_n(&rgb[(size_t(y) * w + x) * 3], 3, 0);
        for (uint32_t x = 6 * ppi / 5; x < 17 * ppi / 10; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            p[1] = p[2] = 0;
        }
    }
    const std::string path = bench.tempDir() + "/document.png";
    ASSERT_TRUE(e2e::WritePng(path, w, h, rgb));
    ASSERT_TRUE(VirtualScanner_Device().loadDocument(path, 2 * 25.4, 25.4));
    std::remove(path.c_str());

    const uint32_t r = 300;
    e2e::Job job;
    job.resolution = r;
    job.width = 2 * r;
    job.height = r;
    job.channelOrder = 1;
    const e2e::ScanOutcome out = e2e::Scan(job);
    ASSERT_EQ(out.startScan, 1);
    ASSERT_EQ(out.image.height, job.height);
    const e2e::Image& im = out.image;
    // Black square: left edge at 0.5 inch, top edge at 0.25 inch, in every channel.
    const double left = Edge(RowProfile(im, r / 4, 3 * r / 4, r / 3, 2 * r / 3, 1)) + r / 4;
    const double top = Edge(ColumnProfile(im, 6 * r / 10, 9 * r / 10, r / 8, r / 2, 1)) + r / 8;
    EXPECT_LE(std::fabs(left - r / 2.0), 2.0);
    EXPECT_LE(std::fabs(top - r / 4.0), 2.0);
    const uint32_t y0 = 4 * r / 10, y1 = 6 * r / 10;
    EXPECT_NEAR(Mean(im, 6 * r / 10, 9 * r / 10, y0, y1, 1), Expected(0.0), 0.03);
    EXPECT_NEAR(Mean(im, r / 10, 4 * r / 10, y0, y1, 1), Expected(1.0), 0.03);
    // Red square in BGR order: the last byte of each pixel carries red.
    const uint32_t x0 = 13 * r / 10, x1 = 16 * r / 10;
    EXPECT_NEAR(Mean(im, x0, x1, y0, y1, 2), Expected(1.0), 0.03);
    EXPECT_NEAR(Mean(im, x0, x1, y0, y1, 0), Expected(0.0), 0.03);
    EXPECT_NEAR(Mean(im, x0, x1, y0, y1, 1), Expected(0.0), 0.03);
    std::printf("[measured] own document at 300 dpi BGR: black square edges %+.2f %+.2f px\n", left - r / 2.0,
                top - r / 4.0);
}

// Varied physics: the scan still comes out flat and at the chart's tones.
TEST(SeededPhysicsScan, FlatAndTrueForVariedScanners) {
    SKIP_UNDER_THREAD_CHECKER();
    for (uint32_t seed : {3u, 7u, 11u}) {
        e2e::VirtualBench bench(seed);
        VirtualScanner_Device().useTestChart();
        e2e::Job job;
        job.resolution = 300;
        job.left = 90;
        job.width = 2400;
        job.top = 525;  // paper between the patches and the steps
        job.height = 30;
        const e2e::ScanOutcome out = e2e::Scan(job);
        ASSERT_EQ(out.startScan, 1) << seed;
        double worst = 0, mean = 0;
        for (uint32_t ch = 0; ch < 3; ++ch) {
            const std::vector<double> columns =
                RowProfile(out.image, 0, out.image.width, 0, out.image.height, ch);
            double m = 0;
            for (double v : columns) m += v / columns.size();
            for (double v : columns) worst = std::max(worst, std::fabs(v / m - 1));
            mean += m / 3;
        }
        EXPECT_LE(worst, 0.01) << seed;
        EXPECT_NEAR(mean, Expected(chart::kPaper), 0.03) << seed;
        std::printf(
            "[measured] seed %u: offsets %u %u %u, exposures %.4f %.4f %.4f, flatness %.2f %%, paper %.3f\n",
            seed, gScanSettings.AfeOffset[0], gScanSettings.AfeOffset[1], gScanSettings.AfeOffset[2],
            gScanSettings.Exposure[0], gScanSettings.Exposure[1], gScanSettings.Exposure[2], 100 * worst,
            mean);
    }
}

}  // namespace

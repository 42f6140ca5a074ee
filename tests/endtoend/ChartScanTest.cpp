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
    EXPECT_LE(std::fabs(dy), 2.0) << "top edge of the steps";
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

const MatrixCase kMatrix[] = {
    {200, QLBSCAN_MODE_COLOR24, 0},  {200, QLBSCAN_MODE_GRAY8, 0},   {200, QLBSCAN_MODE_COLOR48, 1},
    {200, QLBSCAN_MODE_GRAY16, 0},   {300, QLBSCAN_MODE_COLOR24, 1}, {300, QLBSCAN_MODE_COLOR48, 0},
    {300, QLBSCAN_MODE_GRAY8, 0},    {300, QLBSCAN_MODE_GRAY16, 0},  {600, QLBSCAN_MODE_COLOR24, 0},
    {600, QLBSCAN_MODE_COLOR48, 1},  {600, QLBSCAN_MODE_GRAY8, 0},   {600, QLBSCAN_MODE_GRAY16, 0},
    {1200, QLBSCAN_MODE_COLOR24, 1}, {1200, QLBSCAN_MODE_GRAY16, 0}, {1200, QLBSCAN_MODE_COLOR48, 0},
    {2400, QLBSCAN_MODE_COLOR24, 0}, {2400, QLBSCAN_MODE_GRAY8, 0},  {2400, QLBSCAN_MODE_COLOR48, 1},
};
INSTANTIATE_TEST_SUITE_P(Matrix, ChartScan, ::testing::ValuesIn(kMatrix), CaseName);

}  // namespace

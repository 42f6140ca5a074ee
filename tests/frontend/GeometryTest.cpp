#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tools/Geometry.h"

namespace kscan {
namespace {

constexpr int kResolutions[] = {200, 300, 600, 1200, 2400};

TEST(Geometry, MillimetresToPixels) {
    struct Case {
        int dpi;
        WindowMm mm;
        PixelWindow expected;
    };
    const std::vector<Case> cases = {
        // The whole area: the raw line minus the band's left margin, 12.86 inches of lines.
        {300, {}, {0, 0, 3888 - 256, 3858}},
        {200, {}, {0, 0, 2592 - 170, 2572}},
        {600, {}, {0, 0, 7776 - 511, 7716}},
        {1200, {}, {0, 0, 15552 - 1021, 15432}},
        {2400, {}, {0, 0, 31104 - 2040, 30864}},
        // Edges round to the nearest pixel: 118.1 -> 118, 1299.2 -> 1299.
        {300, {10.0, 20.0, 100.0, 50.0}, {118, 236, 1299 - 118, 827 - 236}},
        // 25.4 mm is exactly one inch.
        {600, {25.4, 25.4, 25.4, 25.4}, {600, 600, 600, 600}},
        // Up to half a pixel beyond the right end is clamped to it: 307.6 mm is 2422.05 pixels.
        {200, {0.0, std::nullopt, 307.6, std::nullopt}, {0, 0, 2422, 2572}},
        // The documented width fits at every resolution.
        {2400, {std::nullopt, std::nullopt, 307.5, 10.0}, {0, 0, 29055, 945}},
        // Left edge only: the width runs to the end of the raw line.
        {300, {300.0, 300.0, std::nullopt, std::nullopt}, {3543, 3543, 3632 - 3543, 3858 - 3543}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dpi) + " dpi, expected left " + std::to_string(c.expected.left));
        std::string error;
        const auto window = windowInPixels(c.mm, c.dpi, error);
        ASSERT_TRUE(window) << error;
        EXPECT_EQ(*window, c.expected);
    }
}

TEST(Geometry, WindowsOutsideTheAreaAreRefused) {
    struct Case {
        int dpi;
        WindowMm mm;
        std::string message;
    };
    const std::vector<Case> cases = {
        {300, {0.0, 0.0, 308.0, 10.0}, "beyond the scan area"},
        {300, {200.0, 0.0, 108.0, 10.0}, "beyond the scan area"},
        {300, {307.6, 0.0, std::nullopt, 10.0}, "outside the scan area"},
        {300, {0.0, 0.0, 10.0, 327.0}, "beyond the scan area"},
        {300, {0.0, 326.7, 10.0, std::nullopt}, "outside the scan area"},
        {200, {0.0, 0.0, 0.05, 10.0}, "less than one pixel"},
        {200, {0.0, 0.0, 10.0, 0.0}, "less than one pixel"},
        {250, {}, "cannot scan at 250 dpi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::string error;
        EXPECT_FALSE(windowInPixels(c.mm, c.dpi, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// Any accepted window lies in the raw line, and windows that meet in millimetres meet in pixels.
TEST(Geometry, AcceptedWindowsStayInTheRawLineAndTile) {
    for (int dpi : kResolutions) {
        const SensorBand band = *sensorBand(dpi);
        for (double left = 0.0; left < 312.0; left += 0.7) {
            for (double width = 0.05; left + width < 312.0; width += 3.3) {
                std::string error;
                const auto a = windowInPixels({left, 0.0, width, 1.0}, dpi, error);
                if (!a) {
                    continue;
                }
                ASSERT_LE(uint64_t(band.leftMargin) + a->left + a->width, band.linePixels)
                    << dpi << " dpi, " << left << " + " << width << " mm";
                const auto b = windowInPixels({left + width, 0.0, 1.0, 1.0}, dpi, error);
                if (b) {
                    ASSERT_EQ(a->left + a->width, b->left)
                        << dpi << " dpi, " << left << " + " << width << " mm";
                }
            }
        }
    }
}

TEST(Geometry, TopEdgeLimitKeepsTheStartOffsetFromWrapping) {
    EXPECT_EQ(maxTopLines(1200), 16031u);  // 1410 + trunc(16032 / 1200 * 4800) = 65538 would wrap
    EXPECT_EQ(maxTopLines(600), 8015u);
    for (int dpi : kResolutions) {
        EXPECT_GE(maxTopLines(dpi), maxWindowLines(dpi)) << dpi;  // the whole glass is reachable
    }
}

TEST(Geometry, DocumentedAreaFitsEveryResolution) {
    EXPECT_DOUBLE_EQ(scanAreaWidthMm(), 307.5);
    for (int dpi : kResolutions) {
        std::string error;
        EXPECT_TRUE(windowInPixels({0.0, 0.0, scanAreaWidthMm(), scanAreaLengthMm()}, dpi, error)) << error;
    }
}

}  // namespace
}  // namespace kscan

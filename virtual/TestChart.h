// The built-in test chart: a page of 8.5 x 11 inches on paper of reflectance 0.90, with
//   - millimetre rulers along the top edge (ticks across x) and the left edge (ticks down y):
//     black ticks 0.15 mm thick, 2.5 mm long, 4 mm at every 5 mm and 6 mm at every 10 mm;
//   - six colour patches, grey steps, vertical and horizontal line pairs and two black
//     position squares, at the places and with the values below (inches from the top left).
#pragma once

#include <array>

#include "virtual/Document.h"

namespace vscan::chart {

constexpr double kWidth = 8.5;
constexpr double kHeight = 11.0;
constexpr float kPaper = 0.90f;
constexpr float kInk = 0.02f;

constexpr double kRulerTick = 0.15 / 25.4;
constexpr double kRulerStartY = 10.0 / 25.4;  // the left ruler starts below the top ruler

constexpr double kPatchTop = 0.6, kPatchBottom = 1.6, kPatchLeft = 0.5, kPatchWidth = 1.2, kPatchGap = 0.1;
constexpr std::array<Rgb, 6> kPatches = {{
    {0.80f, 0.10f, 0.10f},  // red
    {0.10f, 0.70f, 0.15f},  // green
    {0.10f, 0.15f, 0.75f},  // blue
    {0.10f, 0.65f, 0.70f},  // cyan
    {0.70f, 0.15f, 0.65f},  // magenta
    {0.85f, 0.80f, 0.10f},  // yellow
}};

constexpr double kStepTop = 1.9, kStepBottom = 2.9, kStepLeft = 0.5, kStepWidth = 0.7;
constexpr std::array<float, 11> kSteps = {0.02f, 0.09f, 0.18f, 0.27f, 0.36f, 0.45f,
                                          0.54f, 0.63f, 0.72f, 0.81f, 0.90f};

// Line pairs per inch of each group; a pair is one black and one paper line of equal width.
constexpr std::array<double, 6> kLinePairsPerInch = {25, 50, 100, 150, 300, 600};
constexpr double kLinesLeft = 0.5, kLinesGroupWidth = 1.2, kLinesGap = 0.1;
constexpr double kVerticalLinesTop = 3.2, kVerticalLinesBottom = 4.2;      // lines along y
constexpr double kHorizontalLinesTop = 4.5, kHorizontalLinesBottom = 5.5;  // lines along x

constexpr double kSquareSize = 0.5, kSquareTop = 10.0;
constexpr std::array<double, 2> kSquareLeft = {0.5, 7.5};

}  // namespace vscan::chart

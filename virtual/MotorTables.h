// How the controller reads its motor programming: the step modes, the prescaled timer tables in
// block memory and the step counts, turned into the phases of one motion.
#pragma once

#include <vector>

#include "virtual/Controller.h"
#include "virtual/Motor.h"

namespace vscan {

constexpr uint32_t kScanTableAddress = 0x10000000;
constexpr uint32_t kFeedTableAddress = 0x1000C000;
constexpr uint32_t kFeedTable2Address = 0x10010000;

double scanMicrosteps(const Controller& c);
double feedMicrosteps(const Controller& c);

// A plain move: up the FeedTable, the move count at its last entry, down the second copy.
// Empty when there is no table to step by.
std::vector<MotionPhase> planMove(const Controller& c);

// A moving scan's way to its first line: with the feed-start bit a fast feed like a plain move,
// then the ScanTable ramp and the run-in count; without it the ramp and the move count. The
// lines follow at the ScanTable's last entry, whose full step takes *fullStepMs. Empty when
// there is no ScanTable.
std::vector<MotionPhase> planScanMotion(const Controller& c, double* fullStepMs);

}  // namespace vscan

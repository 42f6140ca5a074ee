// Segment reordering into a separate buffer: the kernel behind Scanner_ReorderSegments, which
// delivery also uses to crop and order the channels in the same pass. Private to the pipeline.
#pragma once

#include <cstdint>

// The raw planes that feed channels 0, 1 and 2 of a reordered colour pixel.
struct PlaneOrder {
    uint8_t Plane[3];
};
constexpr PlaneOrder kNaturalPlaneOrder{{1, 2, 0}};
constexpr PlaneOrder kReversedPlaneOrder{{0, 2, 1}};
constexpr PlaneOrder kGreyPlaneOrder{{0, 0, 0}};

// The shape of one raw line.
struct RawLineShape {
    uint32_t SegmentPixels;  // L: pixels of one sensor segment; a plane holds 3 x L samples
    uint32_t PlaneBytes;     // distance from one plane to the next
    uint32_t Channels;       // 1 grey, 3 colour
    uint32_t SampleBytes;    // 1 or 2
};

// The shape of a line of lineBytes bytes as the reordering sees it; 0 for a channel count other
// than 1 or 3.
int Scanner_RawLineShape(uint32_t lineBytes, uint32_t channels, int is8bit, RawLineShape* shape);

// Writes the reordered pixels first .. first + count - 1 of raw, back to back, to out, taking
// the channels of a colour pixel from the planes named by order. raw is only read; out must not
// overlap it. The pixels must lie within the three segments.
void Scanner_ReorderPixels(uint8_t* out, const uint8_t* raw, const RawLineShape& shape,
                           const PlaneOrder& order, uint32_t first, uint32_t count);


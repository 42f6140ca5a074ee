// The line conversion of delivery: a raw line reordered, cropped to the window and put in the
// client's channel order, in one pass. Private to the pipeline (and its benchmark).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/SegmentReorder.h"

struct ScanSettings;

struct DeliveryFormat {
    RawLineShape Shape;
    const PlaneOrder* Order;  // null: nothing is written (8-bit colour, channel order neither 0 nor 1)
    uint32_t FirstPixel;      // RawStart
    uint32_t Pixels;          // Width
    uint32_t RawLineBytes;
    size_t ClientLineBytes;
};

// The format of the job's lines for a channel order (its low 8 bits count); 0 when the job's raw
// line is empty, longer than a block, or does not hold the window.
int Scanner_DeliveryFormat(const ScanSettings& job, uint32_t channelOrder, DeliveryFormat* format);
// Converts lineCount raw lines at raw into client lines at out.
void Scanner_DeliverLines(uint8_t* out, const uint8_t* raw, uint32_t lineCount, const DeliveryFormat& format);

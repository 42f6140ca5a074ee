// The line format of the programmed scan: written by scan programming each time a scan is
// programmed, read by line acquisition.
#pragma once

#include <cstdint>

struct LineReadState {
    uint32_t LineBytes;     // bytes of one raw line as the device sends it
    uint8_t ExtraChannels;  // channels per pixel minus one: 2 colour, 0 grey
    uint32_t WideSamples;   // 1 for 16-bit samples, 0 for 8-bit
};

extern LineReadState gLineReadState;

/*
 * Converts a scan window from millimetres to pixels and lines, and derives the limits it must
 * respect from two tables and the glass length. windowInPixels rejects an unsupported resolution
 * first, then sends each axis through edges, and last compares the top line with what the start
 * offset can hold. The functions that give the area in millimetres use the same band table and
 * glass length, so their figures follow the limits enforced here.
 */
#include "tools/Geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace kscan {
namespace {

constexpr double kMmPerInch = 25.4;

struct BandRow {
    int resolution;
    SensorBand band;
};
// Only the resolutions the scanner can scan at; each is the lower bound of its own band.
constexpr std::array<BandRow, 5> kBands{{
    {2400, {2040, 31104}},
    {1200, {1021, 15552}},
    {600, {511, 7776}},
    {300, {256, 3888}},
    {200, {170, 2592}},
}};

// Start offset of the main scan: base + trunc(top / resolution * factor), kept to 16 bits by the
// driver; a top edge beyond 65535 would wrap to the start of the glass.
struct StartOffsetRow {
    int minResolution;
    uint32_t base;
    uint32_t factor;
};
constexpr std::array<StartOffsetRow, 6> kStartOffsets{{
    {2400, 1290, 4800},
    {1200, 1410, 4800},
    {600, 1415, 4800},
    {400, 1410, 4800},
    {300, 810, 2400},
    {0, 880, 2400},
}};

constexpr uint32_t kStartOffsetLimit = 65535;

std::string describe(double mm) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f mm", mm);
    return text;
}

// One axis: returns [first, last) in pixels, or false with an error.
bool edges(std::optional<double> startMm, std::optional<double> sizeMm, int resolution, uint32_t limit,
           const char* axis, uint32_t& first, uint32_t& count, std::string& error) {
    const double scale = resolution / kMmPerInch;
    const double start = startMm.value_or(0.0) * scale;
    // Such a start would round to limit and leave no pixel. An unset start counts as 0 and cannot
    // get here with a supported resolution, which is why the message may dereference startMm.
    if (start > limit - 0.5) {
        error = std::string("the ") + axis + " edge " + describe(*startMm) + " lies outside the scan area (" +
                describe(limit / scale) + " at " + std::to_string(resolution) + " dpi)";
        return false;
    }
    first = static_cast<uint32_t>(std::lround(start));
    uint32_t last = limit;
    if (sizeMm) {
        // From the far edge in millimetres, so that the next window starting there rounds alike.
        const double end = (startMm.value_or(0.0) + *sizeMm) * scale;
        if (end > limit + 0.5) {
            error = "the window reaches " + describe(startMm.value_or(0.0) + *sizeMm) +
                    std::string(", beyond the scan area's ") + axis + " extent of " +
                    describe(limit / scale) + " at " + std::to_string(resolution) + " dpi";
            return false;
        }
        // An end exactly half a pixel over rounds up to limit + 1, so it is cut back.
        last = std::min<uint32_t>(static_cast<uint32_t>(std::lround(end)), limit);
    }
    if (last <= first) {
        error = std::string("the window's ") + (axis[0] == 'l' ? "width" : "height") +
                " is less than one pixel at " + std::to_string(resolution) + " dpi";
        return false;
    }
    count = last - first;
    return true;
}

}  // namespace

std::optional<SensorBand> sensorBand(int resolution) {
    for (const auto& row : kBands) {
        if (row.resolution == resolution) {
            return row.band;
        }
    }
    return std::nullopt;
}

uint32_t maxWindowPixels(int resolution) {
    const auto band = sensorBand(resolution);
    // At 300 dpi this is 3888 - 256 = 3632 pixels; 0 stands for an unsupported resolution.
    return band ? band->linePixels - band->leftMargin : 0;
}

uint32_t maxWindowLines(int resolution) {
    // The small addend keeps a product that should be whole, such as 12.86 * 300 = 3858, from
    // losing a line when floating point lands just below it.
    return static_cast<uint32_t>(std::floor(kGlassLengthInches * resolution + 1e-9));
}

uint32_t maxTopLines(int resolution) {
    // Rows run from the highest resolution down, so the first match is the right one; 200 dpi
    // falls through to the last row.
    for (const auto& row : kStartOffsets) {
        if (resolution >= row.minResolution) {
            // Largest top with base + trunc(top / resolution * factor) <= limit.
            const double room = kStartOffsetLimit - row.base + 1;  // trunc(...) < room
            // At 300 dpi room is 64726, 64726 * 300 / 2400 is 8090.75, and the result is 8090,
            // whose offset is 65530. The loop steps down if rounding put the estimate too high.
            auto top = static_cast<uint32_t>(std::ceil(room * resolution / row.factor)) - 1;
            while (top > 0 && row.base + static_cast<uint32_t>(double(top) / resolution * row.factor) >
                                  kStartOffsetLimit) {
                --top;
            }
            return top;
        }
    }
    return 0;
}

double scanAreaWidthMm() {
    double width = 1e9;
    for (const auto& row : kBands) {
        // 300 dpi is the narrowest: its 3632 pixels are about 307.509 mm, which is cut to 307.5
        // below.
        width = std::min(width, maxWindowPixels(row.resolution) * kMmPerInch / row.resolution);
    }
    return std::floor(width * 10.0) / 10.0;
}

double scanAreaLengthMm() {
    return std::floor(kGlassLengthInches * kMmPerInch * 10.0) / 10.0;
}

std::optional<PixelWindow> windowInPixels(const WindowMm& window, int resolution, std::string& error) {
    if (!sensorBand(resolution)) {
        error = "the scanner cannot scan at " + std::to_string(resolution) + " dpi";
        return std::nullopt;
    }
    PixelWindow pixels{};
    if (!edges(window.left, window.width, resolution, maxWindowPixels(resolution), "left", pixels.left,
               pixels.width, error)) {
        return std::nullopt;
    }
    if (!edges(window.top, window.height, resolution, maxWindowLines(resolution), "top", pixels.top,
               pixels.height, error)) {
        return std::nullopt;
    }
    if (pixels.top > maxTopLines(resolution)) {
        error = "the top edge " + describe(window.top.value_or(0.0)) +
                " is further down than the scanner can start at " + std::to_string(resolution) + " dpi (" +
                describe(maxTopLines(resolution) * kMmPerInch / resolution) + ")";
        return std::nullopt;
    }
    return pixels;
}

}  // namespace kscan

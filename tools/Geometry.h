// The scan area of the glass and the conversion of a window in millimetres to the pixels and
// lines the driver takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kscan {

// The raw sensor line of a resolution: the driver places pixel 0 of a window at the band's left
// margin, so a window can reach LinePixels - leftMargin pixels at most.
struct SensorBand {
    uint32_t leftMargin;
    uint32_t linePixels;
};
std::optional<SensorBand> sensorBand(int resolution);

// Length of the glass along the carriage's travel, from the first line a window can start at.
inline constexpr double kGlassLengthInches = 12.86;

uint32_t maxWindowPixels(int resolution);
uint32_t maxWindowLines(int resolution);
// The largest top edge (in lines) whose start offset the driver programs without wrapping.
uint32_t maxTopLines(int resolution);

// The scan area every supported resolution can cover, rounded down to 0.1 mm (for the help text
// and the man page).
double scanAreaWidthMm();
double scanAreaLengthMm();

struct WindowMm {
    std::optional<double> left, top, width, height;  // unset: 0 for the edges, the rest of the area
};

struct PixelWindow {
    uint32_t left, top, width, height;
    bool operator==(const PixelWindow&) const = default;
};

// Each edge is rounded to the nearest pixel or line, so windows that meet in millimetres meet in
// pixels; an edge up to half a pixel beyond the area is clamped to it, further is an error.
std::optional<PixelWindow> windowInPixels(const WindowMm& window, int resolution, std::string& error);

}  // namespace kscan

// The settings routine behind SetParameter and the geometry report behind GetParameter.
#include "interface/ScanSettings.h"

ScanSettings gScanSettings{};

namespace {
uint32_t gJobAccepted = 0;
}  // namespace

int Scanner_JobAccepted() { return gJobAccepted != 0; }

namespace {

struct ModeRow {
    uint32_t mode;
    uint32_t isGrey;
    uint32_t bitsPerChannel;
    uint32_t rawBytesPerPixel;
};
constexpr ModeRow kModes[] = {
    {0, 0, 8, 3},   // colour, 24 bits per pixel
    {1, 1, 8, 1},   // grey, 8 bits per pixel
    {3, 0, 16, 6},  // colour, 48 bits per pixel
    {4, 1, 16, 2},  // grey, 16 bits per pixel
};

// Resolution bands, highest first; the raw line is 12.96 inches at the band's resolution.
struct BandRow {
    uint32_t lowestResolution;
    uint32_t leftMargin;
    uint32_t segmentPixels;
    uint32_t linePixels;
};
constexpr BandRow kBands[] = {
    {2400, 2040, 10368, 31104}, {1200, 1021, 5184, 15552}, {600, 511, 2592, 7776},
    {400, 340, 1728, 5184},     {300, 256, 1296, 3888},    {200, 170, 864, 2592},
};

struct TimingRow {
    float linePeriodColour;
    float linePeriodGrey;
    float exposureFirstSecond;
    float exposureThird;
};
TimingRow TimingFor(uint32_t resolution) {
    switch (resolution) {
        case 2400:
            return {3.088f, 9.237f, 2.62f, 2.62f};
        case 1200:
            return {1.465f, 4.395f, 1.315f, 0.65f};
        case 600:
        case 400:
            return {0.717f, 2.151f, 0.65f, 0.32f};
        default:
            return {0.387f, 1.161f, 0.33f, 0.16f};
    }
}

uint32_t DeliveredBytesPerPixel(uint32_t isGrey, uint32_t bitsPerChannel) {
    return (isGrey ? 1u : 3u) * (bitsPerChannel / 8);
}

}  // namespace

int Scanner_ApplySettings(uint32_t mode, uint32_t resolution, uint32_t left, uint32_t top, uint32_t width,
                          uint32_t height, uint32_t gammaTenths) {
    ScanSettings& s = gScanSettings;
    gJobAccepted = 0;
    s.Resolution = resolution;
    s.Top = top;
    s.Width = width;
    s.Height = height;
    s.GammaTenths = gammaTenths;

    const ModeRow* modeRow = nullptr;
    for (const ModeRow& row : kModes) {
        if (row.mode == mode) {
            modeRow = &row;
        }
    }
    if (modeRow == nullptr) {
        return 0;
    }
    s.IsGrey = modeRow->isGrey;
    s.BitsPerChannel = modeRow->bitsPerChannel;

    const BandRow* band = nullptr;
    for (const BandRow& row : kBands) {
        if (resolution >= row.lowestResolution) {
            band = &row;
            break;
        }
    }
    if (band == nullptr) {
        return 0;
    }

    // The window must lie in the raw line, or delivery would read past it. Summed in 64 bits so
    // that a left edge near 2^32 cannot wrap into acceptance.
    if (uint64_t{band->leftMargin} + left + width > band->linePixels) {
        return 0;
    }

    s.RawStart = band->leftMargin + left;
    s.SegmentPixels = band->segmentPixels;
    s.LinePixels = band->linePixels;
    s.RawLineBytes = band->linePixels * modeRow->rawBytesPerPixel;

    for (int channel = 0; channel < 3; ++channel) {
        s.AfeGain[channel] = 41;
        s.AfeOffset[channel] = 128;
        s.AfeOffsetIndex[channel] = 127;
    }

    const TimingRow timing = TimingFor(resolution);
    s.LinePeriod = s.IsGrey ? timing.linePeriodGrey : timing.linePeriodColour;
    s.ExposureLimit = s.LinePeriod;
    s.Exposure[0] = timing.exposureFirstSecond;
    s.Exposure[1] = timing.exposureFirstSecond;
    s.Exposure[2] = timing.exposureThird;
    gJobAccepted = 1;
    return 1;
}

int Scanner_ReportGeometry(uint32_t* resolution, uint32_t* width, uint32_t* bytesPerLine, uint32_t* height,
                           uint32_t* linesPerBlock) {
    const ScanSettings& s = gScanSettings;
    if (resolution == nullptr || width == nullptr || bytesPerLine == nullptr || height == nullptr ||
        linesPerBlock == nullptr) {
        return 0;
    }
    if (s.IsGrey > 1 || (s.BitsPerChannel != 8 && s.BitsPerChannel != 16)) {
        return 0;
    }
    // A job whose resolution was rejected before any was accepted has no raw line yet.
    if (s.RawLineBytes == 0) {
        return 0;
    }
    // A window past the raw line (the width of a rejected job over the raw line of an earlier one)
    // is no job: delivery would read past the line.
    if (uint64_t{s.RawStart} + s.Width > s.LinePixels) {
        return 0;
    }
    *resolution = s.Resolution;
    *width = s.Width;
    *bytesPerLine = s.Width * DeliveredBytesPerPixel(s.IsGrey, s.BitsPerChannel);
    *height = s.Height;
    *linesPerBlock = kBlockBytes / s.RawLineBytes;
    return 1;
}

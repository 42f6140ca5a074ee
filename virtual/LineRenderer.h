// Turns the scan programming into lines: which photosites each readout sample covers, what the
// lights and the front end make of the scene there, and the controller's corrections (shading,
// horizontal resampling, gamma) on the way to the bytes of one line in the readout order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "virtual/Controller.h"
#include "virtual/Scene.h"
#include "virtual/Sensor.h"

namespace vscan {

// The geometry and sample format a scan's registers describe.
struct LineFormat {
    unsigned planes = 0;      // 1 or 3
    bool wide = false;        // 16-bit samples
    unsigned sensorDpi = 0;   // 2400, or 1200 with photosites binned in pairs
    int windowStart = 0;      // readout position of the window's first sample
    unsigned window = 0;      // readout samples per segment
    unsigned grouping = 0;    // sensor pixels summed into one readout sample
    unsigned samples = 0;     // output samples per segment after the sample resolution
    double linePeriodMs = 0;  // one sensor line (one light in colour)
    uint32_t lineBytes = 0;
};

// Reads the format from the registers; false when they describe no readable line.
bool decodeLineFormat(const Controller& controller, LineFormat* format);

class LineRenderer {
  public:
    explicit LineRenderer(const Physics& physics);

    void setPhysics(const Physics& physics);
    const Physics& physics() const { return sensor_->physics(); }
    void setDocument(std::shared_ptr<const Document> document) { scene_.setDocument(std::move(document)); }
    static bool lampLit(const Controller& controller);

    // Takes the scan's programming (format, exposures, front-end codes, tables) as the engine
    // starts; false when no line can be read.
    bool configure(const Controller& controller);
    const LineFormat& format() const { return format_; }
    double lineMs() const { return format_.linePeriodMs * format_.planes; }

    // One line with the sensor line moving from position to position + pitch (full steps).
    void render(const Controller& controller, double positionSteps, double pitchSteps, uint8_t* out);

  private:
    struct Cell {
        double x0, x1;  // inches
        float response[3];
        float dark;
    };
    void buildCells();
    void sampleScene(double positionSteps, double pitchSteps);
    void resampleSegment(const float* in, float* out) const;

    std::unique_ptr<Sensor> sensor_;
    Scene scene_;
    LineFormat format_;
    // Taken at configure().
    std::vector<Cell> cells_;    // segment-major, readout order within a segment
    double lightMs_[3][3] = {};  // [plane][light]
    double afeGain_[kSegments] = {};
    double afeOffset_[kSegments] = {};
    bool shading_ = false;
    double shadingUnit_ = 16384;
    std::vector<uint16_t> shadingDark_[3], shadingGain_[3];  // per readout sample in raw order
    bool gamma_[3] = {};
    std::vector<uint16_t> gammaTable_[3];
    // Work areas.
    std::vector<Rgb> reflectance_;
    std::vector<float> readout_, resampled_;
    RowProfile row_;
    uint64_t lineCounter_ = 0;
    unsigned cellsKey_[3] = {};
    bool cellsValid_ = false;
};

}  // namespace vscan

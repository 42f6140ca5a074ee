// What the sensor sees along its line at a carriage position: the housing, the white calibration
// strip, and the glass with the document on it under the lid.
#pragma once

#include <memory>

#include "virtual/Document.h"
#include "virtual/Scanner.h"

namespace vscan {

// Geometry in inches: x across the sensor from its pixel 0, y along the travel from home.
constexpr double kSensorWidth = 12.96;
// The strip lies under the calibration position (112.5 or 125 full steps) and everything the
// white capture passes; the glass begins where the first line of a scan with top 0 falls
// (388.8 full steps; 387.3 to 391.7 depending on the resolution).
constexpr double kStripTop = 0.12;
constexpr double kStripBottom = 0.45;
constexpr double kGlassTop = 0.648;
constexpr double kGlassLength = 12.86;  // the area a scan can cover
constexpr double kGlassBottom = kGlassTop + kGlassLength;
constexpr double kDocumentLeft = 0.85;

class Scene {
  public:
    void setPhysics(const Physics& physics) { physics_ = physics; }
    void setDocument(std::shared_ptr<const Document> document) { document_ = std::move(document); }
    // The reflectance along the sensor line with the line at y inches from home.
    void row(double y, RowProfile& out) const;

  private:
    Physics physics_ = Physics::defaults();
    std::shared_ptr<const Document> document_;
    mutable RowProfile documentRow_;
};

}  // namespace vscan

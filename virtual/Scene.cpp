/*
 * Builds the reflectance profile across the sensor for one carriage position, from left to right.
 */
#include "virtual/Scene.h"

#include <algorithm>

namespace vscan {

namespace {

Rgb grey(double level) {
    const float v = static_cast<float>(level);
    return {v, v, v};
}

}  // namespace

void Scene::row(double y, RowProfile& out) const {
    out.reset(0.0);
    // Ranges include their top and exclude their bottom; y = 0.5 falls between strip and glass and
    // sees the housing.
    if (y >= kStripTop && y < kStripBottom) {
        out.extend(kSensorWidth, grey(physics_.stripReflectance));
        return;
    }
    if (y < kGlassTop || y >= kGlassBottom) {
        out.extend(kSensorWidth, grey(physics_.housingReflectance));
        return;
    }
    const Rgb lid = grey(physics_.lidReflectance);
    const double docY = y - kGlassTop;
    if (!document_ || docY >= document_->heightInches()) {
        out.extend(kSensorWidth, lid);
        return;
    }
    out.extend(kDocumentLeft, lid);
    // documentRow_ is scratch space reused between calls, so concurrent calls on one Scene would
    // collide.
    document_->row(docY, documentRow_);
    for (size_t i = 0; i < documentRow_.values.size(); ++i) {
        // Value i ends at edge i + 1, shifted to the document's place: 8 inches becomes 8.85.
        const double end = kDocumentLeft + documentRow_.edges[i + 1];
        out.extend(std::min(end, kSensorWidth), documentRow_.values[i]);
        if (end >= kSensorWidth) {
            break;
        }
    }
    out.extend(kSensorWidth, lid);
}

}  // namespace vscan

/*
 * Draws the imperfections of a simulated sensor from a seed into per-photosite tables that are
 * filled once, at construction, and only read afterwards.
 */
#include "virtual/Sensor.h"

#include <random>

namespace vscan {

Sensor::Sensor(const Physics& physics) : physics_(physics), dark_(kSites) {
    // The photosite imperfections are fixed by the seed: the same device every time.
    std::mt19937 random(0x5EED0000u ^ physics.seed);
    std::uniform_real_distribution<double> sensitivity(1 - physics.sensitivitySpread,
                                                       1 + physics.sensitivitySpread);
    std::normal_distribution<double> darkSpread(0.0, physics.photositeDarkSpread);
    for (auto& plane : response_) {
        plane.resize(kSites);
    }
    const double centre = kSites / 2.0;
    for (unsigned q = 0; q < kSites; ++q) {
        const double d = (q + 0.5 - centre) / centre;
        const double light = 1.0 - physics.falloff * d * d;
        // Sensitivity is drawn before dark spread for each photosite; another order or number of
        // draws would give the same seed a different device.
        const double s = sensitivity(random);
        for (unsigned c = 0; c < 3; ++c) {
            response_[c][q] = physics.lightOutput[c] * light * s;
        }
        dark_[q] = physics.segmentDark[q / kSegmentSites] + darkSpread(random);
    }
}

double Sensor::offset(uint16_t code) const {
    // Code 0x005 gives +5 steps and 0x105 gives -5.
    const double magnitude = (code & 0xFF) * physics_.afeOffsetStep;
    return (code & 0x100) ? -magnitude : magnitude;
}

}  // namespace vscan

/*
 * Supplies the model's parameter sets: a fixed one, and variations of it that a seed reproduces.
 */
#include <random>

#include "virtual/Scanner.h"

namespace vscan {

Physics Physics::defaults() {
    Physics p;
    p.seed = 0;
    p.segmentDark = {0.030, 0.036, 0.026};
    p.photositeDarkSpread = 0.002;
    p.sensitivitySpread = 0.08;
    p.lightOutput = {0.250, 0.258, 0.515};
    p.falloff = 0.15;
    p.noise = 0.003;
    p.segmentGain = {1.00, 0.97, 1.03};
    // Sixteen code steps add 1/255 of full scale.
    p.afeOffsetStep = 1.0 / (16 * 255);
    p.stripReflectance = 1.0;
    p.lidReflectance = 0.88;
    p.housingReflectance = 0.06;
    return p;
}

Physics Physics::seeded(uint32_t seed) {
    Physics p = defaults();
    // Seed 0 must return before any draw to stay equal to defaults().
    if (seed == 0) {
        return p;
    }
    p.seed = seed;
    // All draws share this generator, so inserting or reordering one changes the values after it
    // for a given seed.
    std::mt19937 random(seed);
    auto around = [&](double value, double spread) {
        return value * std::uniform_real_distribution<double>(1 - spread, 1 + spread)(random);
    };
    for (double& dark : p.segmentDark) {
        dark = around(dark, 0.3);
    }
    p.photositeDarkSpread = around(p.photositeDarkSpread, 0.3);
    p.sensitivitySpread = around(p.sensitivitySpread, 0.25);
    for (double& light : p.lightOutput) {
        light = around(light, 0.07);
    }
    p.falloff = around(p.falloff, 0.2);
    p.noise = around(p.noise, 0.3);
    for (double& gain : p.segmentGain) {
        // Gains vary around 1.0, not around their defaults, giving 0.96 to 1.04.
        gain = around(1.0, 0.04);
    }
    return p;
}

}  // namespace vscan

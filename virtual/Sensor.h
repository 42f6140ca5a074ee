// The contact sensor and its lights: 31104 photosites at 2400 dpi across 12.96 inches in three
// segments of 10368, each with its own dark signal and sensitivity; three lights whose output
// falls off towards both ends; and the front end that digitises each segment.
#pragma once

#include <cstdint>
#include <vector>

#include "virtual/Scanner.h"

namespace vscan {

constexpr unsigned kSegments = 3;
constexpr unsigned kSegmentSites = 10368;
constexpr unsigned kSites = kSegments * kSegmentSites;
constexpr double kSiteDpi = 2400.0;

class Sensor {
  public:
    explicit Sensor(const Physics& physics);
    const Physics& physics() const { return physics_; }

    // Signal of photosite q per millisecond under light c (0 red, 1 green, 2 blue) over white.
    double response(unsigned light, unsigned q) const { return response_[light][q]; }
    double dark(unsigned q) const { return dark_[q]; }  // dark signal of photosite q

    // The front end of a segment: value = gain x (signal + offset), from the channel's codes.
    static double gain(uint16_t code) { return 0.75 + (code & 0xFF) / 128.0; }
    double offset(uint16_t code) const;  // 9-bit sign-magnitude: bit 8 subtracts

  private:
    Physics physics_;
    std::vector<double> response_[3];
    std::vector<double> dark_;
};

}  // namespace vscan

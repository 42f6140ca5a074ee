// What USB traffic costs on the time source: a high-speed round trip per request and a bulk rate.
#pragma once

#include <cstdint>

namespace vscan {

class Timing {
  public:
    static constexpr double kRequestMs = 0.125;         // one control request, or a bulk set-up
    static constexpr double kBulkBytesPerMs = 40000.0;  // about 40 MB/s

    void setEnabled(bool on) { enabled_ = on; }
    bool enabled() const { return enabled_; }
    double controlMs() const { return enabled_ ? kRequestMs : 0.0; }
    double bulkMs(uint32_t bytes) const { return enabled_ ? kRequestMs + bytes / kBulkBytesPerMs : 0.0; }

  private:
    bool enabled_ = true;
};

}  // namespace vscan

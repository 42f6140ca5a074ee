// The job's gamma curve in the controller's three gamma tables.
#include <array>
#include <cmath>

#include "calibration/Calibration.h"
#include "device/Device.h"

namespace {

constexpr uint32_t kGammaEntries = 256;
constexpr uint8_t kGammaControl2Value = 7;

}  // namespace

int Calib_WriteGammaTables(uint32_t gammaTenths) {
    const double gamma = gammaTenths * 0.1;
    std::array<uint8_t, 2 * kGammaEntries> table{};
    for (uint32_t i = 0; i < kGammaEntries; ++i) {
        // The curve would reach 65536 at the last entry, one past the 16-bit range.
        double value = 65535.0;
        if (i + 1 < kGammaEntries) {
            value = std::trunc(65536.0 * std::pow((i + 1) / 256.0, 1.0 / gamma));
        }
        const uint16_t entry = value >= 65535.0 ? 65535 : (value > 0.0 ? static_cast<uint16_t>(value) : 0);
        table[2 * i] = static_cast<uint8_t>(entry);
        table[2 * i + 1] = static_cast<uint8_t>(entry >> 8);
    }
    // All three channels get the same curve.
    if (!Asic_WriteRegister16(kRegGammaChannel1, 0) || !Asic_WriteRegister16(kRegGammaChannel2, 0) ||
        !Asic_WriteRegister16(kRegGammaChannel3, 0)) {
        return 0;
    }
    if (!Asic_WriteRegister(kRegGammaControl1, 0) ||
        !Asic_WriteRegister(kRegGammaControl2, kGammaControl2Value)) {
        return 0;
    }
    for (uint32_t channel = 0; channel < 3; ++channel) {
        if (!Asic_WriteMemory(kMemoryGammaTable0 + channel * kMemoryGammaTableStride, table.data(),
                              static_cast<uint32_t>(table.size()))) {
            return 0;
        }
    }
    return 1;
}

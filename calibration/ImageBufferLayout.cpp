// The image buffers behind the shading area: two equal halves of the remaining controller memory,
// named in the six buffer slots of the controller.
#include "calibration/Calibration.h"
#include "device/Device.h"

namespace {

constexpr uint32_t kShadingAreaStartBlock = 40;
constexpr uint32_t kImageBufferSlots = 6;
constexpr uint8_t kImageBufferLayoutCode = 1;

uint32_t MemoryBlocks() {
    static constexpr uint32_t kBlocksBySizeCode[8] = {0, 1024, 4096, 8192, 16384, 32768, 65536, 0};
    const uint8_t control = gRegisterShadow[kRegMemoryControl];
    const uint32_t count = (control & 0x02) != 0 ? 3 : ((control & 0x80) != 0 ? 2 : 1);
    return kBlocksBySizeCode[gRegisterShadow[kRegClockControl] & 0x07] * count;
}

}  // namespace

int Calib_SetImageBufferLayout() {
    const uint32_t start = ShadingAreaEnd + kShadingAreaStartBlock;
    const uint32_t half = (MemoryBlocks() - ShadingAreaEnd - kShadingAreaStartBlock) / 2;
    ImageBufferBlocks = static_cast<uint16_t>(half);
    const uint16_t bounds[4] = {static_cast<uint16_t>(start), static_cast<uint16_t>(start + half - 1),
                                static_cast<uint16_t>(start + half),
                                static_cast<uint16_t>(start + 2 * half - 1)};
    // Slots 1 to 6 each get a start and an end block, alternating between the two halves.
    for (uint32_t i = 0; i < 2 * kImageBufferSlots; ++i) {
        Asic_WriteRegister16(static_cast<uint16_t>(kRegImageBufferLayout + 2 * i), bounds[i % 4]);
    }
    Asic_WriteRegister(kRegImageBufferCode, kImageBufferLayoutCode);
    return 1;
}

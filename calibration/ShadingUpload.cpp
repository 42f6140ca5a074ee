// Shading tables from the measured dark and white levels: per pixel a dark level and a gain word,
// one table per raw plane, each sent as one memory write.
#include <algorithm>
#include <cstring>
#include <memory>

#include "calibration/Calibration.h"
#include "device/Device.h"
#include "platform/Platform.h"

namespace {

constexpr uint32_t kSlotsPerPage = 126;  // 252 data words, then 4 padding words
constexpr uint32_t kWordsPerPage = 256;
constexpr uint8_t kUnpagedMode = 2;  // register 0x006 bits 5-7: tables without padding
constexpr uint32_t kFullScaleWhite = 61440;

uint64_t SlotWord(uint64_t slot, bool paged) {
    return paged ? kWordsPerPage * (slot / kSlotsPerPage) + 2 * (slot % kSlotsPerPage) : 2 * slot;
}

struct BufferFree {
    void operator()(void* block) const { Platform_Free(block); }
};

uint16_t ShadingGain(uint16_t white, uint16_t dark) {
    // A pixel that is no brighter lit than dark gets the largest gain instead of a division by 0.
    const uint32_t span = white > dark ? static_cast<uint32_t>(white - dark) : 1u;
    return static_cast<uint16_t>(std::min<uint32_t>(65535, ShadingGainUnit * kFullScaleWhite / span));
}

// Words from the table's start to behind the last slot; a table that ends on a page boundary keeps
// that page's padding.
int TableWords(uint32_t firstSlot, uint32_t pixelCount, bool paged, uint32_t* words) {
    const uint64_t end = SlotWord(static_cast<uint64_t>(firstSlot) + pixelCount, paged);
    if (2 * end > UINT32_MAX) {
        return 0;  // no memory write can carry it
    }
    *words = static_cast<uint32_t>(end);
    return 1;
}

}  // namespace

int Calib_UploadShading(uint32_t isGrey, uint32_t firstSlot, uint32_t pixelCount,
                        const uint16_t* const white[3], const uint16_t* const dark[3]) {
    const bool paged = ((gRegisterShadow[kRegTimerControl] >> 5) & 0x07) != kUnpagedMode;
    uint32_t words = 0;
    if (!TableWords(firstSlot, pixelCount, paged, &words)) {
        return 0;
    }
    const uint32_t tables = isGrey != 0 ? 1 : 3;
    for (uint32_t k = 0; k < tables; ++k) {
        if (white[k] == nullptr || dark[k] == nullptr) {
            return 0;
        }
        std::unique_ptr<uint8_t, BufferFree> buffer(static_cast<uint8_t*>(Platform_Alloc(2 * size_t{words})));
        if (!buffer) {
            return 0;
        }
        // Slots before the first and the padding words carry no data: zero.
        uint8_t* bytes = buffer.get();
        std::memset(bytes, 0, 2 * size_t{words});
        for (uint32_t i = 0; i < pixelCount; ++i) {
            const uint64_t word = SlotWord(static_cast<uint64_t>(firstSlot) + i, paged);
            const uint16_t gain = ShadingGain(white[k][i], dark[k][i]);
            bytes[2 * word] = static_cast<uint8_t>(dark[k][i]);
            bytes[2 * word + 1] = static_cast<uint8_t>(dark[k][i] >> 8);
            bytes[2 * word + 2] = static_cast<uint8_t>(gain);
            bytes[2 * word + 3] = static_cast<uint8_t>(gain >> 8);
        }
        if (!Asic_WriteMemory(ShadingBase[k], bytes, 2 * words)) {
            return 0;
        }
    }
    return Asic_SetRegisterBits(kRegEngineControl, 1, 1, 0);
}

// Gamma tables, shading tables and the image buffer layout as they reach the controller.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "FakeDeviceTest.h"
#include "calibration/Calibration.h"

namespace {

// The tables lie 0x200 bytes apart, exactly the size of 256 16-bit entries, so they adjoin without
// a gap.
constexpr uint32_t kGammaTables[] = {0x01000000, 0x01000200, 0x01000400};

using CorrectionTables = FakeDeviceTest;

TEST_F(CorrectionTables, GammaCurveInAllThreeTables) {
    struct Case {
        uint32_t tenths;
        std::vector<uint16_t> head;
        uint16_t entry254;
    };
    const Case cases[] = {
        {16, {2048, 3158, 4069, 4870, 5599, 6275, 6910, 7512}, 65375},
        {10, {256, 512, 768, 1024, 1280, 1536, 1792, 2048}, 65280},
    };
    for (const Case& c : cases) {
        fake.ClearRecord();
        ASSERT_TRUE(Calib_WriteGammaTables(c.tenths));
        const std::vector<uint16_t> table = fake.Words(kGammaTables[0]);
        ASSERT_EQ(table.size(), 256u);
        EXPECT_EQ(std::vector<uint16_t>(table.begin(), table.begin() + 8), c.head);
        EXPECT_EQ(table[254], c.entry254);
        EXPECT_EQ(table[255], 65535);
        if (c.tenths == 10) {
            for (uint32_t i = 0; i < 255; ++i) {
                ASSERT_EQ(table[i], 256 * (i + 1)) << i;
            }
        }
        EXPECT_EQ(fake.Words(kGammaTables[1]), table);
        EXPECT_EQ(fake.Words(kGammaTables[2]), table);
        ASSERT_EQ(fake.memoryWrites.size(), 3u);
        // The gamma control registers go first.
        std::vector<uint16_t> registers;
        for (const RegisterWrite& w : fake.writes) {
            registers.push_back(w.Register);
        }
        // Comparing the whole sequence makes an extra, missing or reordered register write fail,
        // not just a wrong value.
        EXPECT_EQ(registers, (std::vector<uint16_t>{0x0C5, 0x0C6, 0x0C7, 0x0C8, 0x0C9, 0x0CA, 0x0BD, 0x0BE}));
        EXPECT_EQ(fake.registers[0x0BE], 7);
        EXPECT_EQ(fake.Value16(0x0C5) | fake.Value16(0x0C7) | fake.Value16(0x0C9) | fake.registers[0x0BD],
                  0u);
    }
}

TEST_F(CorrectionTables, GammaUploadStopsAtTheFirstFailure) {
    // Requests: three 16-bit pairs, 0x0BD, 0x0BE, then announcement and data per table.
    const std::pair<uint32_t, size_t> cases[] = {{5, 0}, {6, 0}, {7, 1}, {8, 2}};
    for (const auto& [failing, tablesWritten] : cases) {
        fake.ClearRecord();
        fake.failControlOut = failing;
        EXPECT_FALSE(Calib_WriteGammaTables(16)) << failing;
        EXPECT_EQ(fake.memoryWrites.size(), tablesWritten) << failing;
        // The fake counts the refused request too, so equality means nothing was sent after it.
        EXPECT_EQ(fake.controlOutRequests, failing);
    }
}

// Per-plane white and dark levels in the pointer form the upload takes. Dark values repeat every 7
// pixels and rise by 100 per plane, so a shifted pixel or a swapped plane usually shows up as a
// wrong word. The pointers refer to this object's own vectors: they are valid only while it lives,
// and a copy would still point into the original.
struct Levels {
    std::vector<uint16_t> white[3], dark[3];
    const uint16_t* whites[3] = {};
    const uint16_t* darks[3] = {};
    Levels(uint32_t n, uint16_t whiteLevel, uint16_t darkLevel) {
        for (int k = 0; k < 3; ++k) {
            white[k].assign(n, whiteLevel);
            dark[k].resize(n);
            for (uint32_t i = 0; i < n; ++i) {
                dark[k][i] = static_cast<uint16_t>(darkLevel + i % 7 + 100 * k);
            }
            whites[k] = white[k].data();
            darks[k] = dark[k].data();
        }
    }
};

// A table has 12 leading words and two words per pixel, and 4 padding words follow every 252 words
// used. For 3888 pixels that is 12 + 7776 = 7788 words with 30 full pages, so 7788 + 120 = 7908
// words or 15816 bytes. With 120 pixels the first page is exactly full and still gets its padding:
// 256 words, 512 bytes.
TEST_F(CorrectionTables, ShadingTableLengthsOnePerPlane) {
    struct Case {
        uint32_t pixels;
        uint32_t bytes;
    };
    const Case cases[] = {{31104, 126408}, {15552, 63216}, {7776, 31616}, {3888, 15816}, {120, 512}};
    for (const Case& c : cases) {
        Levels levels(c.pixels, 60000, 1000);
        for (uint32_t grey : {0u, 1u}) {
            fake.ClearRecord();
            ASSERT_TRUE(Calib_UploadShading(grey, 6, c.pixels, levels.whites, levels.darks));
            ASSERT_EQ(fake.memoryWrites.size(), grey ? 1u : 3u);
            for (size_t k = 0; k < fake.memoryWrites.size(); ++k) {
                EXPECT_EQ(fake.memoryWrites[k].Address, ShadingBase[k]) << c.pixels;
                EXPECT_EQ(fake.memoryWrites[k].Bytes.size(), c.bytes) << c.pixels;
            }
            // The upload ends by clearing register 0x001 bit 1.
            ASSERT_FALSE(fake.writes.empty());
            EXPECT_EQ(fake.writes.back().Register, 0x001);
            EXPECT_EQ(fake.writes.back().Value & 0x02, 0);
        }
    }
}

// In paged mode words 252 to 255 of a 256-word page hold no pixel. Pixel 119 takes words 250 and
// 251, so pixel 120 moves on to word 256; unpaged it follows directly at 252.
TEST_F(CorrectionTables, ShadingSlotsSkipThePagePadding) {
    struct Case {
        const char* name;
        uint8_t paddingMode;  // register 0x006 bits 5-7
        uint32_t words;
        std::vector<std::pair<uint32_t, uint32_t>> pixelAtWord;  // pixel i's dark word
    };
    const Case cases[] = {
        {"paged", 0, 258, {{0, 12}, {119, 250}, {120, 256}}},
        {"unpaged", 2, 254, {{0, 12}, {119, 250}, {120, 252}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Asic_SetRegisterBits(0x006, 5, 3, c.paddingMode));
        fake.ClearRecord();
        // 121 is the smallest pixel count that puts a pixel behind the first page's padding.
        Levels levels(121, 60000, 1000);
        ASSERT_TRUE(Calib_UploadShading(1, 6, 121, levels.whites, levels.darks));
        const std::vector<uint16_t> table = fake.Words(ShadingBase[0]);
        ASSERT_EQ(table.size(), c.words);
        for (const auto& [pixel, word] : c.pixelAtWord) {
            EXPECT_EQ(table[word], levels.dark[0][pixel]) << pixel;
            // The product, 1006632960, still fits in a 32-bit int. For dark 1000 the divisor is
            // 59000 and the gain truncates to 17061.
            EXPECT_EQ(table[word + 1], 16384 * 61440 / (60000 - levels.dark[0][pixel])) << pixel;
        }
        for (uint32_t word = 0; word < 12; ++word) {
            EXPECT_EQ(table[word], 0) << word;
        }
        if (c.paddingMode == 0) {
            for (uint32_t word = 252; word < 256; ++word) {
                EXPECT_EQ(table[word], 0) << word;
            }
        }
    }
}

// The gain is 16384 x 61440 / (white - dark), truncated and capped at 65535. A difference of 61440
// gives 16384; 15360 gives 65536 and hits the cap, while 15361 gives 65531 just below it. White
// equal to or below dark has no usable divisor and gets the cap as well.
TEST_F(CorrectionTables, ShadingGainWords) {
    struct Case {
        uint16_t white, dark, gain;
    };
    const Case cases[] = {
        {61540, 100, 16384}, {16389, 5, 61440}, {15360, 0, 65535}, {15361, 0, 65531},
        {100, 100, 65535},   {50, 100, 65535},  {65535, 0, 15360},
    };
    std::vector<uint16_t> white, dark;
    for (const Case& c : cases) {
        white.push_back(c.white);
        dark.push_back(c.dark);
    }
    // A grey upload sends one plane, so the other two pointers can stay null.
    const uint16_t* whites[3] = {white.data(), nullptr, nullptr};
    const uint16_t* darks[3] = {dark.data(), nullptr, nullptr};
    ASSERT_TRUE(Calib_UploadShading(1, 6, static_cast<uint32_t>(white.size()), whites, darks));
    const std::vector<uint16_t> table = fake.Words(ShadingBase[0]);
    for (size_t i = 0; i < white.size(); ++i) {
        // Seven pixels end well before word 252, so no padding enters the index.
        EXPECT_EQ(table[12 + 2 * i], cases[i].dark) << i;
        EXPECT_EQ(table[13 + 2 * i], cases[i].gain) << i;
    }
}

TEST_F(CorrectionTables, ShadingUploadStopsAtTheFirstFailure) {
    Levels levels(3888, 60000, 1000);
    fake.failControlOut = 2;  // the second plane's announcement
    EXPECT_FALSE(Calib_UploadShading(0, 6, 3888, levels.whites, levels.darks));
    EXPECT_EQ(fake.memoryWrites.size(), 1u);
    EXPECT_FALSE(fake.Wrote(0x001));

    fake.ClearRecord();
    // ClearRecord restarts the request count but keeps the failure index, which would otherwise
    // refuse the second request again.
    fake.failControlOut = 0;
    Platform_SetAllocFault(1, 0);
    EXPECT_FALSE(Calib_UploadShading(0, 6, 3888, levels.whites, levels.darks));
    Platform_SetAllocFault(0, 0);
    // A failed allocation has to end the upload before the controller hears of it.
    EXPECT_EQ(fake.controlOutRequests, 0u);
}

// The blocks from the first bound to the end of memory (16384 blocks, or 32768 with two memories)
// are split into two equal halves, and the bounds are the first and last block of each. For the
// first case (16384 - 232) / 2 = 8076, so the halves are 232 to 8307 and 8308 to 16383. Starting
// at 137 leaves 16247 blocks: each half gets 8123 and block 16383 is left over.
TEST_F(CorrectionTables, ImageBufferLayout) {
    struct Case {
        uint32_t sensorResolution;
        uint32_t areaEnd;  // 0: as initialisation left it
        bool twoMemories;  // register 0x008 bit 7
        uint16_t halfBlocks;
        uint16_t bounds[4];
    };
    const Case cases[] = {
        {2400, 0, false, 8076, {232, 8307, 8308, 16383}},
        {1200, 0, false, 8124, {136, 8259, 8260, 16383}},
        {2400, 0, true, 16268, {232, 16499, 16500, 32767}},
        // An odd remainder: the last block belongs to neither half.
        {1200, 97, false, 8123, {137, 8259, 8260, 16382}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.halfBlocks);
        // SetUp has already opened the device at 2400. Reopening initialises it again for each
        // case, so the two-memory setting of one case does not carry over to the next.
        TearDown();
        OpenDevice(c.sensorResolution);
        if (c.areaEnd != 0) {
            ShadingAreaEnd = c.areaEnd;
        }
        if (c.twoMemories) {
            ASSERT_TRUE(Asic_SetMemoryConfig(4, 2));
        }
        ASSERT_TRUE(Calib_SetImageBufferLayout());
        EXPECT_EQ(ImageBufferBlocks, c.halfBlocks);
        // The same four bounds are expected three times over, in 16-bit registers from 0x0E0 to
        // 0x0F6.
        for (uint32_t i = 0; i < 12; ++i) {
            EXPECT_EQ(fake.Value16(0x0E0 + 2 * i), c.bounds[i % 4]) << i;
        }
        EXPECT_EQ(fake.registers[0x0F8], 1);
    }
}

TEST_F(CorrectionTables, ImageBufferLayoutReportsSuccessWhateverItsWritesGive) {
    fake.failControlOut = 1;
    EXPECT_TRUE(Calib_SetImageBufferLayout());
    // Twelve bounds and 0x0F8 make 13 requests, so the refused first one neither stops the rest
    // nor changes the result.
    EXPECT_EQ(fake.controlOutRequests, 13u);
}

}  // namespace

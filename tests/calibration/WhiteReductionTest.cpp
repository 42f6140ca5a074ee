// The white shading reduction against a plain transcription of its definition (gather a position's
// samples over the lines, sort, average the kept ranks), on lines full of ties and extremes, at every
// line count the captures can have and at plane widths around the 16-position blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "calibration/CalibrationSteps.h"

namespace {

uint16_t Sample(const uint8_t* lines, uint32_t lineBytes, uint32_t n, uint32_t l, uint32_t p, uint32_t i) {
    const uint8_t* at = lines + static_cast<size_t>(l) * lineBytes + 2 * (static_cast<size_t>(p) * n + i);
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

// keep = count / 2 sorted samples from (3 count - 3 keep) / 4 on, 32-bit sum, truncated mean.
std::vector<uint16_t> Expected(const uint8_t* lines, uint32_t count, uint32_t lineBytes, uint32_t n,
                               uint32_t p) {
    const uint32_t keep = count / 2, start = (3 * count - 3 * keep) / 4;
    std::vector<uint16_t> levels(n), column(count);
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t l = 0; l < count; ++l) column[l] = Sample(lines, lineBytes, n, l, p, i);
        std::sort(column.begin(), column.end());
        uint32_t sum = 0;
        for (uint32_t r = start; r < start + keep; ++r) sum += column[r];
        levels[i] = keep ? static_cast<uint16_t>(sum / keep) : 0;
    }
    return levels;
}

// Each position draws from one of four kinds of column: few distinct values (ties), the extremes
// 0 and 65535 mixed with noise, lines in rising order, lines in falling order.
uint16_t Value(std::mt19937& random, uint32_t kind, uint32_t l, uint32_t count) {
    switch (kind % 4) {
        case 0:
            return static_cast<uint16_t>(50000 + 7 * (random() % 4));
        case 1: {
            const uint32_t r = random() % 8;
            return r == 0 ? 0 : r == 1 ? 65535 : static_cast<uint16_t>(random());
        }
        case 2:
            return static_cast<uint16_t>(l * 65535 / count);
        default:
            return static_cast<uint16_t>(65535 - l * 65535 / count);
    }
}

TEST(WhiteReduction, MatchesTheSortedTrimmedMeanAtEveryLineCount) {
    struct Geometry {
        uint32_t n, planes;
    };
    const Geometry geometries[] = {{1, 3}, {15, 3}, {16, 1}, {17, 3}, {35, 3}, {3888, 1}};
    std::vector<uint32_t> counts;
    for (uint32_t c = 1; c <= 81; ++c) counts.push_back(c);
    for (uint32_t c : {127u, 128u, 129u, 200u}) counts.push_back(c);  // around the network's limit

    std::mt19937 random(11);
    constexpr uint16_t kUntouched = 0xA5A5;
    for (const Geometry& g : geometries) {
        // Odd padding after each line and one byte of offset: no line starts aligned.
        const uint32_t lineBytes = 2 * g.planes * g.n + 3;
        for (uint32_t count : counts) {
            std::vector<uint8_t> store(1 + static_cast<size_t>(count) * lineBytes);
            uint8_t* lines = store.data() + 1;
            std::vector<uint32_t> kind(g.planes * g.n);
            for (uint32_t& k : kind) k = random();
            for (uint32_t l = 0; l < count; ++l)
                for (uint32_t s = 0; s < g.planes * g.n; ++s) {
                    const uint16_t v = Value(random, kind[s], l, count);
                    uint8_t* at = lines + static_cast<size_t>(l) * lineBytes + 2 * s;
                    at[0] = static_cast<uint8_t>(v);
                    at[1] = static_cast<uint8_t>(v >> 8);
                }

            // Each plane's levels start one word into their array and are followed by a guard.
            std::vector<uint16_t> out[3];
            uint16_t* levels[3] = {};
            for (uint32_t p = 0; p < g.planes; ++p) {
                out[p].assign(g.n + 2, kUntouched);
                levels[p] = out[p].data() + 1;
            }
            std::vector<uint16_t> samples(count);
            Calib_ReduceWhite(lines, count, lineBytes, g.n, g.planes, samples.data(), levels);

            for (uint32_t p = 0; p < g.planes; ++p) {
                const std::vector<uint16_t> want = Expected(lines, count, lineBytes, g.n, p);
                const std::vector<uint16_t> got(levels[p], levels[p] + g.n);
                ASSERT_EQ(got, want) << "lines " << count << ", n " << g.n << ", plane " << p;
                ASSERT_EQ(out[p].front(), kUntouched);
                ASSERT_EQ(out[p].back(), kUntouched) << "lines " << count << ", n " << g.n;
            }
        }
    }
}

}  // namespace

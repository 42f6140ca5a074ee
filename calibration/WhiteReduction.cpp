// The white shading reduction: for each raw sample position, the trimmed mean of that position's
// samples over the captured lines once they are sorted. Sorting every position on its own took a
// fifth of the white scan's device time in data-dependent branches. Here 16 neighbouring positions
// of a line are one vector, one position per lane, and a fixed sorting network over the lines sorts
// all 16 columns at once with lane-wise minimum and maximum. Positions left over at the end of a
// plane, line counts beyond the network's size and targets without SSE2 sort each position; both
// ways give the same levels.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "calibration/Calibration.h"
#include "calibration/CalibrationSteps.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define KR5170_WHITE_NETWORK 1
#else
#define KR5170_WHITE_NETWORK 0
#endif

namespace {

constexpr uint32_t kLanes = 16;  // positions per block: one 32-byte load of a line

// Positions from..to-1 of one plane, one sort each.
void ReducePositions(const uint8_t* plane, uint32_t lineCount, uint32_t lineBytes, uint32_t from, uint32_t to,
                     uint32_t keep, uint16_t* samples, uint16_t* levels) {
    for (uint32_t i = from; i < to; ++i) {
        const uint8_t* at = plane + 2 * static_cast<size_t>(i);
        for (uint32_t l = 0; l < lineCount; ++l, at += lineBytes)
            samples[l] = static_cast<uint16_t>(at[0] | (at[1] << 8));  // low byte first
        Calib_SortSamples(samples, lineCount);
        levels[i] = Calib_TrimmedMean(samples, lineCount, keep);
    }
}

#if KR5170_WHITE_NETWORK

constexpr uint32_t kNetworkLines = 128;  // line counts in use go up to 81

// Batcher's odd-even merge sort on the next power of two at or above count, without the
// comparators that reach a line at or beyond count: those lines would hold padding above every
// sample, which no comparator moves, so leaving them out changes nothing below count.
template <typename Visit>
constexpr void ForEachSortComparator(uint32_t count, Visit visit) {
    uint32_t n = 1;
    while (n < count) n <<= 1;
    for (uint32_t p = 1; p < n; p <<= 1)
        for (uint32_t k = p; k >= 1; k >>= 1)
            for (uint32_t j = k % p; j + k < n; j += 2 * k)
                for (uint32_t i = 0; i < k && i + j + k < count; ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p))
                        visit(i + j, i + j + k);
}

constexpr uint32_t SortComparators(uint32_t count) {
    uint32_t comparators = 0;
    ForEachSortComparator(count, [&](uint32_t, uint32_t) { ++comparators; });
    return comparators;
}

struct Comparator {
    uint8_t Low, High;  // lines; the smaller value goes to Low
};

// No count up to kNetworkLines needs more comparators than kNetworkLines itself.
struct Network {
    Comparator Pairs[SortComparators(kNetworkLines)];
    uint32_t Count = 0;
};

// The sort for count lines, less the comparators the kept sum does not need: one that exchanges
// two lines of the same rank range (below the kept ranks, kept, above) where neither line meets a
// later comparator that is kept only reorders values inside that range. Walks back from the end.
void BuildNetwork(uint32_t count, uint32_t start, uint32_t keep, Network* network) {
    network->Count = 0;
    ForEachSortComparator(count, [&](uint32_t low, uint32_t high) {
        network->Pairs[network->Count++] = {static_cast<uint8_t>(low), static_cast<uint8_t>(high)};
    });
    auto range = [&](uint32_t line) { return line < start ? 0 : line < start + keep ? 1 : 2; };
    bool used[kNetworkLines] = {};
    uint32_t first = network->Count;
    for (uint32_t c = network->Count; c-- > 0;) {
        const Comparator pair = network->Pairs[c];
        if (!used[pair.Low] && !used[pair.High] && range(pair.Low) == range(pair.High))
            continue;
        used[pair.Low] = used[pair.High] = true;
        network->Pairs[--first] = pair;  // first > c until here: only visited slots are overwritten
    }
    std::copy(network->Pairs + first, network->Pairs + network->Count, network->Pairs);
    network->Count -= first;
}

// One line's samples at 16 neighbouring positions.
struct Wire {
    __m128i Low, High;
};

// Unsigned 16-bit minimum and maximum, which SSE2 lacks: d = a - b where a > b, else 0 (saturated),
// so a - d is the minimum and b + d the maximum.
inline void CompareExchange(Wire& a, Wire& b) {
    const __m128i low = _mm_subs_epu16(a.Low, b.Low);
    const __m128i high = _mm_subs_epu16(a.High, b.High);
    a.Low = _mm_sub_epi16(a.Low, low);
    a.High = _mm_sub_epi16(a.High, high);
    b.Low = _mm_add_epi16(b.Low, low);
    b.High = _mm_add_epi16(b.High, high);
}

// The first blocks x 16 positions of one plane.
void ReduceBlocks(const uint8_t* plane, uint32_t lineCount, uint32_t lineBytes, uint32_t blocks,
                  const Network& network, uint32_t start, uint32_t keep, uint16_t* levels) {
    Wire column[kNetworkLines];
    const __m128i zero = _mm_setzero_si128();
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint8_t* at = plane + 2 * kLanes * static_cast<size_t>(b);
        for (uint32_t l = 0; l < lineCount; ++l, at += lineBytes) {
            column[l].Low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));  // little-endian words
            column[l].High = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
        }
        for (uint32_t c = 0; c < network.Count; ++c)
            CompareExchange(column[network.Pairs[c].Low], column[network.Pairs[c].High]);

        // At most 64 kept samples of 16 bits: 32-bit lanes cannot overflow.
        __m128i sum[4] = {zero, zero, zero, zero};
        for (uint32_t r = start; r < start + keep; ++r) {
            sum[0] = _mm_add_epi32(sum[0], _mm_unpacklo_epi16(column[r].Low, zero));
            sum[1] = _mm_add_epi32(sum[1], _mm_unpackhi_epi16(column[r].Low, zero));
            sum[2] = _mm_add_epi32(sum[2], _mm_unpacklo_epi16(column[r].High, zero));
            sum[3] = _mm_add_epi32(sum[3], _mm_unpackhi_epi16(column[r].High, zero));
        }
        alignas(16) uint32_t lane[kLanes];
        for (uint32_t q = 0; q < 4; ++q) _mm_store_si128(reinterpret_cast<__m128i*>(lane + 4 * q), sum[q]);
        uint16_t* out = levels + kLanes * static_cast<size_t>(b);
        for (uint32_t k = 0; k < kLanes; ++k) out[k] = static_cast<uint16_t>(lane[k] / keep);
    }
}

#endif  // KR5170_WHITE_NETWORK

}  // namespace

void Calib_ReduceWhite(const uint8_t* lines, uint32_t lineCount, uint32_t lineBytes, uint32_t planeSamples,
                       uint32_t planes, uint16_t* samples, uint16_t* const levels[3]) {
    const uint32_t keep = lineCount / 2;
    uint32_t blocks = 0;  // of 16 positions per plane, taken by the network
#if KR5170_WHITE_NETWORK
    const uint32_t start = (3 * lineCount - 3 * keep) >> 2;
    Network network;
    if (keep > 0 && lineCount <= kNetworkLines) {
        BuildNetwork(lineCount, start, keep, &network);
        blocks = planeSamples / kLanes;
    }
#endif
    for (uint32_t p = 0; p < planes; ++p) {
        const uint8_t* plane = lines + 2 * static_cast<size_t>(p) * planeSamples;
#if KR5170_WHITE_NETWORK
        if (blocks > 0)
            ReduceBlocks(plane, lineCount, lineBytes, blocks, network, start, keep, levels[p]);
#endif
        ReducePositions(plane, lineCount, lineBytes, blocks * kLanes, planeSamples, keep, samples, levels[p]);
    }
}

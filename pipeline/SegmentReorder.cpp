// Sensor segment reordering. The controller sends each plane as the three segments interleaved
// sample by sample, each read from its far end: plane sample k = 3m + r is pixel L - 1 - m of
// segment 2 - r. Image pixel j of segment s therefore comes from sample 3(L - 1 - j) + 2 - s.
//
// For a fixed segment that is a backwards walk with stride 3, so a window of 48 plane bytes holds
// the same P = 16 / sampleBytes pixel positions of all three segments. Where AVX2 is there,
// windows go two at a time through byte blends and shuffles (see ReorderMasks), all three
// segments from one load where the run covers them; runs shorter than a window, and everything on
// other processors, go through the plain loop. Both give the same bytes.
#include "pipeline/SegmentReorder.h"

#include <cstring>

#include "pipeline/Pipeline.h"
#include "platform/Platform.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KR5170_REORDER_SHUFFLES 1
#endif

namespace {

constexpr uint32_t kSegments = 3;
constexpr uint32_t kWindowBytes = 48;  // three 16-byte registers of one plane

// The staging line of Scanner_ReorderSegments, grown when a longer line comes and kept between
// calls. Used on the client's thread only (delivery does not need it).
struct ReorderStaging {
    uint8_t* Buffer;
    uint32_t Bytes;
};
ReorderStaging gReorderStaging{nullptr, 0};

uint8_t* StagingFor(uint32_t bytes) {
    if (gReorderStaging.Buffer != nullptr && gReorderStaging.Bytes >= bytes) {
        return gReorderStaging.Buffer;
    }
    auto* grown = static_cast<uint8_t*>(Platform_Alloc(bytes));
    if (grown == nullptr) {
        return nullptr;
    }
    Platform_Free(gReorderStaging.Buffer);
    gReorderStaging = {grown, bytes};
    return grown;
}

inline uint32_t SourceSample(uint32_t segmentPixels, uint32_t segment, uint32_t pixel) {
    return 3 * (segmentPixels - 1 - pixel) + (2 - segment);
}

template <uint32_t SampleBytes, uint32_t Channels>
void ReorderScalar(uint8_t* out, const uint8_t* const planes[3], uint32_t segmentPixels, uint32_t segment,
                   uint32_t from, uint32_t to) {
    for (uint32_t j = from; j < to; ++j) {
        const uint32_t k = SourceSample(segmentPixels, segment, j) * SampleBytes;
        for (uint32_t c = 0; c < Channels; ++c) {
            for (uint32_t b = 0; b < SampleBytes; ++b) {
                *out++ = planes[c][k + b];
            }
        }
    }
}

#ifdef KR5170_REORDER_SHUFFLES

// Byte masks for one sample size E. Within a window, byte i = 16r + b of register r belongs to
// segment 2 - (i / E mod 3); as 16 / E is not a multiple of 3, the three registers hold three
// different segments at every position b. So a per-byte selection (a blend) collects one
// segment's samples in one register, one shuffle puts them where the pixel interleave wants them,
// and a blend of the three channels gives whole pixels. Blends run on more execution ports than
// shuffles, which makes this faster than three shuffles per register.
struct ReorderMasks {
    // [segment][register]: 0xFF where that register holds the segment's byte.
    alignas(16) uint8_t Select[3][3][16];
    // [segment][channel]: the collected segment's bytes moved to where channel c of each pixel
    // lands in the output register that takes it (colour), or into pixel order (grey).
    alignas(16) uint8_t Place[3][3][16];
    alignas(16) uint8_t PlaceGrey[3][16];
    // [output register][channel]: 0xFF where the output register takes that channel.
    alignas(16) uint8_t Channel[3][3][16];
    // Every selection above is one of three patterns: 0xFF where (b / E) mod 3 = k.
    alignas(16) uint8_t Pattern[3][16];
};

// The pattern of Select[s][r] and of Channel[q][c] (checked against the tables below).
constexpr uint32_t SelectPattern(uint32_t sampleBytes, uint32_t s, uint32_t r) {
    return (11 - s - (16 / sampleBytes) % 3 * r) % 3;
}
constexpr uint32_t ChannelPattern(uint32_t sampleBytes, uint32_t q, uint32_t c) {
    return (9 + c - (16 / sampleBytes) % 3 * q) % 3;
}

constexpr ReorderMasks MakeReorderMasks(uint32_t sampleBytes) {
    ReorderMasks masks{};
    const uint32_t E = sampleBytes;
    const uint32_t P = 16 / E;  // pixels per segment and window
    const uint32_t pixelBytes = 3 * E;
    // The output register q whose position b takes channel c.
    auto outputRegister = [&](uint32_t c, uint32_t b) {
        for (uint32_t q = 0; q < 3; ++q) {
            if ((16 * q + b) % pixelBytes / E == c) {
                return q;
            }
        }
        return 0u;
    };
    for (uint32_t s = 0; s < kSegments; ++s) {
        uint32_t pixelAt[16] = {};  // pixel of the collected byte at each position
        for (uint32_t b = 0; b < 16; ++b) {
            for (uint32_t r = 0; r < 3; ++r) {
                const uint32_t sample = (16 * r + b) / E;
                const bool mine = 2 - sample % 3 == s;
                masks.Select[s][r][b] = mine ? 0xFF : 0x00;
                if (mine) {
                    pixelAt[b] = P - 1 - sample / 3;
                }
            }
        }
        // The position of byte e of pixel t in the collected register.
        auto find = [&](uint32_t t, uint32_t e) {
            for (uint32_t b = 0; b < 16; ++b) {
                if (pixelAt[b] == t && b % E == e) {
                    return static_cast<uint8_t>(b);
                }
            }
            return static_cast<uint8_t>(0x80);
        };
        for (uint32_t b = 0; b < 16; ++b) {
            masks.PlaceGrey[s][b] = find(b / E, b % E);
            for (uint32_t c = 0; c < 3; ++c) {
                const uint32_t q = outputRegister(c, b);
                masks.Place[s][c][b] = find((16 * q + b) / pixelBytes, b % E);
            }
        }
    }
    for (uint32_t q = 0; q < 3; ++q) {
        for (uint32_t b = 0; b < 16; ++b) {
            for (uint32_t c = 0; c < 3; ++c) {
                masks.Channel[q][c][b] = (16 * q + b) % pixelBytes / E == c ? 0xFF : 0x00;
            }
            masks.Pattern[q][b] = b / E % 3 == q ? 0xFF : 0x00;
        }
    }
    return masks;
}

constexpr bool SelectionsArePatterns(const ReorderMasks& masks, uint32_t sampleBytes) {
    for (uint32_t i = 0; i < 3; ++i) {
        for (uint32_t k = 0; k < 3; ++k) {
            for (uint32_t b = 0; b < 16; ++b) {
                if (masks.Select[i][k][b] != masks.Pattern[SelectPattern(sampleBytes, i, k)][b] ||
                    masks.Channel[i][k][b] != masks.Pattern[ChannelPattern(sampleBytes, i, k)][b]) {
                    return false;
                }
            }
        }
    }
    return true;
}

constexpr ReorderMasks kReorderMasks8 = MakeReorderMasks(1);
constexpr ReorderMasks kReorderMasks16 = MakeReorderMasks(2);
static_assert(SelectionsArePatterns(kReorderMasks8, 1) && SelectionsArePatterns(kReorderMasks16, 2));

#define KR5170_SHUFFLE_TARGET __attribute__((target("avx2")))
#define KR5170_SHUFFLE_INLINE __attribute__((target("avx2"), always_inline)) inline

KR5170_SHUFFLE_INLINE __m256i Broadcast(const uint8_t* mask) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(mask)));
}

// The masks in both lanes: the three selection patterns and the placements (Place[s][0] is the
// grey placement for a grey line).
struct LaneMasks {
    __m256i Pattern[3];
    __m256i Place[3][3];
};

template <uint32_t SampleBytes, uint32_t Channels>
KR5170_SHUFFLE_INLINE void LoadLaneMasks(LaneMasks* masks) {
    const ReorderMasks& table = SampleBytes == 1 ? kReorderMasks8 : kReorderMasks16;
    for (uint32_t i = 0; i < 3; ++i) {
        masks->Pattern[i] = Broadcast(table.Pattern[i]);
        for (uint32_t k = 0; k < 3; ++k) {
            masks->Place[i][k] = Broadcast(Channels == 1 ? table.PlaceGrey[i] : table.Place[i][k]);
        }
    }
}

// The two blend selections that pick segment s (or output register q) out of three registers.
struct Selection {
    __m256i Second;
    __m256i Third;
};

template <uint32_t SampleBytes>
KR5170_SHUFFLE_INLINE Selection SegmentSelection(const LaneMasks& masks, uint32_t s) {
    return {masks.Pattern[SelectPattern(SampleBytes, s, 1)], masks.Pattern[SelectPattern(SampleBytes, s, 2)]};
}

template <uint32_t SampleBytes>
KR5170_SHUFFLE_INLINE Selection ChannelSelection(const LaneMasks& masks, uint32_t q) {
    return {masks.Pattern[ChannelPattern(SampleBytes, q, 1)],
            masks.Pattern[ChannelPattern(SampleBytes, q, 2)]};
}

// Byte by byte from a, or from b or c where the selection's second or third mask is set.
KR5170_SHUFFLE_INLINE __m256i Blend3(__m256i a, __m256i b, __m256i c, const Selection& select) {
    return _mm256_blendv_epi8(_mm256_blendv_epi8(a, b, select.Second), c, select.Third);
}

KR5170_SHUFFLE_INLINE __m128i Blend3(__m128i a, __m128i b, __m128i c, const Selection& select) {
    return _mm_blendv_epi8(_mm_blendv_epi8(a, b, _mm256_castsi256_si128(select.Second)), c,
                           _mm256_castsi256_si128(select.Third));
}

// One plane's three registers of two windows side by side: the low lane holds the window at
// source, the high lane the one 48 bytes below it (the next pixels, since the plane runs backwards).
struct WindowPair {
    __m256i Register[3];
};

KR5170_SHUFFLE_INLINE WindowPair LoadPair(const uint8_t* source) {
    WindowPair pair;
#pragma GCC unroll 3
    for (uint32_t r = 0; r < 3; ++r) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16 * r));
        const __m128i high =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16 * r - kWindowBytes));
        pair.Register[r] = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    }
    return pair;
}

// What one segment needs: its selection and its placements.
struct SegmentMasks {
    Selection Select;
    __m256i Place[3];
};

template <uint32_t SampleBytes>
KR5170_SHUFFLE_INLINE SegmentMasks MasksOfSegment(const LaneMasks& masks, uint32_t s) {
    return {SegmentSelection<SampleBytes>(masks, s),
            {masks.Place[s][0], masks.Place[s][1], masks.Place[s][2]}};
}

// A plane's samples of one segment, placed for channel c (grey: in pixel order).
KR5170_SHUFFLE_INLINE __m256i Collect(const WindowPair& pair, const SegmentMasks& segment, uint32_t c) {
    const __m256i collected = Blend3(pair.Register[0], pair.Register[1], pair.Register[2], segment.Select);
    return _mm256_shuffle_epi8(collected, segment.Place[c]);
}

// Stores 2P pixels of one segment from the collected planes.
template <uint32_t SampleBytes, uint32_t Channels>
KR5170_SHUFFLE_INLINE void StorePixels(uint8_t* out, __m256i a, __m256i b, __m256i c,
                                       const LaneMasks& masks) {
    auto* target = reinterpret_cast<__m256i*>(out);
    if constexpr (Channels == 1) {
        _mm256_storeu_si256(target, a);
    } else {
        const __m256i part0 = Blend3(a, b, c, ChannelSelection<SampleBytes>(masks, 0));
        const __m256i part1 = Blend3(a, b, c, ChannelSelection<SampleBytes>(masks, 1));
        const __m256i part2 = Blend3(a, b, c, ChannelSelection<SampleBytes>(masks, 2));
        // Part q holds bytes 16q .. 16q + 15 of each window's 48: put them back in memory order.
        _mm256_storeu_si256(target, _mm256_permute2x128_si256(part0, part1, 0x20));
        _mm256_storeu_si256(target + 1, _mm256_permute2x128_si256(part2, part0, 0x30));
        _mm256_storeu_si256(target + 2, _mm256_permute2x128_si256(part1, part2, 0x31));
    }
}

// The planes' bytes at one window position: where the window of the run's pixels begins.
struct PlaneWindows {
    const uint8_t* Plane[3];
};

KR5170_SHUFFLE_INLINE PlaneWindows WindowsAt(const PlaneWindows& planes, uint32_t offset) {
    return {{planes.Plane[0] + offset, planes.Plane[1] + offset, planes.Plane[2] + offset}};
}

// 2P pixels of one segment from the window pairs at source.
template <uint32_t SampleBytes, uint32_t Channels>
KR5170_SHUFFLE_INLINE void SegmentPair(uint8_t* out, const PlaneWindows& source, const LaneMasks& masks,
                                       const SegmentMasks& segment) {
    const __m256i a = Collect(LoadPair(source.Plane[0]), segment, 0);
    if constexpr (Channels == 1) {
        StorePixels<SampleBytes, 1>(out, a, a, a, masks);
    } else {
        const __m256i b = Collect(LoadPair(source.Plane[1]), segment, 1);
        const __m256i c = Collect(LoadPair(source.Plane[2]), segment, 2);
        StorePixels<SampleBytes, 3>(out, a, b, c, masks);
    }
}

// The same pixel positions of all three segments: every window pair is loaded once.
template <uint32_t SampleBytes, uint32_t Channels>
KR5170_SHUFFLE_INLINE void AllSegmentsPair(uint8_t* const out[3], const PlaneWindows& source,
                                           const LaneMasks& masks) {
    if constexpr (Channels == 1) {
        const WindowPair plane = LoadPair(source.Plane[0]);
#pragma GCC unroll 3
        for (uint32_t s = 0; s < kSegments; ++s) {
            const __m256i a = Collect(plane, MasksOfSegment<SampleBytes>(masks, s), 0);
            StorePixels<SampleBytes, 1>(out[s], a, a, a, masks);
        }
    } else {
        const WindowPair first = LoadPair(source.Plane[0]);
        const WindowPair second = LoadPair(source.Plane[1]);
        const WindowPair third = LoadPair(source.Plane[2]);
#pragma GCC unroll 3
        for (uint32_t s = 0; s < kSegments; ++s) {
            const SegmentMasks segment = MasksOfSegment<SampleBytes>(masks, s);
            StorePixels<SampleBytes, 3>(out[s], Collect(first, segment, 0), Collect(second, segment, 1),
                                        Collect(third, segment, 2), masks);
        }
    }
}

// One window of a segment (P pixels), for runs shorter than a pair.
template <uint32_t SampleBytes, uint32_t Channels>
KR5170_SHUFFLE_INLINE void SegmentSingle(uint8_t* out, const PlaneWindows& source, const LaneMasks& masks,
                                         const SegmentMasks& segment) {
    __m128i collected[3];
#pragma GCC unroll 3
    for (uint32_t c = 0; c < Channels; ++c) {
        const auto* window = reinterpret_cast<const __m128i*>(source.Plane[c]);
        const __m128i blended = Blend3(_mm_loadu_si128(window), _mm_loadu_si128(window + 1),
                                       _mm_loadu_si128(window + 2), segment.Select);
        collected[c] = _mm_shuffle_epi8(blended, _mm256_castsi256_si128(segment.Place[c]));
    }
    auto* target = reinterpret_cast<__m128i*>(out);
    if constexpr (Channels == 1) {
        _mm_storeu_si128(target, collected[0]);
    } else {
#pragma GCC unroll 3
        for (uint32_t q = 0; q < 3; ++q) {
            _mm_storeu_si128(target + q, Blend3(collected[0], collected[1], collected[2],
                                                ChannelSelection<SampleBytes>(masks, q)));
        }
    }
}

// Sizes of one pair of windows.
template <uint32_t SampleBytes, uint32_t Channels>
struct PairSize {
    static constexpr uint32_t kPixels = 16 / SampleBytes;                      // per window
    static constexpr uint32_t kOutput = 2 * kPixels * Channels * SampleBytes;  // bytes written
    static constexpr uint32_t kSource = 2 * 3 * kPixels * SampleBytes;         // plane bytes read
};

// Pixels from .. to - 1 of segment s (at least one window), out being where pixel from goes and
// sourceEnd the byte offset of the window of pixel 0. Pairs of windows, the last pair (or
// window) moved back to end at to, so a few pixels are written twice with the same values.
template <uint32_t SampleBytes, uint32_t Channels>
KR5170_SHUFFLE_INLINE void SegmentRun(uint8_t* out, const PlaneWindows& planes, uint32_t sourceEnd,
                                      const LaneMasks& masks, uint32_t s, uint32_t from, uint32_t to) {
    using Size = PairSize<SampleBytes, Channels>;
    constexpr uint32_t kPixelBytes = Channels * SampleBytes;
    const SegmentMasks segment = MasksOfSegment<SampleBytes>(masks, s);
    if (to - from < 2 * Size::kPixels) {
        const uint32_t last = to - Size::kPixels;
        SegmentSingle<SampleBytes, Channels>(out, WindowsAt(planes, sourceEnd - 3 * from * SampleBytes),
                                             masks, segment);
        SegmentSingle<SampleBytes, Channels>(out + (last - from) * kPixelBytes,
                                             WindowsAt(planes, sourceEnd - 3 * last * SampleBytes), masks,
                                             segment);
        return;
    }
    uint32_t source = sourceEnd - 3 * from * SampleBytes;
    uint8_t* target = out;
    uint32_t j = from;
    for (; j + 2 * Size::kPixels <= to; j += 2 * Size::kPixels) {
        SegmentPair<SampleBytes, Channels>(target, WindowsAt(planes, source), masks, segment);
        target += Size::kOutput;
        source -= Size::kSource;
    }
    if (j < to) {
        const uint32_t last = to - 2 * Size::kPixels;
        SegmentPair<SampleBytes, Channels>(out + (last - from) * kPixelBytes,
                                           WindowsAt(planes, sourceEnd - 3 * last * SampleBytes), masks,
                                           segment);
    }
}

// Segment pixel ranges [from[s], to[s]) (empty when from >= to) to segmentOut[s]. Where all three
// segments share at least a pair of windows, those positions go through AllSegmentsPair; the rest
// segment by segment, and runs shorter than a window through the scalar loop.
template <uint32_t SampleBytes, uint32_t Channels>
KR5170_SHUFFLE_TARGET void ReorderShuffled(uint8_t* const segmentOut[3], const uint8_t* const planeStarts[3],
                                           uint32_t segmentPixels, const uint32_t from[3],
                                           const uint32_t to[3]) {
    using Size = PairSize<SampleBytes, Channels>;
    // Local copies: the compiler keeps them in registers although the stores could alias them.
    const PlaneWindows planes{{planeStarts[0], planeStarts[1], planeStarts[2]}};
    constexpr uint32_t kPixelBytes = Channels * SampleBytes;
    LaneMasks masks;
    LoadLaneMasks<SampleBytes, Channels>(&masks);
    // The window of pixels j .. j + P - 1 starts at byte (3(L - P) - 3j) x E of every plane.
    const uint32_t sourceEnd = 3 * (segmentPixels - Size::kPixels) * SampleBytes;

    uint32_t sharedFrom = 0, sharedTo = segmentPixels;
    for (uint32_t s = 0; s < kSegments; ++s) {
        sharedFrom = from[s] > sharedFrom ? from[s] : sharedFrom;
        sharedTo = to[s] < sharedTo ? to[s] : sharedTo;
    }
    const bool shared = sharedFrom < sharedTo && sharedTo - sharedFrom >= 2 * Size::kPixels;
    if (shared) {
        uint8_t* out0 = segmentOut[0] + (sharedFrom - from[0]) * kPixelBytes;
        uint8_t* out1 = segmentOut[1] + (sharedFrom - from[1]) * kPixelBytes;
        uint8_t* out2 = segmentOut[2] + (sharedFrom - from[2]) * kPixelBytes;
        uint32_t source = sourceEnd - 3 * sharedFrom * SampleBytes;
        uint32_t j = sharedFrom;
        for (; j + 2 * Size::kPixels <= sharedTo; j += 2 * Size::kPixels) {
            uint8_t* const out[3] = {out0, out1, out2};
            AllSegmentsPair<SampleBytes, Channels>(out, WindowsAt(planes, source), masks);
            out0 += Size::kOutput;
            out1 += Size::kOutput;
            out2 += Size::kOutput;
            source -= Size::kSource;
        }
        if (j < sharedTo) {
            const uint32_t last = sharedTo - 2 * Size::kPixels;
            uint8_t* const out[3] = {segmentOut[0] + (last - from[0]) * kPixelBytes,
                                     segmentOut[1] + (last - from[1]) * kPixelBytes,
                                     segmentOut[2] + (last - from[2]) * kPixelBytes};
            AllSegmentsPair<SampleBytes, Channels>(out, WindowsAt(planes, sourceEnd - 3 * last * SampleBytes),
                                                   masks);
        }
    }
    for (uint32_t s = 0; s < kSegments; ++s) {
        // The segment's run less the shared positions: up to two pieces.
        const uint32_t pieces[2][2] = {{from[s], shared ? sharedFrom : to[s]},
                                       {shared ? sharedTo : to[s], to[s]}};
        for (const auto& piece : pieces) {
            if (piece[0] >= piece[1]) {
                continue;
            }
            uint8_t* out = segmentOut[s] + (piece[0] - from[s]) * kPixelBytes;
            if (piece[1] - piece[0] < Size::kPixels) {
                ReorderScalar<SampleBytes, Channels>(out, planeStarts, segmentPixels, s, piece[0], piece[1]);
            } else {
                SegmentRun<SampleBytes, Channels>(out, planes, sourceEnd, masks, s, piece[0], piece[1]);
            }
        }
    }
}

bool HaveShuffles() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

#endif  // KR5170_REORDER_SHUFFLES

template <uint32_t SampleBytes, uint32_t Channels>
void ReorderRange(uint8_t* out, const uint8_t* const planes[3], uint32_t segmentPixels, uint32_t first,
                  uint32_t count) {
    constexpr uint32_t kPixelBytes = Channels * SampleBytes;
    const uint32_t end = first + count;
    uint8_t* segmentOut[3] = {out, out, out};
    uint32_t from[3] = {0, 0, 0};
    uint32_t to[3] = {0, 0, 0};
    for (uint32_t s = 0; s < kSegments; ++s) {
        const uint32_t segmentStart = s * segmentPixels;
        const uint32_t lo = first > segmentStart ? first : segmentStart;
        const uint32_t hi = end < segmentStart + segmentPixels ? end : segmentStart + segmentPixels;
        if (lo < hi) {
            segmentOut[s] = out + (lo - first) * kPixelBytes;
            from[s] = lo - segmentStart;
            to[s] = hi - segmentStart;
        }
    }
#ifdef KR5170_REORDER_SHUFFLES
    if (HaveShuffles()) {
        ReorderShuffled<SampleBytes, Channels>(segmentOut, planes, segmentPixels, from, to);
        return;
    }
#endif
    for (uint32_t s = 0; s < kSegments; ++s) {
        ReorderScalar<SampleBytes, Channels>(segmentOut[s], planes, segmentPixels, s, from[s], to[s]);
    }
}

}  // namespace

int Scanner_RawLineShape(uint32_t lineBytes, uint32_t channels, int is8bit, RawLineShape* shape) {
    if (channels != 1 && channels != 3) {
        return 0;
    }
    const uint32_t sampleBytes = is8bit ? 1 : 2;
    const uint32_t planeSamples = lineBytes / channels / sampleBytes;
    *shape = {planeSamples / kSegments, planeSamples * sampleBytes, channels, sampleBytes};
    return 1;
}

void Scanner_ReorderPixels(uint8_t* out, const uint8_t* raw, const RawLineShape& shape,
                           const PlaneOrder& order, uint32_t first, uint32_t count) {
    const uint8_t* planes[3];
    for (uint32_t c = 0; c < 3; ++c) {
        planes[c] = raw + (shape.Channels == 1 ? 0 : order.Plane[c] * shape.PlaneBytes);
    }
    const uint32_t L = shape.SegmentPixels;
    if (shape.Channels == 1) {
        if (shape.SampleBytes == 1) {
            ReorderRange<1, 1>(out, planes, L, first, count);
        } else {
            ReorderRange<2, 1>(out, planes, L, first, count);
        }
    } else if (shape.SampleBytes == 1) {
        ReorderRange<1, 3>(out, planes, L, first, count);
    } else {
        ReorderRange<2, 3>(out, planes, L, first, count);
    }
}

int Scanner_ReorderSegments(uint8_t* line, uint32_t lineBytes, uint32_t channels, int is8bit) {
    RawLineShape shape{};
    if (!Scanner_RawLineShape(lineBytes, channels, is8bit, &shape)) {
        return 0;
    }
    uint8_t* staging = StagingFor(lineBytes);
    if (staging == nullptr) {
        return 0;
    }
    const uint32_t pixels = kSegments * shape.SegmentPixels;
    Scanner_ReorderPixels(staging, line, shape, kNaturalPlaneOrder, 0, pixels);
    // Only the pixels of the three segments move; bytes past them (a plane length that is not a
    // multiple of three) stay as they were.
    std::memcpy(line, staging, static_cast<size_t>(pixels) * channels * shape.SampleBytes);
    return 1;
}

void Scanner_ReleaseReorderStaging() {
    Platform_Free(gReorderStaging.Buffer);
    gReorderStaging = {nullptr, 0};
}

// SetParameter with any arguments, in any sequence, then GetParameter: an accepted job always
// fits the raw line, the report agrees with the record, and one line of the reported size can be
// delivered without touching a byte outside the raw line or the client's line.
#include <iterator>
#include <memory>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzTargets.h"
#include "interface/QLBScanSDK.h"
#include "interface/ScanSettings.h"
#include "pipeline/ImageDelivery.h"

namespace fuzz {
namespace {

constexpr uint32_t kResolutions[] = {0,    1,    199,  200,  250,  299,   300,   301,        399,
                                     400,  500,  599,  600,  601,  1199,  1200,  1201,       2399,
                                     2400, 2401, 3000, 4800, 9600, 65535, 65536, 0x7FFFFFFF, 0xFFFFFFFF};
constexpr uint32_t kEdges[] = {0,     1,     2,     100,   2550,  2591,       2592,       3888,      7776,
                               15552, 31103, 31104, 31105, 65535, 0x7FFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
constexpr uint32_t kSentinel = 0xA5A5A5A5;

uint32_t Value(Input& in, const uint32_t* table, size_t count) {
    switch (in.Below(3)) {
        case 0:
            return table[in.Below(static_cast<uint32_t>(count))];
        case 1:
            return in.U16();
        default:
            return in.U32();
    }
}

uint32_t RawBytesPerPixel(uint32_t mode) {
    switch (mode) {
        case QLBSCAN_MODE_COLOR24:
            return 3;
        case QLBSCAN_MODE_GRAY8:
            return 1;
        case QLBSCAN_MODE_COLOR48:
            return 6;
        case QLBSCAN_MODE_GRAY16:
            return 2;
        default:
            return 0;
    }
}

void CheckAccepted(uint32_t mode, uint32_t resolution, uint32_t left, uint32_t width, uint32_t height) {
    const ScanSettings& s = gScanSettings;
    FUZZ_CHECK(RawBytesPerPixel(mode) != 0);
    FUZZ_CHECK(resolution >= 200);
    FUZZ_CHECK(s.Resolution == resolution && s.Width == width && s.Height == height);
    FUZZ_CHECK(s.LinePixels == 3 * s.SegmentPixels);
    FUZZ_CHECK(s.RawStart >= left);  // the margin was added without wrapping
    FUZZ_CHECK(uint64_t{s.RawStart} + s.Width <= s.LinePixels);
    FUZZ_CHECK(s.RawLineBytes == s.LinePixels * RawBytesPerPixel(mode));
    FUZZ_CHECK(s.RawLineBytes > 0 && s.RawLineBytes <= kBlockBytes);
    FUZZ_CHECK(s.ExposureLimit == s.LinePeriod && s.LinePeriod > 0);
}

// The report, and one line delivered with the reported geometry into buffers of exactly the
// reported sizes (the sanitizer sees any byte outside them).
void CheckReport(Input& in, bool mustReport) {
    uint32_t values[5] = {kSentinel, kSentinel, kSentinel, kSentinel, kSentinel};
    const int reported = GetParameter(&values[0], &values[1], &values[2], &values[3], &values[4]);
    FUZZ_CHECK(reported == 0 || reported == 1);
    if (mustReport) {
        FUZZ_CHECK(reported == 1);
    }
    if (!reported) {
        for (uint32_t value : values) {
            FUZZ_CHECK(value == kSentinel);
        }
        return;
    }
    const ScanSettings& s = gScanSettings;
    FUZZ_CHECK(values[0] == s.Resolution && values[1] == s.Width && values[3] == s.Height);
    FUZZ_CHECK(s.RawLineBytes > 0);
    FUZZ_CHECK(values[4] == kBlockBytes / s.RawLineBytes && values[4] >= 1);
    FUZZ_CHECK(uint64_t{s.RawStart} + s.Width <= s.LinePixels);

    // After a rejected call the record may mix the rejected mode with the raw line of the job
    // before it (the report still answers, as described); delivery must then refuse the line or
    // stay inside it. A job just accepted is always deliverable.
    const uint32_t channelOrder = in.U32();
    DeliveryFormat format{};
    const int deliverable = Scanner_DeliveryFormat(s, channelOrder, &format);
    if (mustReport) {
        FUZZ_CHECK(deliverable == 1);
    }
    if (!deliverable) {
        return;
    }
    FUZZ_CHECK(format.ClientLineBytes == values[2]);
    std::unique_ptr<uint8_t[]> raw(new uint8_t[s.RawLineBytes]);
    for (uint32_t i = 0; i < s.RawLineBytes; ++i) {
        raw[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    std::unique_ptr<uint8_t[]> line(new uint8_t[values[2] + 1]);  // one guard byte
    line[values[2]] = 0x5A;
    Scanner_DeliverLines(line.get(), raw.get(), 1, format);
    FUZZ_CHECK(line[values[2]] == 0x5A);
}

// GetParameter with some pointers null: 0, and nothing written through the others.
void CheckNullPointers(Input& in) {
    uint32_t values[5] = {kSentinel, kSentinel, kSentinel, kSentinel, kSentinel};
    uint32_t* pointers[5];
    const uint8_t nulls = static_cast<uint8_t>(in.U8() | 1) & 0x1F;
    for (int i = 0; i < 5; ++i) {
        pointers[i] = (nulls >> i) & 1 ? nullptr : &values[i];
    }
    FUZZ_CHECK(GetParameter(pointers[0], pointers[1], pointers[2], pointers[3], pointers[4]) == 0);
    for (uint32_t value : values) {
        FUZZ_CHECK(value == kSentinel);
    }
}

}  // namespace

int Settings(const uint8_t* data, size_t size) {
    Input in(data, size);
    gScanSettings = ScanSettings{};
    CheckReport(in, false);  // nothing accepted yet: no report
    for (int step = 0; step < 64 && !in.Empty(); ++step) {
        if (in.Below(8) == 0) {
            CheckNullPointers(in);
            continue;
        }
        const uint32_t mode = in.Flag() ? in.Below(6) : in.U32();
        const uint32_t resolution = Value(in, kResolutions, std::size(kResolutions));
        const uint32_t left = Value(in, kEdges, std::size(kEdges));
        const uint32_t top = in.U32();
        const uint32_t width = Value(in, kEdges, std::size(kEdges));
        const uint32_t height = Value(in, kEdges, std::size(kEdges));
        const int accepted = SetParameter(mode, resolution, left, top, width, height, in.U32());
        FUZZ_CHECK(accepted == 0 || accepted == 1);
        FUZZ_CHECK(gScanSettings.GammaTenths == 16);
        if (accepted) {
            CheckAccepted(mode, resolution, left, width, height);
        }
        CheckReport(in, accepted == 1);
    }
    return 0;
}

}  // namespace fuzz

KR5170_FUZZ_TARGET(fuzz::Settings)

// The physics are only useful if a host calibrating the way the driver does ends up with flat
// white: the front-end offset and exposure searches start near their targets and converge, for
// the default parameters and for seeded variations, and the shading tables then flatten white
// while an uncorrected line shows the fall-off, the segment steps and the photosite stripes.
#include <algorithm>
#include <cmath>

#include "tests/virtual/ModelFixture.h"

namespace vscan::test {
namespace {

// Calibrates the simulated scanner from the host side and measures how flat white becomes.
// calibrate() places the carriage, bisects the front-end offsets with the lamp off and the
// exposures with it on, then averages white and dark scans and loads shading tables computed from
// them. The order matters: each step scans with the ScanProgram tuned by the one before, and the
// tables fit only the settings they were measured with. The tests pass that tuned program to
// whiteColumns(), with shading on to expect flatness or off to expect the imperfections.
constexpr int kCalibrationPosition = 125;

// One sensor mode. A line has three segments of segmentPixels each, and the page begins at pixel
// rawStart. At 600 dpi the page is 600 * 3596 / 300 = 7192 pixels wide and ends at 534 + 7192 =
// 7726, inside the 7776 pixels of the line.
struct Band {
    unsigned resolution, sensorDpi, grouping, segmentPixels, rawStart;
    double linePeriod, exposure, blueExposure;
};
constexpr Band k2400 = {2400, 2400, 1, 10368, 2136, 3.088, 2.62, 2.62};
constexpr Band k600 = {600, 2400, 4, 2592, 534, 0.717, 0.65, 0.32};
constexpr Band k300 = {300, 1200, 4, 1296, 267, 0.387, 0.33, 0.16};

// The first levels come from pass 0, before any adjustment, and show how far from the targets a
// search began.
struct Outcome {
    bool offsetsDone = false, exposuresDone = false;
    unsigned firstDark[3] = {}, firstPeak[3] = {};
};

class CalibrationModel : public ModelTest {
  protected:
    explicit CalibrationModel(Physics physics = Physics::defaults()) : ModelTest(physics) {}

    ScanProgram base(const Band& b) const {
        ScanProgram p;
        p.resolution = b.resolution;
        p.sensorDpi = b.sensorDpi;
        p.grouping = b.grouping;
        p.segmentPixels = b.segmentPixels;
        p.linePeriodMs = b.linePeriod;
        p.exposureMs[0] = p.exposureMs[1] = static_cast<float>(b.exposure);
        p.exposureMs[2] = static_cast<float>(b.blueExposure);
        return p;
    }

    // Front-end offsets: index bisection on the dark level of each front-end channel.
    bool searchOffsets(ScanProgram& p, unsigned firstLevel[3]) {
        // Puts the codes in one order for the bisection: indexes 0 to 255 give codes 255 down to
        // 0, and 256 to 511 stand for themselves. The search relies on the dark level falling as
        // the index rises.
        auto code = [](unsigned index) -> uint16_t { return index < 256 ? 255 - index : index; };
        // The first scan uses the offsets already in p, since codes are written only after it.
        // They need to match index 127, which is code 128, or the first step is judged from the
        // wrong point.
        unsigned index[3] = {127, 127, 127}, lo[3] = {0, 0, 0}, hi[3] = {511, 511, 511};
        bool done[3] = {};
        lamp(false);
        for (int pass = 0; pass < 15 && !(done[0] && done[1] && done[2]); ++pass) {
            const std::vector<uint8_t> line = scan(p);
            const unsigned n = 3 * p.segmentPixels;
            // Averages the middle of the segment: with 2592 pixels m is 2073, and the loop takes
            // the 1873 pixels from 200 to 2072.
            const unsigned m = static_cast<unsigned>(p.segmentPixels * 0.8);
            for (unsigned r = 0; r < 3; ++r) {
                uint32_t sum = 0;
                for (unsigned i = 0; i + 200 < m; ++i) {
                    // Skips two planes of n samples and then 200 pixels of three interleaved
                    // samples; r picks the front-end channel.
                    sum += line[2 * n + 600 + 3 * i + r];
                }
                const unsigned level = sum / (m - 200);
                if (pass == 0) {
                    firstLevel[r] = level;
                }
                if (done[r]) {
                    continue;
                }
                // Levels 6 and 7 are accepted. A level of 20 at index 127 raises lo to 127 and
                // moves the index to (511 + 127) / 2 = 319.
                if (level >= 8) {
                    lo[r] = index[r];
                    index[r] = (hi[r] + index[r]) / 2;
                } else if (level <= 5) {
                    hi[r] = index[r];
                    index[r] = (index[r] + lo[r]) / 2;
                } else {
                    done[r] = true;
                }
                p.afeOffset[r] = code(index[r]);
            }
        }
        return done[0] && done[1] && done[2];
    }

    // Exposures: bisection on the brightest block of each colour in the image order.
    bool searchExposures(ScanProgram& p, const Band& b, unsigned firstPeak[3]) {
        // Exposures stay between 0.01 and the line period, so no trial value can outlast the line.
        float lo[3] = {0.01f, 0.01f, 0.01f};
        float hi[3] = {static_cast<float>(b.linePeriod), static_cast<float>(b.linePeriod),
                       static_cast<float>(b.linePeriod)};
        bool done[3] = {};
        lamp(true);
        const unsigned width = b.resolution * 3596 / 300;
        // Integer division: at 600 dpi 7192 / 351 gives blocks of 20 pixels, and the last 172
        // pixels of the page are not examined.
        const unsigned block = width / 351;
        const unsigned L = p.segmentPixels;
        const unsigned n = 3 * L;
        // Exposure entries and image planes are ordered differently: entry 2, the blue exposure,
        // governs plane 0.
        const unsigned planeOfChannel[3] = {1, 2, 0};
        for (int pass = 0; pass < 15 && !(done[0] && done[1] && done[2]); ++pass) {
            const std::vector<uint8_t> line = scan(p);
            for (unsigned j = 0; j < 3; ++j) {
                unsigned peak = 0;
                for (unsigned q = 0; q < 351; ++q) {
                    unsigned sum = 0;
                    for (unsigned i = 0; i < block; ++i) {
                        const unsigned pixel = b.rawStart + q * block + i;
                        // Maps a pixel to its raw sample. Segments are interleaved in reverse
                        // order and each runs backwards: with L = 2592, pixel 534 is sample 3 *
                        // 2057 + 2 = 6173, and pixel 2592, the first of segment 1, is 3 * 2591 + 1
                        // = 7774.
                        const unsigned k = 3 * (L - 1 - pixel % L) + (2 - pixel / L);
                        sum += line[planeOfChannel[j] * n + k];
                    }
                    // Block means keep a single sensitive photosite from deciding the peak.
                    peak = std::max(peak, sum / block);
                }
                if (pass == 0) {
                    firstPeak[j] = peak;
                }
                if (done[j]) {
                    continue;
                }
                const float cur = static_cast<float>(p.exposureMs[j]);
                // Peaks from 170 to 180 are accepted. A peak of 150 at 0.65 with an upper bound of
                // 0.717 raises lo to 0.65 and tries about 0.684 next.
                if (peak > 180) {
                    hi[j] = cur;
                    p.exposureMs[j] = (lo[j] + hi[j]) * 0.5f;
                } else if (peak < 170) {
                    lo[j] = cur;
                    p.exposureMs[j] = (lo[j] + hi[j]) * 0.5f;
                } else {
                    done[j] = true;
                }
            }
        }
        return done[0] && done[1] && done[2];
    }

    // Mean of each raw sample position over the lines of a 16-bit colour scan.
    std::vector<uint32_t> levels(ScanProgram p, bool lit, unsigned lines) {
        lamp(lit);
        // p is a copy, so the caller's program keeps its own sample width and line count.
        p.wide = true;
        p.lines = lines;
        const std::vector<uint8_t> data = scan(p);
        const unsigned samples = 3 * 3 * p.segmentPixels;
        std::vector<uint32_t> mean(samples, 0);
        for (unsigned l = 0; l < lines; ++l) {
            for (unsigned i = 0; i < samples; ++i) {
                // Samples arrive low byte first. The sums fit easily: 40 lines of 65535 are about
                // 2.6 million.
                mean[i] += data[(l * samples + i) * 2] | (data[(l * samples + i) * 2 + 1] << 8);
            }
        }
        for (uint32_t& v : mean) {
            v /= lines;
        }
        return mean;
    }

    // Shading tables in the paged format: pixel i in slot i + 6, dark word then gain word.
    void uploadShading(const std::vector<uint32_t>& white, const std::vector<uint32_t>& dark, unsigned n) {
        // A table must fit its banks: 31104 pixels need 63204 words, or 126408 bytes, and 16 banks
        // hold 131072. At 15552 pixels 63216 bytes still fit into 8 banks, which hold 65536.
        const uint8_t size = n > 15552 ? 16 : 8;  // in 0x2000-byte banks
        const uint8_t banks[3] = {10, static_cast<uint8_t>(10 + size), static_cast<uint8_t>(10 + 2 * size)};
        for (unsigned plane = 0; plane < 3; ++plane) {
            write({{static_cast<uint16_t>(0x0D0 + plane), banks[plane]}});
            const unsigned last = n + 6;
            // Each page of 256 words holds 126 slots of two words, and its last four words stay
            // zero.
            std::vector<uint16_t> words(256 * (last / 126) + 2 * (last % 126), 0);
            for (unsigned i = 0; i < n; ++i) {
                const unsigned slot = i + 6;
                // Pixel 0 is in slot 6 at word 12; pixel 120 is in slot 126, which opens the
                // second page at word 256.
                const unsigned word = 256 * (slot / 126) + 2 * (slot % 126);
                const uint32_t d = dark[plane * n + i];
                const uint32_t w = white[plane * n + i];
                // Where white is not above dark a span of 1 avoids a division by zero, and the
                // gain then ends at the 65535 cap.
                const uint32_t span = w > d ? w - d : 1;
                words[word] = static_cast<uint16_t>(d);
                // Scales the span between dark and white to 61440, with 16384 as a gain of one: a
                // span of 30720 gives 32768, a doubling. Spans of 15360 or less hit the cap. The
                // product stays below 2^32.
                words[word + 1] = static_cast<uint16_t>(std::min<uint32_t>(65535, 16384u * 61440u / span));
            }
            writeWords(0x10000000 + banks[plane] * 0x2000u, words);
        }
    }

    Outcome calibrate(const Band& b, ScanProgram* tuned) {
        Outcome outcome;
        scanner.setCarriageSteps(kCalibrationPosition);
        ScanProgram p = base(b);
        outcome.offsetsDone = searchOffsets(p, outcome.firstDark);
        outcome.exposuresDone = searchExposures(p, b, outcome.firstPeak);
        const unsigned n = 3 * p.segmentPixels;
        // Both averages are taken after the searches, because a change of offset or exposure would
        // shift the levels the tables are built from.
        const std::vector<uint32_t> white = levels(p, true, 40);
        const std::vector<uint32_t> dark = levels(p, false, 10);
        uploadShading(white, dark, n);
        *tuned = p;
        return outcome;
    }

    // Column means of a lit, 16-bit scan of the strip over the width a page covers, per plane in
    // image order.
    std::vector<std::vector<double>> whiteColumns(ScanProgram p, const Band& b, bool shading) {
        p.shading = shading;
        const std::vector<uint32_t> mean = levels(p, true, 16);
        const unsigned L = p.segmentPixels;
        std::vector<std::vector<double>> columns(3);
        for (unsigned plane = 0; plane < 3; ++plane) {
            for (unsigned pixel = b.rawStart; pixel < b.rawStart + b.resolution * 3596 / 300; ++pixel) {
                const unsigned k = 3 * (L - 1 - pixel % L) + (2 - pixel / L);
                columns[plane].push_back(mean[plane * 3 * L + k]);
            }
        }
        return columns;
    }
};

void expectConverged(const Outcome& o, bool nearTargets) {
    EXPECT_TRUE(o.offsetsDone);
    EXPECT_TRUE(o.exposuresDone);
    // Seeded physics may start anywhere, so for them the loop is skipped and convergence alone is
    // checked.
    for (unsigned r = 0; nearTargets && r < 3; ++r) {
        // Near the targets but not at them: the searches have work to do.
        EXPECT_GE(o.firstDark[r], 8u);
        EXPECT_LE(o.firstDark[r], 40u);
        EXPECT_TRUE(o.firstPeak[r] < 170 || o.firstPeak[r] > 180) << o.firstPeak[r];
        EXPECT_GE(o.firstPeak[r], 140u);
    }
}

double average(const std::vector<double>& v, size_t from, size_t count) {
    double sum = 0;
    for (size_t i = from; i < from + count; ++i) {
        sum += v[i];
    }
    return sum / count;
}

void expectFlat(const std::vector<std::vector<double>>& planes) {
    for (const std::vector<double>& columns : planes) {
        // Returns from this helper before an empty range is dereferenced below.
        ASSERT_FALSE(columns.empty());
        const auto [low, high] = std::minmax_element(columns.begin(), columns.end());
        const double mean = average(columns, 0, columns.size());
        EXPECT_NEAR(mean, 61440, 61440 * 0.01);
        // Checks the extremes, so even one column more than 1% off the mean fails.
        EXPECT_GT(*low, mean * 0.99);
        EXPECT_LT(*high, mean * 1.01);
    }
}

using DefaultPhysics = CalibrationModel;

TEST_F(DefaultPhysics, CalibrationConvergesAndShadingFlattensWhiteAtEachSensorMode) {
    for (const Band& b : {k600, k300, k2400}) {
        SCOPED_TRACE(b.resolution);
        ScanProgram tuned;
        expectConverged(calibrate(b, &tuned), true);
        expectFlat(whiteColumns(tuned, b, true));
    }
}

TEST_F(DefaultPhysics, WithoutShadingTheImperfectionsArePlain) {
    ScanProgram tuned;
    calibrate(k600, &tuned);
    const unsigned L = tuned.segmentPixels;
    for (const std::vector<double>& columns : whiteColumns(tuned, k600, false)) {
        const size_t n = columns.size();
        // The light falls off towards the ends of the line.
        EXPECT_LT(average(columns, 0, 100), 0.93 * average(columns, n / 2 - 50, 100));
        EXPECT_LT(average(columns, n - 100, 100), 0.93 * average(columns, n / 2 - 50, 100));
        // Segment 1 has its own front-end gain: a step where it begins.
        const size_t boundary = L - k600.rawStart;
        // Columns count from rawStart, so segment 1 begins at column 2592 - 534 = 2058. Averaging
        // 40 columns on either side evens out the photosite differences.
        const double before = average(columns, boundary - 40, 40);
        const double after = average(columns, boundary, 40);
        EXPECT_GT(std::abs(after - before), 0.015 * before);
        // Neighbouring columns differ by the photosite sensitivity, far beyond the noise.
        double step = 0;
        for (size_t i = 1; i < n; ++i) {
            step += std::abs(columns[i] - columns[i - 1]);
        }
        EXPECT_GT(step / (n - 1), 0.02 * average(columns, 0, n));
    }
}

class SeededPhysics : public CalibrationModel, public testing::WithParamInterface<uint32_t> {
  protected:
    // The parameter is already set when googletest constructs the fixture, so it can choose the
    // physics here.
    SeededPhysics() : CalibrationModel(Physics::seeded(GetParam())) {}
};

TEST_P(SeededPhysics, CalibrationConvergesAndShadingFlattensWhite) {
    ScanProgram tuned;
    expectConverged(calibrate(k600, &tuned), false);
    expectFlat(whiteColumns(tuned, k600, true));
}

INSTANTIATE_TEST_SUITE_P(Seeds, SeededPhysics, testing::Values(1u, 2u, 3u, 17u, 99u, 2024u, 65535u));

}  // namespace
}  // namespace vscan::test

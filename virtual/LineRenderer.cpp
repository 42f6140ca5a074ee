/*
 * Simulates how a line of sensor data comes about, from the reflectance under each readout sample
 * to the bytes in readout order. configure must succeed before render: it decodes the registers,
 * builds the cells that map readout samples to photosites, and copies the exposures, gains,
 * shading and gamma tables. render then works from that copy and asks the controller only whether
 * the lamp is lit, so other register changes have no effect until the next configure. Within
 * render the data passes through scene sampling, the analog chain, shading, resampling,
 * interleaving and gamma, in that order.
 */
#include "virtual/LineRenderer.h"

#include <algorithm>
#include <cmath>

namespace vscan {

namespace {

constexpr unsigned kShadingFirstSlot =
    6;  // the controller's shading pointer runs two readout positions ahead
// Each slot is a pair of words, dark then gain, so 126 slots fill 252 of a page's 256 words and
// the last four are skipped.
constexpr unsigned kSlotsPerPage = 126;
constexpr unsigned kWordsPerPage = 256;
constexpr uint32_t kMaxLineBytes = 64u << 20;

// A small, fast generator for the read noise.
struct Noise {
    uint64_t state;
    // The added constant keeps a seed of 0 from giving a zero state, from which the shifts and
    // xors would never get away.
    explicit Noise(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    double uniform() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        // The top 53 bits scaled by 2^-53 give a value from 0 up to but not including 1.
        return ((state * 0x2545F4914F6CDD1Dull) >> 11) * 0x1.0p-53;
    }
    // Four uniforms sum to mean 2 and variance 1/3; subtracting 2 and scaling by the square root
    // of 3 gives mean 0 and variance 1. The result never goes beyond about 3.46 either way.
    double gaussian() { return (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.7320508; }
};

}  // namespace

bool decodeLineFormat(const Controller& c, LineFormat* f) {
    *f = LineFormat{};
    f->planes = c.field(regs::kChannels, 0, 4) == 0 ? 1 : 3;
    f->wide = c.bit(regs::kDataFormat, 6);
    f->sensorDpi = c.field(regs::kSensorMode, 6, 2) == 2 ? 2400 : 1200;
    const int offset = static_cast<int>(c.u16(regs::kPixelOffset));
    // The start may lie below the offset, so the subtraction is signed and a negative window start
    // is legal; buildCells gives such samples no photosites.
    f->windowStart = static_cast<int>(c.u24(regs::kWindowStart)) - offset;
    const int end = static_cast<int>(c.u24(regs::kWindowEnd)) - offset;
    if (end <= f->windowStart) {
        return false;
    }
    f->window = static_cast<unsigned>(end - f->windowStart);
    const unsigned sitesPerSegment = kSegmentSites * f->sensorDpi / 2400;
    // The readout of a whole segment is spread over the window.
    f->grouping = std::max(1u, sitesPerSegment / f->window);
    // Rounded down, and computed in 64 bits so the product cannot overflow. A window of 5000 at
    // resolution 600 on a 1200 dpi readout gives 2500 samples per segment.
    f->samples = static_cast<unsigned>(uint64_t{f->window} * c.u16(regs::kSampleResolution) / f->sensorDpi);
    f->linePeriodMs = c.u24(regs::kLinePeriod) * c.tickMicroseconds() / 1000.0;
    const uint64_t bytes = uint64_t{f->samples} * kSegments * f->planes * (f->wide ? 2 : 1);
    // Resampling divides by the sample count, so zero is refused here. The byte count is checked
    // while still 64 bits wide, before it is narrowed.
    if (f->samples == 0 || bytes > kMaxLineBytes || !(f->linePeriodMs > 0)) {
        return false;
    }
    f->lineBytes = static_cast<uint32_t>(bytes);
    return true;
}

LineRenderer::LineRenderer(const Physics& physics) : sensor_(std::make_unique<Sensor>(physics)) {
    scene_.setPhysics(physics);
}

// The cells hold sums taken from the old sensor, so they are marked for rebuilding. That happens
// in the next configure, which also refreshes the front-end gains and offsets.
void LineRenderer::setPhysics(const Physics& physics) {
    sensor_ = std::make_unique<Sensor>(physics);
    scene_.setPhysics(physics);
    cellsValid_ = false;
}

bool LineRenderer::lampLit(const Controller& c) {
    return c.bit(regs::kLamp, 4) && !c.bit(regs::kLamp, 5);
}

bool LineRenderer::configure(const Controller& c) {
    if (!decodeLineFormat(c, &format_)) {
        format_.lineBytes = 0;
        return false;
    }
    // These values are all that buildCells takes from the format. A scan that changes only
    // exposure, planes or output resolution keeps the cells and skips the walk over the
    // photosites.
    const unsigned key[3] = {format_.sensorDpi * 65536u + format_.grouping,
                             static_cast<unsigned>(format_.windowStart), format_.window};
    if (!cellsValid_ || !std::equal(key, key + 3, cellsKey_)) {
        std::copy(key, key + 3, cellsKey_);
        buildCells();
        cellsValid_ = true;
    }

    // Exposure of each light in each plane, within the line period.
    const double tickMs = c.tickMicroseconds() / 1000.0;
    const double period = format_.linePeriodMs;
    double e[3];
    for (unsigned k = 0; k < 3; ++k) {
        e[k] = std::min(c.u24(regs::kExposure + 3 * k) * tickMs, period);
    }
    for (auto& plane : lightMs_) {
        std::fill(plane, plane + 3, 0.0);
    }
    // Here the exposures are switch times counted from the start of the line, so a light's
    // duration is the gap since the latest earlier switch. Times of 2, 5 and 4 ms give 2, 3 and 0
    // ms.
    if (c.bit(regs::kLightMode, 2)) {
        // The lights follow each other within one line at the programmed switch times.
        for (unsigned p = 0; p < format_.planes; ++p) {
            lightMs_[p][0] = e[0];
            lightMs_[p][1] = std::max(0.0, e[1] - e[0]);
            lightMs_[p][2] = std::max(0.0, e[2] - std::max(e[0], e[1]));
        }
    } else if (format_.planes == 3) {
        // One sensor line per light; the first light's line is plane 1, the third's plane 0.
        for (unsigned n = 0; n < 3; ++n) {
            lightMs_[(n + 1) % 3][n] = e[n];
        }
    } else {
        lightMs_[0][0] = e[0];
    }

    for (unsigned s = 0; s < kSegments; ++s) {
        // Segment 0 is on channel 2 and so takes its gain from code 4 and its offset from code 7.
        const unsigned channel = 2 - s;  // front-end channel r digitises segment 2 - r
        afeGain_[s] = Sensor::gain(c.afe(2 + channel)) * sensor_->physics().segmentGain[s];
        afeOffset_[s] = sensor_->offset(c.afe(5 + channel));
    }

    shading_ = c.bit(regs::kEngine, 5);
    // A gain word equal to this unit means a factor of 1. The smaller unit doubles the reach, from
    // just under 4 to just under 8, at half the resolution.
    shadingUnit_ = c.bit(regs::kTimerControl, 3) ? 16384 : 8192;
    const bool paged = c.field(regs::kTimerControl, 5, 3) != 2;
    const unsigned perPlane = kSegments * format_.window;
    for (unsigned p = 0; p < format_.planes; ++p) {
        shadingDark_[p].assign(perPlane, 0);
        shadingGain_[p].assign(perPlane, 0);
        if (!shading_) {
            continue;
        }
        const uint32_t base = kBlockMemoryBase + c.reg(regs::kShadingBank + p) * 0x2000u;
        for (unsigned k = 0; k < perPlane; ++k) {
            const unsigned slot = k + kShadingFirstSlot;
            // With paging, k = 119 is slot 125 at word 250, and k = 120 is slot 126, which jumps
            // to word 256. Without paging that slot would follow directly at word 252.
            const unsigned word =
                paged ? kWordsPerPage * (slot / kSlotsPerPage) + 2 * (slot % kSlotsPerPage) : 2 * slot;
            shadingDark_[p][k] = c.memoryWord(base + 2 * word);
            shadingGain_[p][k] = c.memoryWord(base + 2 * word + 2);
        }
    }
    for (unsigned p = 0; p < 3; ++p) {
        gamma_[p] = c.bit(regs::kGammaEnable, p);
        gammaTable_[p] = c.words(kGammaBase + 0x200 * p, 256);
    }
    return true;
}

// Works out, for each readout sample of each segment, the strip of glass it sees and the combined
// behaviour of its photosites. Position and photosites are handled separately: x0 and x1 may reach
// past the segment, while only sites inside it are summed.
void LineRenderer::buildCells() {
    const unsigned binning = format_.sensorDpi == 2400 ? 1 : 2;
    const unsigned sitesPerSegment = kSegmentSites / binning;
    cells_.resize(size_t{kSegments} * format_.window);
    for (unsigned s = 0; s < kSegments; ++s) {
        for (unsigned u = 0; u < format_.window; ++u) {
            Cell& cell = cells_[s * format_.window + u];
            const long first = (static_cast<long>(format_.windowStart) + u) * format_.grouping;
            const long last = first + format_.grouping;  // sensor pixels [first, last) of the segment
            cell.x0 = (s * kSegmentSites + static_cast<double>(first) * binning) / kSiteDpi;
            cell.x1 = (s * kSegmentSites + static_cast<double>(last) * binning) / kSiteDpi;
            double response[3] = {0, 0, 0};
            double dark = 0;
            unsigned counted = 0;
            // Clamping to the segment keeps a window that overhangs it from picking up the
            // neighbouring segment's sites.
            for (long pixel = std::max(first, 0L); pixel < std::min<long>(last, sitesPerSegment); ++pixel) {
                for (unsigned b = 0; b < binning; ++b) {
                    const unsigned q = s * kSegmentSites + static_cast<unsigned>(pixel) * binning + b;
                    for (unsigned c = 0; c < 3; ++c) {
                        // Responses add up while the dark level is averaged below, so grouping
                        // more sites raises the signal from light but not the dark level.
                        response[c] += sensor_->response(c, q);
                    }
                    dark += sensor_->dark(q);
                    ++counted;
                }
            }
            for (unsigned c = 0; c < 3; ++c) {
                cell.response[c] = static_cast<float>(response[c]);
            }
            // Outside the photosites the readout carries the segment's dark level only.
            cell.dark = static_cast<float>(counted ? dark / counted : sensor_->physics().segmentDark[s]);
        }
    }
}

// Fills reflectance_ with one mean colour per cell. A moving carriage is approximated by two rows,
// at a quarter and three quarters of the pitch; from position 600 with pitch 1 they lie at
// 600.25/600 and 600.75/600 inches. Without forward movement one row at the position is enough.
void LineRenderer::sampleScene(double positionSteps, double pitchSteps) {
    reflectance_.assign(cells_.size(), Rgb{0, 0, 0});
    const int rows = pitchSteps > 1e-6 ? 2 : 1;
    for (int r = 0; r < rows; ++r) {
        const double y = (positionSteps + pitchSteps * (rows == 1 ? 0.0 : 0.25 + 0.5 * r)) / 600.0;
        scene_.row(y, row_);
        // Integrate the constant stretches over each cell; cells run left to right per segment.
        size_t stretch = 0;
        for (size_t i = 0; i < cells_.size(); ++i) {
            const Cell& cell = cells_[i];
            const double a = std::clamp(cell.x0, row_.edges.front(), row_.edges.back());
            const double b = std::clamp(cell.x1, row_.edges.front(), row_.edges.back());
            if (stretch > 0 && row_.edges[stretch] > a) {
                stretch = 0;  // a new segment starts left of the last one's end
            }
            // The cursor only moves forward while cells advance, so a segment is covered in one
            // pass along the row instead of a search per cell.
            while (stretch + 1 < row_.values.size() && row_.edges[stretch + 1] <= a) {
                ++stretch;
            }
            Rgb sum = {0, 0, 0};
            // A cell wholly off the row is clamped to a single point and takes the colour of the
            // stretch at that end. This relies on the scene supplying at least one stretch.
            if (b <= a) {
                sum = row_.values[std::min(stretch, row_.values.size() - 1)];
            } else {
                double weight = 0;
                double acc[3] = {0, 0, 0};
                // Mean weighted by overlap: a quarter of the cell at 1.0 and the rest at 0.2 gives
                // 0.4.
                for (size_t k = stretch; k < row_.values.size() && row_.edges[k] < b; ++k) {
                    const double w = std::min(b, row_.edges[k + 1]) - std::max(a, row_.edges[k]);
                    if (w <= 0) {
                        continue;
                    }
                    for (unsigned c = 0; c < 3; ++c) {
                        acc[c] += w * row_.values[k][c];
                    }
                    weight += w;
                }
                for (unsigned c = 0; c < 3; ++c) {
                    sum[c] = static_cast<float>(weight > 0 ? acc[c] / weight : 0.0);
                }
            }
            for (unsigned c = 0; c < 3; ++c) {
                reflectance_[i][c] += sum[c] / rows;
            }
        }
    }
}

void LineRenderer::resampleSegment(const float* in, float* out) const {
    const unsigned w = format_.window;
    const unsigned n = format_.samples;
    if (w == n) {
        std::copy(in, in + w, out);
        return;
    }
    // Each output sample averages the readout samples it covers.
    const double step = static_cast<double>(w) / n;
    // With 3 readings and 2 outputs the step is 1.5, so the first output is (in[0] + 0.5 * in[1])
    // / 1.5. With more outputs than readings the same sum repeats or blends readings.
    for (unsigned j = 0; j < n; ++j) {
        const double a = j * step;
        const double b = a + step;
        double acc = 0;
        for (unsigned u = static_cast<unsigned>(a); u < w && u < b; ++u) {
            acc += in[u] * (std::min<double>(b, u + 1) - std::max<double>(a, u));
        }
        out[j] = static_cast<float>(acc / step);
    }
}

// Writes one line to out, which must have room for format().lineBytes, with the planes one after
// another. The scene is sampled once, so all planes see the same strip of the document and differ
// only in light times and corrections.
void LineRenderer::render(const Controller& c, double positionSteps, double pitchSteps, uint8_t* out) {
    const unsigned w = format_.window;
    const unsigned n = format_.samples;
    const bool lit = lampLit(c);
    if (lit) {
        sampleScene(positionSteps, pitchSteps);
    }
    // Seeding from the line counter gives each line its own noise, yet the same seed and sequence
    // of lines repeats exactly. configure does not reset the counter.
    Noise noise(sensor_->physics().seed * 1000003ull + ++lineCounter_);
    const double noiseLevel = sensor_->physics().noise;
    readout_.resize(size_t{kSegments} * w);
    resampled_.resize(size_t{kSegments} * n);
    const size_t planeBytes = size_t{kSegments} * n * (format_.wide ? 2 : 1);

    for (unsigned p = 0; p < format_.planes; ++p) {
        // The analog chain and the converter, per readout sample.
        for (unsigned s = 0; s < kSegments; ++s) {
            for (unsigned u = 0; u < w; ++u) {
                const size_t i = size_t{s} * w + u;
                const Cell& cell = cells_[i];
                double signal = cell.dark + afeOffset_[s];
                if (lit) {
                    for (unsigned light = 0; light < 3; ++light) {
                        signal += reflectance_[i][light] * cell.response[light] * lightMs_[p][light];
                    }
                }
                // Gain acts on the dark level and offset as well as on the light, while the noise
                // is added afterwards and so does not grow with gain.
                const double value = afeGain_[s] * signal + noiseLevel * noise.gaussian();
                double raw = std::floor(std::clamp(value * 65535.0 + 0.5, 0.0, 65535.0));
                if (shading_) {
                    // The tables are in raw readout order, segments interleaved and far end first.
                    // With a window of 4, segment 2's last sample is entry 0 and segment 0's first
                    // is entry 11.
                    const unsigned k = 3 * (w - 1 - u) + (2 - s);
                    const double level = std::max(0.0, raw - shadingDark_[p][k]);
                    // Raw 20000 with dark 4000 and gain 24576 on a unit of 16384 becomes 16000 *
                    // 1.5 = 24000.
                    raw = std::min(65535.0, std::floor(level * shadingGain_[p][k] / shadingUnit_));
                }
                readout_[i] = static_cast<float>(raw);
            }
            // Resampling must follow shading, because the shading tables have one entry per
            // readout sample, not per output sample.
            resampleSegment(&readout_[size_t{s} * w], &resampled_[size_t{s} * n]);
        }
        // Readout order: the three segments interleaved, each from its far end.
        uint8_t* plane = out + p * planeBytes;
        const std::vector<uint16_t>& table = gammaTable_[p];
        for (unsigned k = 0; k < kSegments * n; ++k) {
            const unsigned m = k / 3;
            const unsigned r = k % 3;
            const double v = std::clamp<double>(resampled_[size_t{2 - r} * n + (n - 1 - m)], 0.0, 65535.0);
            unsigned sample = static_cast<unsigned>(v + 0.5);
            if (gamma_[p]) {
                // 256 entries, entry i at input (i + 1) x 256; interpolated between them.
                const unsigned index = sample >> 8;
                const double frac = (sample & 0xFF) / 256.0;
                const double below = index == 0 ? 0.0 : table[index - 1];
                sample = static_cast<unsigned>(std::max(0.0, below + (table[index] - below) * frac + 0.5));
                sample = std::min(sample, 65535u);
            }
            // Wide samples go out low byte first; narrow ones keep the high byte, cut off rather
            // than rounded.
            if (format_.wide) {
                plane[2 * k] = static_cast<uint8_t>(sample & 0xFF);
                plane[2 * k + 1] = static_cast<uint8_t>(sample >> 8);
            } else {
                plane[k] = static_cast<uint8_t>(sample >> 8);
            }
        }
    }
}

}  // namespace vscan

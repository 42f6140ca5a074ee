// What lies on the glass. A document reports its reflectance (0 = black, 1 = the reference white
// of the calibration strip) along one row at a time, as constant stretches of colour.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace vscan {

using Rgb = std::array<float, 3>;

// Reflectance along a row: stretch i runs from edges[i] to edges[i + 1] (inches) in values[i].
struct RowProfile {
    std::vector<double> edges;
    std::vector<Rgb> values;

    void reset(double start) {
        edges.assign(1, start);
        values.clear();
    }
    void extend(double end, const Rgb& value) {
        if (end <= edges.back()) {
            return;
        }
        if (!values.empty() && values.back() == value) {
            edges.back() = end;
            return;
        }
        edges.push_back(end);
        values.push_back(value);
    }
};

class Document {
  public:
    virtual ~Document() = default;
    virtual double widthInches() const = 0;
    virtual double heightInches() const = 0;
    // The row at y inches from the top edge, from x = 0 to the width.
    virtual void row(double y, RowProfile& out) const = 0;
};

// The built-in test chart (TestChart.h describes its parts).
std::shared_ptr<const Document> makeTestChart();
// A PNG image shown at the given physical size; null (and error) when it cannot be read.
std::shared_ptr<const Document> loadPngDocument(const std::string& path, double widthMm, double heightMm,
                                                std::string* error);

}  // namespace vscan

/*
 * Describes a printed page as a list of coloured rectangles and answers, for a height y, what lies
 * along that row. The list is filled once, in the constructor; row then only reads it, picking the
 * rectangles that cross y and laying paper between them. Callers get the chart as a shared,
 * read-only Document.
 */
#include "virtual/TestChart.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vscan {

namespace {

struct Rect {
    double left, top, right, bottom;
    Rgb value;
};

class TestChart : public Document {
  public:
    TestChart() { build(); }
    double widthInches() const override { return chart::kWidth; }
    double heightInches() const override { return chart::kHeight; }

    void row(double y, RowProfile& out) const override {
        const Rgb paper = {chart::kPaper, chart::kPaper, chart::kPaper};
        std::vector<const Rect*> hits;
        for (const Rect& rect : rects_) {
            if (y >= rect.top && y < rect.bottom) {
                hits.push_back(&rect);
            }
        }
        // The profile is built from left to right, so the hits must be in that order; sorting here
        // lets build add shapes in any order. Shapes on one row are assumed not to overlap.
        std::sort(hits.begin(), hits.end(), [](const Rect* a, const Rect* b) { return a->left < b->left; });
        out.reset(0.0);
        for (const Rect* rect : hits) {
            out.extend(rect->left, paper);
            out.extend(rect->right, rect->value);
        }
        out.extend(chart::kWidth, paper);
    }

  private:
    void add(double left, double top, double right, double bottom, Rgb value) {
        rects_.push_back({left, top, right, bottom, value});
    }
    void build();

    std::vector<Rect> rects_;
};

void TestChart::build() {
    using namespace chart;
    const Rgb ink = {kInk, kInk, kInk};
    constexpr double mm = 1 / 25.4;
    auto tickLength = [&](int k) { return (k % 10 == 0 ? 6.0 : k % 5 == 0 ? 4.0 : 2.5) * mm; };
    // The width is 215.9 mm, so the last tick is k = 215, ending at 215.15 mm.
    for (int k = 0; k * mm + kRulerTick <= kWidth; ++k) {
        add(k * mm, 0, k * mm + kRulerTick, tickLength(k), ink);
    }
    // Starting at 10 agrees with kRulerStartY and keeps clear of the top ruler, whose longest
    // ticks end at 6 mm.
    for (int k = 10; k * mm + kRulerTick <= kHeight; ++k) {
        add(0, k * mm, tickLength(k), k * mm + kRulerTick, ink);
    }
    for (size_t i = 0; i < kPatches.size(); ++i) {
        const double left = kPatchLeft + i * (kPatchWidth + kPatchGap);
        add(left, kPatchTop, left + kPatchWidth, kPatchBottom, kPatches[i]);
    }
    for (size_t i = 0; i < kSteps.size(); ++i) {
        const double left = kStepLeft + i * kStepWidth;
        add(left, kStepTop, left + kStepWidth, kStepBottom, {kSteps[i], kSteps[i], kSteps[i]});
    }
    for (size_t g = 0; g < kLinePairsPerInch.size(); ++g) {
        const double left = kLinesLeft + g * (kLinesGroupWidth + kLinesGap);
        // Half a pair: 25 pairs per inch give 0.02 inch lines, so 30 pairs fit the 1.2 inch group
        // width and 25 the 1 inch height. Only the black half is added; row leaves the other as
        // paper.
        const double line = 0.5 / kLinePairsPerInch[g];
        const int pairs = static_cast<int>(std::floor(kLinesGroupWidth / (2 * line)));
        for (int p = 0; p < pairs; ++p) {
            add(left + 2 * p * line, kVerticalLinesTop, left + (2 * p + 1) * line, kVerticalLinesBottom, ink);
        }
        const int rows =
            static_cast<int>(std::floor((kHorizontalLinesBottom - kHorizontalLinesTop) / (2 * line)));
        for (int p = 0; p < rows; ++p) {
            const double top = kHorizontalLinesTop + 2 * p * line;
            add(left, top, left + kLinesGroupWidth, top + line, ink);
        }
    }
    for (double left : kSquareLeft) {
        add(left, kSquareTop, left + kSquareSize, kSquareTop + kSquareSize, ink);
    }
}

}  // namespace

std::shared_ptr<const Document> makeTestChart() {
    return std::make_shared<TestChart>();
}

}  // namespace vscan

// Where a window lands on the glass: a window at (-l, -t) shows the same document as the window at
// the origin, moved by exactly those millimetres.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/frontend/ImageDecode.h"
#include "tests/frontend/RunTool.h"
#include "tests/frontend/TempDir.h"

namespace kscan {
namespace {

// Mean absolute difference of b against a moved by (dx, dy), on a coarse grid.
double difference(const Decoded& a, const Decoded& b, uint32_t dx, uint32_t dy) {
    double sum = 0;
    size_t n = 0;
    for (uint32_t y = 0; y < b.height && y + dy < a.height; y += 3) {
        for (uint32_t x = 0; x < b.width && x + dx < a.width; x += 3) {
            sum += std::abs(double(a.at(x + dx, y + dy, 0)) - double(b.at(x, y, 0)));
            ++n;
        }
    }
    return n ? sum / n : 1e9;
}

TEST(VirtualWindow, OffsetWindowShowsTheDocumentMovedByItsEdges) {
    for (int dpi : {300, 600}) {
        SCOPED_TRACE(std::to_string(dpi) + " dpi");
        TempDir dir;
        const std::string res = std::to_string(dpi);
        const std::vector<std::string> common = {"--device", "virtual", "--virtual-speed", "100",
                                                 "--mode",   "gray",    "--resolution",    res};
        auto args = [&](std::vector<std::string> more) {
            more.insert(more.begin(), common.begin(), common.end());
            return more;
        };
        RunResult r =
            runDriverClient(toolPath(), args({"-x", "60", "-y", "60", "-o", dir.file("origin.pgm")}));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        r = runDriverClient(
            toolPath(), args({"-l", "20", "-t", "20", "-x", "30", "-y", "30", "-o", dir.file("moved.pgm")}));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Decoded origin = decodePnm(dir.file("origin.pgm"));
        const Decoded moved = decodePnm(dir.file("moved.pgm"));
        const auto offset = uint32_t(std::lround(20 * dpi / 25.4));
        // The best match near the expected place is there: to the pixel across (a crop of the line),
        // to a line along the travel (the carriage's start is set in motor steps).
        uint32_t bestX = 0, bestY = 0;
        double best = 1e9;
        for (uint32_t dy = offset - 8; dy <= offset + 8; ++dy) {
            for (uint32_t dx = offset - 8; dx <= offset + 8; ++dx) {
                if (const double d = difference(origin, moved, dx, dy); d < best) {
                    best = d;
                    bestX = dx;
                    bestY = dy;
                }
            }
        }
        EXPECT_EQ(bestX, offset);
        EXPECT_LE(std::abs(int(bestY) - int(offset)), 1) << bestY;
        EXPECT_LT(best, 4.0);  // and it is the same document there, not merely the least bad place
    }
}

}  // namespace
}  // namespace kscan

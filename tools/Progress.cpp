/*
 * Prints progress in tenths of a percent, as a redrawn bar when terminal_ is set and as separate
 * lines otherwise. update skips a repeated value through last_; finish ends the bar and resets
 * last_ for the next run.
 */
#include "tools/Progress.h"

#include <algorithm>
#include <cmath>

namespace kscan {

void ProgressReporter::update(double percent) {
    if (!enabled_) {
        return;
    }
    // The small offset keeps a product just under a whole tenth from being rounded down.
    const int tenths = static_cast<int>(std::floor(std::clamp(percent, 0.0, 100.0) * 10.0 + 1e-6));
    if (tenths == last_) {
        return;
    }
    last_ = tenths;
    if (!terminal_) {
        std::fprintf(out_, "Progress: %d.%d%%\n", tenths / 10, tenths % 10);
        std::fflush(out_);
        return;
    }
    constexpr int kBarWidth = 40;
    const int filled = tenths * kBarWidth / 1000;
    std::string bar(size_t(filled), '#');
    bar.append(size_t(kBarWidth - filled), '.');
    std::fprintf(out_, "\rProgress: [%s] %3d.%d%%", bar.c_str(), tenths / 10, tenths % 10);
    std::fflush(out_);
    barOpen_ = true;
}

void ProgressReporter::finish() {
    if (barOpen_) {
        std::fputc('\n', out_);
        std::fflush(out_);
        barOpen_ = false;
    }
    last_ = -1;
}

}  // namespace kscan

// Progress on standard error: "Progress: 42.0%" lines, or a bar redrawn in place on a terminal.
#pragma once

#include <cstdio>
#include <string>

namespace kscan {

class ProgressReporter {
  public:
    ProgressReporter(FILE* out, bool enabled, bool terminal)
        : out_(out), enabled_(enabled), terminal_(terminal) {}

    // percent of the whole page, 0 to 100; repeats of the same tenth are not printed again.
    void update(double percent);
    // Ends a bar's line; nothing to do for plain lines.
    void finish();
    void reset() { last_ = -1; }

  private:
    FILE* out_;
    bool enabled_;
    bool terminal_;
    int last_ = -1;  // in tenths of a percent
    bool barOpen_ = false;
};

}  // namespace kscan

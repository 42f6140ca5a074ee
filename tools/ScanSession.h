// What kr5170-scan does with a loaded driver: scan pages (one, or a batch), wait for the buttons,
// test the scanner, home the carriage. Every failure is reported on the message stream with what
// to do about it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/DriverLibrary.h"
#include "tools/Geometry.h"
#include "tools/ImageWriter.h"
#include "tools/Options.h"
#include "tools/Progress.h"

namespace kscan {

enum ExitCode : int { kExitDone = 0, kExitFailure = 1, kExitUsage = 2 };

// The driver's job description of a scan, decided before the driver is touched.
struct ScanPlan {
    uint32_t mode = 0;  // SetParameter's mode code
    int resolution = 300;
    PixelWindow window{};
    ImageSpec spec;
    Format format = Format::Pnm;
    int32_t channelOrder = 0;  // ReadScanData's channel order
};

ScanPlan makeScanPlan(const Options& options, const PixelWindow& window);

struct SessionStreams {
    FILE* messages;  // standard error
    FILE* report;    // results a script may read (button code, test result); null: messages
    int imageFd;     // where a scan without -o goes; -1 when there is none
    bool terminal;   // messages go to a terminal: progress as a bar
};

class ScanSession {
  public:
    ScanSession(const DriverLibrary& driver, const Options& options, const ScanPlan& plan,
                const SessionStreams& streams);
    int runScans();
    int runTest();
    int runHome();

  private:
    enum class Presence { Ready, Busy, Absent };

    Presence probe();
    int reportAbsentOrBusy(Presence presence);
    bool waitForButton(int& exitCode);
    bool askForPage(int page, bool& endOfBatch);
    int scanPage(const std::string* path);
    int reportStartFailure();
    void abortTransfer(uint8_t* buffer, uint32_t lines);
    void message(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void report(const char* format, ...) __attribute__((format(printf, 2, 3)));

    static int32_t onProgress(int32_t percent, int32_t total);

    const DriverExports& e_;
    const VirtualControls* virtual_;
    const Options& options_;
    ScanPlan plan_;
    SessionStreams streams_;
    ProgressReporter progress_;
    // State the progress callback reads during ReadScanData.
    uint32_t linesBefore_ = 0;
    uint32_t linesInCall_ = 0;
    bool cancelRequested_ = false;
    bool cancelSent_ = false;
};

}  // namespace kscan

// kr5170-scan: scans a page on the KR5170 into an image file.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/DriverLibrary.h"
#include "tools/Geometry.h"
#include "tools/HelpText.h"
#include "tools/Interrupt.h"
#include "tools/Options.h"
#include "tools/ScanSession.h"

namespace {

using namespace kscan;

int usageError(const std::string& error) {
    std::fprintf(stderr, "kr5170-scan: %s\nTry 'kr5170-scan --help' for more information.\n", error.c_str());
    return kExitUsage;
}

int failure(const std::string& error) {
    std::fprintf(stderr, "kr5170-scan: %s\n", error.c_str());
    return kExitFailure;
}

// Puts the document on the virtual glass and applies the other virtual options.
int setUpVirtualScanner(const VirtualControls& v, const VirtualOptions& o) {
    // Options that were not given are skipped, and the first one refused ends the setup with its
    // exit code.
    if (o.seed && !v.setPhysicsSeed(*o.seed)) {
        return failure("the virtual scanner did not take the seed");
    }
    if (o.speed && !v.setTimeScale(*o.speed)) {
        return failure("the virtual scanner did not take the speed");
    }
    if (o.document) {
        // Without a given size the document is taken as A4, 210 by 297 mm; each side falls back on
        // its own.
        if (!v.loadDocument(o.document->c_str(), o.widthMm.value_or(210.0), o.heightMm.value_or(297.0))) {
            return failure("cannot put " + *o.document +
                           " on the virtual glass: it must be a readable PNG file");
        }
    } else if (!v.useTestChart()) {
        return failure("the virtual scanner could not load its test chart");
    }
    if (o.faults && !v.setFaults(o.faults->c_str())) {
        // A fault plan that cannot be parsed is a mistake on the command line, so it gives the
        // usage code 2 and not 1.
        return usageError("the virtual scanner does not understand the fault plan '" + *o.faults + "'");
    }
    // Comes last, so no capture is started when an earlier option is refused.
    if (o.capture && !v.startCapture(o.capture->c_str())) {
        return failure("cannot write the capture " + *o.capture);
    }
    return kExitDone;
}

}  // namespace

// Checks everything that needs no driver first, then redirects standard output, loads the driver,
// sets up the virtual scanner if there is one, and runs one job: test, home or scan. Usage
// mistakes found early therefore cost no driver load.
int main(int argc, char** argv) {
    // Skips the program name, and copes with an argc of 0, where argv + 1 would lie past the end
    // of the range.
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const ParseResult parsed = parseOptions(args);
    if (!parsed.ok()) {
        return usageError(parsed.error);
    }
    const Options& options = parsed.options;
    if (options.help) {
        std::fputs(helpText().c_str(), stdout);
        return kExitDone;
    }
    if (options.version) {
        std::fputs(versionText().c_str(), stdout);
        return kExitDone;
    }

    // Test and home need no page area, so their window stays zero and the geometry options are not
    // checked.
    const bool scanning = !options.test && !options.home;
    PixelWindow window{};
    if (scanning) {
        std::string error;
        const auto pixels = windowInPixels({options.leftMm, options.topMm, options.widthMm, options.heightMm},
                                           options.resolution, error);
        if (!pixels) {
            return usageError(error);
        }
        window = *pixels;
    }
    // Batches name their own files, so only a single scan without -o sends its image here.
    const bool imageOnStdout = scanning && !options.batch && !options.outputFile;
    if (imageOnStdout) {
        if (isatty(STDOUT_FILENO)) {
            return usageError(
                "refusing to write image data to a terminal: use -o FILE or redirect standard output");
        }
        // lseek fails on a pipe. Asking now gives a clear message before the scanner moves; other
        // formats are let through.
        if (options.format == Format::Tiff && lseek(STDOUT_FILENO, 0, SEEK_CUR) < 0) {
            return usageError("TIFF needs a seekable file, not a pipe: use -o FILE.tif");
        }
    }

    // The driver prints a debug line on standard output. The image (or the report) keeps the
    // original standard output for itself, and fd 1 points at standard error while the driver runs.
    std::fflush(stdout);
    // The flush comes before the switch so that text already buffered still reaches the original
    // output.
    const int originalStdout = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    FILE* report = nullptr;
    // The saved descriptor has one user: the image through imageFd, or the report stream. If dup
    // failed, report stays null and results go to the messages.
    if (!imageOnStdout && originalStdout >= 0) {
        report = fdopen(originalStdout, "w");
    }

    signal(SIGPIPE, SIG_IGN);  // a closed pipe is a write error, not a reason to die mid-scan
    // Installed before the driver is loaded, so Ctrl-C is already caught when the session starts
    // polling interrupted().
    installInterruptHandlers();

    std::string error;
    auto driver = loadDriverLibrary(options, error);
    if (!driver) {
        if (options.device == Device::Hardware && !options.library) {
            error += "; to try without a scanner, use --device virtual";
        }
        return failure(error);
    }
    if (const VirtualControls* v = driver->virtualControls()) {
        if (int result = setUpVirtualScanner(*v, options.virt); result != kExitDone) {
            return result;
        }
    }

    const SessionStreams streams{stderr, report, imageOnStdout ? originalStdout : -1,
                                 isatty(STDERR_FILENO) == 1};
    ScanSession session(*driver, options, makeScanPlan(options, window), streams);
    int result = kExitDone;
    if (options.test) {
        result = session.runTest();
    } else if (options.home) {
        result = session.runHome();
    } else {
        result = session.runScans();
    }
    // Runs after a failed job too, so the capture is closed whatever the result.
    if (const VirtualControls* v = driver->virtualControls(); v && options.virt.capture) {
        v->stopCapture();
    }
    if (report) {
        // Flushes the results and closes the saved standard output with them.
        std::fclose(report);
    }
    return result;
}

/*
 * Runs the scan, test and homing jobs against the loaded driver and turns their outcomes into exit
 * codes. A page follows one fixed path: probe the scanner, take the driver lock, set and check the
 * geometry, open the output, start, read blocks into the image writer, stop, and only then commit
 * the file. Batches repeat that path, with prompts or button waits in between while the lock is
 * free. The driver's progress callback finds its session through a file-wide pointer, so one
 * session at a time can scan; the callback's return value also carries Ctrl-C into a running
 * transfer.
 */
#include "tools/ScanSession.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <thread>
#include <vector>

#include "tools/BatchNames.h"
#include "tools/Interrupt.h"
#include "tools/OutputFile.h"

namespace kscan {
namespace {

constexpr uint8_t kKeyDriverBusy = 0xFF;  // the button probe's answer while a client holds the driver
constexpr auto kButtonPollPause = std::chrono::milliseconds(50);
constexpr auto kVirtualPressDelay = std::chrono::milliseconds(200);

// Set by scanPage once the output is ready and cleared on every return after that; while it is
// null the callback just lets the driver go on.
ScanSession* activeSession = nullptr;  // the progress callback carries no context of its own

// Releases the driver's instance lock on every path out of a page.
class DriverHold {
  public:
    explicit DriverHold(const DriverExports& e) : e_(e) {}
    ~DriverHold() { release(); }
    // Assigns and tests in one step: a refused lock leaves held_ false, so the destructor frees
    // nothing.
    bool take() { return held_ = e_.loadDriver() != 0; }
    // May run early and again from the destructor; held_ drops with the first freeDriver, so one
    // take is never paid back twice.
    void release() {
        if (held_) {
            e_.freeDriver();
            held_ = false;
        }
    }

  private:
    const DriverExports& e_;
    bool held_ = false;
};

}  // namespace

// Any depth other than 16 picks an 8-bit mode, while the spec gets options.depth unchanged, so the
// depth has to be 8 or 16 for driver and writer to agree. Example: colour at depth 16 gives
// QLBSCAN_MODE_COLOR48 and a spec of 3 channels with 16 bits each.
ScanPlan makeScanPlan(const Options& options, const PixelWindow& window) {
    ScanPlan plan;
    const bool grey = options.mode == ColorMode::Gray;
    const bool wide = options.depth == 16;
    plan.mode = grey ? (wide ? QLBSCAN_MODE_GRAY16 : QLBSCAN_MODE_GRAY8)
                     : (wide ? QLBSCAN_MODE_COLOR48 : QLBSCAN_MODE_COLOR24);
    plan.resolution = options.resolution;
    plan.window = window;
    plan.spec = ImageSpec{window.width, window.height, grey ? 1u : 3u, unsigned(options.depth),
                          unsigned(options.resolution)};
    plan.format = options.format.value_or(Format::Pnm);
    // The driver's own order is red, green, blue; order 1 reverses it.
    plan.channelOrder = options.channelOrder == ChannelOrder::Rgb ? 0 : 1;
    return plan;
}

// The options are kept by reference and must outlive the session; plan and streams are copied, so
// a temporary plan will do.
ScanSession::ScanSession(const DriverLibrary& driver, const Options& options, const ScanPlan& plan,
                         const SessionStreams& streams)
    : e_(driver.exports()),
      virtual_(driver.virtualControls()),
      options_(options),
      plan_(plan),
      streams_(streams),
      progress_(streams.messages, options.progress, streams.terminal) {}

void ScanSession::message(const char* format, ...) {
    std::fputs("kr5170-scan: ", streams_.messages);
    va_list args;
    va_start(args, format);
    std::vfprintf(streams_.messages, format, args);
    va_end(args);
    std::fputc('\n', streams_.messages);
    std::fflush(streams_.messages);
}

// Unlike message, this adds no program prefix, so a script reads the bare result line. The flush
// makes it visible at once, even through a pipe.
void ScanSession::report(const char* format, ...) {
    FILE* out = streams_.report ? streams_.report : streams_.messages;
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    std::fputc('\n', out);
    std::fflush(out);
}

// The button probe is the one export that tells "no scanner" from "driver in use" without taking
// the driver; it must run while this process does not hold the lock.
ScanSession::Presence ScanSession::probe() {
    // Starts at 0, so a failed call that leaves the key alone counts as Absent; only 0xFF counts
    // as Busy.
    uint8_t key = 0;
    if (e_.getKeyStatus(&key)) {
        return Presence::Ready;
    }
    return key == kKeyDriverBusy ? Presence::Busy : Presence::Absent;
}

int ScanSession::reportAbsentOrBusy(Presence presence) {
    if (presence == Presence::Busy) {
        message("the scanner driver is in use by another program; close that program and try again");
    } else {
        message(
            "no scanner found: check that the KR5170 is connected and switched on, and that you may use it "
            "(the udev rule 60-kr5170.rules gives the logged-in user access); to try without a scanner, "
            "use --device virtual");
    }
    return kExitFailure;
}

// Polls every 50 ms until a key code other than 0 arrives. exitCode is written only when the
// result is false. Like probe, it has to run without the driver lock, which is why runScans calls
// it before scanPage takes the lock.
bool ScanSession::waitForButton(int& exitCode) {
    message("waiting for a button on the scanner (Ctrl-C to stop)");
    const auto started = std::chrono::steady_clock::now();
    bool pressed = false;
    for (;;) {
        if (interrupted()) {
            message("cancelled while waiting for a button");
            exitCode = kExitFailure;
            return false;
        }
        // The virtual press waits 200 ms from the start of this call and happens once per call, so
        // in a batch each wait gets its own press.
        if (virtual_ && options_.virt.button && !pressed &&
            std::chrono::steady_clock::now() - started >= kVirtualPressDelay) {
            virtual_->pressButton(*options_.virt.button);
            pressed = true;
        }
        uint8_t key = 0;
        if (!e_.getKeyStatus(&key)) {
            exitCode = reportAbsentOrBusy(key == kKeyDriverBusy ? Presence::Busy : Presence::Absent);
            return false;
        }
        if (key != 0) {
            report("button 0x%02X", unsigned(key));
            return true;
        }
        std::this_thread::sleep_for(kButtonPollPause);
    }
}

// Has three outcomes: true for a page to scan, true with endOfBatch set when input ends, and false
// when Ctrl-C broke the read. Text typed before RETURN is read and dropped.
bool ScanSession::askForPage(int page, bool& endOfBatch) {
    std::fprintf(streams_.messages,
                 "Place document no. %d on the scanner.\nPress <RETURN> to continue.\nPress Ctrl + D to "
                 "terminate.\n",
                 page);
    std::fflush(streams_.messages);
    std::string line;
    for (;;) {
        const int c = std::fgetc(stdin);
        if (c == EOF) {
            if (interrupted()) {
                return false;
            }
            // A signal other than our interrupt may also break the read. The error flag on stdin
            // is sticky, so it is cleared before reading again.
            if (std::ferror(stdin) && errno == EINTR) {
                std::clearerr(stdin);
                continue;
            }
            endOfBatch = true;
            return true;
        }
        if (c == '\n') {
            return true;
        }
    }
}

int ScanSession::runScans() {
    int exitCode = kExitDone;
    if (!options_.batch) {
        if (options_.waitButton && !waitForButton(exitCode)) {
            return exitCode;
        }
        return scanPage(options_.outputFile ? &*options_.outputFile : nullptr);
    }
    const BatchOptions& batch = *options_.batch;
    const bool openEnded = batch.prompt || batch.button;
    // -1 means no limit: a prompted or button-driven batch without a count runs until input ends,
    // a cancel or a failure. Example: start 5 and count 3 scan pages 5, 6 and 7 while done runs
    // from 0 to 2.
    const int count = batch.count.value_or(openEnded ? -1 : 1);
    int page = batch.start;
    for (int done = 0; count < 0 || done < count; ++done, ++page) {
        if (batch.prompt) {
            bool endOfBatch = false;
            if (!askForPage(page, endOfBatch)) {
                message("batch cancelled after %d pages", done);
                return kExitFailure;
            }
            if (endOfBatch) {
                break;
            }
        }
        // The first page obeys the general wait option, later pages the batch's own button
        // setting.
        const bool waitHere = done == 0 ? options_.waitButton : batch.button;
        if (waitHere && !waitForButton(exitCode)) {
            return exitCode;
        }
        const std::string name = batchFileName(batch.pattern, page);
        message("scanning page %d into %s", page, name.c_str());
        // The first failed page ends the batch with its exit code; pages committed before it are
        // left alone.
        if (int result = scanPage(&name); result != kExitDone) {
            return result;
        }
    }
    return kExitDone;
}

// Runs inside readScanData. Answering 1 lets the transfer go on, 0 cancels it; cancelSent_ records
// that the 0 was given, so abortTransfer does not ask again.
int32_t ScanSession::onProgress(int32_t percent, int32_t total) {
    ScanSession* self = activeSession;
    if (!self) {
        return 1;
    }
    if (self->cancelRequested_ || interrupted()) {
        self->cancelSent_ = true;
        return 0;
    }
    if (total > 0 && self->plan_.spec.height > 0) {
        // Scales progress within this call to the whole page. Example: 200 lines before, 100 in
        // this call, 50 of 100 reported and a height of 1000 give (200 + 50) * 100 / 1000 = 25
        // percent.
        const double inCall = double(self->linesInCall_) * std::clamp(percent, 0, total) / total;
        self->progress_.update((self->linesBefore_ + inCall) * 100.0 / self->plan_.spec.height);
    }
    return 1;
}

// Stopping a transfer early needs the driver's cancel: StopScan otherwise waits for the worker to
// read the whole image. A read whose first progress report answers 0 sets it and delivers nothing.
void ScanSession::abortTransfer(uint8_t* buffer, uint32_t lines) {
    // If Ctrl-C came after the last progress report, or a write failed, the driver has not seen a
    // 0 yet. This extra read exists to deliver it, and buffer must still have room for the given
    // lines.
    if (!cancelSent_) {
        cancelRequested_ = true;
        uint32_t done = 0;
        e_.readScanData(buffer, lines, &done, plan_.channelOrder);
    }
    e_.stopScan();
}

int ScanSession::reportStartFailure() {
    // Probing again tells a lost scanner from a failed calibration. The caller must have released
    // its DriverHold first, or the probe would meet our own lock.
    if (probe() == Presence::Absent) {
        message(
            "the scanner stopped answering while the scan started; check the USB cable and the power, then "
            "try again");
    } else {
        message("calibration or the start of the scan failed; switch the scanner off and on, then try again");
    }
    return kExitFailure;
}

int ScanSession::scanPage(const std::string* path) {
    if (Presence presence = probe(); presence != Presence::Ready) {
        return reportAbsentOrBusy(presence);
    }
    DriverHold hold(e_);
    // Another program can take the driver between the probe and this call, so a refusal here is
    // reported as busy too.
    if (!hold.take()) {
        return reportAbsentOrBusy(Presence::Busy);
    }
    const PixelWindow& w = plan_.window;
    if (!e_.setParameter(plan_.mode, uint32_t(plan_.resolution), w.left, w.top, w.width, w.height, 16)) {
        message("the driver refused the scan settings (%d dpi, window %ux%u at %u,%u pixels)",
                plan_.resolution, w.width, w.height, w.left, w.top);
        return kExitFailure;
    }
    uint32_t resolution = 0, width = 0, bytesPerLine = 0, height = 0, linesPerBlock = 0;
    // The buffer size, the row offsets and the writer all rely on these values matching the plan.
    // A block size of 0 would make every read ask for 0 lines, and the loop below would never end.
    if (!e_.getParameter(&resolution, &width, &bytesPerLine, &height, &linesPerBlock) || width != w.width ||
        height != w.height || bytesPerLine != plan_.spec.bytesPerLine() || linesPerBlock == 0) {
        message("the driver reports a different image geometry than it was given; it does not fit this tool");
        return kExitFailure;
    }

    // The output is ready before the scanner moves, so an unwritable file costs no scan.
    OutputFile file;
    std::string error;
    int fd = streams_.imageFd;
    if (path) {
        if (!file.create(*path, error)) {
            message("%s", error.c_str());
            return kExitFailure;
        }
        fd = file.fd();
    }
    const char* shownName = path ? path->c_str() : "standard output";
    auto writer = makeImageWriter(plan_.format, fd, plan_.spec, error);
    if (!writer) {
        message("cannot write %s: %s", shownName, error.c_str());
        return kExitFailure;
    }

    activeSession = this;
    // Declared after hold, so on an early return the pointer is cleared before the driver is
    // freed.
    struct Deactivate {
        ~Deactivate() { activeSession = nullptr; }
    } deactivate;
    // Flags and counters from the previous page would otherwise cancel this one at its first
    // progress report or spoil its percentage.
    cancelRequested_ = cancelSent_ = false;
    progress_.reset();
    linesBefore_ = linesInCall_ = 0;

    if (interrupted()) {  // Ctrl-C before the scanner moved: no reason to calibrate
        message("scan cancelled%s", path ? "; no file was written" : "");
        return kExitFailure;
    }
    if (!e_.startScan(&ScanSession::onProgress)) {
        // The driver leaves the device open after a failed start; StopScan closes it and homes.
        e_.stopScan();
        // Freed by hand here because reportStartFailure probes the driver.
        hold.release();
        return reportStartFailure();
    }
    std::vector<uint8_t> buffer(size_t(linesPerBlock) * bytesPerLine);
    uint32_t delivered = 0;
    while (delivered < height) {
        // One block per call: the driver delivers whole blocks, and each arrives here at once.
        const uint32_t lines = std::min(linesPerBlock, height - delivered);
        linesBefore_ = delivered;
        linesInCall_ = lines;
        uint32_t done = 0;
        const bool ok = e_.readScanData(buffer.data(), lines, &done, plan_.channelOrder) != 0;
        // Tested before ok, because a cancelled read may also come back as failed or short and
        // would then be reported as a lost scanner.
        if (interrupted() || cancelSent_) {
            progress_.finish();
            abortTransfer(buffer.data(), lines);
            message("scan cancelled%s", path ? "; no file was written" : "");
            return kExitFailure;
        }
        if (!ok || done != lines) {
            progress_.finish();
            e_.stopScan();
            message(
                "the scanner stopped answering after %u of %u lines; check the USB cable and the power, "
                "then try again%s",
                delivered + (ok ? 0 : std::min(done, lines)), height, path ? "; no file was written" : "");
            return kExitFailure;
        }
        for (uint32_t i = 0; i < lines; ++i) {
            // A failed write, such as a full disk, stops the scanner right away instead of letting
            // it read the rest of the page.
            if (!writer->writeLine(buffer.data() + size_t(i) * bytesPerLine)) {
                progress_.finish();
                abortTransfer(buffer.data(), lines);
                message("cannot write %s: %s; the scan was stopped", shownName, writer->error().c_str());
                return kExitFailure;
            }
        }
        delivered += lines;
    }
    progress_.update(100.0);
    progress_.finish();
    // The result is only kept for now: the image is already complete, so the file is finished and
    // committed before a bad stop is reported. The driver is released first, so it is not held
    // during the remaining file work.
    const bool stopped = e_.stopScan() != 0;
    hold.release();
    if (!writer->finish()) {
        message("cannot write %s: %s", shownName, writer->error().c_str());
        return kExitFailure;
    }
    // The only commit in this function; every earlier return leaves the output file uncommitted.
    if (path && !file.commit(error)) {
        message("%s", error.c_str());
        return kExitFailure;
    }
    if (!stopped) {
        message(
            "the image is complete, but the scanner did not stop cleanly; switch it off and on before the "
            "next scan");
        return kExitFailure;
    }
    return kExitDone;
}

int ScanSession::runTest() {
    if (Presence presence = probe(); presence != Presence::Ready) {
        return reportAbsentOrBusy(presence);
    }
    DriverHold hold(e_);
    if (!hold.take()) {
        return reportAbsentOrBusy(Presence::Busy);
    }
    // Checks the driver alone before the scanner is opened, and its success is reported
    // separately, so the output shows which of the two failed.
    if (!e_.testEntry(1, 0)) {
        message("the driver's self test (TestEntry) failed; reinstall the driver");
        return kExitFailure;
    }
    report("TestEntry: passed");
    const bool opened = e_.open() != 0;
    // Runs after a failed open as well, with the open result saved beforehand.
    e_.close();
    if (!opened) {
        message("the scanner was found but did not initialise; switch it off and on, then try again");
        return kExitFailure;
    }
    report("scanner: found and initialised");
    return kExitDone;
}

// Takes the same probe and lock steps as a scan, so it never moves the carriage while another
// program holds the driver.
int ScanSession::runHome() {
    if (Presence presence = probe(); presence != Presence::Ready) {
        return reportAbsentOrBusy(presence);
    }
    DriverHold hold(e_);
    if (!hold.take()) {
        return reportAbsentOrBusy(Presence::Busy);
    }
    if (!e_.carriageHome()) {
        message("the scanner did not answer the homing request; check the USB cable and the power");
        return kExitFailure;
    }
    report("carriage: home");
    return kExitDone;
}

}  // namespace kscan

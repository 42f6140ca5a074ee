// Faults at every step of a job: for each stage and each kind of request the driver sends in it,
// each fault form of the virtual scanner's plan strikes the first such request. Every case checks
// what the exports answered, that the job ended (a watchdog ends a hung case), that no thread,
// cache file, descriptor or device connection outlived it, and that the next job on a replugged
// device scans a flat image again. Leaks are left to the sanitizer build.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/faults/ScanBench.h"
#include "virtual/sdk/VirtualTransport.h"

namespace faults {
namespace {

constexpr unsigned kWatchdogSeconds = 120;  // a hung case ends here instead of at the test limit
constexpr int kNotCalled = -1;
constexpr int kWorkerReadAttempts = 11;

struct Expect {
    int start, read, stop;
};

struct Case {
    Target target;
    std::vector<Expect> allowed;  // usually one; more where the device's timing decides
    std::string name;
};
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const Form kWriteForms[] = {Form::Fail, Form::Timeout, Form::Stall, Form::Short, Form::Unplug};
const Form kReadForms[] = {Form::Fail, Form::Timeout, Form::Stall, Form::BadAck, Form::Short, Form::Unplug};

bool IsRead(Kind kind) {
    return kind == Kind::RegisterRead;
}
bool IsBulk(Kind kind) {
    return kind == Kind::MemoryWrite || kind == Kind::ImageRead;
}

// What the exports answer when the form strikes the first request of the kind in the stage.
//  - A failing request (fail, time-out, stall; a wrong acknowledge byte or a short answer to a
//    register read; a short control write) fails the step it belongs to; a short bulk transfer
//    is carried on to its end and succeeds.
//  - Initialisation, the calibration move, the shading upload, the lamp, the gamma tables, the
//    programming and the start must succeed, so StartScan gives 0; the calibration move's
//    preparing write (register 0x03A) and its wait for the motor are not looked at.
//  - The searches and captures of calibration go on over a failed request.
//  - StopScan gives 0 when stopping the engine fails; its motor wait and homing are best effort.
//  - Unplugged, every later request fails; StopScan gives 0 when it cannot stop the engine.
//  - The link-status read only has to be answered: its byte and acknowledge are not looked at.
constexpr int kFirstOffsetPass = 1, kFirstExposurePass = 6, kWhite = 11, kDark = 12;

// A shading capture whose scan cannot be programmed fails the calibration (its levels would come
// from no scan); a write whose result the programming ignores leaves it a clean capture.
bool ProgrammingOfShadingCapture(const Target& t) {
    const bool write = t.kind == Kind::RegisterWrite || t.kind == Kind::ListWrite ||
                       t.kind == Kind::FrontEndWrite || t.kind == Kind::MemoryWrite;
    const bool absorbed = t.form == Form::Short && IsBulk(t.kind);
    return t.stage == Stage::CalibrationScan && (t.scan == kWhite || t.scan == kDark) && write &&
           t.form != Form::Unplug && !absorbed;
}

Expect Expected(const Target& t) {
    const bool unplug = t.form == Form::Unplug;
    const bool absorbed = t.form == Form::Short && IsBulk(t.kind);
    const Expect fine{1, 1, 1};
    const Expect startFails{0, kNotCalled, unplug ? 0 : 1};
    switch (t.stage) {
        case Stage::OpenInit:
            if (t.kind == Kind::RegisterRead) {
                if (t.form == Form::BadAck || t.form == Form::Short) {
                    return fine;
                }
                return {0, kNotCalled, 0};  // not found: StopScan has no engine to stop
            }
            return absorbed ? fine : startFails;
        case Stage::CalibrationMove:
            if (unplug) {
                return startFails;
            }
            if (t.kind == Kind::RegisterWrite || t.kind == Kind::RegisterRead || t.form == Form::MotorStuck) {
                return fine;
            }
            return absorbed ? fine : startFails;
        case Stage::CalibrationScan:
            if (t.form == Form::DataNeverReady) {
                return {0, kNotCalled, 1};  // the main scan never gets data either
            }
            if (ProgrammingOfShadingCapture(t)) {
                return startFails;
            }
            return unplug ? startFails : fine;
        case Stage::ShadingUpload:
        case Stage::LampGamma:
        case Stage::Programming:
        case Stage::Start:
            return absorbed ? fine : startFails;
        case Stage::Transfer:
            if (unplug) {
                return {1, 1, 0};  // the lines were read; the engine cannot be stopped
            }
            return t.repeat >= kWorkerReadAttempts ? Expect{1, 0, 1} : fine;
        case Stage::Stop:
            if (t.kind == Kind::RegisterWrite && !unplug) {
                return {1, 1, 0};
            }
            return fine;
        case Stage::Homing:
            return fine;
    }
    return fine;
}

struct Row {
    Stage stage;
    int scan;
    std::vector<Kind> kinds;
};

std::string CaseName(const Target& t) {
    std::string name = StageName(t.stage);
    if (t.scan != 0) {
        name += std::to_string(t.scan);
    }
    name += std::string("_") + KindName(t.kind) + "_" + FormName(t.form);
    if (t.repeat > 1) {
        name += "_x" + std::to_string(t.repeat);
    }
    for (char& c : name) {
        if (c == '-') {
            c = '_';
        }
    }
    return name;
}

void Add(std::vector<Case>* cases, const Target& target) {
    std::vector<Expect> allowed = {Expected(target)};
    if (target.stage == Stage::Start && target.kind == Kind::RegisterRead && target.form == Form::Unplug) {
        // The first data-ready poll may already see data: the start succeeds and the transfer
        // finds the device gone.
        allowed.push_back({1, 0, 0});
    }
    if (ProgrammingOfShadingCapture(target)) {
        allowed.push_back({1, 1, 1});
    }
    cases->push_back({target, allowed, CaseName(target)});
}

std::vector<Case> Matrix() {
    const std::vector<Kind> scanKinds = {Kind::RegisterRead,  Kind::RegisterWrite, Kind::ListWrite,
                                         Kind::FrontEndWrite, Kind::MemoryWrite,   Kind::ImageRead};
    const Row rows[] = {
        {Stage::OpenInit,
         0,
         {Kind::RegisterRead, Kind::ListWrite, Kind::FrontEndWrite, Kind::RegisterWrite, Kind::MemoryWrite}},
        {Stage::CalibrationMove,
         0,
         {Kind::RegisterWrite, Kind::ListWrite, Kind::MemoryWrite, Kind::RegisterRead}},
        {Stage::CalibrationScan, kFirstOffsetPass, scanKinds},
        {Stage::CalibrationScan, kFirstExposurePass, scanKinds},
        {Stage::CalibrationScan, kWhite, scanKinds},
        {Stage::CalibrationScan, kDark, scanKinds},
        {Stage::ShadingUpload, 0, {Kind::MemoryWrite, Kind::RegisterWrite}},
        {Stage::LampGamma, 0, {Kind::RegisterRead, Kind::RegisterWrite, Kind::ListWrite, Kind::MemoryWrite}},
        {Stage::Programming,
         0,
         {Kind::RegisterWrite, Kind::ListWrite, Kind::FrontEndWrite, Kind::MemoryWrite}},
        {Stage::Start, 0, {Kind::RegisterWrite, Kind::RegisterRead}},
        {Stage::Stop, 0, {Kind::RegisterWrite, Kind::RegisterRead}},
        {Stage::Homing, 0, {Kind::RegisterWrite, Kind::ListWrite, Kind::MemoryWrite, Kind::RegisterRead}},
    };
    std::vector<Case> cases;
    for (const Row& row : rows) {
        for (Kind kind : row.kinds) {
            if (IsRead(kind)) {
                for (Form form : kReadForms) {
                    Add(&cases, {row.stage, row.scan, kind, form});
                }
            } else {
                for (Form form : kWriteForms) {
                    Add(&cases, {row.stage, row.scan, kind, form});
                }
            }
        }
    }
    // The other search passes: their image read fails or times out.
    for (int scan = kFirstOffsetPass + 1; scan < kWhite; ++scan) {
        if (scan == kFirstExposurePass) {
            continue;
        }
        for (Form form : {Form::Fail, Form::Timeout}) {
            Add(&cases, {Stage::CalibrationScan, scan, Kind::ImageRead, form});
        }
    }
    // The transfer: failures the worker's retries absorb, and a run of failures they do not.
    for (Form form : {Form::Fail, Form::Timeout, Form::Stall, Form::Short, Form::Unplug}) {
        Add(&cases, {Stage::Transfer, 0, Kind::ImageRead, form});
    }
    Add(&cases, {Stage::Transfer, 0, Kind::Announce, Form::Fail});
    Add(&cases, {Stage::Transfer, 0, Kind::ImageRead, Form::Fail, kWorkerReadAttempts});
    Add(&cases, {Stage::Transfer, 0, Kind::ImageRead, Form::Timeout, kWorkerReadAttempts});
    // A motor that never stops, data that never comes.
    Add(&cases, {Stage::CalibrationMove, 0, Kind::RegisterRead, Form::MotorStuck});
    Add(&cases, {Stage::CalibrationScan, kFirstOffsetPass, Kind::RegisterRead, Form::DataNeverReady});
    Add(&cases, {Stage::Start, 0, Kind::RegisterWrite, Form::DataNeverReady});
    Add(&cases, {Stage::Stop, 0, Kind::RegisterRead, Form::MotorStuck});
    Add(&cases, {Stage::Homing, 0, Kind::RegisterRead, Form::MotorStuck});
    return cases;
}

class FaultMatrix : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override { alarm(kWatchdogSeconds); }
    void TearDown() override { alarm(0); }

    // Nothing of the job is left: no worker, no cache file or descriptor, no device connection.
    void ExpectNothingLeft(ScanBench& bench, int threadsBefore, const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(bench.Threads(threadsBefore), threadsBefore);
        EXPECT_EQ(bench.CacheFilesInTempDir(), 0);
        EXPECT_EQ(bench.OpenCacheDescriptors(), 0);
        EXPECT_EQ(bench.injector().OpenConnections(), 0);
    }
};

TEST_P(FaultMatrix, EndsAsDescribedLeavesNothingAndTheNextScanWorks) {
    const Case& c = GetParam();
    ScanBench bench;
    const int threadsBefore = bench.Threads(1);

    // Past calibration, a fault the driver absorbs must leave the image exactly as a clean job on
    // the same fresh device delivers it (the model is deterministic, noise included).
    const bool exact = c.target.stage >= Stage::ShadingUpload && c.allowed[0].read == 1;
    JobResult reference;
    if (exact) {
        reference = bench.Scan();
        ASSERT_EQ(reference.read, 1);
        bench.FreshDevice();
    }

    bench.injector().Arm(c.target);
    const JobResult faulted = bench.Scan();
    ASSERT_TRUE(bench.injector().Fired()) << "no " << KindName(c.target.kind) << " in this stage";
    SCOPED_TRACE("plan: " + bench.injector().Plan());
    const bool asExpected = std::any_of(c.allowed.begin(), c.allowed.end(), [&](const Expect& e) {
        return faulted.start == e.start && faulted.read == e.read && faulted.stop == e.stop;
    });
    EXPECT_TRUE(asExpected) << "StartScan " << faulted.start << ", ReadScanData " << faulted.read
                            << ", StopScan " << faulted.stop << "; expected " << c.allowed[0].start << ", "
                            << c.allowed[0].read << ", " << c.allowed[0].stop;
    if (faulted.read == 1) {
        EXPECT_EQ(faulted.linesDone, kJobHeight);
        EXPECT_TRUE(faulted.Flat()) << "a line of the delivered image is not what the scanner saw";
        if (exact) {
            EXPECT_TRUE(faulted.image == reference.image) << "the delivered lines differ from a clean job's";
        }
    }
    ExpectNothingLeft(bench, threadsBefore, "after the faulted job");

    // Replugged and cleared, the device scans again.
    VirtualScanner_Device().setFaults("");
    const JobResult again = bench.Scan();
    EXPECT_EQ(again.start, 1);
    EXPECT_EQ(again.read, 1);
    EXPECT_EQ(again.stop, 1);
    EXPECT_EQ(again.linesDone, kJobHeight);
    EXPECT_TRUE(again.Flat());
    ExpectNothingLeft(bench, threadsBefore, "after the next job");
}

INSTANTIATE_TEST_SUITE_P(EveryStageKindAndForm, FaultMatrix, ::testing::ValuesIn(Matrix()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace faults

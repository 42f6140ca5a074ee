// Faults under the exports that work the scanner outside a job: _Open (initialisation) and
// CarriageHome (initialisation and the homing move). Each case checks the export's answer, that
// no connection or thread is left, and that the same export works on the replugged device. (The
// button probe's faults are with the clients' tests: it probes the instance lock.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "interface/QLBScanSDK.h"
#include "tests/faults/ScanBench.h"
#include "virtual/sdk/VirtualTransport.h"

namespace faults {
namespace {

constexpr unsigned kWatchdogSeconds = 60;
constexpr int kAwayFromHome = 600;  // full steps: one inch out

enum class Export { Open, CarriageHome };

struct ExportCase {
    Export what;
    Target target;
    int result;
    std::string name;
};
void PrintTo(const ExportCase& c, std::ostream* os) {
    *os << c.name;
}

const char* ExportName(Export what) {
    switch (what) {
        case Export::Open:
            return "Open";
        case Export::CarriageHome:
            return "CarriageHome";
    }
    return "?";
}

std::vector<ExportCase> Cases() {
    const Form writeForms[] = {Form::Fail, Form::Timeout, Form::Stall, Form::Short, Form::Unplug};
    const Form readForms[] = {Form::Fail,   Form::Timeout, Form::Stall,
                              Form::BadAck, Form::Short,   Form::Unplug};
    const Kind initWrites[] = {Kind::ListWrite, Kind::FrontEndWrite, Kind::RegisterWrite, Kind::MemoryWrite};
    std::vector<ExportCase> cases;
    auto add = [&](Export what, Kind kind, Form form, int result) {
        std::string name = std::string(ExportName(what)) + "_" + KindName(kind) + "_" + FormName(form);
        for (char& ch : name) {
            ch = ch == '-' ? '_' : ch;
        }
        cases.push_back({what, {Stage::OpenInit, 0, kind, form}, result, name});
    };
    for (Export what : {Export::Open, Export::CarriageHome}) {
        // The link-status read decides whether the scanner is found; its byte is not looked at.
        for (Form form : readForms) {
            const bool found = form == Form::BadAck || form == Form::Short || form == Form::Unplug;
            const bool initialised = form == Form::BadAck || form == Form::Short;
            add(what, Kind::RegisterRead, form, what == Export::Open ? initialised : found);
        }
        // _Open reports the initialisation; CarriageHome reports only that the scanner was found.
        for (Kind kind : initWrites) {
            for (Form form : writeForms) {
                const bool initialised = form == Form::Short && kind == Kind::MemoryWrite;
                add(what, kind, form, what == Export::Open ? initialised : 1);
            }
        }
    }
    return cases;
}

class DeviceExportFaults : public ::testing::TestWithParam<ExportCase> {
  protected:
    void SetUp() override { alarm(kWatchdogSeconds); }
    void TearDown() override { alarm(0); }

    static int Run(Export what) {
        switch (what) {
            case Export::Open: {
                const int opened = _Open();
                EXPECT_EQ(_Close(), 1);
                return opened;
            }
            case Export::CarriageHome:
                return CarriageHome();
        }
        return -1;
    }
};

TEST_P(DeviceExportFaults, AnswersAsDescribedAndWorksAgain) {
    const ExportCase& c = GetParam();
    ScanBench bench;
    const int threadsBefore = bench.Threads(1);
    vscan::Scanner& device = VirtualScanner_Device();
    device.setCarriageSteps(kAwayFromHome);

    bench.injector().Arm(c.target);
    EXPECT_EQ(Run(c.what), c.result);
    ASSERT_TRUE(bench.injector().Fired()) << "no " << KindName(c.target.kind) << " in " << ExportName(c.what);
    SCOPED_TRACE("plan: " + bench.injector().Plan());
    EXPECT_EQ(bench.injector().OpenConnections(), 0);
    EXPECT_EQ(bench.Threads(threadsBefore), threadsBefore);

    // Replugged and cleared, the same export does its work.
    device.setFaults("");
    bench.injector().Arm({Stage::Homing, 0, Kind::EventWait, Form::Fail, 0});  // matches nothing
    EXPECT_EQ(Run(c.what), 1);
    if (c.what == Export::CarriageHome) {
        EXPECT_EQ(device.carriageSteps(), 0);
    }
    EXPECT_EQ(bench.injector().OpenConnections(), 0);
}

INSTANTIATE_TEST_SUITE_P(InitialisationAndHoming, DeviceExportFaults, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ExportCase>& info) { return info.param.name; });

}  // namespace
}  // namespace faults

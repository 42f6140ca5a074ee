// kr5170-scan end to end over the stand-in driver: what it asks the driver for, the files it
// writes, its messages and exit codes.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/frontend/ImageDecode.h"
#include "tests/frontend/RunTool.h"
#include "tests/frontend/TempDir.h"

extern "C" uint32_t FakeDriver_Sample(uint32_t x, uint32_t y, unsigned c, unsigned bits);

namespace kscan {
namespace {

// The stand-in's image, computed here from its documented formula.
uint32_t expectedSample(uint32_t x, uint32_t y, unsigned c, unsigned bits) {
    // Both sums wrap to the sample width, and x, y and c carry different weights, so swapped axes
    // or channels show up. At x 118, y 236, channel 0 the 8-bit value is 590 & 0xFF = 78; the
    // 16-bit value is 826 + 3068 = 3894.
    return bits == 8 ? (x + 2 * y + 60 * c) & 0xFF : (x * 7 + y * 13 + c * 20000) & 0xFFFF;
}

// Splits at newlines and drops them. A final newline adds no empty entry, so a log of three
// terminated lines gives exactly three strings.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class FrontEnd : public ::testing::Test {
  protected:
    RunResult scan(std::vector<std::string> args, std::vector<std::string> env = {},
                   RunOptions options = {}) {
        // The library goes in front of the test's own arguments, so tests that need another driver
        // call runProgram directly instead.
        args.insert(args.begin(), {"--library", fakeDriverPath()});
        env.push_back("FAKE_LOG=" + logPath());
        options.env.insert(options.env.end(), env.begin(), env.end());
        return runProgram(toolPath(), args, options);
    }
    std::string logPath() const { return dir.file("driver.log"); }
    std::vector<std::string> driverCalls() const { return lines(readFile(logPath())); }
    // Everything in the folder except the driver's log: no temporary files may remain.
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            if (entry.path().filename() != "driver.log") {
                names.insert(entry.path().filename().string());
            }
        }
        return names;
    }
    // The calls that match a prefix, in order.
    std::vector<std::string> callsStartingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& call : driverCalls()) {
            // rfind with position 0 can match only at the start of the call, so "ReadScanData"
            // finds the call whatever line count follows it.
            if (call.rfind(prefix, 0) == 0) {
                out.push_back(call);
            }
        }
        return out;
    }

    // Holds the outputs and driver.log; its destructor removes both when the test ends.
    TempDir dir;
};

// The window in millimetres becomes these pixels at 300 dpi: edges 10, 20, 40, 35 mm.
constexpr uint32_t kLeft = 118, kTop = 236, kWidth = 472 - 118, kHeight = 413 - 236;

TEST_F(FrontEnd, ScansTheWindowIntoEachFormat) {
    struct Case {
        std::string file;
        std::vector<std::string> options;
        unsigned mode, channels, bits;
        bool reversed;
    };
    // The mode column is the number SetParameter must receive: 0 and 1 for 8-bit colour and grey,
    // 3 and 4 for the same at 16 bits. "Gr" checks that a shortened mode name in mixed case is
    // accepted.
    const std::vector<Case> cases = {
        {"colour.png", {}, 0, 3, 8, false},
        {"grey16.png", {"--mode", "gray", "--depth", "16"}, 4, 1, 16, false},
        {"colour16.tif", {"--depth", "16", "--channel-order", "bgr"}, 3, 3, 16, true},
        {"grey.tiff", {"--mode", "Gr"}, 1, 1, 8, false},
        {"colour.pnm", {"--channel-order", "bgr"}, 0, 3, 8, true},
        {"colour16.ppm", {"--depth", "16"}, 3, 3, 16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The complete call list is compared below, so calls from the previous format must not be
        // in the log.
        std::filesystem::remove(logPath());
        std::vector<std::string> args = {"-l", "10", "-t", "20", "-x",
                                         "30", "-y", "15", "-o", dir.file(c.file)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = scan(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;

        // One block per read: 1 MiB of raw 300 dpi lines (3888 pixels), the last read takes the rest.
        const uint32_t linesPerBlock = 1048576 / (3888 * c.channels * (c.bits / 8));
        std::vector<std::string> expected = {
            "GetKeyStatus", "LoadDriver", "SetParameter " + std::to_string(c.mode) + " 300 118 236 354 177",
            "StartScan"};
        // 8-bit colour fits 1048576 / 11664 = 89 lines in a block, so the 177 lines are read as 89
        // and 88. 16-bit colour fits 44 and needs five reads; 8-bit grey fits 269 and needs one.
        for (uint32_t done = 0; done < kHeight; done += linesPerBlock) {
            expected.push_back("ReadScanData " + std::to_string(std::min(linesPerBlock, kHeight - done)));
        }
        expected.push_back("StopScan cancelled=0 delivered=177");
        expected.push_back("FreeDriver");
        EXPECT_EQ(driverCalls(), expected);

        const Decoded d = decodeImage(dir.file(c.file));
        ASSERT_EQ(d.width, kWidth);
        ASSERT_EQ(d.height, kHeight);
        ASSERT_EQ(d.channels, c.channels);
        ASSERT_EQ(d.bits, c.bits);
        if (!c.file.ends_with(".pnm") && !c.file.ends_with(".ppm")) {  // PNM records no resolution
            EXPECT_NEAR(d.dpiX, 300.0, 0.01);
        }
        // A grid of 26 rows by 71 columns stands for the whole image. ASSERT ends the test at the
        // first wrong sample rather than reporting each one.
        for (uint32_t y = 0; y < kHeight; y += 7) {
            for (uint32_t x = 0; x < kWidth; x += 5) {
                for (unsigned ch = 0; ch < c.channels; ++ch) {
                    // With bgr order the file's channel 0 must hold the driver's channel 2, and
                    // channel 1 stays in place.
                    const unsigned source = c.reversed ? c.channels - 1 - ch : ch;
                    // The driver's formula uses positions on the glass, so the window's origin is
                    // added to the file's coordinates. The first 8-bit sample is 78 in rgb order
                    // and (590 + 120) & 0xFF = 198 in bgr order.
                    ASSERT_EQ(d.at(x, y, ch), expectedSample(kLeft + x, kTop + y, source, c.bits))
                        << "pixel " << x << "," << y << " channel " << ch;
                }
            }
        }
    }
    EXPECT_EQ(files().size(), cases.size());  // no temporary file left behind
}

TEST_F(FrontEnd, PnmOnStandardOutputCarriesNothingElse) {
    // Without -o the image goes to standard output.
    const RunResult r = scan({"--mode", "gray", "-x", "20", "-y", "10"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Decoded d = decodePnmBytes(r.out);  // exact size: a stray byte fails the raster size check
    // 20 mm is 236.2 pixels and 10 mm is 118.1 lines at 300 dpi, each rounded to the nearest.
    EXPECT_EQ(d.width, 236u);
    EXPECT_EQ(d.height, 118u);
    EXPECT_FALSE(contains(r.out, "TG Line period"));
    EXPECT_TRUE(contains(r.err, "TG Line period"));  // the driver's line goes to standard error
}

TEST_F(FrontEnd, ProgressLinesClimbToOneHundred) {
    const RunResult r = scan({"-p", "-x", "30", "-y", "40", "-o", dir.file("p.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::regex progressLine(R"(Progress: (\d+)\.(\d)%)");
    std::vector<double> values;
    for (const auto& line : lines(r.err)) {
        std::smatch m;
        // The whole line must match, so other messages on standard error are skipped, and so is a
        // percentage without exactly one decimal.
        if (std::regex_match(line, m, progressLine)) {
            // Text such as "100.0" parses to the same double as the literal in the source, which
            // is why the checks below can compare exactly.
            values.push_back(std::stod(m[1].str() + "." + m[2].str()));
        }
    }
    ASSERT_GE(values.size(), 3u) << r.err;  // 473 lines in blocks of 89
    EXPECT_EQ(values.front(), 0.0);
    EXPECT_EQ(values.back(), 100.0);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_NE(std::find(values.begin(), values.end(), 18.8), values.end());  // 89 of 473 lines
}

TEST_F(FrontEnd, BatchNamesPagesFromThePattern) {
    // Starting at 9 takes the numbers from one digit to two, so both the zero padding and the
    // plain two-digit form are checked.
    const RunResult r = scan({"--batch=" + dir.file("page-%02d.png"), "--batch-start", "9", "--batch-count",
                              "3", "-x", "10", "-y", "10"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(files(), (std::set<std::string>{"page-09.png", "page-10.png", "page-11.png"}));
    EXPECT_EQ(decodePng(dir.file("page-11.png")).width, 118u);
    EXPECT_EQ(callsStartingWith("StartScan").size(), 3u);
    // One release per page: the driver is not held across the whole batch.
    EXPECT_EQ(callsStartingWith("FreeDriver").size(), 3u);
}

TEST_F(FrontEnd, BatchPromptScansUntilEndOfInput) {
    RunOptions input;
    // Each newline confirms one page. The third prompt meets the end of the input, which ends the
    // batch with exit code 0 and two files.
    input.input = "\n\n";
    const RunResult r =
        scan({"--batch=" + dir.file("p%d.pnm"), "--batch-prompt", "-x", "5", "-y", "5"}, {}, input);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(files(), (std::set<std::string>{"p1.pnm", "p2.pnm"}));
    EXPECT_TRUE(contains(r.err, "Place document no. 3 on the scanner."));
}

TEST_F(FrontEnd, ButtonStartsTheScan) {
    const RunResult r = scan({"--wait-button", "-x", "5", "-y", "5", "-o", dir.file("b.png")},
                             {"FAKE_BUTTON=0x02", "FAKE_BUTTON_AFTER=3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "button 0x02\n");
    EXPECT_TRUE(fileExists(dir.file("b.png")));
    // Polled without the driver held (the probe answers 0xFF then), and no scan before the press.
    const auto calls = driverCalls();
    // Only calls before the first LoadDriver are counted, so a poll made while the driver is held
    // cannot satisfy the check.
    const auto firstLoad = std::find(calls.begin(), calls.end(), "LoadDriver");
    ASSERT_NE(firstLoad, calls.end());
    // The bound is a minimum because a scan also calls GetKeyStatus once itself before LoadDriver.
    EXPECT_GE(std::count(calls.begin(), firstLoad, "GetKeyStatus"), 4);
}

TEST_F(FrontEnd, BatchButtonWaitsBetweenPages) {
    // The button is given as 7 and must be printed as two hexadecimal digits.
    const RunResult r =
        scan({"--batch=" + dir.file("p%d.png"), "--batch-button", "--batch-count", "2", "-x", "5", "-y", "5"},
             {"FAKE_BUTTON=7", "FAKE_BUTTON_AFTER=2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(files(), (std::set<std::string>{"p1.png", "p2.png"}));
    EXPECT_EQ(r.out, "button 0x07\n");  // one wait: before the second page only
}

TEST_F(FrontEnd, FailuresSayWhatHappenedAndLeaveNoFile) {
    struct Case {
        std::string name;
        std::vector<std::string> env;
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    // Exit code 1 stands for a scanner or scan that failed, 2 for a command line that was refused.
    // In the mid-scan case the first block of 89 lines arrives, but the second would run past the
    // 100-line limit, so 89 is the count reported.
    const std::vector<Case> cases = {
        {"absent", {"FAKE_SCANNER=absent"}, {}, 1, "no scanner found"},
        {"absent hint", {"FAKE_SCANNER=absent"}, {}, 1, "use --device virtual"},
        {"busy", {"FAKE_SCANNER=busy"}, {}, 1, "in use by another program"},
        {"start", {"FAKE_FAIL_START=1"}, {}, 1, "calibration or the start of the scan failed"},
        {"mid-scan", {"FAKE_FAIL_AFTER_LINES=100"}, {}, 1, "stopped answering after 89 of 177 lines"},
        {"window", {}, {"-x", "400"}, 2, "beyond the scan area"},
        {"resolution", {}, {"--resolution", "250"}, 2, "200, 300, 600, 1200 or 2400"},
        {"usage", {}, {"--frobnicate"}, 2, "Try 'kr5170-scan --help'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"-l", "10", "-t", "20", "-x",
                                         "30", "-y", "15", "-o", dir.file("x.png")};
        // The case's options come last so that they override the common ones: -x 400 replaces -x
        // 30, and a window from 10 to 410 mm no longer fits the glass.
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = scan(args, c.env);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        // This covers the output and any temporary file. The cases share one folder, so a file
        // left by one case also fails those after it.
        EXPECT_TRUE(files().empty());
    }
}

TEST_F(FrontEnd, AFailedStartIsWoundDownAndReleased) {
    const RunResult r = scan({"-x", "5", "-y", "5", "-o", dir.file("x.png")}, {"FAKE_FAIL_START=1"});
    EXPECT_EQ(r.exitCode, 1);
    const auto calls = driverCalls();
    const auto start = std::find(calls.begin(), calls.end(), "StartScan");
    ASSERT_NE(start, calls.end());
    // start[1] is read below, so a call after StartScan must exist first.
    ASSERT_NE(start + 1, calls.end());
    EXPECT_EQ(start[1].rfind("StopScan", 0), 0u);  // the device is closed again
    // The search begins at StartScan, so a release from before the failed start would not count.
    EXPECT_NE(std::find(start, calls.end(), "FreeDriver"), calls.end());
}

TEST_F(FrontEnd, UnwritableOutputIsFoundBeforeTheScannerMoves) {
    // The folder "missing" is never created, so the output cannot be opened.
    const RunResult r = scan({"-x", "5", "-y", "5", "-o", dir.file("missing/x.png")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "cannot write " + dir.file("missing/x.png"))) << r.err;
    // Other driver calls are allowed here; only the start of a scan is ruled out.
    EXPECT_TRUE(callsStartingWith("StartScan").empty());
}

TEST_F(FrontEnd, OutputThatFailsMidScanStopsTheScan) {
    RunOptions full;
    // Every write to /dev/full fails with ENOSPC. A 100 mm square is 1181 lines, or 14 blocks of
    // up to 89, so many lines are still unread when the first write fails.
    full.stdoutPath = "/dev/full";
    const RunResult r = scan({"-x", "100", "-y", "100"}, {}, full);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "cannot write standard output: No space left on device")) << r.err;
    const auto stops = callsStartingWith("StopScan");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_TRUE(contains(stops[0], "cancelled=1")) << stops[0];  // cancelled, not read to the end
}

TEST_F(FrontEnd, AScannerThatDoesNotStopKeepsTheImageButFails) {
    const RunResult r = scan({"-x", "5", "-y", "5", "-o", dir.file("x.png")}, {"FAKE_STOP_FAILS=1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "did not stop cleanly")) << r.err;
    // All 59 lines (5 mm is 59.06 at 300 dpi) were delivered before StopScan failed, so the file
    // must be complete although the exit code is 1.
    EXPECT_EQ(decodePng(dir.file("x.png")).height, 59u);
}

TEST_F(FrontEnd, CtrlCCancelsThroughTheDriverAndLeavesNoFile) {
    RunOptions interrupt;
    // Waits for the first ReadScanData in the child's log, so that the signal arrives during the
    // read phase and not during start-up. The deadline keeps a child that never reads from hanging
    // the test; the signal is sent in that case too.
    interrupt.whileRunning = [this](pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (callsStartingWith("ReadScanData").empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kill(pid, SIGINT);
    };
    // 3858 lines in blocks of 89 at 100 ms a block: over four seconds if nothing cancelled it.
    const auto started = std::chrono::steady_clock::now();
    // No window is given, so the full scan length is read and the scan lasts long enough to be
    // interrupted.
    const RunResult r = scan({"-o", dir.file("x.png")}, {"FAKE_BLOCK_DELAY_MS=100"}, interrupt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "scan cancelled; no file was written")) << r.err;
    EXPECT_TRUE(files().empty());
    const auto stops = callsStartingWith("StopScan");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_TRUE(contains(stops[0], "cancelled=1")) << stops[0];  // so StopScan need not read the rest
    // The cancelled path must release the driver as well, and only once.
    EXPECT_EQ(callsStartingWith("FreeDriver").size(), 1u);
}

TEST_F(FrontEnd, TestAndHomeActions) {
    RunResult r = scan({"-T"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "TestEntry: passed\nscanner: found and initialised\n");
    // The full list also shows that the test action opens and closes the device without starting a
    // scan.
    EXPECT_EQ(driverCalls(), (std::vector<std::string>{"GetKeyStatus", "LoadDriver", "TestEntry 1", "_Open",
                                                       "_Close", "FreeDriver"}));

    r = scan({"--test"}, {"FAKE_SCANNER=absent"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "no scanner found")) << r.err;

    // The counts below must see the --home run alone.
    std::filesystem::remove(logPath());
    r = scan({"--home"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(callsStartingWith("CarriageHome").size(), 1u);
    EXPECT_EQ(callsStartingWith("StartScan").size(), 0u);
}

TEST_F(FrontEnd, DriverThatCannotBeLoadedIsNamed) {
    RunResult r = runProgram(toolPath(), {"--library", dir.file("none.so")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "cannot load the driver " + dir.file("none.so"))) << r.err;

    // The maths library loads without error but has none of the driver's functions, so this
    // reaches the check for missing exports rather than the load failure above.
    r = runProgram(toolPath(), {"--library", "libm.so.6"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "is not a complete KR5170 driver: it lacks LoadDriver")) << r.err;

    r = runProgram(toolPath(), {"--library", fakeDriverPath(), "--device", "virtual"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "lacks VirtualScanner_UseTestChart")) << r.err;
}

// Every option of --help is in the man page and the other way round.
TEST(FrontEndDocs, HelpAndManPageListTheSameOptions) {
    const RunResult help = runProgram(toolPath(), {"--help"});
    ASSERT_EQ(help.exitCode, 0);
    const std::string man = readFile(KR5170_SOURCE_DIR "/tools/kr5170-scan.1");
    ASSERT_FALSE(man.empty());

    // Collects the first capture group of each match. Removing backslashes turns the man page's
    // \-\-batch\-count into --batch-count, the spelling used by --help, and the set drops repeated
    // mentions.
    auto options = [](const std::string& text, const std::regex& pattern) {
        std::set<std::string> found;
        for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
            std::string name = (*it)[1].str();
            name.erase(std::remove(name.begin(), name.end(), '\\'), name.end());
            found.insert(name);
        }
        return found;
    };
    // An option must follow the start of the text, white space, a comma or an opening bracket. The
    // hyphen in kr5170-scan follows a digit and is therefore not taken for an option.
    const std::regex inHelp(R"((?:^|[\s,\[(])(--?[a-zA-Z][a-z-]*))");
    // In the man page each hyphen is written as \- and an option may also follow the bold mark
    // \fB. The name ends at the next other escape, such as \fR.
    const std::regex inMan(R"((?:^|[\s,\[(]|\\fB)((?:\\-){1,2}[a-zA-Z](?:[a-z]|\\-)*))");
    std::set<std::string> helpOptions = options(help.out, inHelp);
    std::set<std::string> manOptions = options(man, inMan);
    EXPECT_EQ(helpOptions, manOptions);
    // Two empty sets would also be equal, so this fails the test if the patterns stop finding
    // options.
    EXPECT_GT(helpOptions.size(), 30u);

    const RunResult version = runProgram(toolPath(), {"-V"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.starts_with("kr5170-scan "));
}

}  // namespace
}  // namespace kscan

/*
 * Runs tables of command lines through parseOptions and checks either the resulting Options or the
 * error text. Accepted lines carry a function that inspects the parsed fields, while rejected
 * lines carry a fragment that the message must contain. Both loops join the arguments into a
 * trace, so a failure shows the command line it belongs to. A new case needs only a new table row.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/Options.h"

namespace kscan {
namespace {

// The arguments exclude the program name. The views in both tables point at string literals, so
// they outlive the result whether or not the parser copies them.
ParseResult parse(const std::vector<std::string_view>& args) {
    return parseOptions(args);
}

// A command line that must parse, with a check that looks at the fields the case is about and
// leaves the others untested.
struct Accepted {
    std::vector<std::string_view> args;
    std::function<void(const Options&)> check;
};

// The rows fix the syntax as well as the values. A value may follow as the next argument, after
// "=", or attached to a short option, as in -t5.5mm, and short flags can be joined, as in -pT.
// Long names and keyword values may be shortened: --res means --resolution and "gr" means Gray.
// Keyword values also ignore case.
TEST(Options, AcceptedCommandLines) {
    // Format precedence is covered here too: --format beats the file extension, so scan.jpg with
    // PNG is accepted, and with neither the result is Pnm. The default batch pattern takes its
    // extension from the format, giving out%d.pnm or out%d.png. A batch value must be attached, as
    // in -bp-%d.png, so a bare -b keeps the default pattern.
    const std::vector<Accepted> cases = {
        {{},
         [](const Options& o) {
             EXPECT_EQ(o.mode, ColorMode::Color);
             EXPECT_EQ(o.depth, 8);
             EXPECT_EQ(o.resolution, 300);
             EXPECT_EQ(o.device, Device::Hardware);
             EXPECT_EQ(o.format, Format::Pnm);  // standard output
             EXPECT_FALSE(o.outputFile || o.batch || o.leftMm || o.widthMm);
         }},
        {{"--mode", "gr"}, [](const Options& o) { EXPECT_EQ(o.mode, ColorMode::Gray); }},
        {{"--mode=GREY"}, [](const Options& o) { EXPECT_EQ(o.mode, ColorMode::Gray); }},
        {{"--mode", "c"}, [](const Options& o) { EXPECT_EQ(o.mode, ColorMode::Color); }},
        {{"--mode", "Colour"}, [](const Options& o) { EXPECT_EQ(o.mode, ColorMode::Color); }},
        {{"--depth", "16", "--resolution", "1200dpi"},
         [](const Options& o) {
             EXPECT_EQ(o.depth, 16);
             EXPECT_EQ(o.resolution, 1200);
         }},
        {{"--res", "2400"}, [](const Options& o) { EXPECT_EQ(o.resolution, 2400); }},  // unique prefix
        {{"-l", "10", "-t5.5mm", "-x", "100.25", "-y", "0.5"},
         [](const Options& o) {
             EXPECT_DOUBLE_EQ(*o.leftMm, 10.0);
             EXPECT_DOUBLE_EQ(*o.topMm, 5.5);
             EXPECT_DOUBLE_EQ(*o.widthMm, 100.25);
             EXPECT_DOUBLE_EQ(*o.heightMm, 0.5);
         }},
        {{"-o", "scan.png"}, [](const Options& o) { EXPECT_EQ(o.format, Format::Png); }},
        {{"--output-file=dir.v2/a.TIFF"}, [](const Options& o) { EXPECT_EQ(o.format, Format::Tiff); }},
        {{"-oscan.pgm"},
         [](const Options& o) {
             EXPECT_EQ(*o.outputFile, "scan.pgm");
             EXPECT_EQ(o.format, Format::Pnm);
         }},
        {{"-o", "scan.jpg", "--format", "PNG"}, [](const Options& o) { EXPECT_EQ(o.format, Format::Png); }},
        {{"--format", "tif"}, [](const Options& o) { EXPECT_EQ(o.format, Format::Tiff); }},
        {{"-b"},
         [](const Options& o) {
             EXPECT_EQ(o.batch->pattern, "out%d.pnm");
             EXPECT_EQ(o.batch->start, 1);
             EXPECT_FALSE(o.batch->count);
             EXPECT_EQ(o.format, Format::Pnm);
         }},
        {{"--batch", "--format", "png"}, [](const Options& o) { EXPECT_EQ(o.batch->pattern, "out%d.png"); }},
        {{"--batch=page%03d.tif", "--batch-start", "7", "--batch-count", "2"},
         [](const Options& o) {
             EXPECT_EQ(o.batch->pattern, "page%03d.tif");
             EXPECT_EQ(o.format, Format::Tiff);
             EXPECT_EQ(o.batch->start, 7);
             EXPECT_EQ(o.batch->count, 2);
         }},
        {{"-bp-%d.png", "-p"},
         [](const Options& o) {
             EXPECT_EQ(o.batch->pattern, "p-%d.png");
             EXPECT_TRUE(o.progress);
         }},
        {{"--batch-button"},  // any batch option turns batch mode on
         [](const Options& o) {
             ASSERT_TRUE(o.batch);
             EXPECT_TRUE(o.batch->button);
         }},
        {{"-pT"},
         [](const Options& o) {
             EXPECT_TRUE(o.progress);
             EXPECT_TRUE(o.test);
         }},
        {{"--home", "-d", "virt"},
         [](const Options& o) {
             EXPECT_TRUE(o.home);
             EXPECT_EQ(o.device, Device::Virtual);
         }},
        {{"--channel-order", "BGR", "--wait-button"},
         [](const Options& o) {
             EXPECT_EQ(o.channelOrder, ChannelOrder::Bgr);
             EXPECT_TRUE(o.waitButton);
         }},
        {{"--device", "virtual", "--virtual-document", "page.png", "--virtual-size", "100X50.5",
          "--virtual-speed", "20", "--virtual-seed", "0x10", "--virtual-button", "2", "--virtual-faults",
          "bulkin:5:stall", "--virtual-capture", "usb.pcap"},
         [](const Options& o) {
             EXPECT_EQ(*o.virt.document, "page.png");
             EXPECT_DOUBLE_EQ(*o.virt.widthMm, 100.0);
             EXPECT_DOUBLE_EQ(*o.virt.heightMm, 50.5);
             EXPECT_DOUBLE_EQ(*o.virt.speed, 20.0);
             EXPECT_EQ(*o.virt.seed, 16u);
             EXPECT_EQ(*o.virt.button, 2);
             EXPECT_EQ(*o.virt.faults, "bulkin:5:stall");
             EXPECT_EQ(*o.virt.capture, "usb.pcap");
         }},
        {{
             "--library",
             "/opt/driver.so",
             "--",
         },
         [](const Options& o) { EXPECT_EQ(*o.library, "/opt/driver.so"); }},
    };
    for (const auto& c : cases) {
        std::string line;
        for (auto a : c.args) {
            line += std::string(a) + " ";
        }
        SCOPED_TRACE(line);
        const ParseResult r = parse(c.args);
        // The checks dereference optional fields, so a failed parse must stop here. It ends the
        // whole test, and later rows do not run.
        ASSERT_TRUE(r.ok()) << r.error;
        // An ASSERT inside a check leaves only that lambda, which is enough to guard the
        // dereference after it; the loop then goes on to the next row.
        c.check(r.options);
    }
}

// Covers bad values, missing values, conflicting options and unknown names. Some options are valid
// alone but not together: -b with -o, or -T with --home. Others depend on a companion:
// --virtual-seed needs --device virtual, and a well-formed --virtual-size still needs
// --virtual-document.
TEST(Options, RejectedCommandLinesSayWhy) {
    // Similar inputs are told apart by their messages. A batch pattern with no %d or with two gets
    // "exactly one %d", while %s gets "only hold %d". The prefix --batch- is ambiguous because it
    // fits --batch-start, --batch-count and --batch-button. A lone "--" is accepted in the other
    // table, but an argument after it is refused here.
    const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
        {{"--mode", "lineart"}, "expected Color or Gray"},
        {{"--mode", ""}, "expected Color or Gray"},
        {{"--depth", "12"}, "expected 8 or 16"},
        {{"--resolution", "250"}, "200, 300, 600, 1200 or 2400"},
        {{"--resolution", "300x"}, "200, 300, 600, 1200 or 2400"},
        {{"-l", "-3"}, "millimetres"},
        {{"-x", "wide"}, "millimetres"},
        {{"-o"}, "needs a value"},
        {{"--output-file"}, "needs a value"},
        {{"-o", "scan"}, "cannot tell the image format"},
        {{"-o", "scan.jpg"}, "cannot tell the image format"},
        {{"--format", "bmp"}, "expected png, tiff or pnm"},
        {{"--batch=x.png"}, "exactly one %d"},
        {{"--batch=%d-%d.png"}, "exactly one %d"},
        {{"--batch=%s.png"}, "only hold %d"},
        {{"--batch=%d.bmp"}, "cannot tell the image format"},
        {{"--batch-count", "0"}, "1 or more"},
        {{"-b", "-o", "x.png"}, "cannot be combined"},
        {{"-T", "--home"}, "cannot be combined"},
        {{"-T", "-o", "x.png"}, "does not scan"},
        {{"--home", "-b"}, "does not scan"},
        {{"--virtual-seed", "3"}, "need --device virtual"},
        {{"-d", "virtual", "--virtual-size", "100x50"}, "needs --virtual-document"},
        {{"-d", "virtual", "--virtual-size", "100"}, "WIDTHxHEIGHT"},
        {{"-d", "virtual", "--virtual-button", "0"}, "1 to 254"},
        {{"-d", "virtual", "--virtual-speed", "0"}, "above 0"},
        {{"--device", "usb"}, "expected hardware or virtual"},
        {{"--channel-order", "grb"}, "expected rgb or bgr"},
        {{"--progress=yes"}, "takes no value"},
        {{"--batch-"}, "ambiguous option"},
        {{"--nope"}, "unknown option"},
        {{"-q"}, "unknown option"},
        {{"scan.png"}, "unexpected argument"},
        {{"--", "scan.png"}, "unexpected argument"},
    };
    for (const auto& [args, expected] : cases) {
        std::string line;
        for (auto a : args) {
            line += std::string(a) + " ";
        }
        SCOPED_TRACE(line);
        const ParseResult r = parse(args);
        // Stops before the text is searched, since a line that parsed by mistake has no error
        // worth comparing.
        ASSERT_FALSE(r.ok());
        // Only the fragment has to appear, so the wording around it can change without touching
        // this table.
        EXPECT_NE(r.error.find(expected), std::string::npos) << r.error;
    }
}

}  // namespace
}  // namespace kscan

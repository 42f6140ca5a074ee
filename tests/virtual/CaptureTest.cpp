// A capture in the usbmon format decodes in tshark with the setup fields and data of each
// transfer the device saw.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/virtual/ModelFixture.h"

namespace vscan::test {
namespace {

using CaptureModel = ModelTest;

std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    pclose(pipe);
    return output;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        out.push_back(line);
    }
    return out;
}

TEST_F(CaptureModel, TsharkDecodesSetupFieldsAndData) {
    if (run("command -v tshark").empty()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::string path = testing::TempDir() + "/capture.pcap";
    ASSERT_TRUE(scanner.startCapture(path));
    write({{0x035, 0x7E}});
    read(0x101);
    writeMemory(0x01000000, {0x00, 0x01, 0x00, 0x02});
    std::vector<uint8_t> data;
    EXPECT_EQ(readImage(&data, 16, 10).status, Status::Timeout);  // no scan: nothing to send
    scanner.stopCapture();

    const std::string fields =
        "tshark -r " + path +
        " -T fields -E separator=, -e usb.urb_type -e usb.transfer_type -e usb.endpoint_address"
        " -e usb.bmRequestType -e usb.setup.bRequest -e usb.setup.wValue -e usb.setup.wIndex"
        " -e usb.setup.wLength -e usb.urb_status -e usb.data_fragment -e usb.control.Response -e usb.capdata "
        "2>/dev/null";
    const std::vector<std::string> got = lines(run(fields));
    // Fields: urb type, transfer type, endpoint, bmRequestType, bRequest, wValue, wIndex,
    // wLength, status, control data out, control data in, bulk data.
    const std::vector<std::string> expected = {
        // register write 0x035 = 0x7E: the submission carries the setup and the pair
        "'S',0x02,0x00,0x40,4,0x0083,0,2,-115,357e,,",
        "'C',0x02,0x00,,,,,,0,,,",
        // register read of 0x101: the completion carries the value and the acknowledge byte
        "'S',0x02,0x80,0xc0,4,0x018e,290,2,-115,,,",
        "'C',0x02,0x80,,,,,,0,,0855,",
        // buffer access for the gamma memory, then the bulk data
        "'S',0x02,0x00,0x40,4,0x0082,1,8,-115,0000000104000000,,",
        "'C',0x02,0x00,,,,,,0,,,",
        "'S',0x03,0x02,,,,,,-115,,,00010002",
        "'C',0x03,0x02,,,,,,0,,,",
        "'S',0x02,0x00,0x40,4,0x0082,0,8,-115,0000001010000000,,",
        "'C',0x02,0x00,,,,,,0,,,",
        // an image read with nothing to send, ended by the host's limit
        "'S',0x03,0x81,,,,,,-115,,,",
        "'C',0x03,0x81,,,,,,-2,,,",
    };
    ASSERT_EQ(got.size(), expected.size()) << run(fields + " 2>&1");
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(got[i], expected[i]) << i;
    }
}

}  // namespace
}  // namespace vscan::test

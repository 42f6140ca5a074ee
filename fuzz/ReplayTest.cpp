// Replays every saved input of every fuzz target: the seeds, and the inputs that once broke the
// driver or the device model (regressions/<target>/). A broken invariant aborts the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/FuzzTargets.h"

namespace {

namespace fs = std::filesystem;
using Target = int (*)(const uint8_t*, size_t);

struct TargetCase {
    const char* name;
    Target body;
};

class Replay : public ::testing::TestWithParam<TargetCase> {};

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST_P(Replay, EverySavedInputRunsClean) {
    const TargetCase& target = GetParam();
    size_t inputs = 0;
    for (const char* folder : {"seeds", "regressions"}) {
        const fs::path dir = fs::path(KR5170_FUZZ_DIR) / folder / target.name;
        if (!fs::is_directory(dir)) {
            continue;
        }
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (!entry.is_regular_file()) {
                continue;
            }
            SCOPED_TRACE(entry.path().string());
            const std::vector<uint8_t> bytes = ReadFile(entry.path());
            EXPECT_EQ(target.body(bytes.data(), bytes.size()), 0);
            ++inputs;
        }
    }
    // The empty input too: every target must cope with nothing at all.
    EXPECT_EQ(target.body(nullptr, 0), 0);
    EXPECT_GT(inputs, 0u) << "no saved inputs for " << target.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay,
                         ::testing::Values(TargetCase{"settings", fuzz::Settings},
                                           TargetCase{"delivery", fuzz::Delivery},
                                           TargetCase{"virtual_usb", fuzz::VirtualUsb},
                                           TargetCase{"hostile_device", fuzz::HostileDevice}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

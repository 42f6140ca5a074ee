// The shared libraries export exactly their public functions, carry a versioned name and load with
// every symbol resolved.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

const std::string kBuild = KR5170_BINARY_DIR;
// The complete public interface: the tests compare for equality, so an extra symbol fails them
// just as a missing one does.
const std::set<std::string> kExports = {"CarriageHome", "FreeDriver",   "GetKeyStatus", "GetParameter",
                                        "LoadDriver",   "ReadScanData", "SetParameter", "StartScan",
                                        "StopScan",     "TestEntry",    "_Close",       "_Open"};

// Returns what the command wrote to standard output. If it cannot be started or prints nothing the
// result is empty, which then fails the comparisons.
std::string RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        output += buffer;
    }
    pclose(pipe);
    return output;
}

// Names of the defined dynamic symbols, without version suffixes.
std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
    std::set<std::string> names;
    const std::string listing = RunCommand("nm -D --defined-only " + library);
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos) {
            end = listing.size();
        }
        const std::string line = listing.substr(start, end - start);
        start = end + 1;
        // In an nm line the name follows the last space and the type letter stands just before it,
        // as in "0000000000001139 T _Open".
        const size_t lastSpace = line.rfind(' ');
        if (lastSpace == std::string::npos) {
            continue;
        }
        std::string name = line.substr(lastSpace + 1);
        // A versioned symbol is listed with one or two @ signs before the version; cutting at the
        // first handles both.
        const size_t at = name.find('@');
        if (at != std::string::npos) {
            name.resize(at);
        }
        const char type = lastSpace >= 1 ? line[lastSpace - 1] : '?';
        if (type == 'A') {  // the version node itself
            continue;
        }
        names.insert(name);
    }
    return names;
}

TEST(ExportedSymbols, HardwareLibraryExportsExactlyTheTwelveFunctions) {
    EXPECT_EQ(DefinedDynamicSymbols(kBuild + "/libQLBScanSDK.so"), kExports);
}

TEST(ExportedSymbols, VirtualLibraryAddsOnlyTheVirtualScannerControls) {
    std::set<std::string> driver, controls;
    for (const std::string& name : DefinedDynamicSymbols(kBuild + "/libQLBScanSDK-virtual.so")) {
        (name.rfind("VirtualScanner_", 0) == 0 ? controls : driver).insert(name);
    }
    EXPECT_EQ(driver, kExports);
    // Only a lower bound, so controls can be added without touching this test.
    EXPECT_GE(controls.size(), 10u);
}

TEST(ExportedSymbols, LibrariesHaveAVersionedNameAndLoadFullyResolved) {
    for (const char* name : {"libQLBScanSDK.so", "libQLBScanSDK-virtual.so"}) {
        const std::string soname = RunCommand("readelf -d " + kBuild + "/" + name + " | grep SONAME");
        // The closing bracket comes from readelf's output and pins the end of the name, so ".10"
        // would not match.
        EXPECT_NE(soname.find(std::string(name) + ".1]"), std::string::npos) << soname;
        // RTLD_NOW makes an unresolved function fail here instead of at its first call. RTLD_LOCAL
        // keeps the symbols of the two libraries, which share the same names, out of the global
        // scope.
        void* handle = dlopen((kBuild + "/" + name + ".1").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        for (const std::string& symbol : kExports) {
            EXPECT_NE(dlsym(handle, symbol.c_str()), nullptr) << symbol;
        }
        dlclose(handle);
    }
}

}  // namespace

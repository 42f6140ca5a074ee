// The driver, loaded at run time as any client application loads it, and the virtual scanner's
// control functions when the library has them.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "interface/QLBScanSDK.h"
#include "tools/Options.h"
#include "virtual/VirtualScanner.h"

namespace kscan {

struct DriverExports {
    decltype(&::LoadDriver) loadDriver = nullptr;
    decltype(&::FreeDriver) freeDriver = nullptr;
    decltype(&::SetParameter) setParameter = nullptr;
    decltype(&::GetParameter) getParameter = nullptr;
    decltype(&::_Open) open = nullptr;
    decltype(&::_Close) close = nullptr;
    decltype(&::GetKeyStatus) getKeyStatus = nullptr;
    decltype(&::CarriageHome) carriageHome = nullptr;
    decltype(&::TestEntry) testEntry = nullptr;
    decltype(&::StartScan) startScan = nullptr;
    decltype(&::StopScan) stopScan = nullptr;
    decltype(&::ReadScanData) readScanData = nullptr;
};

// The virtual scanner's control API (each returns 1 on success, 0 on failure).
struct VirtualControls {
    decltype(&::VirtualScanner_UseTestChart) useTestChart = nullptr;
    decltype(&::VirtualScanner_LoadDocument) loadDocument = nullptr;
    decltype(&::VirtualScanner_PressButton) pressButton = nullptr;
    decltype(&::VirtualScanner_SetTimeScale) setTimeScale = nullptr;
    decltype(&::VirtualScanner_SetPhysicsSeed) setPhysicsSeed = nullptr;
    decltype(&::VirtualScanner_SetFaults) setFaults = nullptr;
    decltype(&::VirtualScanner_StartCapture) startCapture = nullptr;
    decltype(&::VirtualScanner_StopCapture) stopCapture = nullptr;
};

class DriverLibrary {
  public:
    // Loads the library at path and resolves the twelve exports by name; with wantVirtual also the
    // virtual scanner's controls. Returns null with a message when anything is missing.
    static std::unique_ptr<DriverLibrary> open(const std::string& path, bool wantVirtual, std::string& error);
    ~DriverLibrary();  // leaves the library loaded
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    const DriverExports& exports() const { return exports_; }
    const VirtualControls* virtualControls() const { return hasVirtual_ ? &virtual_ : nullptr; }
    const std::string& path() const { return path_; }

  private:
    explicit DriverLibrary(std::string path) : path_(std::move(path)) {}
    std::string path_;
    DriverExports exports_;
    VirtualControls virtual_;
    bool hasVirtual_ = false;
};

// Where to look for the driver of a device, in order: the build tree the executable was built in
// (its folder, and the build folder above tools/), the libdir beside the executable's bindir
// (libdirFromBindir, e.g. "../lib"), the configured install libdir, then bare names for the
// dynamic loader's own search path.
std::vector<std::string> librarySearchList(Device device, const std::filesystem::path& executableDir,
                                           const std::filesystem::path& libdirFromBindir,
                                           const std::filesystem::path& installLibDir);

// The library --library names, or the first candidate of the search list that loads.
std::unique_ptr<DriverLibrary> loadDriverLibrary(const Options& options, std::string& error);

}  // namespace kscan

/*
 * Finds the scanner driver, loads it with dlopen and fills tables of function pointers that
 * callers use in place of linked symbols. loadDriverLibrary either opens the library the options
 * name or walks the list from librarySearchList, handing candidates to DriverLibrary::open. open
 * returns an object only when the required symbols were all found, so its exports need no null
 * checks. The handle is not kept in the object, so destroying the object does not unload the code.
 */
#include "tools/DriverLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#ifndef KR5170_INSTALL_LIBDIR
#define KR5170_INSTALL_LIBDIR "/usr/local/lib"
#endif
#ifndef KR5170_LIBDIR_FROM_BINDIR
#define KR5170_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace kscan {
namespace {

namespace fs = std::filesystem;

template <typename F>
bool resolve(void* handle, const char* name, F& slot, std::vector<std::string>& missing) {
    // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
    slot = reinterpret_cast<F>(dlsym(handle, name));
    // A missing name is collected instead of ending the lookup, so that one message can list them
    // all.
    if (!slot) {
        missing.emplace_back(name);
    }
    return slot != nullptr;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

std::string_view baseName(Device device) {
    return device == Device::Virtual ? "libQLBScanSDK-virtual.so" : "libQLBScanSDK.so";
}

fs::path executableDir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // An empty path on failure makes librarySearchList skip the places derived from the
    // executable.
    return ec ? fs::path() : exe.parent_path();
}

}  // namespace

std::unique_ptr<DriverLibrary> DriverLibrary::open(const std::string& path, bool wantVirtual,
                                                   std::string& error) {
    // Clears an error left by an earlier call, so that the text read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes an unresolved function in the library fail here rather than at its first call
    // in the middle of a scan; RTLD_LOCAL keeps its symbols out of the lookup for libraries loaded
    // later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = "cannot load the driver " + path + ": " + (why ? why : "unknown error");
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it. The destructor does not close
    // the handle, so each failing return below has to call dlclose itself.
    std::unique_ptr<DriverLibrary> library(new DriverLibrary(path));
    std::vector<std::string> missing;
    DriverExports& e = library->exports_;
    resolve(handle, "LoadDriver", e.loadDriver, missing);
    resolve(handle, "FreeDriver", e.freeDriver, missing);
    resolve(handle, "SetParameter", e.setParameter, missing);
    resolve(handle, "GetParameter", e.getParameter, missing);
    resolve(handle, "_Open", e.open, missing);
    resolve(handle, "_Close", e.close, missing);
    resolve(handle, "GetKeyStatus", e.getKeyStatus, missing);
    resolve(handle, "CarriageHome", e.carriageHome, missing);
    resolve(handle, "TestEntry", e.testEntry, missing);
    resolve(handle, "StartScan", e.startScan, missing);
    resolve(handle, "StopScan", e.stopScan, missing);
    resolve(handle, "ReadScanData", e.readScanData, missing);
    if (!missing.empty()) {
        error = path + " is not a complete KR5170 driver: it lacks " + joined(missing);
        dlclose(handle);  // none of its code has run
        return nullptr;
    }
    // missing is empty at this point, so the same list can collect the virtual names alone.
    if (wantVirtual) {
        VirtualControls& v = library->virtual_;
        resolve(handle, "VirtualScanner_UseTestChart", v.useTestChart, missing);
        resolve(handle, "VirtualScanner_LoadDocument", v.loadDocument, missing);
        resolve(handle, "VirtualScanner_PressButton", v.pressButton, missing);
        resolve(handle, "VirtualScanner_SetTimeScale", v.setTimeScale, missing);
        resolve(handle, "VirtualScanner_SetPhysicsSeed", v.setPhysicsSeed, missing);
        resolve(handle, "VirtualScanner_SetFaults", v.setFaults, missing);
        resolve(handle, "VirtualScanner_StartCapture", v.startCapture, missing);
        resolve(handle, "VirtualScanner_StopCapture", v.stopCapture, missing);
        if (!missing.empty()) {
            error = path + " is not the virtual scanner's driver: it lacks " + joined(missing);
            dlclose(handle);
            return nullptr;
        }
        // Set last, so virtualControls() gives either a complete table or null.
        library->hasVirtual_ = true;
    }
    return library;
}

// The library stays loaded until the process ends: the driver keeps module state on the heap
// (calibration tables) and must never lose its code under a thread of its own. Its unload hook
// still runs at exit and gives the instance lock back.
DriverLibrary::~DriverLibrary() = default;

std::vector<std::string> librarySearchList(Device device, const fs::path& executableDir,
                                           const fs::path& libdirFromBindir, const fs::path& installLibDir) {
    const std::string name(baseName(device));
    std::vector<std::string> list;
    if (!executableDir.empty()) {
        list.push_back((executableDir / name).string());
        // Built in place: the libraries sit in the build folder, the tool in its tools/ folder.
        std::error_code ec;
        const fs::path buildRoot = executableDir.parent_path();
        if (executableDir.filename() == "tools" && fs::exists(buildRoot / "CMakeCache.txt", ec)) {
            list.push_back((buildRoot / name).string());
        }
        if (!libdirFromBindir.empty()) {
            // Normalising turns /usr/local/bin/../lib into /usr/local/lib, which lets the
            // comparison below drop an install directory that names the same place.
            list.push_back((executableDir / libdirFromBindir / name).lexically_normal().string());
        }
    }
    if (!installLibDir.empty()) {
        const std::string installed = (installLibDir / name).string();
        if (std::find(list.begin(), list.end(), installed) == list.end()) {
            list.push_back(installed);
        }
    }
    // Without a slash, dlopen searches the system's library path; the .1 name is tried before the
    // plain one.
    list.push_back(name + ".1");
    list.push_back(name);
    return list;
}

std::unique_ptr<DriverLibrary> loadDriverLibrary(const Options& options, std::string& error) {
    const bool wantVirtual = options.device == Device::Virtual;
    // A library named in the options is the only one tried, so its own load error is reported and
    // no other driver silently takes its place.
    if (options.library) {
        return DriverLibrary::open(*options.library, wantVirtual, error);
    }
    const auto candidates =
        librarySearchList(options.device, executableDir(), KR5170_LIBDIR_FROM_BINDIR, KR5170_INSTALL_LIBDIR);
    for (const auto& candidate : candidates) {
        const bool isPath = candidate.find('/') != std::string::npos;
        // Only existence is tested: a file that is present but unreadable still goes to open and
        // ends the search with its error.
        if (isPath && access(candidate.c_str(), F_OK) != 0) {
            continue;
        }
        std::string why;
        if (auto library = DriverLibrary::open(candidate, wantVirtual, why)) {
            return library;
        }
        // A file that exists but does not load is the answer; a bare name is only a guess.
        if (isPath) {
            error = why;
            return nullptr;
        }
    }
    std::string looked;
    // Bare names have no folder to show; the message covers them as the system library path.
    for (const auto& candidate : candidates) {
        if (candidate.find('/') != std::string::npos) {
            looked += (looked.empty() ? "" : ", ") + fs::path(candidate).parent_path().string();
        }
    }
    error = "cannot find the driver " + std::string(baseName(options.device)) + " (looked in " + looked +
            " and the system library path); install it or name it with --library PATH";
    return nullptr;
}

}  // namespace kscan

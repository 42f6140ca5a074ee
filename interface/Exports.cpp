// The exports that need no device: the instance lock and the job settings.
#include "interface/ExportGuard.h"
#include "interface/InstanceLock.h"
#include "interface/QLBScanSDK.h"
#include "interface/ScanSettings.h"
#include "pipeline/Pipeline.h"
#include "platform/Platform.h"

namespace {
// This process's hold on the instance lock; kNoPlatformLock when it does not hold the driver.
PlatformLock gInstanceLock = kNoPlatformLock;

constexpr uint32_t kGammaTenths = 16;  // gamma 1.6, whatever the client passes
}  // namespace

void Scanner_ReleaseInstanceLock() {
    if (gInstanceLock != kNoPlatformLock) {
        Platform_ReleaseNamedLock(gInstanceLock);
        gInstanceLock = kNoPlatformLock;
    }
}

// The shading levels of the last calibration stay referenced by the job until the library goes.
static void Scanner_ReleaseShadingLevels() {
    ScanSettings& s = gScanSettings;
    for (int channel = 0; channel < 3; ++channel) {
        Platform_Free(s.WhiteShading[channel]);
        Platform_Free(s.DarkShading[channel]);
        s.WhiteShading[channel] = s.DarkShading[channel] = nullptr;
    }
    Platform_Free(s.GreyWhiteShading);
    Platform_Free(s.GreyDarkShading);
    s.GreyWhiteShading = s.GreyDarkShading = nullptr;
}

// Unloading the library (or the process ending) gives the lock back as FreeDriver does, and
// releases what the last calibration and the reordering kept.
__attribute__((destructor)) static void Scanner_UnloadHook() {
    Scanner_ReleaseInstanceLock();
    Scanner_ReleaseShadingLevels();
    Scanner_ReleaseReorderStaging();
}

extern "C" {

int32_t LoadDriver(void) {
    const ExportGuard guard;
    if (gInstanceLock != kNoPlatformLock) {
        return 0;
    }
    PlatformLock lock = kNoPlatformLock;
    int alreadyExisted = 0;
    if (!Platform_CreateNamedLock(kInstanceLockName, &lock, &alreadyExisted)) {
        return 0;
    }
    if (alreadyExisted) {
        return 0;
    }
    gInstanceLock = lock;
    return 1;
}

int32_t FreeDriver(void) {
    const ExportGuard guard;
    Scanner_ReleaseInstanceLock();
    return 1;
}

int32_t SetParameter(uint32_t mode, uint32_t resolution, uint32_t left, uint32_t top, uint32_t width,
                     uint32_t height, uint32_t /*unused: the gamma is fixed*/) {
    const ExportGuard guard;
    return Scanner_ApplySettings(mode, resolution, left, top, width, height, kGammaTenths);
}

int32_t GetParameter(uint32_t* resolution, uint32_t* width, uint32_t* bytesPerLine, uint32_t* height,
                     uint32_t* linesPerBlock) {
    const ExportGuard guard;
    return Scanner_ReportGeometry(resolution, width, bytesPerLine, height, linesPerBlock);
}

}  // extern "C"

// The device exports: open and close, the button probe, homing and the device test. Each opens
// the scanner itself (except _Close) and, but for _Open, closes it again before returning.
#include "device/Device.h"
#include "interface/ExportGuard.h"
#include "interface/InstanceLock.h"
#include "interface/LampCarriage.h"
#include "interface/QLBScanSDK.h"
#include "platform/Platform.h"

namespace {

constexpr uint32_t kStandaloneBaseResolution = 1200;
constexpr uint8_t kKeyLockHeld = 0xFF;
constexpr int32_t kTestOpenCode = 1;

int OpenScanner() {
    return Usb_Open(kScannerVendorId, kScannerProductId);
}

}  // namespace

extern "C" {

int32_t _Open(void) {
    const ExportGuard guard;
    BaseResolution = kStandaloneBaseResolution;
    if (!OpenScanner())
        return 0;
    return Asic_Initialize() ? 1 : 0;
}

int32_t _Close(void) {
    const ExportGuard guard;
    Usb_Close();
    return 1;
}

int32_t GetKeyStatus(uint8_t* key) {
    const ExportGuard guard;
    if (!key)
        return 0;
    // A probe with its own handle: while any client holds the driver, the buttons are its own.
    PlatformLock probe = kNoPlatformLock;
    int existed = 0;
    if (!Platform_CreateNamedLock(kInstanceLockName, &probe, &existed) || existed) {
        *key = kKeyLockHeld;
        return 0;
    }
    Platform_ReleaseNamedLock(probe);

    if (!OpenScanner())
        return 0;
    uint8_t event = 0;
    if (Usb_WaitDeviceEvent(&event, sizeof event))
        *key = event;
    Usb_Close();
    return 1;
}

int32_t CarriageHome(void) {
    const ExportGuard guard;
    BaseResolution = kStandaloneBaseResolution;
    if (!OpenScanner())
        return 0;
    // Found is success: a failed initialisation or homing is not reported.
    if (Asic_Initialize())
        Scanner_CarriageHomeRoutine();
    Usb_Close();
    return 1;
}

int32_t TestEntry(int32_t code, int32_t) {
    const ExportGuard guard;
    if (code != kTestOpenCode)
        return 0;
    OpenScanner();
    Usb_Close();
    return 1;
}

}  // extern "C"

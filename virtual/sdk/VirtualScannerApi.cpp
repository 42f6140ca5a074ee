// The C control API of libQLBScanSDK-virtual.so.
#include "platform/Platform.h"
#include "virtual/VirtualScanner.h"
#include "virtual/sdk/VirtualTransport.h"

extern "C" {

// Exposes the process's simulated scanner to C callers. Device calls look the scanner up afresh
// instead of keeping it, so after VirtualScanner_ResetDevice they act on the new one; the time
// scale goes to the platform layer instead. Boolean results become 1 or 0.
VIRTUALSCANNER_API int VirtualScanner_UseTestChart(void) {
    VirtualScanner_Device().useTestChart();
    return 1;
}

VIRTUALSCANNER_API int VirtualScanner_LoadDocument(const char* pngPath, double widthMm, double heightMm) {
    if (!pngPath) {
        return 0;
    }
    return VirtualScanner_Device().loadDocument(pngPath, widthMm, heightMm) ? 1 : 0;
}

VIRTUALSCANNER_API int VirtualScanner_PressButton(unsigned char code) {
    VirtualScanner_Device().pressButton(code);
    return 1;
}

VIRTUALSCANNER_API int VirtualScanner_SetTimeScale(double factor) {
    // Written as a negated test so that NaN, which fails every ordered comparison, is refused
    // along with zero and negatives; the upper bound also refuses infinity.
    if (!(factor > 0.0) || factor > 1e9) {
        return 0;
    }
    Platform_SetTimeScale(factor);
    return 1;
}

VIRTUALSCANNER_API int VirtualScanner_SetPhysicsSeed(unsigned seed) {
    VirtualScanner_Device().setPhysics(vscan::Physics::seeded(seed));
    return 1;
}

VIRTUALSCANNER_API int VirtualScanner_SetFaults(const char* plan) {
    // Null is turned into an empty string, so both ways of clearing the plan take the same path.
    return VirtualScanner_Device().setFaults(plan ? plan : "") ? 1 : 0;
}

VIRTUALSCANNER_API int VirtualScanner_StartCapture(const char* pcapPath) {
    if (!pcapPath) {
        return 0;
    }
    return VirtualScanner_Device().startCapture(pcapPath) ? 1 : 0;
}

VIRTUALSCANNER_API int VirtualScanner_StopCapture(void) {
    VirtualScanner_Device().stopCapture();
    return 1;
}

VIRTUALSCANNER_API int VirtualScanner_GetCarriageSteps(int* fullStepsFromHome) {
    // Refused before the device is looked up, so a null call does not create one.
    if (!fullStepsFromHome) {
        return 0;
    }
    *fullStepsFromHome = VirtualScanner_Device().carriageSteps();
    return 1;
}

VIRTUALSCANNER_API int VirtualScanner_IsLampOn(int* on) {
    if (!on) {
        return 0;
    }
    *on = VirtualScanner_Device().lampOn() ? 1 : 0;
    return 1;
}

VIRTUALSCANNER_API int VirtualScanner_SetBandwidthLimit(int on) {
    VirtualScanner_Device().setBandwidthLimit(on != 0);
    return 1;
}

}  // extern "C"

/* Control of the virtual scanner inside libQLBScanSDK-virtual.so. Each function returns 1 on
 * success and 0 otherwise. */
#ifndef VIRTUALSCANNER_H
#define VIRTUALSCANNER_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VIRTUALSCANNER_API __attribute__((visibility("default")))
#else
#define VIRTUALSCANNER_API
#endif

/* Put the built-in test chart on the glass. */
VIRTUALSCANNER_API int VirtualScanner_UseTestChart(void);
/* Put a PNG image on the glass at the given physical size. */
VIRTUALSCANNER_API int VirtualScanner_LoadDocument(const char* pngPath, double widthMm, double heightMm);
/* Queue a front-panel button event; GetKeyStatus reports its code. */
VIRTUALSCANNER_API int VirtualScanner_PressButton(unsigned char code);
/* Run the process's time source this many times faster than real time (factor > 0). */
VIRTUALSCANNER_API int VirtualScanner_SetTimeScale(double factor);
/* Vary the physical parameters; 0 restores the documented defaults. */
VIRTUALSCANNER_API int VirtualScanner_SetPhysicsSeed(unsigned seed);
/* Plan faults (see virtual/README.md); null or empty clears the plan and plugs the device back. */
VIRTUALSCANNER_API int VirtualScanner_SetFaults(const char* plan);
/* Write every USB transfer to a pcap file (Linux usbmon format) until StopCapture. */
VIRTUALSCANNER_API int VirtualScanner_StartCapture(const char* pcapPath);
VIRTUALSCANNER_API int VirtualScanner_StopCapture(void);
VIRTUALSCANNER_API int VirtualScanner_GetCarriageSteps(int* fullStepsFromHome);
VIRTUALSCANNER_API int VirtualScanner_IsLampOn(int* on);
/* 0: requests cost no time and bulk data is not rate limited (benchmarks); 1: realistic. */
VIRTUALSCANNER_API int VirtualScanner_SetBandwidthLimit(int on);

#ifdef __cplusplus
}
#endif

#endif

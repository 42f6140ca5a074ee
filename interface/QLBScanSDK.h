/* QLBScanSDK: the KR5170 scanner driver.
 *
 * Twelve functions, each returning 1 for success and 0 for failure. A client scans with:
 *   LoadDriver, SetParameter, GetParameter, StartScan, ReadScanData (until Height lines are
 *   delivered), StopScan, FreeDriver.
 * _Open/_Close, CarriageHome, TestEntry and GetKeyStatus work the scanner between scans.
 */
#ifndef QLBSCANSDK_H
#define QLBSCANSDK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QLBSCANSDK_API __attribute__((visibility("default")))
#else
#define QLBSCANSDK_API
#endif

/* Progress and cancel: called by ReadScanData on the client's thread with (percent done of the
 * current call, 100). Returning 0 cancels the job; any other value continues. */
typedef int32_t (*ProgressCallback)(int32_t percent, int32_t total);

/* Modes for SetParameter. */
enum { QLBSCAN_MODE_COLOR24 = 0, QLBSCAN_MODE_GRAY8 = 1, QLBSCAN_MODE_COLOR48 = 3, QLBSCAN_MODE_GRAY16 = 4 };

QLBSCANSDK_API int32_t LoadDriver(void);
QLBSCANSDK_API int32_t FreeDriver(void);
QLBSCANSDK_API int32_t SetParameter(uint32_t mode, uint32_t resolution, uint32_t left, uint32_t top,
                                    uint32_t width, uint32_t height, uint32_t unused);
QLBSCANSDK_API int32_t GetParameter(uint32_t* resolution, uint32_t* width, uint32_t* bytesPerLine,
                                    uint32_t* height, uint32_t* linesPerBlock);
QLBSCANSDK_API int32_t _Open(void);
QLBSCANSDK_API int32_t _Close(void);
QLBSCANSDK_API int32_t GetKeyStatus(uint8_t* key);
QLBSCANSDK_API int32_t CarriageHome(void);
QLBSCANSDK_API int32_t TestEntry(int32_t code, int32_t unused);
QLBSCANSDK_API int32_t StartScan(ProgressCallback progress);
QLBSCANSDK_API int32_t StopScan(void);
QLBSCANSDK_API int32_t ReadScanData(uint8_t* buffer, uint32_t lines, uint32_t* linesDone,
                                    int32_t channelOrder);

#ifdef __cplusplus
}
#endif

#endif /* QLBSCANSDK_H */

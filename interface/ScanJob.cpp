// The scan job flow: StartScan, ReadScanData and StopScan.
#include "interface/QLBScanSDK.h"

// Not built yet: each returns failure until calibration and the pipeline exist.
extern "C" {
int32_t StartScan(ProgressCallback) { return 0; }
int32_t StopScan(void) { return 0; }
int32_t ReadScanData(uint8_t*, uint32_t, uint32_t*, int32_t) { return 0; }
}

// The device exports: open, close, buttons, homing and the device test.
#include "interface/QLBScanSDK.h"

// Not built yet: each returns failure until the device routines exist.
extern "C" {
int32_t _Open(void) { return 0; }
int32_t _Close(void) { return 0; }
int32_t GetKeyStatus(uint8_t*) { return 0; }
int32_t CarriageHome(void) { return 0; }
int32_t TestEntry(int32_t, int32_t) { return 0; }
}

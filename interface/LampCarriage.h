// The lamp and carriage routines that the exports, the job flow and calibration share. They sit
// below calibration, which includes only this header of interface/.
#pragma once

#include <cstdint>

int Scanner_CarriageHomeRoutine();
int Scanner_SetLamp(uint32_t on);
int Scanner_MoveAndWait(float speed, int32_t distance, uint32_t direction);

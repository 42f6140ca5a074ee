// The machine-wide instance lock behind LoadDriver and FreeDriver, probed by GetKeyStatus.
#pragma once

// The global kernel namespace, the product word, then a fixed identifier.
constexpr const char* kInstanceLockName = "Global\\KR51708A3CA8F0-0C31-43F6-B4F2-6B570D7449F1";

// Gives the lock back if this process holds it (FreeDriver and the unload hook).
void Scanner_ReleaseInstanceLock();

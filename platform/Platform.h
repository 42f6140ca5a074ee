// Operating-system services of the driver. Nothing outside platform/ includes an operating-system
// or libusb header; everything the driver needs from the system comes through this header and the
// two beside it (UsbTransport.h for the USB transports, StillImage.h for the device files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- Time source ------------------------------------------------------------------------------
// One monotonic time source for the whole process, in milliseconds. It can run faster than real
// time (tests and the virtual scanner set the factor) so that the driver's 60000 ms limits and its
// 100 ms and 1000 ms waits pass in milliseconds of real time. At factor 1 it is real time.
void Platform_SetTimeScale(double factor);  // factor > 0; changing it keeps the clock monotonic
double Platform_GetTimeScale();
double Platform_NowMs();                     // scaled milliseconds since the first use
void Platform_SleepMs(double ms);            // sleeps ms of scaled time (yields the CPU)
void Platform_SpinUntilMs(double targetMs);  // busy wait (no yield) until Platform_NowMs() >= target

// ---- Instance lock ----------------------------------------------------------------------------
// A machine-wide named lock that the operating system gives back when its holder dies.
using PlatformLock = intptr_t;
constexpr PlatformLock kNoPlatformLock = -1;
// Creates the lock called name, owned by the caller, into *lock. Returns 1 when a handle resulted;
// *alreadyExisted tells whether the name was held already (then *lock is kNoPlatformLock and
// nothing is held). Returns 0 when no handle could be created at all.
int Platform_CreateNamedLock(const char* name, PlatformLock* lock, int* alreadyExisted);
void Platform_ReleaseNamedLock(PlatformLock lock);

// ---- Heap -------------------------------------------------------------------------------------
// Every driver allocation that can fail goes through here, so that a test can make the n-th one
// fail. Platform_Alloc returns null on failure; Platform_Free accepts null.
void* Platform_Alloc(size_t bytes);
void Platform_Free(void* block);
// Test hook: the failAfter-th next allocation (1 = the next one) and, if sticky, every later one
// fails. 0 clears the hook.
void Platform_SetAllocFault(uint64_t failAfter, int sticky);

// ---- Temporary files --------------------------------------------------------------------------
// The user's temporary directory: TMPDIR when set and usable, else /tmp. Returns the length
// written (without the terminating zero) or 0 when there is no such directory or it does not fit.
size_t Platform_TempDirectory(char* path, size_t capacity);
// Creates a new file in the temporary directory whose name begins with prefix, exclusively and
// with mode 0600, removes its name at once (no file outlives the process) and returns it opened
// "w+b". pathOut receives the name it had. Null on failure.
FILE* Platform_CreateTempFile(const char* prefix, char* pathOut, size_t pathCapacity);
// Stream transfers through which the cache goes, so that a test can make writes fail.
size_t Platform_FileWrite(const void* data, size_t bytes, FILE* file);
size_t Platform_FileRead(void* data, size_t bytes, FILE* file);
// The stream's error flag, including an error a write fault below produced; clearing resets both.
int Platform_FileError(FILE* file);
void Platform_FileClearError(FILE* file);
// Test hook: the next count writes fail (they write nothing and raise the stream's error flag).
void Platform_SetFileWriteFault(uint32_t count);

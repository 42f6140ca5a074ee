// Device access: the USB link, the controller's command protocol with its register shadow, the
// register fields and device initialisation. The scan engine, calibration and line acquisition
// reach the scanner only through what this header declares.
#pragma once

#include <cstdint>

#include "device/Registers.h"
#include "platform/StillImage.h"

// ---- USB link ---------------------------------------------------------------------------------
constexpr uint16_t kScannerVendorId = 0x2E5A;
constexpr uint16_t kScannerProductId = 0xD011;
constexpr uint32_t kOverlappedLimitMs = 60000;
constexpr uint32_t kDeviceEventLimitMs = 50;

// The one open scanner of the process.
struct UsbLink {
    StillImageHandle Device;  // kInvalidStillImageHandle when nothing is open
    int EventReady;           // 1 while a device is accepted (stands for the link's event)
    uint16_t VendorId;        // of the device last probed
    uint16_t ProductId;
};
extern UsbLink gUsbLink;

int Usb_Open(uint16_t vendorId, uint16_t productId);
int Usb_Close();
int Usb_Probe();
int Usb_WriteOverlapped(StillImageHandle handle, const uint8_t* data, uint32_t count, uint32_t* written);
int Usb_ReadOverlapped(StillImageHandle handle, uint8_t* buffer, uint32_t count, uint32_t* read);
int Usb_IoctlOverlapped(StillImageHandle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                        uint32_t outSize, uint32_t* returned);
int Usb_BulkWrite(const uint8_t* data, uint32_t count);
int Usb_BulkRead(uint8_t* buffer, uint32_t count);
int Usb_WaitDeviceEvent(uint8_t* buffer, uint32_t size);
int Usb_SpinWait(double ms);
void Usb_WaitMs(int ms);
uint32_t Usb_Clock();  // milliseconds on the platform time source; differences are taken unsigned

// ---- Controller command protocol ---------------------------------------------------------------
struct RegisterEntry {
    uint16_t Register;
    uint16_t Value;  // only the low 8 bits are sent
};

constexpr uint32_t kRegisterCount = 0x200;
// The last value the host wrote (or tried to write) to each register; never a value read back.
extern uint8_t gRegisterShadow[kRegisterCount];

int Usb_ControlWrite(uint16_t offset, uint16_t index, uint16_t length, const uint8_t* data);
int Usb_ControlRead(uint16_t offset, uint16_t index, uint16_t length, uint8_t* buffer);
int Usb_ReadLinkStatus();
int Asic_ReadRegister(uint16_t reg, uint8_t* value);
int Asic_ReadRegister32(uint16_t reg, uint32_t* value);
int Asic_WriteRegister(uint16_t reg, uint8_t value);
int Asic_WriteRegisterList(const RegisterEntry* entries, uint32_t sizeBytes);
int Asic_WriteRegister16(uint16_t reg, uint16_t value);
int Asic_WriteRegister24(uint16_t reg, uint32_t value);
int Asic_SetBufferAccess(uint32_t address, uint32_t length, uint8_t direction);
int Asic_WriteMemory(uint32_t address, const uint8_t* data, uint32_t length);
int Asic_ReadImageData(uint8_t* buffer, uint32_t length);
int Asic_WriteAuxRegister(uint8_t reg, uint8_t value);

// ---- Register fields ---------------------------------------------------------------------------
// Size in blocks of each image buffer half; set by the image buffer layout of scan programming.
extern uint16_t ImageBufferBlocks;

int Asic_SetRegisterBits(uint16_t reg, uint8_t lowestBit, uint8_t width, uint8_t value);
int Asic_WriteAfeRegister(uint8_t afeRegister, uint16_t value);
int Asic_SetAfeRegs234(uint32_t first, uint32_t second, uint32_t third);
int Asic_SetAfeRegs567(uint16_t first, uint16_t second, uint16_t third);
int Asic_SetDataFormat(uint32_t bitsPerPixel, uint8_t formatCode);
int Asic_SetShading(uint8_t enable);
int Asic_SetBufferSetting(uint32_t lineBytes, uint8_t mode, uint32_t factor);
int Asic_SetLineCount(uint32_t count);
int Asic_SetMoveCount(uint32_t count);
int Asic_SetFields03B(int32_t a, int32_t b, int32_t c, int32_t d);
int Asic_SetFields03C(int32_t a, int32_t b, int32_t c, int32_t d);
int Asic_SetEngineRun(uint8_t value);
int Asic_SetDirection(uint8_t direction);
int Asic_SetFeedStart(uint8_t value);
int Asic_SetMotorEnable(uint8_t value);
int Asic_SetReg002Bit5(uint8_t value);
int Asic_SetReg002Bit6(uint8_t select);
int Asic_SetReg005Bit3(uint8_t value);
int Asic_SetLampDrive(uint8_t value);
int Asic_SetLampSelect(uint8_t value);
int Asic_StartTrigger();
int Asic_ReadLampStatus(uint8_t* lit);

// ---- Device initialisation ---------------------------------------------------------------------
// The sensor resolution mode initialisation programs (1200 or 2400); the exports set it before they
// open the device. Load-time value 1200.
extern uint32_t BaseResolution;

// Kept by initialisation for scan programming, motor motion and the correction tables.
extern uint32_t SensorResolution;
extern float TimerTick;  // controller timer period in microseconds (0.25)
extern uint32_t ShadingGainUnit;
extern uint32_t ShadingBase[3];
extern uint32_t ShadingAreaEnd;

int Asic_Initialize();
int Asic_SetMemoryConfig(uint8_t sizeCode, uint32_t memoryCount);
int Asic_SetSystemClock(uint32_t mhz);
int Asic_SetAuxClock(uint32_t mhz);
int Asic_SetTimerDivider(uint32_t divider);
int Asic_InitMemoryLayout();
int Asic_LoadDefaultGamma();

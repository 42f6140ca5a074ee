// The scan job flow: StartScan calibrates, programs and starts the scan; the first ReadScanData
// starts the acquisition worker; StopScan winds the job down and closes the device.
#include "calibration/Calibration.h"
#include "device/Device.h"
#include "engine/Engine.h"
#include "interface/ExportGuard.h"
#include "interface/LampCarriage.h"
#include "interface/QLBScanSDK.h"
#include "interface/ScanSettings.h"
#include "pipeline/Pipeline.h"

namespace {

constexpr uint32_t kHighBaseResolution = 2400;
constexpr uint32_t kLowBaseResolution = 1200;
constexpr uint32_t kLowResolutionLimit = 300;  // at or below: the 1200 sensor mode, half the division
constexpr uint32_t kCalibrationStepDivision = 8;
constexpr uint32_t kLowResolutionStepDivision = 4;
constexpr uint16_t kRegCalibrationPrep = 0x03A;
constexpr uint8_t kCalibrationPrepBit = 2;

// 1 from a successful StartScan to the next StopScan: ReadScanData delivers only then.
uint32_t ScanJobStarted = 0;
// 1 once a job's first ReadScanData has started the worker (and opened the cache), until StopScan
// has stopped them. A new StartScan meanwhile would take both away from the running job.
uint32_t ScanTransferOpen = 0;

// The record holds a job SetParameter accepted, as GetParameter judges it.
int JobIsSet() {
    uint32_t resolution, width, bytesPerLine, height, linesPerBlock;
    return Scanner_ReportGeometry(&resolution, &width, &bytesPerLine, &height, &linesPerBlock);
}

}  // namespace

extern "C" {

int32_t StartScan(ProgressCallback progress) {
    const ExportGuard guard;
    ScanSettings& job = gScanSettings;
    if (ScanTransferOpen || gAcquisitionWorker.Running.load())
        return 0;
    // Only a job whose last SetParameter was accepted, at a resolution the scan programming has a
    // row for, can be scanned; refuse the others before anything reaches the device.
    if (!JobIsSet() || !Scanner_JobAccepted() || !Engine_IsScanResolution(job.Resolution))
        return 0;
    ScanJobStarted = 0;

    job.Progress = progress;
    BaseResolution = job.Resolution > kLowResolutionLimit ? kHighBaseResolution : kLowBaseResolution;
    MotorStepDivision = kCalibrationStepDivision;
    if (!Usb_Open(kScannerVendorId, kScannerProductId))
        return 0;
    if (!Asic_Initialize())
        return 0;
    Asic_SetRegisterBits(kRegCalibrationPrep, kCalibrationPrepBit, 1, 1);
    if (!Calib_RunCalibration())
        return 0;

    MotorStepDivision =
        job.Resolution <= kLowResolutionLimit ? kLowResolutionStepDivision : kCalibrationStepDivision;
    if (!Scanner_SetLamp(1))
        return 0;
    if (!Calib_WriteGammaTables(job.GammaTenths))
        return 0;
    if (!Engine_SetupMainScan(0, 0, 1, &job))
        return 0;
    job.FirstReadPending = 1;
    if (!Scanner_StartLineRead())
        return 0;
    ScanJobStarted = 1;
    return 1;
}

int32_t ReadScanData(uint8_t* buffer, uint32_t lines, uint32_t* linesDone, int32_t channelOrder) {
    const ExportGuard guard;
    if (!buffer || !linesDone || !ScanJobStarted)
        return 0;
    ScanSettings& job = gScanSettings;
    if (job.FirstReadPending == 1) {
        job.FirstReadPending = 0;
        job.Cancel.Store(0);
        TotalUploadLines = 0;
        ScanTransferOpen = 1;
        if (!Scanner_StartWorker())
            return 0;
    }
    return Scanner_ReadScanData(buffer, lines, linesDone, static_cast<uint32_t>(channelOrder) & 0xFF) ? 1 : 0;
}

int32_t StopScan(void) {
    const ExportGuard guard;
    ScanJobStarted = 0;
    const int workerStopped = Scanner_StopWorker();
    ScanTransferOpen = 0;
    if (!workerStopped || !Scanner_StopLineRead()) {
        Usb_Close();
        return 0;
    }
    Motor_WaitStopped();
    Scanner_CarriageHomeRoutine();
    Usb_Close();
    return 1;
}

}  // extern "C"

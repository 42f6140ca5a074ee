// Tells from the requests on the wire which stage of a job the driver is in, and what kind of
// request each one is. The stages follow the driver's own landmarks: the first write of register
// 0x03A ends initialisation, each read of register 0x003 (the lamp switch) opens a calibration
// scan, a memory write after the last calibration scan's image read is the shading upload, the
// next lamp read opens the lamp and gamma stage, the engine start opens the start, the first
// image read announcement the transfer, the next register write the stop, and the next write of
// 0x03A the homing.
#pragma once

#include <cstdint>
#include <string>

namespace faults {

enum class Stage {
    OpenInit,
    CalibrationMove,
    CalibrationScan,  // the offset and exposure search passes, then the white and dark captures
    ShadingUpload,
    LampGamma,
    Programming,
    Start,
    Transfer,
    Stop,
    Homing,
};

enum class Kind {
    RegisterWrite,  // one register (or an auxiliary register)
    ListWrite,      // several registers in one request
    FrontEndWrite,  // a front-end register through 0x051/0x05D/0x05E
    MemoryWrite,    // the bulk data of a memory write
    RegisterRead,   // a register read or the link-status read
    ImageRead,      // the bulk data of an image read
    EventWait,      // the interrupt endpoint
    Announce,       // a buffer-access request before a bulk transfer
};

enum class Direction { ControlOut, ControlIn, BulkOut, BulkIn, InterruptIn };

struct Request {
    Direction direction;
    uint16_t value = 0;  // control requests
    uint16_t index = 0;
    const uint8_t* data = nullptr;  // control out: the bytes sent
    uint32_t length = 0;
};

const char* StageName(Stage stage);
const char* KindName(Kind kind);
const char* PlanTarget(Direction direction);  // the fault plan's name for the request's direction

// Follows one job from StartScan to StopScan. calibrationScans: how many scans the calibration
// makes (the search passes and the two captures).
class StageTracker {
  public:
    explicit StageTracker(int calibrationScans) : calibrationScans_(calibrationScans) {}

    // Classifies the next request and moves to the stage it opens, before the request goes out.
    Kind Next(const Request& request);
    Stage stage() const { return stage_; }
    int calibrationScan() const { return scan_; }  // 1-based while in CalibrationScan

  private:
    int calibrationScans_;
    Stage stage_ = Stage::OpenInit;
    int scan_ = 0;
    bool scanReadImage_ = false;  // the current calibration scan has read its lines
    int gammaTablesWritten_ = 0;  // memory writes in the lamp and gamma stage
};

}  // namespace faults

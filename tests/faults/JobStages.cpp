/*
 * Sorts each USB request into a kind from its direction, request value and payload, and follows
 * the job with a state machine that only moves forward. Next changes the stage before it returns,
 * so a caller that reads stage() afterwards sees the stage the request belongs to, and a landmark
 * request already counts for the stage it opens. One request moves the tracker by one stage at
 * most. Nothing resets the state, so each job needs a new tracker.
 */
#include "tests/faults/JobStages.h"

namespace faults {
namespace {

constexpr uint16_t kWriteRegisters = 0x83;
constexpr uint16_t kReadRegisters = 0x8E;
constexpr uint16_t kBufferAccess = 0x82;
constexpr uint16_t kAuxWrite = 0x8C;
constexpr uint16_t kReadIndexMarker = 0x22;
constexpr uint16_t kRegEngine = 0x001;
constexpr uint16_t kRegLamp = 0x003;
constexpr uint16_t kRegHomePrep = 0x03A;
constexpr uint16_t kRegAfeData = 0x05E;
constexpr uint8_t kEngineRun = 0x01;
constexpr int kGammaTables = 3;

// The payload is a run of register and value byte pairs, and bit 0x100 of the request value
// selects the upper register bank. With value 0x0083 the bytes 3A 01 write register 0x03A; with
// 0x0183 they write 0x13A and do not match. The first matching pair supplies the value, and an odd
// last byte is ignored.
bool Writes(const Request& r, uint16_t reg, uint8_t* value = nullptr) {
    if (r.direction != Direction::ControlOut || (r.value & 0xFF) != kWriteRegisters || r.data == nullptr) {
        return false;
    }
    const uint16_t bank = r.value & 0x100;
    for (uint32_t i = 0; i + 1 < r.length; i += 2) {
        if ((bank | r.data[i]) == reg) {
            if (value != nullptr) {
                *value = r.data[i + 1];
            }
            return true;
        }
    }
    return false;
}

// The register's low byte travels in the high byte of the index, below the fixed marker: value
// 0x008E with index 0x0322 reads register 0x003.
bool Reads(const Request& r, uint16_t reg) {
    return r.direction == Direction::ControlIn && (r.value & 0xFF) == kReadRegisters &&
           (r.index & 0xFF) == kReadIndexMarker && ((r.value & 0x100) | (r.index >> 8)) == reg;
}

Kind KindOf(const Request& r) {
    switch (r.direction) {
        case Direction::ControlOut:
            if ((r.value & 0xFF) == kBufferAccess) {
                return Kind::Announce;
            }
            if ((r.value & 0xFF) == kAuxWrite) {
                return Kind::RegisterWrite;
            }
            // Tested before the length, so a longer list that contains register 0x05E still counts
            // as a front-end write.
            if (Writes(r, kRegAfeData)) {
                return Kind::FrontEndWrite;
            }
            // Two bytes are a single register pair; anything longer carries several.
            return r.length > 2 ? Kind::ListWrite : Kind::RegisterWrite;
        case Direction::ControlIn:
            return Kind::RegisterRead;
        case Direction::BulkOut:
            return Kind::MemoryWrite;
        case Direction::BulkIn:
            return Kind::ImageRead;
        case Direction::InterruptIn:
            return Kind::EventWait;
    }
    return Kind::RegisterWrite;
}

}  // namespace

// The fault matrix builds its test names from these strings and KindName's, so they must stay
// valid in a gtest name and changing one renames the cases.
const char* StageName(Stage stage) {
    switch (stage) {
        case Stage::OpenInit:
            return "OpenInit";
        case Stage::CalibrationMove:
            return "CalibrationMove";
        case Stage::CalibrationScan:
            return "CalibrationScan";
        case Stage::ShadingUpload:
            return "ShadingUpload";
        case Stage::LampGamma:
            return "LampGamma";
        case Stage::Programming:
            return "Programming";
        case Stage::Start:
            return "Start";
        case Stage::Transfer:
            return "Transfer";
        case Stage::Stop:
            return "Stop";
        case Stage::Homing:
            return "Homing";
    }
    return "?";
}

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::RegisterWrite:
            return "RegisterWrite";
        case Kind::ListWrite:
            return "ListWrite";
        case Kind::FrontEndWrite:
            return "FrontEndWrite";
        case Kind::MemoryWrite:
            return "MemoryWrite";
        case Kind::RegisterRead:
            return "RegisterRead";
        case Kind::ImageRead:
            return "ImageRead";
        case Kind::EventWait:
            return "EventWait";
        case Kind::Announce:
            return "Announce";
    }
    return "?";
}

const char* PlanTarget(Direction direction) {
    switch (direction) {
        case Direction::ControlOut:
            return "control-out";
        case Direction::ControlIn:
            return "control-in";
        case Direction::BulkOut:
            return "bulk-out";
        case Direction::BulkIn:
            return "bulk-in";
        case Direction::InterruptIn:
            return "interrupt-in";
    }
    return "?";
}

Kind StageTracker::Next(const Request& r) {
    const Kind kind = KindOf(r);
    uint8_t value = 0;
    switch (stage_) {
        case Stage::OpenInit:
            if (Writes(r, kRegHomePrep)) {
                stage_ = Stage::CalibrationMove;
            }
            break;
        case Stage::CalibrationMove:
        case Stage::CalibrationScan:
            // The scan limit keeps a lamp read after the last calibration scan from opening
            // another one.
            if (Reads(r, kRegLamp) && scan_ < calibrationScans_) {
                stage_ = Stage::CalibrationScan;
                ++scan_;
                // Cleared for each scan, so that the announcement ahead of the last scan's own
                // image read is not taken for the shading upload; only one that follows the image
                // read is.
                scanReadImage_ = false;
            } else if (stage_ == Stage::CalibrationScan && kind == Kind::ImageRead) {
                scanReadImage_ = true;
            } else if (scan_ == calibrationScans_ && scanReadImage_ && kind == Kind::Announce) {
                stage_ = Stage::ShadingUpload;
            }
            break;
        case Stage::ShadingUpload:
            if (Reads(r, kRegLamp)) {
                stage_ = Stage::LampGamma;
            }
            break;
        case Stage::LampGamma:
            // Checked before counting, so the third table's memory write still belongs to this
            // stage and the request after it, of whatever kind, opens Programming.
            if (gammaTablesWritten_ == kGammaTables) {
                stage_ = Stage::Programming;
            } else if (kind == Kind::MemoryWrite) {
                ++gammaTablesWritten_;
            }
            break;
        case Stage::Programming:
            // Engine writes with the run bit clear leave the stage as it is.
            if (Writes(r, kRegEngine, &value) && (value & kEngineRun)) {
                stage_ = Stage::Start;
            }
            break;
        case Stage::Start:
            if (kind == Kind::Announce) {
                stage_ = Stage::Transfer;
            }
            break;
        case Stage::Transfer:
            // Announcements are control writes too and recur between image reads, so they must not
            // end the transfer.
            if (r.direction == Direction::ControlOut && kind != Kind::Announce) {
                stage_ = Stage::Stop;
            }
            break;
        case Stage::Stop:
            if (Writes(r, kRegHomePrep)) {
                stage_ = Stage::Homing;
            }
            break;
        case Stage::Homing:
            break;
    }
    return kind;
}

}  // namespace faults

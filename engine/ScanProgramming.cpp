// Scan programming: one scan request becomes the controller programming of one scan (sensor
// timing, data format, pixel window, line count and period, exposures, motor schedule, image
// buffers and data path), and the line format line acquisition reads.
#include <algorithm>
#include <cstdio>

#include "calibration/Calibration.h"
#include "device/Device.h"
#include "engine/Engine.h"
#include "engine/Truncate.h"
#include "pipeline/LineReadState.h"

// Turns a ScanRequest into register writes through the Asic_ and Motor_ calls. Engine_ProgramScan
// drives the steps, and the globals below carry results from one step to the next: step factor and
// line period feed the motor schedule, pixel offset and grouping feed the pixel window. That makes
// the order of its calls binding, since a helper run too early works with the previous scan's
// values. gLineReadState is filled along the way with the line format.
LineReadState gLineReadState = {};
uint32_t MotorStepDivision = 2;
uint32_t LinePeriodTicks = 0;
uint8_t LineStepFactor = 0;
uint16_t PixelOffset = 0;
// Stays 0 until a scan has got past its grouping registers; Engine_SetPixelWindow refuses to
// divide by it until then.
uint8_t PixelGroupingCopy = 0;

namespace {

constexpr uint16_t kRegEngineFlags019 = 0x019;  // bits 0, 2, 7
constexpr uint16_t kRegEngineFlags01B = 0x01B;  // bit 7
constexpr uint16_t kRegEngineFlags01E = 0x01E;  // bits 0, 2, 3
constexpr uint16_t kRegGreyControl = 0x060;     // bit 2 = grey exposure weighting
constexpr uint8_t kStepPeriodFactorMax = 31;
constexpr uint32_t kMotorScanFeedMode = 2;  // the feed table runs in half steps
constexpr uint8_t kScanFeedFieldValue = 1;

uint16_t Shadow16(uint16_t reg) {
    return static_cast<uint16_t>((gRegisterShadow[reg] << 8) | gRegisterShadow[reg + 1]);
}

// TimerTick is in microseconds and the fraction is dropped: with a tick of 2, 2.5 ms gives 1250.
// Anything shorter than one tick becomes 0.
uint32_t MillisecondsToTicks(float ms) {
    return static_cast<uint32_t>(Engine_TruncToUnsigned(static_cast<double>(ms) * 1000.0 / TimerTick));
}

int ProgramExposure(const ScanRequest& request) {
    uint32_t e[3];
    for (int k = 0; k < 3; ++k) {
        e[k] = MillisecondsToTicks(request.Exposure[k]);
    }
    uint32_t exposure[3] = {e[0], e[1], e[2]};
    // Worked for e = 1005, 1001, 1003 in grey: the registers get 301, 500 + 301 = 801 and 200 +
    // 801 = 1001. Each share is truncated on its own.
    if (request.IsGrey == 1) {
        if (!Asic_SetRegisterBits(kRegGreyControl, 2, 1, 1)) {
            return 0;
        }
        // The single grey channel sees all three lights, weighted 3:5:2; each register holds the
        // running sum of the weighted exposures up to its light.
        exposure[0] = (3 * e[0]) / 10;
        exposure[1] = (5 * e[1]) / 10 + exposure[0];
        exposure[2] = (2 * e[2]) / 10 + exposure[1];
    } else {
        Asic_SetRegisterBits(kRegGreyControl, 2, 1, 0);
    }
    return Asic_WriteRegister24(kRegExposure1, exposure[0]) &&
           Asic_WriteRegister24(kRegExposure2, exposure[1]) &&
           Asic_WriteRegister24(kRegExposure3, exposure[2]);
}

int ProgramMovingSchedule(const ScanRequest& request, uint32_t channels) {
    if (!Asic_SetFields03B(1, 1, 1, 1)) {
        return 0;
    }
    if (!Motor_SetScanStepMode(MotorStepDivision) || !Motor_SetFeedStepMode(kMotorScanFeedMode)) {
        return 0;
    }
    // One full step of the scan motion lasts the line period (times the step factor) per line of
    // vertical resolution at 600 steps per inch, once for each channel.
    const double stepPeriod =
        static_cast<double>(LineStepFactor) * LinePeriodTicks / (600.0 / request.ResolutionY);
    // With factor 1, a period of 10000 ticks and 300 lines per inch, a step takes 10000 / 2 = 5000
    // ticks, and 15000 in colour. The truncation comes before the channel factor.
    const uint32_t stepTicks = static_cast<uint32_t>(Engine_TruncToUnsigned(stepPeriod)) * channels;
    if (!Motor_ChoosePrescaler(stepTicks)) {
        return 0;
    }
    const SpeedRamp* ramp = &SlowRamp;
    float target = kFixedSlowScanSpeed;
    if (request.FixedSlowSpeed != 1) {
        // Ticks per second over ticks per step gives full steps per second: a 1 microsecond tick
        // and 15000 ticks make about 66.7.
        const double speed = 1000000.0 / TimerTick / stepTicks;
        ramp = speed <= kSlowRampLimit ? &SlowRamp : &FastRamp;
        target = static_cast<float>(speed);
    }
    uint32_t entries = 0;
    if (!Motor_BuildScanTable(ramp, target, MotorStepDivision, &entries)) {
        return 0;
    }
    if (!Motor_BuildFeedTable(&SlowRamp, kScanFeedSpeed, kMotorScanFeedMode, kScanFeedFieldValue, &entries)) {
        return 0;
    }
    // Scales the offset by 600 / SensorResolution: at 2400, an offset of 3200 becomes a feed of
    // 800. The cap keeps the result from turning negative in the signed argument.
    const double feed = request.StartOffset / (SensorResolution / 600.0);
    if (!Motor_SetScanFeed(
            static_cast<int32_t>(std::min<uint64_t>(Engine_TruncToUnsigned(feed), INT32_MAX)))) {
        return 0;
    }
    if (!Asic_SetMotorEnable(1)) {
        return 0;
    }
    return Motor_SetStartPhase();
}

int ProgramStationarySchedule() {
    // This path picks no prescaler of its own but divides by the current StepPrescaler. A period
    // of 10000 ticks with a prescaler of 8 gives table entries of 1250.
    if (StepPrescaler == 0) {
        return 0;
    }
    // The carriage stays put: a flat table of one line period per step, no run count, no motion.
    const uint16_t entry = static_cast<uint16_t>(LinePeriodTicks / StepPrescaler);
    const uint16_t table[4] = {entry, entry, entry, entry};
    if (!Motor_UploadScanTable(table, 4)) {
        return 0;
    }
    if (!Asic_SetMoveCount(1) || !Asic_SetFeedStart(0) || !Asic_SetMotorEnable(0)) {
        return 0;
    }
    return Motor_WriteStartPhase(0, 0);
}

// Data-path switches whose results do not decide the programming; the order is the controller's.
void SetDataPathFlags() {
    Asic_SetRegisterBits(kRegEngineFlags019, 0, 1, 1);
    // Puts back the channel field that Engine_ProgramScan cleared at its start: 0 for grey, 2 for
    // colour.
    Asic_SetRegisterBits(kRegChannelControl, 0, 4, gLineReadState.ExtraChannels);
    Asic_SetRegisterBits(kRegEngineControl, 7, 1, 1);
    // Raised here and lowered again five writes later, so the flags between are set while it is
    // high.
    Asic_SetRegisterBits(kRegMemoryControl, 4, 1, 1);
    Asic_SetRegisterBits(kRegEngineControl, 7, 1, 1);
    Asic_SetRegisterBits(kRegEngineFlags01E, 0, 1, 1);
    Asic_SetRegisterBits(kRegEngineFlags019, 0, 1, 1);
    Asic_SetRegisterBits(kRegEngineFlags01E, 2, 1, 1);
    Asic_SetRegisterBits(kRegMemoryControl, 4, 1, 0);
    Asic_SetRegisterBits(kRegEngineFlags01B, 7, 1, 1);
    Asic_SetRegisterBits(kRegEngineFlags019, 2, 1, 1);
}

}  // namespace

// Expects 0 to 31, the range of the field; the factor kept for the motor timing is then 1 to 32.
int Engine_SetStepPeriodFactor(uint8_t value) {
    LineStepFactor = static_cast<uint8_t>(value + 1);
    return Asic_SetRegisterBits(kRegStepPeriodFactor, 0, 5, value);
}

// An unknown grouping is refused before anything is written. Front-end registers 0 to 7 are all
// loaded from the row, so front-end codes meant for one scan have to be written after this call.
int Engine_LoadGroupingRegisters(uint8_t grouping) {
    // Grouping 8 shares the register set but has no front-end row: it cannot be programmed.
    const GroupingAfeRow* row = nullptr;
    for (const GroupingAfeRow& candidate : GroupingAfeRows) {
        if (candidate.Grouping == grouping) {
            row = &candidate;
        }
    }
    if (row == nullptr) {
        return 0;
    }
    if (!Asic_WriteRegisterList(GroupingRegisterSet, sizeof(GroupingRegisterSet))) {
        return 0;
    }
    for (uint8_t afeRegister = 0; afeRegister < 8; ++afeRegister) {
        if (!Asic_WriteAfeRegister(afeRegister, row->Values[afeRegister])) {
            return 0;
        }
    }
    return 1;
}

// Works from the register shadow: with A = 100 and B = 50 the offset is 200. It has to be current
// before Engine_SetPixelWindow adds it to both edges.
int Engine_SetPixelOffset() {
    PixelOffset = static_cast<uint16_t>(Shadow16(kRegSensorOffsetA) + 2 * Shadow16(kRegSensorOffsetB));
    return Asic_WriteRegister16(kRegPixelOffset, PixelOffset);
}

// Takes the edges in ungrouped sensor pixels. With grouping 4 and offset 200, pixels 0 to 9600
// become 200 to 2600.
int Engine_SetPixelWindow(uint32_t firstPixel, uint32_t endPixel) {
    if (PixelGroupingCopy == 0) {
        return 0;
    }
    if (!Asic_WriteRegister24(kRegWindowStart, firstPixel / PixelGroupingCopy + PixelOffset)) {
        return 0;
    }
    return Asic_WriteRegister24(kRegWindowEnd, endPixel / PixelGroupingCopy + PixelOffset);
}

int Engine_SetSensorResolutionCode(uint32_t resolution) {
    uint8_t code = 0;
    if (resolution == 1200) {
        code = 1;
    } else if (resolution == 2400) {
        code = 2;
    } else {
        return 0;  // the sensor has no other mode
    }
    return Asic_SetRegisterBits(kRegSensorMode, 6, 2, code);
}

// The two divisions cancel out, leaving resolution times grouping: 300 with grouping 4 gives 1200.
int Engine_SetSampleResolution(uint32_t horizontalResolution) {
    if (horizontalResolution == 0) {
        return 0;
    }
    const double sensor = SensorResolution;
    const double value = sensor / (sensor / horizontalResolution) * PixelGroupingCopy;
    return Asic_WriteRegister16(kRegSampleResolution, static_cast<uint16_t>(Engine_TruncToUnsigned(value)));
}

// Returns 1 once the scan is programmed and 0 on refusal or at the first checked step that fails.
// There is no rollback: after a failure, some registers and globals may already belong to the new
// scan.
int Engine_ProgramScan(const ScanRequest* request) {
    // Requests that would divide by zero further down are refused before anything is written.
    if (request == nullptr || request->ResolutionX == 0 || request->ResolutionY == 0 ||
        MillisecondsToTicks(request->LinePeriod) == 0) {
        return 0;
    }
    const ScanRequest& r = *request;
    const uint32_t channels = r.IsGrey == 1 ? 1 : 3;
    const uint32_t bitsPerPixel = channels * r.BitsPerChannel;

    if (!Asic_SetRegisterBits(kRegChannelControl, 0, 4, 0)) {
        return 0;
    }
    // Holds the line period at one tick while the format and window are programmed; the real value
    // follows after the line count.
    if (!Asic_WriteRegister24(kRegLinePeriod, 1)) {
        return 0;
    }
    gLineReadState.WideSamples = r.BitsPerChannel == 16 ? 1 : 0;
    gLineReadState.ExtraChannels = r.IsGrey == 1 ? 0 : 2;
    // 2550 pixels of 8-bit grey give 2550 * 8 / 8 * 3 = 7650 bytes, 8-bit colour 22950. The factor
    // 3 applies to grey as well.
    gLineReadState.LineBytes = ((r.SegmentPixels * bitsPerPixel) / 8) * 3;

    if (!Engine_SetStepPeriodFactor(std::min(r.StepPeriodFactor, kStepPeriodFactorMax))) {
        return 0;
    }
    if (!Asic_SetRegisterBits(kRegMotorControl, 6, 1, r.Reg002Bit6Select == 1 ? 1 : 0)) {
        return 0;
    }
    if (!Engine_LoadGroupingRegisters(r.PixelGrouping)) {
        return 0;
    }
    if (!Asic_SetDataFormat(bitsPerPixel, r.FormatCode)) {
        return 0;
    }
    if (!Engine_SetPixelOffset()) {
        return 0;
    }
    // Has to precede the window and the sample resolution, which both use the copy.
    PixelGroupingCopy = r.PixelGrouping;

    // Converts the width from scan to sensor pixels: 1200 pixels at 300 on a 2400 sensor span 1200
    // * 8 = 9600. Only the low 16 bits are kept, so the end has to stay below 65536.
    const double scale = static_cast<double>(SensorResolution) / r.ResolutionX;
    const uint32_t endPixel =
        static_cast<uint32_t>(Engine_TruncToUnsigned(r.SegmentPixels * scale + r.StartPixel)) & 0xFFFF;
    if (!Engine_SetPixelWindow(r.StartPixel, endPixel)) {
        return 0;
    }
    if (!Engine_SetSensorResolutionCode(SensorResolution)) {
        return 0;
    }
    if (!Engine_SetSampleResolution(r.ResolutionX)) {
        return 0;
    }
    // Colour counts three lines per image line, so 100 image lines are programmed as 300.
    if (!Asic_SetLineCount(r.Lines * channels)) {
        return 0;
    }
    LinePeriodTicks = MillisecondsToTicks(r.LinePeriod);
    if (!Asic_WriteRegister24(kRegLinePeriod, LinePeriodTicks)) {
        return 0;
    }
    if (!ProgramExposure(r)) {
        return 0;
    }
    std::printf(" TG Line period %d , %f\n", static_cast<int>(LinePeriodTicks),
                static_cast<double>(r.LinePeriod));
    std::fflush(stdout);

    if (!(r.Stationary == 1 ? ProgramStationarySchedule() : ProgramMovingSchedule(r, channels))) {
        return 0;
    }
    if (!Calib_SetImageBufferLayout()) {
        return 0;
    }
    if (!Asic_SetBufferSetting(gLineReadState.LineBytes, 1, 2)) {
        return 0;
    }
    if (!Asic_SetRegisterBits(kRegMotorControl, 5, 1, r.Reg002Bit5 != 0 ? 1 : 0)) {
        return 0;
    }
    if (!Asic_SetRegisterBits(kRegSensorMode, 3, 1, r.Reg005Bit3 != 0 ? 1 : 0)) {
        return 0;
    }
    if (!Asic_SetShading(r.ShadingEnable)) {
        return 0;
    }
    if (!Asic_SetRegisterBits(kRegMotorControl, 2, 1, 0)) {
        return 0;
    }
    SetDataPathFlags();
    Asic_SetRegisterBits(kRegTimerControl, 0, 3, 0);
    if (!Asic_WriteRegister(kRegControl00D, 0x05)) {
        return 0;
    }
    // Let the new line period take hold: one period per channel.
    Usb_WaitMs(static_cast<int>(Engine_TruncToUnsigned(channels * static_cast<double>(r.LinePeriod))));
    return 1;
}

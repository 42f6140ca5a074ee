// The virtual scanner: a model of the scanner's controller, sensor, lamp, motor and buttons that
// answers the USB requests a real scanner answers. It knows nothing of the driver; everything it
// does follows from the requests it receives and the registers and memory they program.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vscan {

struct SetupPacket {
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
};

enum class Status { Ok, Timeout, Stall, NoDevice, Error };

struct Result {
    Status status;
    uint32_t transferred;
};

enum class TransferKind { ControlOut, ControlIn, BulkOut, BulkIn, InterruptIn };

// One USB transfer as the device saw it.
struct TransferRecord {
    TransferKind kind;
    SetupPacket setup;          // control transfers only
    std::vector<uint8_t> data;  // bytes that moved (out: received, in: sent); may be cut, see README
    Status status;
    uint32_t requested;    // bytes asked for
    double timeMs;         // on the clock, when the transfer completed
    uint32_t transferred;  // bytes that moved, even when data was not kept
};

// The time source the device lives on. The glue supplies one over the platform clock; tests of
// the model alone may supply their own.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual double nowMs() = 0;
    virtual void sleepMs(double ms) = 0;
};

// Physical parameters. Levels are fractions of the converter's full scale; defaults() gives the
// documented values, seeded(n) plausible variations around them (seeded(0) == defaults()).
struct Physics {
    uint32_t seed = 0;                    // per-photosite variation and noise
    std::array<double, 3> segmentDark{};  // dark level of each sensor segment
    double photositeDarkSpread = 0;       // dark variation between photosites (std dev)
    double sensitivitySpread = 0;         // photosite sensitivity, +- this fraction
    std::array<double, 3> lightOutput{};  // red, green, blue: signal per photosite and ms
    double falloff = 0;                   // light lost at both ends of the sensor
    double noise = 0;                     // read noise per sample (std dev)
    std::array<double, 3> segmentGain{};  // gain of each segment's front-end channel
    double afeOffsetStep = 0;             // signal added per front-end offset code step
    double stripReflectance = 0;          // the white calibration strip
    double lidReflectance = 0;            // the lid where no document lies
    double housingReflectance = 0;        // the housing around the strip

    static Physics defaults();
    static Physics seeded(uint32_t seed);
};

class Device;

class Scanner {
  public:
    explicit Scanner(Clock& clock, Physics physics = Physics::defaults());
    ~Scanner();
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // ---- USB face (thread-safe; each call blocks like a real transfer and costs its time) ----
    uint16_t vendorId() const;
    uint16_t productId() const;
    uint16_t bcdDevice() const;
    Result control(const SetupPacket& setup, uint8_t* data, uint32_t timeoutMs);
    Result bulkOut(const uint8_t* data, uint32_t length, uint32_t timeoutMs);
    Result bulkIn(uint8_t* data, uint32_t length, uint32_t timeoutMs);
    Result interruptIn(uint8_t* data, uint32_t length, uint32_t timeoutMs);
    bool plugged() const;        // false while a fault plan holds the device unplugged
    uint32_t plugCount() const;  // grows at every replug: connections from before are dead

    // ---- Inspection and control for tests and the C API ----
    std::vector<TransferRecord> transfers() const;
    void clearTransfers();
    void setRecording(bool on);              // on by default
    uint8_t reg(uint16_t number) const;      // controller register 0x000-0x1FF as the device holds it
    uint16_t afeReg(unsigned number) const;  // front-end register 0-7
    uint8_t auxReg(uint8_t number) const;
    std::vector<uint8_t> memory(uint32_t address, uint32_t length) const;  // gamma or block memory
    bool setFaults(std::string_view plan, std::string* error = nullptr);   // empty clears (and replugs)
    void pressButton(uint8_t code);
    int carriageSteps() const;             // full steps (1/600 inch) from home
    void setCarriageSteps(int fullSteps);  // test setup
    bool lampOn() const;
    bool motorRunning() const;
    void useTestChart();
    bool loadDocument(const std::string& pngPath, double widthMm, double heightMm);
    void clearDocument();  // nothing on the glass: the lid
    void setPhysics(const Physics& physics);
    Physics physics() const;
    void setBandwidthLimit(bool on);  // off: no per-request latency, no bulk rate limit
    bool startCapture(const std::string& pcapPath);
    void stopCapture();

  private:
    std::unique_ptr<Device> device_;
};

}  // namespace vscan

// The virtual scanner's USB face under any sequence of requests, fault plans and test controls:
// it is what a front-end developer's buggy driver meets, so it must answer everything, never move
// more bytes than asked, and never touch memory outside a transfer's buffer.
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzTargets.h"
#include "virtual/Scanner.h"

namespace fuzz {
namespace {

// Time passes only when the device spends it: a run costs no real time.
class InstantClock : public vscan::Clock {
  public:
    double nowMs() override { return now_; }
    // A zero or negative wait adds nothing, so a sleep cannot turn the clock back.
    void sleepMs(double ms) override { now_ += ms > 0 ? ms : 0; }
    // Adds without a check. The one caller passes 0 to 119999, so time still moves only forward.
    void skip(double ms) { now_ += ms; }

  private:
    double now_ = 0;
};

// Holds the values that RegisterWrite, RegisterRead and BufferAccess build their requests with,
// and others besides, so AnyControl can pair a known value with a wrong type, index or length.
constexpr uint16_t kRequestValues[] = {0x83, 0x183, 0x8E, 0x18E, 0x82, 0x8C, 0x00, 0x1FF, 0xFFFF};
// Bit 7 gives the direction, set for device to host. The entries come in pairs that differ in that
// bit alone, such as 0x40 and 0xC0.
constexpr uint8_t kRequestTypes[] = {0x40, 0xC0, 0x00, 0x80, 0x41, 0xC1};
constexpr uint8_t kRequests[] = {0x04, 0x0C, 0x00, 0xFF};
constexpr uint32_t kTimeouts[] = {0, 1, 50, 1000, 60000};
// Plan joins these into text that is close to a fault plan but often out of order or cut short,
// which reaches deeper into the parser than random bytes do.
const char* const kPlanWords[] = {"control-out",
                                  "control-in",
                                  "bulk-out",
                                  "bulk-in",
                                  "interrupt-in",
                                  "register-read",
                                  "register-write",
                                  "fail",
                                  "timeout",
                                  "stall",
                                  "bad-ack",
                                  "short",
                                  "unplug",
                                  "after",
                                  "motor",
                                  "stuck",
                                  "data",
                                  "never-ready",
                                  "#1",
                                  "#2",
                                  "#7",
                                  "0x101",
                                  "0x001",
                                  "0x102",
                                  ";",
                                  "\n",
                                  "//",
                                  "#0"};

// The switch has no default, so a status outside the enumerators, such as a stray integer, falls
// through to false and breaks the caller's check.
bool Valid(vscan::Status status) {
    switch (status) {
        case vscan::Status::Ok:
        case vscan::Status::Timeout:
        case vscan::Status::Stall:
        case vscan::Status::NoDevice:
        case vscan::Status::Error:
            return true;
    }
    return false;
}

// A buffer of exactly the transfer's length, so that the sanitizer sees any byte past it.
std::unique_ptr<uint8_t[]> Buffer(Input& in, uint32_t length, bool fromInput) {
    // A zero length still allocates one byte, which stays unfilled because the loop below does not
    // run.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[length == 0 ? 1 : length]);
    // Input bytes come first and a counting pattern fills the rest. With length 300 and 10 bytes
    // left, bytes 0 to 9 are the input's, byte 10 holds 10 and byte 256 wraps to 0. Without
    // fromInput no input is spent, which leaves it for later decisions.
    size_t filled = fromInput ? in.Take(buffer.get(), length) : 0;
    for (; filled < length; ++filled) {
        buffer[filled] = static_cast<uint8_t>(filled);
    }
    return buffer;
}

// Register writes as the controller takes them: pairs of register number and value.
void RegisterWrite(Input& in, vscan::Scanner& scanner, uint32_t timeout) {
    const bool bank1 = in.Flag();
    // 1 to 32 pairs make 2 to 64 bytes of data, and the setup packet's length is taken from that
    // same vector, so the two agree.
    const uint32_t pairs = 1 + in.Below(32);
    std::vector<uint8_t> data;
    for (uint32_t i = 0; i < pairs; ++i) {
        data.push_back(in.U8());
        data.push_back(in.U8());
    }
    const vscan::SetupPacket setup{0x40, static_cast<uint8_t>(data.size() > 1 ? 0x04 : 0x0C),
                                   static_cast<uint16_t>(bank1 ? 0x183 : 0x83), 0,
                                   static_cast<uint16_t>(data.size())};
    const vscan::Result result = scanner.control(setup, data.data(), timeout);
    FUZZ_CHECK(Valid(result.status) && result.transferred <= setup.length);
}

void RegisterRead(Input& in, vscan::Scanner& scanner, uint32_t timeout) {
    // A bound above 256 makes Below read four bytes. With fewer left, it uses up the rest and
    // gives register 0.
    const uint16_t reg = static_cast<uint16_t>(in.Below(0x200));
    const uint16_t length = static_cast<uint16_t>(in.Flag(true) ? 2 : 1 + in.Below(8));
    // The register number is split: bit 8 goes into the value and the low byte into the high half
    // of the index. Register 0x101 gives value 0x18E and index 0x0122.
    const vscan::SetupPacket setup{0xC0, static_cast<uint8_t>(length > 1 ? 0x04 : 0x0C),
                                   static_cast<uint16_t>((reg & 0x100) | 0x8E),
                                   static_cast<uint16_t>(((reg & 0xFF) << 8) | 0x22), length};
    auto buffer = Buffer(in, length, false);
    const vscan::Result result = scanner.control(setup, buffer.get(), timeout);
    FUZZ_CHECK(Valid(result.status) && result.transferred <= length);
}

void BufferAccess(Input& in, vscan::Scanner& scanner, uint32_t timeout) {
    uint8_t data[8];
    const uint32_t address =
        in.Flag() ? in.U32() : (in.Flag() ? 0x10000000u : 0x01000000u) + in.Below(0x40000);
    // This length is only part of the eight bytes sent, so it may be any 32-bit number without
    // changing the size of the transfer itself.
    const uint32_t length = in.Flag() ? in.U32() : in.Below(0x10000);
    // Both numbers go out lowest byte first, address then length. A length of 0x1234 becomes 34 12
    // 00 00 in bytes 4 to 7.
    for (int i = 0; i < 4; ++i) {
        data[i] = static_cast<uint8_t>(address >> (8 * i));
        data[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    const vscan::SetupPacket setup{0x40, 0x04, 0x82, static_cast<uint16_t>(in.Flag() ? 1 : in.U16()), 8};
    const vscan::Result result = scanner.control(setup, data, timeout);
    FUZZ_CHECK(Valid(result.status) && result.transferred <= 8);
}

void AnyControl(Input& in, vscan::Scanner& scanner, uint32_t timeout) {
    vscan::SetupPacket setup{};
    setup.requestType = in.Flag() ? in.Pick(kRequestTypes) : in.U8();
    setup.request = in.Flag() ? in.Pick(kRequests) : in.U8();
    setup.value = in.Flag() ? in.Pick(kRequestValues) : in.U16();
    setup.index = in.U16();
    setup.length = static_cast<uint16_t>(in.Flag(true) ? in.Below(80) : in.U16());
    // Only a host-to-device request takes its data from the input. For the other direction the
    // pattern is enough, as the buffer is there to be written.
    auto buffer = Buffer(in, setup.length, (setup.requestType & 0x80) == 0);
    // A null buffer may go with a non-zero length, and the scanner must survive that too. Once the
    // input has run out Below gives 0, so the pointer is then null.
    const vscan::Result result = scanner.control(setup, in.Below(16) == 0 ? nullptr : buffer.get(), timeout);
    FUZZ_CHECK(Valid(result.status) && result.transferred <= setup.length);
}

std::string Plan(Input& in) {
    if (in.Flag()) {
        return in.Text(64);  // any bytes at all
    }
    std::string plan;
    const uint32_t words = in.Below(12);
    for (uint32_t i = 0; i < words; ++i) {
        plan += in.Pick(kPlanWords);
        // About one word in four is joined to the next without a space, as in "bulk-in#1", to try
        // the parser on missing separators.
        plan += in.Below(4) == 0 ? "" : " ";
    }
    return plan;
}

void Inspect(Input& in, vscan::Scanner& scanner) {
    switch (in.Below(8)) {
        case 0:
            (void)scanner.reg(static_cast<uint16_t>(in.Below(0x200)));
            break;
        case 1:
            (void)scanner.afeReg(in.Below(8));
            break;
        case 2:
            (void)scanner.auxReg(in.U8());
            break;
        case 3: {
            const uint32_t length = in.Below(0x4000);
            // The address is either any 32-bit number or lies within 0x80000 bytes from
            // 0x10000000. The result may be shorter than asked, but not longer.
            const std::vector<uint8_t> bytes =
                scanner.memory(in.Flag() ? in.U32() : 0x10000000u + in.Below(0x80000), length);
            FUZZ_CHECK(bytes.size() <= length);
            break;
        }
        case 4:
            for (const vscan::TransferRecord& record : scanner.transfers()) {
                FUZZ_CHECK(record.data.size() <= record.requested);
            }
            scanner.clearTransfers();
            break;
        case 5:
            (void)scanner.carriageSteps();
            (void)scanner.lampOn();
            (void)scanner.motorRunning();
            (void)scanner.plugged();
            break;
        case 6:
            // The cast lets negative and huge positions through as well as those from 0 to 11999.
            scanner.setCarriageSteps(in.Flag() ? static_cast<int>(in.U32())
                                               : static_cast<int>(in.Below(12000)));
            break;
        default:
            scanner.setRecording(in.Flag(true));
            break;
    }
}

}  // namespace

// The order and width of the reads from the input are the format of the saved inputs. Adding,
// removing or moving one makes existing seeds and regressions take another path.
int VirtualUsb(const uint8_t* data, size_t size) {
    Input in(data, size);
    // Declared before the scanner that is given it, so it is destroyed after it.
    InstantClock clock;
    vscan::Scanner scanner(clock, in.Flag() ? vscan::Physics::seeded(in.U32()) : vscan::Physics::defaults());
    scanner.setBandwidthLimit(in.Flag());
    if (in.Flag()) {
        scanner.useTestChart();
    }
    // The step limit bounds a long input. An empty one runs no step and only builds and sets up a
    // scanner.
    for (int step = 0; step < 200 && !in.Empty(); ++step) {
        const uint32_t timeout = in.Pick(kTimeouts);
        // Repeated cases act as weights: three in twelve write registers and two read them, so the
        // device gets set up often enough for the other requests to matter.
        switch (in.Below(12)) {
            case 0:
            case 1:
            case 2:
                RegisterWrite(in, scanner, timeout);
                break;
            case 3:
            case 4:
                RegisterRead(in, scanner, timeout);
                break;
            case 5:
                BufferAccess(in, scanner, timeout);
                break;
            case 6:
                AnyControl(in, scanner, timeout);
                break;
            case 7: {
                const uint32_t length = in.Below(in.Flag() ? 0x40000 : 0x1000);
                auto buffer = Buffer(in, length, in.Flag());
                const vscan::Result result = scanner.bulkOut(buffer.get(), length, timeout);
                FUZZ_CHECK(Valid(result.status) && result.transferred <= length);
                break;
            }
            case 8: {
                // Up to 0xFFFFF bytes, or 0xFFF when the flag is clear.
                const uint32_t length = in.Below(in.Flag() ? 0x100000 : 0x1000);
                auto buffer = Buffer(in, length, false);
                const vscan::Result result = scanner.bulkIn(buffer.get(), length, timeout);
                FUZZ_CHECK(Valid(result.status) && result.transferred <= length);
                break;
            }
            case 9: {
                // 0 to 8 bytes, so an empty transfer is tried as well.
                const uint32_t length = in.Below(9);
                auto buffer = Buffer(in, length, false);
                const vscan::Result result = scanner.interruptIn(buffer.get(), length, timeout);
                FUZZ_CHECK(Valid(result.status) && result.transferred <= length);
                break;
            }
            case 10: {
                std::string error;
                const std::string plan = Plan(in);
                // A refused plan must say why. The faults of an accepted one stay with the
                // scanner, which lives on through the later steps.
                if (!scanner.setFaults(plan, &error)) {
                    FUZZ_CHECK(!error.empty());
                }
                if (in.Flag()) {
                    scanner.pressButton(in.U8());
                }
                break;
            }
            default:
                if (in.Flag()) {
                    // Jumps up to 119999 ms, further than the longest time limit in kTimeouts.
                    clock.skip(in.Below(120000));
                } else {
                    Inspect(in, scanner);
                }
                break;
        }
    }
    return 0;
}

}  // namespace fuzz

// Expands to nothing unless KR5170_FUZZ_ENTRY is defined, which lets the replay test link every
// target without clashing definitions of LLVMFuzzerTestOneInput.
KR5170_FUZZ_TARGET(fuzz::VirtualUsb)

// Drives the device model through its USB face alone, on a clock that moves only when the device
// spends time, so that tests are fast and exact.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

#include "virtual/Scanner.h"

namespace vscan::test {

// Simulated time for the tests: it starts at 1000 ms and moves only when somebody sleeps, so a
// test can compare times exactly. ModelTest hands it to the Scanner, and its now() reads the same
// clock, so the model's waits and the test's measurements share one time line. The lock covers
// each read and each step of now_.
class ManualClock : public Clock {
  public:
    double nowMs() override {
        std::lock_guard guard(lock_);
        return now_;
    }
    void sleepMs(double ms) override {
        std::lock_guard guard(lock_);
        // Zero and negative waits are dropped, so time never runs backwards.
        if (ms > 0) {
            now_ += ms;
        }
    }

  private:
    std::mutex lock_;
    double now_ = 1000.0;
};

using RegisterValues = std::vector<std::pair<uint16_t, uint8_t>>;

// A scan as a correctly working host programs it (the model only sees the registers).
struct ScanProgram {
    unsigned resolution = 600;
    unsigned sensorDpi = 2400;
    unsigned grouping = 4;
    // Samples per sensor segment at the output resolution. A line has three segments, so 2592
    // gives 7776 samples per plane.
    unsigned segmentPixels = 2592;
    bool grey = false;
    bool wide = false;
    unsigned lines = 1;
    // Time of one sensor line. A colour line takes three of them, one per plane.
    double linePeriodMs = 0.717;
    double exposureMs[3] = {0.65, 0.65, 0.32};
    uint16_t afeGain = 41;
    uint16_t afeOffset[3] = {128, 128, 128};
    bool shading = false;

    unsigned planes() const { return grey ? 1 : 3; }
    // Bytes of one output line: by default 2592 * 3 segments * 3 planes * 1 byte = 23328. Grey
    // divides this by three and wide doubles it.
    uint32_t lineBytes() const { return segmentPixels * 3 * planes() * (wide ? 2 : 1); }
};

class ModelTest : public ::testing::Test {
  protected:
    explicit ModelTest(Physics physics = Physics::defaults()) : scanner(clock, physics) {}

    // Vendor requests as the host's still-image layer sends them.
    Result out(uint16_t value, uint16_t index, std::vector<uint8_t> data) {
        // The length field has 16 bits, so data must stay below 65536 bytes.
        const uint16_t length = static_cast<uint16_t>(data.size());
        // bRequest goes with the length: 0x04 for two bytes or more, 0x0C for a single byte. The
        // controller stalls on the wrong pairing.
        const SetupPacket setup{0x40, static_cast<uint8_t>(length > 1 ? 0x04 : 0x0C), value, index, length};
        return scanner.control(setup, data.data(), 1000);
    }
    Result in(uint16_t value, uint16_t index, uint16_t length, std::vector<uint8_t>* data) {
        data->assign(length, 0);
        const SetupPacket setup{0xC0, static_cast<uint8_t>(length > 1 ? 0x04 : 0x0C), value, index, length};
        return scanner.control(setup, data->data(), 1000);
    }

    // Sorts the values by bank and sends at most one request per bank. Order is kept within a
    // bank, but bank 0 goes out before bank 1 whatever the list says. Numbers must lie in 0x000 to
    // 0x1FF, because the upper byte indexes the two banks.
    void write(const RegisterValues& values) {
        std::vector<uint8_t> bank[2];
        for (const auto& [number, value] : values) {
            auto& pairs = bank[number >> 8];
            pairs.push_back(static_cast<uint8_t>(number & 0xFF));
            pairs.push_back(value);
        }
        for (int b = 0; b < 2; ++b) {
            if (!bank[b].empty()) {
                // The bank is bit 8 of the request value: register 0x135 goes out as the byte 0x35
                // under 0x183. A failed assertion leaves only this helper, and the calling test
                // runs on.
                ASSERT_EQ(out(static_cast<uint16_t>(0x83 | (b << 8)), 0, bank[b]).status, Status::Ok);
            }
        }
    }
    // Registers hold numbers high byte first: 175 at 0x080 puts 0x00 there and 0xAF in 0x081. Bits
    // above the lowest 16 are dropped.
    void write16(uint16_t number, uint32_t value) {
        write({{number, static_cast<uint8_t>(value >> 8)},
               {static_cast<uint16_t>(number + 1), static_cast<uint8_t>(value)}});
    }
    void write24(uint16_t number, uint32_t value) {
        write({{number, static_cast<uint8_t>(value >> 16)},
               {static_cast<uint16_t>(number + 1), static_cast<uint8_t>(value >> 8)},
               {static_cast<uint16_t>(number + 2), static_cast<uint8_t>(value)}});
    }
    // Changes one bit field and keeps the rest of the register. The old value comes straight from
    // the model and not over USB, so only the write costs a transfer. With 0x60 in 0x002,
    // setBits(0x002, 2, 3, 5) has mask 0x1C and writes 0x74. A value too wide for the field is cut
    // by the mask.
    void setBits(uint16_t number, unsigned lowest, unsigned width, unsigned value) {
        const unsigned mask = ((1u << width) - 1) << lowest;
        write({{number, static_cast<uint8_t>((scanner.reg(number) & ~mask) | ((value << lowest) & mask))}});
    }
    // Selects the front-end register, then sends the high and the low byte. The low byte must come
    // last, because its arrival latches the value.
    void writeAfe(uint8_t number, uint16_t value) {
        write({{0x051, number},
               {0x05D, static_cast<uint8_t>(value >> 8)},
               {0x05E, static_cast<uint8_t>(value)}});
    }
    uint8_t read(uint16_t number) {
        std::vector<uint8_t> data;
        // Bank in bit 8 of the value, register in the upper half of the index, marker 0x22 in the
        // lower half: 0x101 is asked for as value 0x18E, index 0x0122. The answer is the register
        // followed by the acknowledge byte 0x55.
        const Result r = in(static_cast<uint16_t>((number & 0x100) | 0x8E),
                            static_cast<uint16_t>(((number & 0xFF) << 8) | 0x22), 2, &data);
        EXPECT_EQ(r.status, Status::Ok);
        EXPECT_EQ(data[1], 0x55);
        return data[0];
    }
    // Reads four registers in one request, high byte first. The fifth byte asked for is the
    // acknowledge byte, which is left out of the result.
    uint32_t read32(uint16_t number) {
        std::vector<uint8_t> data;
        EXPECT_EQ(in(static_cast<uint16_t>((number & 0x100) | 0x8E),
                     static_cast<uint16_t>(((number & 0xFF) << 8) | 0x22), 5, &data)
                      .status,
                  Status::Ok);
        return (uint32_t{data[0]} << 24) | (data[1] << 16) | (data[2] << 8) | data[3];
    }
    // Tells the controller which memory range the next bulk transfers cover; hostWrites is 1 for
    // bulk out and 0 for bulk in. Unlike register values, address and length go low byte first:
    // 0x1000C000 is sent as 00 C0 00 10.
    Result announce(uint32_t address, uint32_t length, uint16_t hostWrites) {
        return out(0x82, hostWrites,
                   {static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                    static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 24),
                    static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                    static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)});
    }
    void writeMemory(uint32_t address, const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(announce(address, static_cast<uint32_t>(bytes.size()), 1).status, Status::Ok);
        const Result r = scanner.bulkOut(bytes.data(), static_cast<uint32_t>(bytes.size()), 1000);
        ASSERT_EQ(r.status, Status::Ok);
        ASSERT_EQ(r.transferred, bytes.size());
    }
    void writeWords(uint32_t address, const std::vector<uint16_t>& words) {
        std::vector<uint8_t> bytes;
        for (uint16_t w : words) {
            // Memory words are stored low byte first: 48780 (0xBE8C) becomes 8C BE.
            bytes.push_back(static_cast<uint8_t>(w));
            bytes.push_back(static_cast<uint8_t>(w >> 8));
        }
        writeMemory(address, bytes);
    }
    // Image data as the host reads it: an announcement, then one bulk read.
    Result readImage(std::vector<uint8_t>* data, uint32_t length, uint32_t timeoutMs = 60000) {
        data->assign(length, 0);
        const Result a = announce(0x10000000, length, 0);
        // A refused announcement is returned as the result, and no bulk read is tried.
        if (a.status != Status::Ok) {
            return a;
        }
        return scanner.bulkIn(data->data(), length, timeoutMs);
    }
    double now() { return clock.nowMs(); }

    // Writes the registers of a stationary scan but starts nothing. Tests that need motion or a
    // smaller buffer must change those registers after this call, since it sets 0x002 and the
    // buffer layout itself.
    void program(const ScanProgram& p) {
        constexpr uint32_t kPixelOffset = 175;
        constexpr double kTickUs = 0.25;
        // Width in photosites at the sensor's resolution: 2592 * 2400 / 600 = 10368. Grouped by 4
        // that is 2592 again, so the end register gets 2592 + 175 = 2767.
        const uint32_t end = p.segmentPixels * p.sensorDpi / p.resolution;
        write({{0x005, static_cast<uint8_t>(p.sensorDpi == 2400 ? 0x80 : 0x40)},
               {0x00C, static_cast<uint8_t>(p.grey ? 0 : 2)},
               {0x004, static_cast<uint8_t>(((p.wide ? 4 : 0) | (p.grey ? 2 : 0)) << 4)},
               {0x060, static_cast<uint8_t>(p.grey ? 0x04 : 0x00)},
               {0x002, 0x60}});  // no motion
        write16(0x080, kPixelOffset);
        write24(0x082, kPixelOffset);
        write24(0x085, end / p.grouping + kPixelOffset);
        write16(0x02C, p.resolution * p.grouping);
        // Lines are counted per plane: ten colour lines are programmed as 30.
        write24(0x025, p.lines * p.planes());
        // Times are in ticks of 0.25 us, with fractions cut off: 0.717 ms is about 2868 ticks.
        const uint32_t period = static_cast<uint32_t>(p.linePeriodMs * 1000 / kTickUs);
        write24(0x07D, period);
        uint32_t e[3];
        for (int k = 0; k < 3; ++k) {
            e[k] = static_cast<uint32_t>(p.exposureMs[k] * 1000 / kTickUs);
        }
        // In grey the three registers hold running sums of the exposures weighted 3, 5 and 2
        // tenths. The defaults of 2600, 2600 and 1280 ticks give 780, 2080 and 2336. In colour
        // each register holds its own full exposure.
        if (p.grey) {
            write24(0x08A, 3 * e[0] / 10);
            write24(0x08D, 5 * e[1] / 10 + 3 * e[0] / 10);
            write24(0x090, 2 * e[2] / 10 + 5 * e[1] / 10 + 3 * e[0] / 10);
        } else {
            write24(0x08A, e[0]);
            write24(0x08D, e[1]);
            write24(0x090, e[2]);
        }
        for (uint8_t r = 2; r <= 4; ++r) {
            writeAfe(r, p.afeGain);
        }
        for (uint8_t r = 0; r < 3; ++r) {
            writeAfe(static_cast<uint8_t>(5 + r), p.afeOffset[r]);
        }
        // Image buffer halves behind the shading area.
        const uint16_t layout[4] = {136, 8259, 8260, 16383};
        // The same four bounds are written three times, to 0x0E0 through 0x0F7. Both halves have
        // the same size: 136 to 8259 and 8260 to 16383 are 8124 blocks each.
        for (int i = 0; i < 12; ++i) {
            write16(static_cast<uint16_t>(0x0E0 + 2 * i), layout[i % 4]);
        }
        setBits(0x001, 5, 1, p.shading ? 1 : 0);
        setBits(0x006, 3, 1, 1);
    }
    // A plain move as a host programs it: the FeedTable (both copies), step code and flags,
    // prescaler, count and direction, then the start trigger with the engine stopped.
    struct Move {
        // Step times in timer ticks. The move runs through them to speed up, holds the last one,
        // and runs through them again to slow down.
        std::vector<uint16_t> table;
        // Steps at the last entry's speed, without the two ramps: 392 with a four-entry table
        // makes 400 steps in all.
        uint32_t count = 0;
        bool towardsHome = false;
        // Step size from 0 for full steps to 3 for eighth steps.
        unsigned feedCode = 1;  // 0x0A0 bits 3-5
        // Each increment doubles the time of every table entry.
        unsigned prescalerCode = 0;
        bool homeStop = false;
    };
    void startMove(const Move& m) {
        programMove(m);
        write({{0x00F, 0xFF}});
    }
    void programMove(const Move& m) {
        writeWords(0x1000C000, m.table);
        writeWords(0x10010000, m.table);
        write16(0x0AE, static_cast<uint32_t>(m.table.size()));
        write16(0x0B0, static_cast<uint32_t>(m.table.size()));
        setBits(0x0A0, 3, 3, m.feedCode);
        setBits(0x01C, 0, 3, m.prescalerCode);
        write24(0x03D, m.count);
        setBits(0x03A, 2, 1, m.homeStop ? 1 : 0);
        // The engine bit must be clear when the trigger comes, so that it starts a plain move and
        // not a scan.
        setBits(0x001, 0, 1, 0);
        // Bit 2 is the direction, bit 3 the feed and bit 4 the motion: a move towards home sets
        // 0x1C, one away from it 0x18.
        setBits(0x002, 2, 3, (m.towardsHome ? 1 : 0) | 2 | 4);
    }
    // Polls the motor bit as a host does; the clock time when it read clear.
    double waitMotorStopped(double limitMs = 60000) {
        const double start = now();
        // Each poll costs clock time, and that is what lets the motor get on. With the bandwidth
        // limit off reads are free, so neither the move nor the time limit would advance. The
        // result can be late by about one poll.
        while (read(0x101) & 0x01) {
            if (now() - start > limitMs) {
                ADD_FAILURE() << "the motor did not stop";
                break;
            }
        }
        return now();
    }
    void lamp(bool on) { setBits(0x003, 4, 2, on ? 1 : 0); }
    void startEngine() {
        // The engine bit goes first, because the trigger acts on the registers as they stand.
        setBits(0x001, 0, 1, 1);
        write({{0x00F, 0xFF}});
    }
    // Clearing the bit also empties the image buffer, so the lines wanted must be read before this
    // call.
    void stopEngine() { setBits(0x001, 0, 1, 0); }
    // Programs, starts, reads and stops one scan; the lines in raw order.
    std::vector<uint8_t> scan(const ScanProgram& p) {
        program(p);
        startEngine();
        std::vector<uint8_t> data;
        const Result r = readImage(&data, p.lines * p.lineBytes());
        EXPECT_EQ(r.status, Status::Ok);
        EXPECT_EQ(r.transferred, p.lines * p.lineBytes());
        stopEngine();
        return data;
    }

    // Declared before the scanner, which is constructed with it, so that it is built first and
    // destroyed last.
    ManualClock clock;
    Scanner scanner;
};

}  // namespace vscan::test

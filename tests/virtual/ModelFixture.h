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

class ManualClock : public Clock {
  public:
    double nowMs() override {
        std::lock_guard guard(lock_);
        return now_;
    }
    void sleepMs(double ms) override {
        std::lock_guard guard(lock_);
        if (ms > 0) {
            now_ += ms;
        }
    }

  private:
    std::mutex lock_;
    double now_ = 1000.0;
};

using RegisterValues = std::vector<std::pair<uint16_t, uint8_t>>;

class ModelTest : public ::testing::Test {
  protected:
    explicit ModelTest(Physics physics = Physics::defaults()) : scanner(clock, physics) {}

    // Vendor requests as the host's still-image layer sends them.
    Result out(uint16_t value, uint16_t index, std::vector<uint8_t> data) {
        const uint16_t length = static_cast<uint16_t>(data.size());
        const SetupPacket setup{0x40, static_cast<uint8_t>(length > 1 ? 0x04 : 0x0C), value, index, length};
        return scanner.control(setup, data.data(), 1000);
    }
    Result in(uint16_t value, uint16_t index, uint16_t length, std::vector<uint8_t>* data) {
        data->assign(length, 0);
        const SetupPacket setup{0xC0, static_cast<uint8_t>(length > 1 ? 0x04 : 0x0C), value, index, length};
        return scanner.control(setup, data->data(), 1000);
    }

    void write(const RegisterValues& values) {
        std::vector<uint8_t> bank[2];
        for (const auto& [number, value] : values) {
            auto& pairs = bank[number >> 8];
            pairs.push_back(static_cast<uint8_t>(number & 0xFF));
            pairs.push_back(value);
        }
        for (int b = 0; b < 2; ++b) {
            if (!bank[b].empty()) {
                ASSERT_EQ(out(static_cast<uint16_t>(0x83 | (b << 8)), 0, bank[b]).status, Status::Ok);
            }
        }
    }
    void write16(uint16_t number, uint32_t value) {
        write({{number, static_cast<uint8_t>(value >> 8)},
               {static_cast<uint16_t>(number + 1), static_cast<uint8_t>(value)}});
    }
    void write24(uint16_t number, uint32_t value) {
        write({{number, static_cast<uint8_t>(value >> 16)},
               {static_cast<uint16_t>(number + 1), static_cast<uint8_t>(value >> 8)},
               {static_cast<uint16_t>(number + 2), static_cast<uint8_t>(value)}});
    }
    void setBits(uint16_t number, unsigned lowest, unsigned width, unsigned value) {
        const unsigned mask = ((1u << width) - 1) << lowest;
        write({{number, static_cast<uint8_t>((scanner.reg(number) & ~mask) | ((value << lowest) & mask))}});
    }
    void writeAfe(uint8_t number, uint16_t value) {
        write({{0x051, number},
               {0x05D, static_cast<uint8_t>(value >> 8)},
               {0x05E, static_cast<uint8_t>(value)}});
    }
    uint8_t read(uint16_t number) {
        std::vector<uint8_t> data;
        const Result r = in(static_cast<uint16_t>((number & 0x100) | 0x8E),
                            static_cast<uint16_t>(((number & 0xFF) << 8) | 0x22), 2, &data);
        EXPECT_EQ(r.status, Status::Ok);
        EXPECT_EQ(data[1], 0x55);
        return data[0];
    }
    uint32_t read32(uint16_t number) {
        std::vector<uint8_t> data;
        EXPECT_EQ(in(static_cast<uint16_t>((number & 0x100) | 0x8E),
                     static_cast<uint16_t>(((number & 0xFF) << 8) | 0x22), 5, &data)
                      .status,
                  Status::Ok);
        return (uint32_t{data[0]} << 24) | (data[1] << 16) | (data[2] << 8) | data[3];
    }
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
            bytes.push_back(static_cast<uint8_t>(w));
            bytes.push_back(static_cast<uint8_t>(w >> 8));
        }
        writeMemory(address, bytes);
    }
    // Image data as the host reads it: an announcement, then one bulk read.
    Result readImage(std::vector<uint8_t>* data, uint32_t length, uint32_t timeoutMs = 60000) {
        data->assign(length, 0);
        const Result a = announce(0x10000000, length, 0);
        if (a.status != Status::Ok) {
            return a;
        }
        return scanner.bulkIn(data->data(), length, timeoutMs);
    }
    double now() { return clock.nowMs(); }

    ManualClock clock;
    Scanner scanner;
};

}  // namespace vscan::test

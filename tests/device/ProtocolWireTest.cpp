// The controller's command protocol at the wire, against the virtual scanner.
#include <functional>

#include "DeviceFixture.h"

namespace {

using ProtocolTest = DeviceTest;

// Both casts wrap at 16 bits. Consecutive(0x080, 70, 0x40) runs from register 0x080 with value
// 0x40 to register 0x0C5 with value 0x85.
std::vector<RegisterEntry> Consecutive(uint16_t first, uint32_t count, uint16_t firstValue = 0) {
    std::vector<RegisterEntry> entries;
    for (uint32_t i = 0; i < count; ++i) {
        entries.push_back({static_cast<uint16_t>(first + i), static_cast<uint16_t>(firstValue + i)});
    }
    return entries;
}

// Only the low byte of each register number survives, so 0x0C5 and 0x1C5 give the same pair. The
// caller puts the bank back by passing the bytes to Bank0 or Bank1.
std::vector<uint8_t> Pairs(const std::vector<RegisterEntry>& entries) {
    std::vector<uint8_t> bytes;
    for (const RegisterEntry& entry : entries) {
        bytes.push_back(static_cast<uint8_t>(entry.Register & 0xFF));
        bytes.push_back(static_cast<uint8_t>(entry.Value & 0xFF));
    }
    return bytes;
}

// The size is separate from the vector, so a case can announce fewer bytes than the list holds,
// down to zero or to part of an entry.
int WriteList(const std::vector<RegisterEntry>& entries, uint32_t sizeBytes) {
    return Asic_WriteRegisterList(entries.data(), sizeBytes);
}
int WriteList(const std::vector<RegisterEntry>& entries) {
    return WriteList(entries, static_cast<uint32_t>(entries.size() * sizeof(RegisterEntry)));
}

TEST_F(ProtocolTest, RequestsOnTheWire) {
    // Image reads without a running scan wait out their limit; the time source runs fast for them.
    Platform_SetTimeScale(1000.0);
    // Registers 0x0C0 to 0x0E0 with values 0 to 0x20: one entry more than the 32 pairs a request
    // carries, so the last one needs a second request.
    const std::vector<RegisterEntry> bank0Run = Consecutive(0x0C0, 33);
    const std::vector<RegisterEntry> alternating = {{0x010, 1}, {0x110, 2}, {0x011, 3}, {0x111, 4}};
    // The bank-0 entry is first in the list but not on the wire. Bank 1 fills at 0x1DF and is sent
    // at once, while 0x0C0 is still staged. The end of the list then sends bank 0, followed by the
    // leftover 0x1E0.
    std::vector<RegisterEntry> bank1Heavy = {{0x0C0, 0xAA}};
    for (const RegisterEntry& entry : Consecutive(0x1C0, 33)) {
        bank1Heavy.push_back(entry);
    }
    // Steps over the bank-0 entry at the front and takes the next 32, registers 0x1C0 to 0x1DF.
    const std::vector<RegisterEntry> bank1Full(bank1Heavy.begin() + 1, bank1Heavy.begin() + 33);
    std::vector<uint8_t> memory(512);
    for (size_t i = 0; i < memory.size(); ++i) {
        memory[i] = static_cast<uint8_t>(i * 7);
    }
    std::vector<uint8_t> image(0x4000);
    uint8_t byte = 0;
    uint32_t word = 0;

    // The wire list is exact: the requests in order, with nothing extra. An empty list means the
    // call must succeed or fail without sending anything.
    struct Case {
        const char* what;
        std::function<int()> run;
        int ok;
        std::vector<std::string> wire;
    };
    // A read splits the register number: 0x101 puts its bank, 1, into the high byte of 018E and
    // its low byte, 01, into the high byte of 0122. Register values go high byte first, so 1200
    // (0x0004B0) is sent as 00, 04, B0. Memory requests are little-endian: address 0x01000000 goes
    // as 00 00 00 01 and length 512 as 00 02 00 00. A list size of 11 covers two four-byte
    // entries, and the 3 bytes left over are dropped.
    const Case cases[] = {
        {"read 0x101", [&] { return Asic_ReadRegister(0x101, &byte); }, 1, {"in C0 04 018E 0122 2"}},
        {"read 0x003", [&] { return Asic_ReadRegister(0x003, &byte); }, 1, {"in C0 04 008E 0322 2"}},
        {"read 32 bits at 0x102",
         [&] { return Asic_ReadRegister32(0x102, &word); },
         1,
         {"in C0 04 018E 0222 5"}},
        {"link status", [] { return Usb_ReadLinkStatus(); }, 1, {"in C0 0C 008E 0000 1"}},
        {"write 0x035", [] { return Asic_WriteRegister(0x035, 0x7F); }, 1, {Bank0({0x35, 0x7F})}},
        {"write bank 1", [] { return Asic_WriteRegister(0x1A0, 0x12); }, 1, {Bank1({0xA0, 0x12})}},
        {"33 bank-0 entries",
         [&] { return WriteList(bank0Run); },
         1,
         {Bank0(Pairs(std::vector<RegisterEntry>(bank0Run.begin(), bank0Run.begin() + 32))),
          Bank0({0xE0, 0x20})}},
        {"alternating banks",
         [&] { return WriteList(alternating); },
         1,
         {Bank0({0x10, 1, 0x11, 3}), Bank1({0x10, 2, 0x11, 4})}},
        {"a full bank goes at once, then bank 0 before bank 1",
         [&] { return WriteList(bank1Heavy); },
         1,
         {Bank1(Pairs(bank1Full)), Bank0({0xC0, 0xAA}), Bank1({0xE0, 0x20})}},
        {"empty list", [&] { return WriteList(alternating, 0); }, 1, {}},
        {"size below one entry", [&] { return WriteList(alternating, 3); }, 1, {}},
        {"size remainder ignored",
         [&] { return WriteList(alternating, 11); },
         1,
         {Bank0({0x10, 1}), Bank1({0x10, 2})}},
        {"16-bit write",
         [] { return Asic_WriteRegister16(0x0C5, 0xFFFF); },
         1,
         {Bank0({0xC5, 0xFF, 0xC6, 0xFF})}},
        {"24-bit write",
         [] { return Asic_WriteRegister24(0x025, 1200); },
         1,
         {Bank0({0x25, 0x00, 0x26, 0x04, 0x27, 0xB0})}},
        {"front-end write",
         [] { return Asic_WriteAfeRegister(5, 0x1A3); },
         1,
         {Bank0({0x51, 0x05, 0x5D, 0x01, 0x5E, 0xA3})}},
        {"auxiliary write", [] { return Asic_WriteAuxRegister(0x13, 0x0D); }, 1, {Out(0x8C, 0x13, {0x0D})}},
        {"memory write",
         [&] { return Asic_WriteMemory(0x01000000, memory.data(), 512); },
         1,
         {Out(0x82, 1, {0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00}), "bulk-out 512"}},
        {"image read with no scan running",
         [&] { return Asic_ReadImageData(image.data(), 0x4000); },
         0,
         {Out(0x82, 0, {0x00, 0x00, 0x00, 0x10, 0x00, 0x40, 0x00, 0x00}), "bulk-in 16384"}},
    };
    // The cases run in order on one device and its state carries over. Wire() returns what was
    // sent since the previous call, so it must follow the run and be called once per case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.run(), c.ok);
        EXPECT_EQ(Wire(), c.wire);
    }
    // The writes took effect in the controller.
    EXPECT_EQ(device().reg(0x035), 0x7F);
    EXPECT_EQ(device().reg(0x1A0), 0x12);
    EXPECT_EQ(device().reg(0x1E0), 0x20);
    // Depends on the case order: the 33-entry list first stores 0x06 here, and the later 16-bit
    // write at 0x0C5 replaces it with its low byte.
    EXPECT_EQ(device().reg(0x0C6), 0xFF);
    EXPECT_EQ(device().afeReg(5), 0x1A3);
    EXPECT_EQ(device().auxReg(0x13), 0x0D);
    EXPECT_EQ(device().memory(0x01000000, 512), memory);
}

TEST_F(ProtocolTest, ReadsReturnTheDeviceValueAndNeverTouchTheShadow) {
    ASSERT_TRUE(Asic_WriteRegister(0x035, 0x5B));
    // Makes the shadow disagree with the device, so the value read back shows which of the two it
    // came from.
    gRegisterShadow[0x035] = 0x11;
    uint8_t value = 0;
    ASSERT_TRUE(Asic_ReadRegister(0x035, &value));
    EXPECT_EQ(value, 0x5B);
    EXPECT_EQ(gRegisterShadow[0x035], 0x11);

    ASSERT_TRUE(Asic_WriteRegister24(0x025, 0x123456));
    uint32_t word = 0;
    // Covers 0x024 to 0x027. The 24-bit write filled only the last three, so the top byte is
    // whatever the device already held in 0x024.
    ASSERT_TRUE(Asic_ReadRegister32(0x024, &word));
    EXPECT_EQ(word, (uint32_t{device().reg(0x024)} << 24) | 0x123456u)
        << "the first register is the high byte";
}

TEST_F(ProtocolTest, FailedReadsLeaveTheCallersVariable) {
    struct Case {
        const char* plan;
        uint16_t reg;
        bool wide;
    };
    const Case cases[] = {
        {"register-read 0x101 bad-ack", 0x101, false}, {"register-read 0x102 bad-ack", 0x102, true},
        {"register-read 0x003 stall", 0x003, false},   {"control-in timeout", 0x003, false},
        {"register-read 0x101 short", 0x101, false},
    };
    Platform_SetTimeScale(1000.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plan);
        Faults(c.plan);
        // Recognisable values that a failed read must leave alone. Only the variable matching the
        // wide flag is passed to the call.
        uint8_t byte = 0x3C;
        uint32_t word = 0xDEADBEEF;
        EXPECT_FALSE(c.wide ? Asic_ReadRegister32(c.reg, &word) : Asic_ReadRegister(c.reg, &byte));
        EXPECT_EQ(byte, 0x3C);
        EXPECT_EQ(word, 0xDEADBEEFu);
        EXPECT_EQ(Wire().size(), 1u) << "no retry";
    }
}

TEST_F(ProtocolTest, EveryReadIsFollowedByAPauseWhateverItsOutcome) {
    // Only the second read fails, so the three reads cover a pause after success, after failure
    // and before the closing time stamp.
    Faults("control-in#2 fail");
    uint8_t value = 0;
    EXPECT_TRUE(Asic_ReadRegister(0x101, &value));
    EXPECT_FALSE(Asic_ReadRegister(0x101, &value));
    EXPECT_TRUE(Usb_ReadLinkStatus());
    // Taken straight after the last read, so that the final gap holds that read's own pause and no
    // later work.
    const double end = Platform_NowMs();
    const std::vector<vscan::TransferRecord> reads = device().transfers();
    // Must stop the test on a mismatch, because the lines below index all three records.
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_GE(reads[1].timeMs - reads[0].timeMs, 0.05);
    EXPECT_GE(reads[2].timeMs - reads[1].timeMs, 0.05);
    EXPECT_GE(end - reads[2].timeMs, 0.05);
}

TEST_F(ProtocolTest, ShadowHoldsWhatWasSentEvenWhenTheRequestFails) {
    // 70 entries: requests of 32, 32 and 6 pairs; the second fails.
    const std::vector<RegisterEntry> entries = Consecutive(0x080, 70, 0x40);
    std::vector<uint8_t> before;
    for (const RegisterEntry& entry : entries) {
        before.push_back(device().reg(entry.Register));
        // The values sent run from 0x40 to 0x85, so 0x99 can only mean that the shadow was never
        // updated.
        gRegisterShadow[entry.Register] = 0x99;
    }
    Faults("control-out#2 fail");
    EXPECT_FALSE(WriteList(entries));
    EXPECT_EQ(Wire().size(), 2u) << "the staged remainder is dropped";
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        const uint8_t sent = static_cast<uint8_t>(entries[i].Value);
        // The shadow follows the sending, not the outcome: entries 32 to 63 were in the failed
        // request and are still recorded. Entry 40, register 0x0A8, has 0x68 in the shadow but its
        // old value in the device. Entries 64 to 69 were never sent and change neither.
        EXPECT_EQ(gRegisterShadow[entries[i].Register], i < 64 ? sent : 0x99);
        EXPECT_EQ(device().reg(entries[i].Register), i < 32 ? sent : before[i]);
    }

    // The same rule for a single register write: the shadow takes 0x66 although the device keeps
    // its old value.
    Faults("control-out fail");
    const uint8_t held = device().reg(0x036);
    EXPECT_FALSE(Asic_WriteRegister(0x036, 0x66));
    EXPECT_EQ(gRegisterShadow[0x036], 0x66);
    EXPECT_EQ(device().reg(0x036), held);
}

TEST_F(ProtocolTest, MemoryTransfers) {
    Platform_SetTimeScale(1000.0);
    std::vector<uint8_t> table(512);
    for (size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<uint8_t>(255 - i);
    }
    // Address 0x01000200, then length 512, both low byte first.
    const std::string announce = Out(0x82, 1, {0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00});
    struct Case {
        const char* plan;
        int ok;
        std::vector<std::string> wire;
    };
    // Only a short transfer is continued: half of the 512 bytes arrive and a second transfer
    // carries the other 256. A failure or timeout ends the write without another attempt, and a
    // refused announcement means no bulk transfer starts.
    const Case cases[] = {
        {"bulk-out short", 1, {announce, "bulk-out 512", "bulk-out 256"}},
        {"bulk-out fail", 0, {announce, "bulk-out 512"}},
        {"control-out fail", 0, {"out 40 04 0082 0001"}},  // refused: no data reached the device
        {"bulk-out timeout", 0, {announce, "bulk-out 512"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plan);
        Faults(c.plan);
        EXPECT_EQ(Asic_WriteMemory(0x01000200, table.data(), 512), c.ok);
        EXPECT_EQ(Wire(), c.wire);
    }
    // The short transfer was completed by the second one.
    EXPECT_EQ(device().memory(0x01000200, 512), table);
}

TEST_F(ProtocolTest, DiscoveryPassesOverAForeignDevice) {
    // The fixture has already opened the scanner; it is closed here so that discovery runs again
    // with the foreign devices present.
    Usb_Close();
    VirtualScanner_Transport().addForeignDevice(0x1234, 0x0001, true);
    VirtualScanner_Transport().addForeignDevice(0x2E5A, 0x0002, false);
    ASSERT_TRUE(Usb_Open(kScannerVendorId, kScannerProductId));
    // Only the scanner's requests reach it: one link-status read.
    EXPECT_EQ(Wire(), std::vector<std::string>{"in C0 0C 008E 0000 1"});
    uint8_t value = 0;
    EXPECT_TRUE(Asic_ReadRegister(0x101, &value));
    // The transport outlives this test body, so the added devices are removed before other tests
    // search for the scanner.
    VirtualScanner_Transport().clearForeignDevices();
}

}  // namespace

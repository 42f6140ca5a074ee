// The controller's request decoding: registers with the acknowledge byte, the front end behind
// three registers, auxiliary registers, memory through buffer accesses, and what it refuses.
#include "tests/virtual/ModelFixture.h"

namespace vscan::test {
namespace {

using UsbFace = ModelTest;

TEST_F(UsbFace, DescribesItselfAsTheScanner) {
    // TransportTest expects the same two numbers from the opened scanner, so a change here belongs
    // there too.
    EXPECT_EQ(scanner.vendorId(), 0x2E5A);
    EXPECT_EQ(scanner.productId(), 0xD011);
}

TEST_F(UsbFace, RegisterWritesReadBackPerBankWithTheAcknowledgeByte) {
    // Three pairs in one request, each a register number and its value, so the registers need not
    // be neighbours.
    ASSERT_EQ(out(0x83, 0, {0x35, 0x7F, 0x36, 0x0E, 0x70, 0x04}).status, Status::Ok);
    // The same low byte as 0x035 but in bank 1. The reads below show that neither bank overwrites
    // the other.
    ASSERT_EQ(out(0x183, 0, {0x35, 0x12}).status, Status::Ok);
    std::vector<uint8_t> data;
    // Two registers from 0x035 in one read: the values, then 0x55.
    ASSERT_EQ(in(0x8E, 0x3522, 3, &data).status, Status::Ok);
    EXPECT_EQ(data, (std::vector<uint8_t>{0x7F, 0x0E, 0x55}));
    EXPECT_EQ(read(0x070), 0x04);
    EXPECT_EQ(read(0x135), 0x12);
    EXPECT_EQ(scanner.reg(0x035), 0x7F);
}

TEST_F(UsbFace, StatusAndBytesWaitingComeFromTheDevice) {
    scanner.setCarriageSteps(0);
    // Bit 3 follows the carriage position: set at step 0, clear at step 500.
    EXPECT_EQ(read(0x101) & 0x08, 0x08);  // at home
    scanner.setCarriageSteps(500);
    EXPECT_EQ(read(0x101) & 0x08, 0);
    EXPECT_EQ(read32(0x102), 0u);
}

TEST_F(UsbFace, LinkStatusReadAnswersOneByte) {
    std::vector<uint8_t> data;
    // With index 0 and a length of 1 this is the link status and not a register read, so no
    // acknowledge byte follows.
    const Result r = in(0x8E, 0, 1, &data);
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(r.transferred, 1u);
}

TEST_F(UsbFace, FrontEndValueLatchesWhenTheLowByteArrives) {
    // The high byte alone changes nothing; with 0xA3 in 0x05E the whole value 0x1A3 arrives at
    // once.
    write({{0x051, 5}, {0x05D, 0x01}});
    EXPECT_EQ(scanner.afeReg(5), 0x000);  // nothing yet
    write({{0x05E, 0xA3}});
    EXPECT_EQ(scanner.afeReg(5), 0x1A3);
    writeAfe(2, 0x29);
    EXPECT_EQ(scanner.afeReg(2), 0x29);
    // Writing register 2 must leave register 5 as it was.
    EXPECT_EQ(scanner.afeReg(5), 0x1A3);
    write({{0x051, 9}, {0x05D, 0}, {0x05E, 7}});  // no such front-end register
    // All eight are checked, because a number cut to three bits would turn 9 into 1 and change a
    // register that exists.
    for (unsigned r = 0; r < 8; ++r) {
        EXPECT_NE(scanner.afeReg(r), 7) << r;
    }
}

TEST_F(UsbFace, AuxiliaryRegisterWrite) {
    // Here the index carries the register number and the single data byte is the value.
    ASSERT_EQ(out(0x8C, 0x13, {0x0B}).status, Status::Ok);
    EXPECT_EQ(scanner.auxReg(0x13), 0x0B);
}

TEST_F(UsbFace, MemoryWritesLandWhereAnnounced) {
    writeWords(0x01000200, {0x0100, 0x0200, 0x0300});
    // Words lie in memory low byte first, so 0x0100 reads as 00 01.
    EXPECT_EQ(scanner.memory(0x01000200, 6), (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x02, 0x00, 0x03}));
    writeWords(0x1000C000, {65535, 48780});
    EXPECT_EQ(scanner.memory(0x1000C000, 4), (std::vector<uint8_t>{0xFF, 0xFF, 0x8C, 0xBE}));
    // Read back through a direction-0 access of that memory.
    ASSERT_EQ(announce(0x1000C000, 4, 0).status, Status::Ok);
    std::vector<uint8_t> back(4);
    const Result r = scanner.bulkIn(back.data(), 4, 1000);
    EXPECT_EQ(r.status, Status::Ok);
    EXPECT_EQ(back, scanner.memory(0x1000C000, 4));
}

// An announced range can be filled by several bulk writes, each going on where the last one ended.
// Of the 4 + 4 bytes offered for 6 announced, the second write moves only 2.
TEST_F(UsbFace, BulkWriteInPartsContinuesTheAnnouncedRange) {
    ASSERT_EQ(announce(0x10014000, 6, 1).status, Status::Ok);
    const uint8_t first[4] = {1, 2, 3, 4};
    const uint8_t second[4] = {5, 6, 7, 8};
    EXPECT_EQ(scanner.bulkOut(first, 4, 1000).transferred, 4u);
    EXPECT_EQ(scanner.bulkOut(second, 4, 1000).transferred, 2u);  // only what was announced
    // The seventh byte is still 0, so nothing was stored past the announced end.
    EXPECT_EQ(scanner.memory(0x10014000, 7), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0}));
    // Once the range is used up, a bulk write needs a new announcement.
    EXPECT_EQ(scanner.bulkOut(second, 4, 1000).status, Status::Stall);  // nothing announced
}

struct Refused {
    const char* what;
    // Values in the order request type, request, value, index, length.
    SetupPacket setup;
};

TEST_F(UsbFace, RequestsTheControllerDoesNotKnowStall) {
    const Refused cases[] = {
        {"unknown request code", {0x40, 0x04, 0x0085, 0, 2}},
        {"standard request type", {0x00, 0x04, 0x0083, 0, 2}},
        {"wrong bRequest for the length", {0x40, 0x0C, 0x0083, 0, 2}},
        {"odd register data", {0x40, 0x04, 0x0083, 0, 3}},
        {"buffer access of 4 bytes", {0x40, 0x04, 0x0082, 1, 4}},
        {"buffer access direction 2", {0x40, 0x04, 0x0082, 2, 8}},
        {"read without the marker", {0xC0, 0x04, 0x008E, 0x0100, 2}},
        {"read with a write code", {0xC0, 0x04, 0x0083, 0x0122, 2}},
        {"link status from bank 1", {0xC0, 0x0C, 0x018E, 0, 1}},
    };
    for (const Refused& c : cases) {
        // Sized to the request's length, so the buffer matches what the setup packet promises.
        std::vector<uint8_t> data(c.setup.length, 0);
        EXPECT_EQ(scanner.control(c.setup, data.data(), 1000).status, Status::Stall) << c.what;
    }
    EXPECT_EQ(announce(0x02000000, 16, 1).status, Status::Stall);  // no memory there
    // Two bytes from 0x010005FF reach to 0x01000600. The announcement itself is refused, before
    // any data is sent.
    EXPECT_EQ(announce(0x010005FF, 2, 1).status, Status::Stall);   // past the gamma memory
}

TEST_F(UsbFace, RecordsEveryTransferWithItsBytesAndTime) {
    // Starts from an empty record, so that exactly the two requests below are counted.
    scanner.clearTransfers();
    const double before = now();
    write({{0x035, 0x7E}});
    read(0x101);
    const std::vector<TransferRecord> records = scanner.transfers();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, TransferKind::ControlOut);
    EXPECT_EQ(records[0].setup.value, 0x83);
    EXPECT_EQ(records[0].data, (std::vector<uint8_t>{0x35, 0x7E}));
    EXPECT_EQ(records[1].kind, TransferKind::ControlIn);
    // Register 0x01 with the marker 0x22; the bank is in the request value.
    EXPECT_EQ(records[1].setup.index, 0x0122);
    EXPECT_EQ(records[1].data.size(), 2u);
    // The record of a read holds what the device sent, acknowledge byte included.
    EXPECT_EQ(records[1].data[1], 0x55);
    // Each request costs about a high-speed round trip on the clock.
    EXPECT_NEAR(records[1].timeMs - before, 0.25, 0.01);
}

TEST_F(UsbFace, BandwidthLimitOffCostsNoTime) {
    scanner.setBandwidthLimit(false);
    const double before = now();
    for (int i = 0; i < 100; ++i) {
        read(0x101);
    }
    writeMemory(0x10014000, std::vector<uint8_t>(100000, 1));
    // An exact comparison, because the clock must not move at all.
    EXPECT_EQ(now(), before);
    scanner.setBandwidthLimit(true);
    writeMemory(0x10014000, std::vector<uint8_t>(400000, 1));
    // Nothing has passed since before, so this is the cost of the last write alone: the
    // announcement, the bulk request and 10 ms of data.
    EXPECT_NEAR(now() - before, 0.125 + 0.125 + 10.0, 0.01);  // 400 kB at 40 MB/s
}

}  // namespace
}  // namespace vscan::test

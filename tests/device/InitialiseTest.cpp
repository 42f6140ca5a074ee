// Device initialisation against the virtual scanner: the whole request sequence, the state it
// leaves in the controller and in the driver, and where a failure stops it.
#include <functional>
#include <map>
#include <sstream>

#include "DeviceFixture.h"

namespace {

using InitialiseTest = DeviceTest;

// The controller's default register table, in the order it is sent.
const char* const kDefaults =
    "001=00 002=78 003=9F 004=02 005=40 006=10 008=00 009=08 00A=40 00B=8A 00C=02 011=00 012=00 013=1F "
    "014=30 "
    "016=00 017=00 018=08 019=00 01A=2E 01B=00 01C=00 01D=20 01E=10 01F=00 020=03 021=00 022=56 025=00 "
    "026=00 "
    "027=00 028=00 029=40 02A=00 02B=F0 02C=04 02D=B0 02E=80 02F=80 030=E0 031=00 033=0F 032=69 034=00 "
    "035=7F "
    "036=0F 037=00 038=E0 039=00 03D=00 03E=00 03F=01 052=0B 053=01 054=03 055=05 056=07 057=09 058=09 "
    "059=09 "
    "05A=1B 05B=00 05C=80 05F=30 060=00 061=01 07D=00 07E=55 07F=F0 080=00 081=3C 082=00 083=00 084=14 "
    "085=00 "
    "086=27 087=EC 088=00 089=52 08A=00 08B=07 08C=D0 08E=0F 08F=A0 090=00 091=17 092=70 093=00 094=00 "
    "095=00 "
    "096=00 097=00 098=00 09B=7F 09C=7F 09F=00 0A1=90 0A2=00 0A3=01 0A4=00 0A5=04 0A6=00 0A7=F0 0A8=00 "
    "0A9=F0 "
    "0AA=00 0AB=04 0AC=00 0AD=01 0AE=00 0AF=04 0B0=00 0B1=01 0B8=00 0B9=00 0BD=00 0BE=00";

// Splits each word at fixed positions: "00B=8A" gives register 0x00B from the first three
// characters and value 0x8A from the fifth on. A vector of pairs keeps the order of sending, which
// is not sorted: 0x033 comes before 0x032.
std::vector<std::pair<uint16_t, uint8_t>> DefaultTable() {
    std::vector<std::pair<uint16_t, uint8_t>> table;
    std::istringstream words(kDefaults);
    std::string word;
    while (words >> word) {
        table.emplace_back(std::stoi(word.substr(0, 3), nullptr, 16), std::stoi(word.substr(4), nullptr, 16));
    }
    return table;
}

// Indexed by front-end register number; each value is sent as a single byte.
const uint16_t kAfeDefaults[8] = {0x68, 0x08, 0x2F, 0x2F, 0x2F, 0x00, 0x00, 0x00};

// Builds 256 little-endian 16-bit entries, 512 bytes in all, rising by 256 from 0x0100.
std::vector<uint8_t> StraightGamma() {
    std::vector<uint8_t> table;
    for (uint32_t i = 0; i < 256; ++i) {
        // The last entry would be 256 * 256 = 0x10000, which does not fit in 16 bits and would be
        // stored as zero, so it is set to 0xFFFF. The one before it is 0xFF00.
        const uint32_t entry = i == 255 ? 0xFFFF : (i + 1) * 256;
        table.push_back(static_cast<uint8_t>(entry));
        table.push_back(static_cast<uint8_t>(entry >> 8));
    }
    return table;
}

// Eight bytes that precede a bulk transfer: the address, then the length 0x200 (512), both
// little-endian. For 0x01000200 they are 00 02 00 01 00 02 00 00.
std::vector<uint8_t> Announce(uint32_t address) {
    return {static_cast<uint8_t>(address),
            static_cast<uint8_t>(address >> 8),
            static_cast<uint8_t>(address >> 16),
            static_cast<uint8_t>(address >> 24),
            0x00,
            0x02,
            0x00,
            0x00};
}

// The complete request sequence of an initialisation at 1200.
std::vector<std::string> ExpectedSequence() {
    std::vector<std::string> wire;
    const auto table = DefaultTable();
    // The table's 117 registers go out 32 pairs at a time: three writes of 64 bytes, then one of
    // 42 for the remaining 21 pairs.
    for (size_t start = 0; start < table.size(); start += 32) {
        std::vector<uint8_t> pairs;
        for (size_t i = start; i < table.size() && i < start + 32; ++i) {
            // Only the low byte of the register number is sent; the bank is given by the request's
            // value, 0x83 in Bank0.
            pairs.push_back(static_cast<uint8_t>(table[i].first));
            pairs.push_back(table[i].second);
        }
        wire.push_back(Bank0(pairs));
    }
    // Each front-end register takes one write: its number to 0x51, zero to 0x5D and the value to
    // 0x5E.
    for (uint8_t afe = 0; afe < 8; ++afe) {
        wire.push_back(Bank0({0x51, afe, 0x5D, 0x00, 0x5E, static_cast<uint8_t>(kAfeDefaults[afe])}));
    }
    // Several of these writes change only some bits of a register and keep the rest. Register 0x0B
    // starts at 0x8A from the table; memory code 4 replaces its low three bits, giving 0x8C, and
    // clock code 3 then replaces its top three, giving 0x6C. With the 4 table writes and 8
    // front-end writes before them, these 28 requests make 40 in all.
    const std::vector<std::string> rest = {
        Bank0({0x0B, 0x8C}),  // memory size code 4
        Bank0({0x08, 0x00}),  // one memory: bit 7 = 0,
        Bank0({0x08, 0x00}),  // then bit 1 = 0
        Bank0({0x0B, 0x6C}),  // clock code 3 for 48 MHz
        Out(0x8C, 0x10, {0x0D}),
        Out(0x8C, 0x13, {0x0D}),
        Bank0({0x14, 0x30}),  // timer divider 12
        Bank0({0x06, 0x10}),
        Bank0({0x0D, 0x02}),
        Bank0({0x08, 0x40}),
        Bank0({0xD0, 10}),  // shading banks
        Bank0({0xD1, 18}),
        Bank0({0xD2, 26}),
        Bank0({0xC5, 0, 0xC6, 0}),
        Bank0({0xC7, 0, 0xC8, 0}),
        Bank0({0xC9, 0, 0xCA, 0}),
        Bank0({0xBD, 0x00}),
        Bank0({0xBE, 0x07}),
        Out(0x82, 1, Announce(0x01000000)),
        "bulk-out 512",
        Out(0x82, 1, Announce(0x01000200)),
        "bulk-out 512",
        Out(0x82, 1, Announce(0x01000400)),
        "bulk-out 512",
        Bank0({0x34, 0x00}),
        Bank0({0x34, 0x00}),
        Bank0({0x35, 0x7E}),
        Bank0({0x35, 0x7E}),
    };
    wire.insert(wire.end(), rest.begin(), rest.end());
    return wire;
}

// Compares the whole sequence with the expected one, then checks a few bytes as literals, so that
// a mistake in the helpers that build the expectation cannot hide.
TEST_F(InitialiseTest, RequestSequence) {
    const std::vector<std::string> expected = ExpectedSequence();
    ASSERT_TRUE(Asic_Initialize());
    // Copied before Wire(), which clears the device's record.
    const std::vector<vscan::TransferRecord> records = device().transfers();
    EXPECT_EQ(Wire(), expected);
    // The parts the description of the device states outright.
    ASSERT_GE(records.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(records[i].setup.value, 0x83);
        EXPECT_EQ(records[i].setup.length, i < 3 ? 64 : 42);
    }
    EXPECT_EQ(std::vector<uint8_t>(records[0].data.begin(), records[0].data.begin() + 6),
              (std::vector<uint8_t>{0x01, 0x00, 0x02, 0x78, 0x03, 0x9F}));
    const std::vector<uint8_t> gamma = device().memory(0x01000000, 512);
    // The first entries 0x0100, 0x0200 and 0x0300, low byte first.
    EXPECT_EQ(std::vector<uint8_t>(gamma.begin(), gamma.begin() + 6),
              (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x02, 0x00, 0x03}));
    EXPECT_EQ(std::vector<uint8_t>(gamma.end() - 4, gamma.end()),
              (std::vector<uint8_t>{0x00, 0xFF, 0xFF, 0xFF}));
}

// Builds the expected registers from the table overlaid with the later writes, and checks each in
// both the device and the driver's shadow. The two must agree because partial register changes
// take their remaining bits from the shadow.
TEST_F(InitialiseTest, StateAfterwards) {
    gRegisterShadow[0x03A] = 0x04;  // outside the table: kept from earlier writes
    ASSERT_TRUE(Asic_Initialize());
    std::map<uint16_t, uint8_t> expected;
    for (const auto& [reg, value] : DefaultTable()) {
        expected[reg] = value;
    }
    // Registers whose final value differs from the table or which the table lacks. Those rewritten
    // with their table value, such as 0x014 and 0x034, need no entry. 0x051 ends at 7, the number
    // of the last front-end register written.
    const std::map<uint16_t, uint8_t> changes = {
        {0x008, 0x40}, {0x00B, 0x6C}, {0x00D, 0x02}, {0x035, 0x7E}, {0x0BE, 0x07}, {0x0C5, 0},
        {0x0C6, 0},    {0x0C7, 0},    {0x0C8, 0},    {0x0C9, 0},    {0x0CA, 0},    {0x0D0, 10},
        {0x0D1, 18},   {0x0D2, 26},   {0x051, 7},    {0x05D, 0},    {0x05E, 0}};
    for (const auto& [reg, value] : changes) {
        expected[reg] = value;
    }
    for (const auto& [reg, value] : expected) {
        SCOPED_TRACE(reg);
        EXPECT_EQ(device().reg(reg), value);
        EXPECT_EQ(gRegisterShadow[reg], value);
    }
    EXPECT_EQ(gRegisterShadow[0x03A], 0x04);
    EXPECT_EQ(device().reg(0x003) & 0x10, 0x10) << "lamp drive bit of the table";
    for (unsigned afe = 0; afe < 8; ++afe) {
        EXPECT_EQ(device().afeReg(afe), kAfeDefaults[afe]) << afe;
    }
    EXPECT_EQ(device().auxReg(0x10), 0x0D);
    EXPECT_EQ(device().auxReg(0x13), 0x0D);
    const std::vector<uint8_t> gamma = StraightGamma();
    for (uint32_t channel = 0; channel < 3; ++channel) {
        EXPECT_EQ(device().memory(0x01000000 + 0x200 * channel, 512), gamma) << channel;
    }
    // Timer divider 12 over the 48 MHz clock: 12 / 48 = 0.25, which a float holds exactly.
    EXPECT_EQ(TimerTick, 0.25f);
    EXPECT_EQ(SensorResolution, 1200u);
    EXPECT_EQ(ShadingGainUnit, 16384u);
    // Each base is 0x10000000 plus its bank number times 0x2000: bank 10 gives 0x10014000 and bank
    // 18 gives 0x10024000.
    EXPECT_EQ(ShadingBase[0], 0x10014000u);
    EXPECT_EQ(ShadingBase[1], 0x10024000u);
    EXPECT_EQ(ShadingBase[2], 0x10034000u);
    EXPECT_EQ(ShadingAreaEnd, 96u);
    EXPECT_FALSE(device().motorRunning());
}

TEST_F(InitialiseTest, MemoryLayoutFollowsTheSensorResolution) {
    struct Case {
        uint32_t resolution;
        uint8_t banks[3];
        uint32_t bases[3];
        uint32_t areaEnd;
    };
    // The first bank stays at 10 while the spacing follows the resolution: 4 banks at 600, 8 at
    // 1200 and 16 at 2400. The area end scales the same way, 48, 96 and 192.
    const Case cases[] = {
        {1200, {10, 18, 26}, {0x10014000, 0x10024000, 0x10034000}, 96},
        {2400, {10, 26, 42}, {0x10014000, 0x10034000, 0x10054000}, 192},
        {600, {10, 14, 18}, {0x10014000, 0x1001C000, 0x10024000}, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        // Set before the call, because initialisation takes the sensor resolution from it.
        BaseResolution = c.resolution;
        ASSERT_TRUE(Asic_Initialize());
        EXPECT_EQ(SensorResolution, c.resolution);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(device().reg(0x0D0 + k), c.banks[k]);
            EXPECT_EQ(ShadingBase[k], c.bases[k]);
        }
        EXPECT_EQ(ShadingAreaEnd, c.areaEnd);
    }
}

// Fails one chosen request per case. A decisive step ends the initialisation at once, so the
// request count shows where it stopped; after any other failure the full sequence still goes out
// and the result is 1.
TEST_F(InitialiseTest, FailuresStopAtMustSucceedStepsOnly) {
    Platform_SetTimeScale(1000.0);
    const size_t all = ExpectedSequence().size();
    struct Case {
        const char* plan;
        int ok;
        size_t requests;  // transfers made, the failing one included
    };
    // The number after # picks the occurrence, and the table's own writes count. Register 0x00B is
    // first written in the table and again after the 4 table and 8 front-end writes, so its second
    // write is request 13. Bulk transfers are numbered apart from control writes: the third one is
    // request 36.
    const Case cases[] = {
        {"control-out#1 fail", 0, 1},             // the default table
        {"register-write 0x051#3 fail", 0, 7},    // third front-end write
        {"register-write 0x00B#2 fail", 0, 13},   // memory configuration
        {"control-out#17 fail", 0, 17},           // system clock auxiliary register
        {"control-out#18 timeout", 0, 18},        // auxiliary clock
        {"register-write 0x014#2 fail", 0, 19},   // timer divider
        {"register-write 0x00D fail", 1, all},    // not decisive
        {"register-write 0x008#4 fail", 1, all},  // bit 6, not decisive
        {"register-write 0x0D1 fail", 1, all},    // memory layout, not decisive
        {"register-write 0x0BE#2 fail", 0, 30},   // gamma control
        {"bulk-out#3 fail", 0, 36},               // third gamma table
        {"register-write 0x034#2 fail", 1, all},  // final bits, not decisive
        {"register-write 0x035#2 stall", 1, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plan);
        // Every case starts from a reset device and a newly opened link, so nothing left by the
        // previous failure affects it.
        VirtualScanner_ResetDevice();
        Platform_SetUsbTransport(&VirtualScanner_Transport());
        device().setBandwidthLimit(false);
        ASSERT_TRUE(Usb_Open(kScannerVendorId, kScannerProductId));
        device().clearTransfers();
        // Planned after the link is open and the record cleared, so that both the occurrence
        // numbers and the request count start with the first request of Asic_Initialize.
        Faults(c.plan);
        EXPECT_EQ(Asic_Initialize(), c.ok);
        EXPECT_EQ(device().transfers().size(), c.requests);
    }
}

TEST_F(InitialiseTest, AFailingThirdFrontEndWriteLeavesTheClocksAlone) {
    Faults("register-write 0x051#3 fail");
    // A value initialisation would overwrite on reaching the clock setup; finding it unchanged
    // below shows that step was not reached.
    TimerTick = 0.0f;
    EXPECT_FALSE(Asic_Initialize());
    EXPECT_EQ(device().afeReg(0), 0x68);
    EXPECT_EQ(device().afeReg(1), 0x08);
    EXPECT_EQ(device().reg(0x00B), 0x8A) << "clock and memory codes untouched";
    EXPECT_EQ(TimerTick, 0.0f);
    for (const vscan::TransferRecord& record : device().transfers()) {
        EXPECT_NE(record.setup.value, 0x8C) << "no auxiliary register written";
    }
    // The third write carried front-end number 2. The shadow holds it although the request failed,
    // so after a failure the shadow can differ from the device.
    EXPECT_EQ(gRegisterShadow[0x051], 2) << "the failing write still went through the shadow";
}

TEST_F(InitialiseTest, NoStagingMemoryNoRequest) {
    Platform_SetAllocFault(1, 0);
    EXPECT_FALSE(Asic_Initialize());
    // Lifted here because TearDown does not do it. The check before it is an EXPECT, which lets
    // the test run on to this line even when it fails.
    Platform_SetAllocFault(0, 0);
    EXPECT_TRUE(device().transfers().empty());
}

// Calls each setting function by itself and compares its result and exact requests. An unsupported
// clock or divider must return 0 and send nothing, while an unknown memory count still writes the
// size code and returns 1.
TEST_F(InitialiseTest, ClockAndMemorySettings) {
    struct Case {
        const char* what;
        std::function<int()> run;
        std::vector<std::string> wire;
        int ok = 1;
    };
    // The clock code occupies the top three bits of 0x0B, from 0 for 24 MHz to 5 for 80 MHz, and
    // the auxiliary register receives 0x0A plus that code. For 40 MHz the code is 2, giving 0x44
    // and 0x0C. For the memory count, bit 7 of 0x08 is set for two memories and bit 1 for three,
    // in separate writes.
    const Case cases[] = {
        {"two memories",
         [] { return Asic_SetMemoryConfig(4, 2); },
         {Bank0({0x0B, 0x04}), Bank0({0x08, 0x80}), Bank0({0x08, 0x80})}},
        {"three memories",
         [] { return Asic_SetMemoryConfig(3, 3); },
         {Bank0({0x0B, 0x03}), Bank0({0x08, 0x00}), Bank0({0x08, 0x02})}},
        {"other memory count", [] { return Asic_SetMemoryConfig(4, 5); }, {Bank0({0x0B, 0x04})}},
        {"24 MHz", [] { return Asic_SetSystemClock(24); }, {Bank0({0x0B, 0x04}), Out(0x8C, 0x10, {0x0A})}},
        {"30 MHz", [] { return Asic_SetSystemClock(30); }, {Bank0({0x0B, 0x24}), Out(0x8C, 0x10, {0x0B})}},
        {"40 MHz", [] { return Asic_SetSystemClock(40); }, {Bank0({0x0B, 0x44}), Out(0x8C, 0x10, {0x0C})}},
        {"60 MHz", [] { return Asic_SetSystemClock(60); }, {Bank0({0x0B, 0x84}), Out(0x8C, 0x10, {0x0E})}},
        {"80 MHz", [] { return Asic_SetSystemClock(80); }, {Bank0({0x0B, 0xA4}), Out(0x8C, 0x10, {0x0F})}},
        {"no such clock", [] { return Asic_SetSystemClock(50); }, {}, 0},
        {"auxiliary 30 MHz", [] { return Asic_SetAuxClock(30); }, {Out(0x8C, 0x13, {0x0B})}},
        {"divider 8", [] { return Asic_SetTimerDivider(8); }, {Bank0({0x14, 0x30}), Bank0({0x06, 0x50})}},
        {"divider 16", [] { return Asic_SetTimerDivider(16); }, {Bank0({0x14, 0x31}), Bank0({0x06, 0xF0})}},
        {"divider 12", [] { return Asic_SetTimerDivider(12); }, {Bank0({0x14, 0x30}), Bank0({0x06, 0x10})}},
        {"no such divider", [] { return Asic_SetTimerDivider(10); }, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The functions merge their bits into these shadow values, so they are reset for every
        // case; otherwise the expected bytes would depend on the case before.
        gRegisterShadow[0x00B] = 0x04;
        gRegisterShadow[0x008] = 0x00;
        gRegisterShadow[0x006] = 0x10;
        gRegisterShadow[0x014] = 0x30;
        EXPECT_EQ(c.run(), c.ok);
        // Wire() also clears the record, so the next case sees only its own requests.
        EXPECT_EQ(Wire(), c.wire);
    }
    // The timer period stays divider / clock with the divider setting of initialisation.
    ASSERT_TRUE(Asic_SetSystemClock(40));
    // 12 / 40 = 0.3, against 0.25 at 48 MHz: changing the clock alone must also update the period.
    EXPECT_EQ(TimerTick, 12.0f / 40.0f);
}

}  // namespace

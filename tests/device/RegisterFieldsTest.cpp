// Register fields: read-modify-write from the shadow and the field operations, at the wire.
#include <functional>

#include "DeviceFixture.h"

namespace {

using FieldsTest = DeviceTest;

// Each case seeds the shadow, makes one call and compares the exact requests. The expected bytes
// therefore show both the bits that change and the neighbouring bits that must be kept.
TEST_F(FieldsTest, FieldWritesOnTheWire) {
    struct Case {
        const char* what;
        // Written straight into the shadow, with no request sent. Registers left out keep what
        // earlier cases stored, so a case that depends on old bits lists its register here.
        std::vector<std::pair<uint16_t, uint8_t>> shadow;  // shadow values before
        std::function<int()> run;
        std::vector<std::string> wire;
        // Defaults to success; only the unsupported sample size overrides it, and that case must
        // also send nothing.
        int ok = 1;
    };
    // Asic_SetRegisterBits takes a register, lowest bit, width and value. For 0x006 with 5, 3, 2
    // the mask is 0xE0 and the value becomes 0x40, so 0x10 turns into 0x50. A field running past
    // bit 7 is cut off: 3 at bit 6 gives 0xC0, and 0x3F becomes 0xFF. In the 03B and 03C calls the
    // first argument is the top two bits and -1 keeps a field, so 0x15 with a first field of 3
    // becomes 0xD5. The move count is masked to 20 bits: 0x1ABCDE is sent as 0x0ABCDE and 2^20 as
    // 0.
    const Case cases[] = {
        {"bit already set is still sent",
         {{0x035, 0x7E}},
         [] { return Asic_SetRegisterBits(0x035, 1, 1, 1); },
         {Bank0({0x35, 0x7E})}},
        {"three-bit field",
         {{0x006, 0x10}},
         [] { return Asic_SetRegisterBits(0x006, 5, 3, 2); },
         {Bank0({0x06, 0x50})}},
        {"never written before",
         {},
         [] { return Asic_SetRegisterBits(0x03A, 2, 1, 1); },
         {Bank0({0x3A, 0x04})}},
        {"bits beyond 7 contribute nothing",
         {{0x005, 0x3F}},
         [] { return Asic_SetRegisterBits(0x005, 6, 4, 3); },
         {Bank0({0x05, 0xFF})}},
        {"bank 1",
         {{0x110, 0xF0}},
         [] { return Asic_SetRegisterBits(0x110, 0, 2, 1); },
         {Bank1({0x10, 0xF1})}},
        {"16-bit grey", {{0x004, 0x02}}, [] { return Asic_SetDataFormat(16, 1); }, {Bank0({0x04, 0x62})}},
        {"8-bit grey", {{0x004, 0x02}}, [] { return Asic_SetDataFormat(8, 1); }, {Bank0({0x04, 0x22})}},
        {"8-bit format code 2",
         {{0x004, 0x02}},
         [] { return Asic_SetDataFormat(8, 2); },
         {Bank0({0x04, 0x32})}},
        {"24-bit colour", {{0x004, 0x62}}, [] { return Asic_SetDataFormat(24, 1); }, {Bank0({0x04, 0x02})}},
        {"48-bit colour", {{0x004, 0x02}}, [] { return Asic_SetDataFormat(48, 1); }, {Bank0({0x04, 0x42})}},
        {"no such sample size", {{0x004, 0x02}}, [] { return Asic_SetDataFormat(12, 1); }, {}, 0},
        {"shading off",
         {{0x001, 0xA1}, {0x006, 0x10}},
         [] { return Asic_SetShading(0); },
         {Bank0({0x01, 0x81})}},
        {"shading on, coarse gain unit",
         {{0x001, 0x81}, {0x006, 0x10}},
         [] {
             // The gain unit is a global that Asic_SetShading reads, so it is set before the call.
             // 0x4000 sets bit 3 of register 0x006, turning 0x10 into 0x18, after bit 5 of 0x001
             // has switched shading on.
             ShadingGainUnit = 0x4000;
             return Asic_SetShading(1);
         },
         {Bank0({0x01, 0xA1}), Bank0({0x06, 0x18})}},
        {"shading on, fine gain unit",
         {{0x001, 0x00}, {0x006, 0x18}},
         [] {
             // The opposite choice: 0x2000 clears bit 3, so the seeded 0x18 becomes 0x10. Seeding
             // the bit as set makes the clearing visible.
             ShadingGainUnit = 0x2000;
             return Asic_SetShading(1);
         },
         {Bank0({0x01, 0x20}), Bank0({0x06, 0x10})}},
        {"buffer setting after the image buffer layout",
         {{0x006, 0x10}},
         [] {
             // Set before the call because the result depends on the buffer layout here. The 35411
             // is 0x8A53, sent high byte first over registers 0x28 to 0x2A.
             ImageBufferBlocks = 8124;
             return Asic_SetBufferSetting(23328, 1, 2);
         },
         {Bank0({0x28, 0x00, 0x29, 0x8A, 0x2A, 0x53})}},  // 35411
        {"buffer setting with divider code 2",
         {{0x006, 0x50}},
         [] {
             // Same block count and arguments as the case before; only the shadow of 0x006
             // differs, with 2 in its top three bits. The result drops to 23328 / 8 = 2916. Mode 0
             // below gives a third of that, 972, and 1007 / 8 = 125.875 is cut to 125.
             ImageBufferBlocks = 8124;
             return Asic_SetBufferSetting(23328, 1, 2);
         },
         {Bank0({0x28, 0x00, 0x29, 0x0B, 0x2A, 0x64})}},  // 2916
        {"buffer setting, mode 0",
         {{0x006, 0x50}},
         [] { return Asic_SetBufferSetting(23328, 0, 2); },
         {Bank0({0x28, 0x00, 0x29, 0x03, 0x2A, 0xCC})}},  // 972
        {"buffer setting, fraction truncated",
         {{0x006, 0x50}},
         [] { return Asic_SetBufferSetting(1007, 1, 2); },
         {Bank0({0x28, 0x00, 0x29, 0x00, 0x2A, 0x7D})}},  // 125.875
        {"line count",
         {},
         [] { return Asic_SetLineCount(0x123456); },
         {Bank0({0x25, 0x12, 0x26, 0x34, 0x27, 0x56})}},
        {"move count keeps 20 bits",
         {},
         [] { return Asic_SetMoveCount(0x1ABCDE); },
         {Bank0({0x3D, 0x0A, 0x3E, 0xBC, 0x3F, 0xDE})}},
        {"move count of exactly 2^20",
         {},
         [] { return Asic_SetMoveCount(1u << 20); },
         {Bank0({0x3D, 0x00, 0x3E, 0x00, 0x3F, 0x00})}},
        {"03B two fields",
         {{0x03B, 0x55}},
         [] { return Asic_SetFields03B(-1, -1, 2, 2); },
         {Bank0({0x3B, 0x5A})}},
        {"03B first field",
         {{0x03B, 0x15}},
         [] { return Asic_SetFields03B(3, -1, -1, -1); },
         {Bank0({0x3B, 0xD5})}},
        {"03B all kept",
         {{0x03B, 0x5A}},
         [] { return Asic_SetFields03B(-1, -1, -1, -1); },
         {Bank0({0x3B, 0x5A})}},
        {"03C all four",
         {{0x03C, 0x00}},
         [] { return Asic_SetFields03C(1, 1, 1, 1); },
         {Bank0({0x3C, 0x55})}},
        {"03C second field",
         {{0x03C, 0xFF}},
         [] { return Asic_SetFields03C(-1, 0, -1, -1); },
         {Bank0({0x3C, 0xCF})}},
        {"engine run", {{0x001, 0x80}}, [] { return Asic_SetEngineRun(1); }, {Bank0({0x01, 0x81})}},
        {"direction 0 sets the bit",
         {{0x002, 0x78}},
         [] { return Asic_SetDirection(0); },
         {Bank0({0x02, 0x7C})}},
        {"direction non-zero clears it",
         {{0x002, 0x7C}},
         [] { return Asic_SetDirection(2); },
         {Bank0({0x02, 0x78})}},
        {"feed start", {{0x002, 0x78}}, [] { return Asic_SetFeedStart(0); }, {Bank0({0x02, 0x70})}},
        {"motor enable", {{0x002, 0x78}}, [] { return Asic_SetMotorEnable(0); }, {Bank0({0x02, 0x68})}},
        {"002 bit 5", {{0x002, 0x78}}, [] { return Asic_SetReg002Bit5(0); }, {Bank0({0x02, 0x58})}},
        {"002 bit 6 select 0 sets it",
         {{0x002, 0x38}},
         [] { return Asic_SetReg002Bit6(0); },
         {Bank0({0x02, 0x78})}},
        {"002 bit 6 select 1 clears it",
         {{0x002, 0x78}},
         [] { return Asic_SetReg002Bit6(1); },
         {Bank0({0x02, 0x38})}},
        {"005 bit 3", {{0x005, 0x40}}, [] { return Asic_SetReg005Bit3(1); }, {Bank0({0x05, 0x48})}},
        {"lamp drive", {{0x003, 0x9F}}, [] { return Asic_SetLampDrive(0); }, {Bank0({0x03, 0x8F})}},
        {"lamp select", {{0x003, 0x9F}}, [] { return Asic_SetLampSelect(1); }, {Bank0({0x03, 0xBF})}},
        {"start trigger", {}, [] { return Asic_StartTrigger(); }, {Bank0({0x0F, 0xFF})}},
        {"gain codes, high byte 0",
         {},
         [] { return Asic_SetAfeRegs234(0x12F, 0x30, 0x31); },
         {Bank0({0x51, 2, 0x5D, 0, 0x5E, 0x2F}), Bank0({0x51, 3, 0x5D, 0, 0x5E, 0x30}),
          Bank0({0x51, 4, 0x5D, 0, 0x5E, 0x31})}},
        {"offset codes",
         {},
         [] { return Asic_SetAfeRegs567(0x100, 0x02, 0x1FF); },
         {Bank0({0x51, 5, 0x5D, 1, 0x5E, 0x00}), Bank0({0x51, 6, 0x5D, 0, 0x5E, 0x02}),
          Bank0({0x51, 7, 0x5D, 1, 0x5E, 0xFF})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Seeding comes before the run, since the field functions take their starting value from
        // the shadow.
        for (const auto& [reg, value] : c.shadow) {
            gRegisterShadow[reg] = value;
        }
        EXPECT_EQ(c.run(), c.ok);
        EXPECT_EQ(Wire(), c.wire);
    }
    // The last offset code went out as 01 and FF and is put together again as nine bits.
    // Asic_SetAfeRegs234 differs: it sends 0 as the high byte, so 0x12F goes out as 0x2F.
    EXPECT_EQ(device().afeReg(7), 0x1FF);
    // Left by the second 03C case, which cleared bits 5 and 4 of the seeded 0xFF. Starting from
    // the device's 0x55 would have given 0x45 instead.
    EXPECT_EQ(device().reg(0x03C), 0xCF);
}

TEST_F(FieldsTest, MultiRequestFieldsStopAtTheFirstFailure) {
    struct Case {
        const char* plan;
        std::function<int()> run;
        // Counts the failed request too, since it still appears in the wire list. A plan that
        // fails request 2 therefore expects 2.
        size_t requests;
    };
    // Shading sends two requests and the front-end setters send three, one per register. Failing
    // the first or second shows that the rest are not attempted; failing the third shows that the
    // last result is returned as well.
    const Case cases[] = {
        {"control-out#1 fail", [] { return Asic_SetShading(1); }, 1},
        {"control-out#2 fail", [] { return Asic_SetShading(1); }, 2},
        {"control-out#1 fail", [] { return Asic_SetAfeRegs234(1, 2, 3); }, 1},
        {"control-out#2 fail", [] { return Asic_SetAfeRegs567(1, 2, 3); }, 2},
        {"control-out#3 fail", [] { return Asic_SetAfeRegs567(1, 2, 3); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plan);
        // The request number in a plan counts from this call, so requests made by earlier cases do
        // not shift it.
        Faults(c.plan);
        EXPECT_FALSE(c.run());
        EXPECT_EQ(Wire().size(), c.requests);
    }
}

TEST_F(FieldsTest, FieldWritesStartFromTheShadowNotTheDevice) {
    ASSERT_TRUE(Asic_WriteRegister(0x036, 0xF0));
    // Now the device holds 0xF0 and the shadow 0x0F. Setting bit 4 gives 0x1F from the shadow, but
    // would leave 0xF0 if the device were the source.
    gRegisterShadow[0x036] = 0x0F;  // what the host believes it wrote last
    ASSERT_TRUE(Asic_SetRegisterBits(0x036, 4, 1, 1));
    EXPECT_EQ(Wire(), (std::vector<std::string>{Bank0({0x36, 0xF0}), Bank0({0x36, 0x1F})}))
        << "no read-back from the device";
    EXPECT_EQ(gRegisterShadow[0x036], 0x1F);
}

TEST_F(FieldsTest, LampStatusIsBitTwoOfTheStatusRegister) {
    // The expected status comes from the device's own lamp state, so the first pass does not
    // assume that the lamp starts dark.
    for (const bool lit : {false, true}) {
        SCOPED_TRACE(lit);
        if (lit) {
            ASSERT_TRUE(Asic_SetLampSelect(0));
            ASSERT_TRUE(Asic_SetLampDrive(1));
            // Discards the two lamp writes, so that the comparison below sees only the status
            // read.
            Wire();
        }
        // Neither 0 nor 1, so a result that was never stored is noticed. Success must replace the
        // whole byte with 0 or 1 rather than pass on the raw register.
        uint8_t status = 0x77;
        ASSERT_TRUE(Asic_ReadLampStatus(&status));
        EXPECT_EQ(status, device().lampOn() ? 1 : 0);
        EXPECT_EQ(Wire(), std::vector<std::string>{"in C0 04 018E 0122 2"});
    }
    // The lamp status comes from register 0x101, so a bad acknowledgement there fails the call and
    // the caller's 0x77 has to survive.
    Faults("register-read 0x101 bad-ack");
    uint8_t status = 0x77;
    EXPECT_FALSE(Asic_ReadLampStatus(&status));
    EXPECT_EQ(status, 0x77);
}

}  // namespace

// The lamp and carriage routines and the five device exports, against the virtual scanner.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "device/Device.h"
#include "engine/Engine.h"
#include "interface/LampCarriage.h"
#include "interface/QLBScanSDK.h"
#include "platform/Platform.h"
#include "platform/UsbTransport.h"
#include "virtual/Scanner.h"
#include "virtual/sdk/VirtualTransport.h"

namespace {

constexpr int kStepsPerInch = 600;

class DeviceExports : public ::testing::Test {
  protected:
    void SetUp() override {
        Platform_SetTimeScale(1000.0);
        Platform_SetUsbTransport(&VirtualScanner_Transport());
        VirtualScanner_Transport().setScannerPresent(true);
        VirtualScanner_ResetDevice();
    }
    void TearDown() override {
        Usb_Close();
        Platform_SetUsbTransport(nullptr);
    }
    vscan::Scanner& device() { return VirtualScanner_Device(); }

    // Opens and initialises the device as the exports do, then starts recording.
    void OpenInitialised() {
        BaseResolution = 1200;
        ASSERT_TRUE(Usb_Open(kScannerVendorId, kScannerProductId));
        ASSERT_TRUE(Asic_Initialize());
        device().clearTransfers();
    }

    // Register writes as (register, value) in wire order, decoded from the register-list requests.
    std::vector<std::pair<uint16_t, uint8_t>> RegisterWrites() {
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        for (const auto& t : device().transfers()) {
            if (t.kind != vscan::TransferKind::ControlOut || (t.setup.value & 0xFF) != 0x83)
                continue;
            const uint16_t bank = t.setup.value & 0x100;
            for (size_t i = 0; i + 1 < t.data.size(); i += 2)
                writes.emplace_back(bank | t.data[i], t.data[i + 1]);
        }
        return writes;
    }
    size_t ReadsOf(uint16_t reg) {
        size_t reads = 0;
        for (const auto& t : device().transfers()) {
            if (t.kind == vscan::TransferKind::ControlIn && (t.setup.value & 0xFF) == 0x8E &&
                (t.setup.index & 0xFF) == 0x22 && ((t.setup.value & 0x100) | (t.setup.index >> 8)) == reg) {
                ++reads;
            }
        }
        return reads;
    }
    size_t ControlOuts() {
        const auto transfers = device().transfers();
        return std::count_if(transfers.begin(), transfers.end(),
                             [](const auto& t) { return t.kind == vscan::TransferKind::ControlOut; });
    }
    size_t TransferCount() { return device().transfers().size(); }
};

}  // namespace

namespace {

TEST_F(DeviceExports, CarriageHomeBringsTheCarriageBackOrMovesNothing) {
    struct Case {
        int startSteps;
    };
    for (const Case c : {Case{3 * kStepsPerInch}, Case{0}}) {
        VirtualScanner_ResetDevice();
        device().setCarriageSteps(c.startSteps);
        EXPECT_EQ(CarriageHome(), 1) << c.startSteps;
        EXPECT_EQ(device().carriageSteps(), 0) << c.startSteps;
        EXPECT_FALSE(device().motorRunning()) << c.startSteps;
        // From home no move is programmed: the move count and the start trigger stay untouched.
        if (c.startSteps == 0) {
            for (const auto& [reg, value] : RegisterWrites()) ASSERT_NE(reg, kRegStartTrigger) << value;
        }
    }
}

TEST_F(DeviceExports, CarriageHomeWithoutScannerFailsAndWithFailedInitStillReportsFound) {
    VirtualScanner_Transport().setScannerPresent(false);
    EXPECT_EQ(CarriageHome(), 0);
    VirtualScanner_Transport().setScannerPresent(true);
    device().setCarriageSteps(600);
    // The first register write stalls: initialisation fails, homing is skipped, the result is 1.
    ASSERT_TRUE(device().setFaults("register-write stall"));
    EXPECT_EQ(CarriageHome(), 1);
    EXPECT_EQ(device().carriageSteps(), 600);
}

TEST_F(DeviceExports, HomingRoutineWaitsForAMoveAlreadyRunning) {
    OpenInitialised();
    // Where the forward move alone takes the carriage.
    device().setCarriageSteps(1200);
    ASSERT_TRUE(Motor_Move(800.0f, 600, 1));
    ASSERT_TRUE(Motor_WaitStopped());
    const int moved = device().carriageSteps();
    ASSERT_GT(moved, 1200);

    // The same move is under way when the routine starts: it only waits, so the carriage ends
    // where that move took it, not at home.
    device().setCarriageSteps(1200);
    ASSERT_TRUE(Motor_Move(800.0f, 600, 1));
    ASSERT_TRUE(device().motorRunning());
    EXPECT_EQ(Scanner_CarriageHomeRoutine(), 1);
    EXPECT_FALSE(device().motorRunning());
    EXPECT_EQ(device().carriageSteps(), moved);
    EXPECT_EQ(device().reg(kRegHoming) & 0x04, 0);
    EXPECT_EQ(device().reg(0x035) & 0x02, 0x02);
    EXPECT_EQ(device().reg(0x032) & 0x02, 0);
}

TEST_F(DeviceExports, HomingRoutineFailsWhenTheMotorNeverStops) {
    OpenInitialised();
    device().setCarriageSteps(1200);
    ASSERT_TRUE(device().setFaults("motor stuck"));
    const double start = Platform_NowMs();
    EXPECT_EQ(Scanner_CarriageHomeRoutine(), 0);
    EXPECT_GE(Platform_NowMs() - start, 60000.0);
}

TEST_F(DeviceExports, LampSwitchWritesOnlyWhatTheStateNeeds) {
    struct Case {
        const char* name;
        bool lampOn;                                       // before the call
        bool selectBit;                                    // register 0x003 bit 5 before the call
        uint32_t on;                                       // the wanted state
        std::vector<std::pair<uint16_t, uint8_t>> writes;  // bits 4 and 5 of 0x003 in each write
        bool readsStatus;
    };
    const Case cases[] = {
        {"already on", true, false, 1, {}, true},
        {"already off", false, false, 0, {}, true},
        {"off to on", false, false, 1, {{0x003, 0x00}, {0x003, 0x00}, {0x003, 0x10}}, true},
        {"on to off", true, false, 0, {{0x003, 0x00}}, true},
        {"select bit set", true, true, 1, {{0x003, 0x10}, {0x003, 0x00}, {0x003, 0x10}}, false},
    };
    for (const Case& c : cases) {
        VirtualScanner_ResetDevice();
        OpenInitialised();
        // Bring the lamp and the select bit into the case's state, then watch the call alone.
        ASSERT_TRUE(Asic_SetRegisterBits(kRegLampControl, 5, 1, 0));
        ASSERT_TRUE(Asic_SetRegisterBits(kRegLampControl, 4, 1, 0));
        if (c.lampOn) {
            ASSERT_TRUE(Asic_SetRegisterBits(kRegLampControl, 4, 1, 1));
        }
        if (c.selectBit) {
            ASSERT_TRUE(Asic_SetRegisterBits(kRegLampControl, 5, 1, 1));
        }
        device().clearTransfers();

        EXPECT_EQ(Scanner_SetLamp(c.on), 1) << c.name;
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        for (const auto& [reg, value] : RegisterWrites()) writes.emplace_back(reg, value & 0x30);
        EXPECT_EQ(writes, c.writes) << c.name;
        EXPECT_EQ(ReadsOf(kRegStatus) > 0, c.readsStatus) << c.name;
        EXPECT_EQ(device().lampOn(), c.on == 1) << c.name;
    }
}

TEST_F(DeviceExports, MoveAndWaitReportsOnlyTheMove) {
    OpenInitialised();
    EXPECT_EQ(Scanner_MoveAndWait(800.0f, 250, 1), 1);
    EXPECT_GT(device().carriageSteps(), 0);
    EXPECT_FALSE(device().motorRunning()) << "the routine waited for the stop";
    // A motor that does not stop is not the move's failure.
    ASSERT_TRUE(device().setFaults("motor stuck"));
    EXPECT_EQ(Scanner_MoveAndWait(800.0f, 250, 1), 1);
}

// Holds the instance lock in a child process until the returned pipe end is closed.
struct LockHolder {
    pid_t pid = -1;
    int release = -1;
    LockHolder() {
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(hold[1]);
            const char loaded = LoadDriver() ? '1' : '0';
            (void)!write(ready[1], &loaded, 1);
            char byte;
            (void)!read(hold[0], &byte, 1);
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        release = hold[1];
        char loaded = 0;
        (void)!read(ready[0], &loaded, 1);
        close(ready[0]);
        if (loaded != '1')
            pid = -1;
    }
    ~LockHolder() {
        if (release >= 0)
            close(release);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
};

TEST_F(DeviceExports, GetKeyStatusReportsButtonsAndTheLock) {
    uint8_t key = 0x5A;
    EXPECT_EQ(GetKeyStatus(&key), 1);
    EXPECT_EQ(key, 0x5A) << "no event keeps the caller's byte";

    device().pressButton(0x02);
    EXPECT_EQ(GetKeyStatus(&key), 1);
    EXPECT_EQ(key, 0x02);

    EXPECT_EQ(GetKeyStatus(nullptr), 0);

    // Held by this process, then by another: 0xFF without a single transfer.
    ASSERT_EQ(LoadDriver(), 1);
    device().clearTransfers();
    key = 0;
    EXPECT_EQ(GetKeyStatus(&key), 0);
    EXPECT_EQ(key, 0xFF);
    FreeDriver();
    {
        LockHolder other;
        ASSERT_GT(other.pid, 0);
        key = 0;
        EXPECT_EQ(GetKeyStatus(&key), 0);
        EXPECT_EQ(key, 0xFF);
    }
    EXPECT_EQ(TransferCount(), 0u);
    // The probe leaves the lock free for a client.
    EXPECT_EQ(GetKeyStatus(&key), 1);
    EXPECT_EQ(LoadDriver(), 1);
    FreeDriver();
}

TEST_F(DeviceExports, GetKeyStatusWithoutScannerKeepsTheKey) {
    VirtualScanner_Transport().setScannerPresent(false);
    uint8_t key = 0x33;
    EXPECT_EQ(GetKeyStatus(&key), 0);
    EXPECT_EQ(key, 0x33);
}

TEST_F(DeviceExports, TestEntryOpensAndClosesOnlyForCodeOne) {
    EXPECT_EQ(TestEntry(0, 0), 0);
    EXPECT_EQ(TestEntry(2, 1), 0);
    EXPECT_EQ(TransferCount(), 0u);
    EXPECT_EQ(TestEntry(1, 0), 1);
    EXPECT_GT(TransferCount(), 0u);
    // The controller is not initialised: no register is written.
    EXPECT_TRUE(RegisterWrites().empty());
    VirtualScanner_Transport().setScannerPresent(false);
    EXPECT_EQ(TestEntry(1, 7), 1);
}

TEST_F(DeviceExports, OpenInitialisesAndCloseCloses) {
    EXPECT_EQ(_Open(), 1);
    EXPECT_EQ(BaseResolution, 1200u);
    EXPECT_EQ(device().reg(0x008), 0x40);
    EXPECT_EQ(device().reg(0x00B), 0x6C);
    EXPECT_EQ(device().reg(0x035), 0x7E);
    EXPECT_EQ(device().reg(0x0D1), 18);
    EXPECT_EQ(device().auxReg(0x10), 0x0D);
    EXPECT_EQ(_Close(), 1);
    EXPECT_EQ(gUsbLink.Device, kInvalidStillImageHandle);
    EXPECT_EQ(_Close(), 1);

    VirtualScanner_Transport().setScannerPresent(false);
    EXPECT_EQ(_Open(), 0);
}

}  // namespace

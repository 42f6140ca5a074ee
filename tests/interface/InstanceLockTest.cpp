// The machine-wide instance lock: one holder at a time across processes, given back by
// FreeDriver, by the unload hook and by the death of its holder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "interface/QLBScanSDK.h"

namespace {

const std::string kHelper = std::string(KR5170_TEST_HELPER_DIR) + "/lock_holder_main";

// Runs the helper with "try" and returns LoadDriver's result in that process.
int LoadDriverInAnotherProcess() {
    const pid_t pid = fork();
    if (pid == 0) {
        execl(kHelper.c_str(), kHelper.c_str(), "try", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) - 10 : -1;
}

// A helper that holds the lock until its stdin closes (or it is killed).
struct Holder {
    pid_t pid = -1;
    int toChild = -1;
    int loaded = -1;

    explicit Holder(const char* mode) {
        int in[2], out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execl(kHelper.c_str(), kHelper.c_str(), mode, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        toChild = in[1];
        char answer[4] = {};
        if (read(out[0], answer, sizeof(answer) - 1) > 0) {
            loaded = answer[0] - '0';
        }
        close(out[0]);
    }
    void Finish() {
        close(toChild);
        waitpid(pid, nullptr, 0);
    }
    void Kill() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(toChild);
    }
};

TEST(InstanceLock, LoadDriverTwiceInOneProcessKeepsTheFirstHold) {
    ASSERT_EQ(LoadDriver(), 1);
    EXPECT_EQ(LoadDriver(), 0);
    EXPECT_EQ(LoadDriverInAnotherProcess(), 0);  // still held
    EXPECT_EQ(FreeDriver(), 1);
    EXPECT_EQ(FreeDriver(), 1);  // nothing held: still 1
}

TEST(InstanceLock, ASecondProcessIsRefusedUntilFreeDriver) {
    ASSERT_EQ(LoadDriver(), 1);
    EXPECT_EQ(LoadDriverInAnotherProcess(), 0);
    FreeDriver();
    EXPECT_EQ(LoadDriverInAnotherProcess(), 1);
}

TEST(InstanceLock, AnotherHolderKeepsThisProcessOutUntilItFrees) {
    Holder holder("hold");
    ASSERT_EQ(holder.loaded, 1);
    EXPECT_EQ(LoadDriver(), 0);
    holder.Finish();
    EXPECT_EQ(LoadDriver(), 1);
    FreeDriver();
}

TEST(InstanceLock, AHolderThatExitsWithoutFreeDriverGivesTheLockBack) {
    Holder holder("hold-exit");
    ASSERT_EQ(holder.loaded, 1);
    EXPECT_EQ(LoadDriver(), 0);
    holder.Finish();
    EXPECT_EQ(LoadDriver(), 1);
    FreeDriver();
}

TEST(InstanceLock, AKilledHolderGivesTheLockBack) {
    Holder holder("hold");
    ASSERT_EQ(holder.loaded, 1);
    holder.Kill();
    EXPECT_EQ(LoadDriver(), 1);
    FreeDriver();
}

}  // namespace

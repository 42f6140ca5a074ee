// The platform services: the scaled time source, temporary files and the fault hooks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/Platform.h"

namespace {

double RealMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// At scale 1000 a sleep of 2000 scaled ms costs about 2 ms of real time, so the 500 ms bound
// leaves ample room for a busy machine. The steady clock measures that real side because
// Platform_NowMs itself runs scaled.
TEST(TimeSource, AcceleratedSleepsPassOnTheScaledClockInLittleRealTime) {
    Platform_SetTimeScale(1000.0);
    const auto realStart = std::chrono::steady_clock::now();
    const double start = Platform_NowMs();
    Platform_SleepMs(2000.0);
    EXPECT_GE(Platform_NowMs() - start, 2000.0);
    EXPECT_LT(RealMs(realStart), 500.0);
    // The scale is process-wide, so it goes back to 1 for the tests that follow.
    Platform_SetTimeScale(1.0);
}

TEST(TimeSource, StaysMonotonicAcrossScaleChanges) {
    double last = Platform_NowMs();
    // The steps down, such as 2000 to 0.5, are the hard ones: a clock that multiplied all elapsed
    // time by the current scale would jump backwards there. Ending on 1.0 gives the refusal check
    // below its expected value.
    for (double scale : {50.0, 1.0, 2000.0, 0.5, 1.0}) {
        Platform_SetTimeScale(scale);
        const double now = Platform_NowMs();
        EXPECT_GE(now, last);
        last = now;
    }
    Platform_SetTimeScale(0.0);  // refused: the scale stays
    EXPECT_EQ(Platform_GetTimeScale(), 1.0);
}

TEST(TimeSource, SpinWaitEndsNoSoonerThanItsTarget) {
    const double target = Platform_NowMs() + 0.05;
    Platform_SpinUntilMs(target);
    EXPECT_GE(Platform_NowMs(), target);
}

class TempFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so the pattern must be a writable array,
        // not a string literal.
        char pattern[] = "/tmp/kr5170-tmpdir-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        const char* old = std::getenv("TMPDIR");
        oldTmpdir_ = old ? old : "";
        // Kept apart from the text, since a TMPDIR set to nothing and one not set at all must be
        // restored differently.
        hadTmpdir_ = old != nullptr;
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (hadTmpdir_) {
            setenv("TMPDIR", oldTmpdir_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        // rmdir removes only an empty directory, which suffices because the temporary files lose
        // their names at creation.
        rmdir(dir_.c_str());
    }
    std::string dir_, oldTmpdir_;
    bool hadTmpdir_ = false;
};

TEST_F(TempFileTest, CreatesAPrivateFileWhoseNameIsGoneAtOnce) {
    char path[512] = {};
    FILE* file = Platform_CreateTempFile("KR5170wia", path, sizeof(path));
    ASSERT_NE(file, nullptr);
    const std::string name(path);
    EXPECT_EQ(name.rfind(dir_ + "/KR5170wia", 0), 0u) << name;
    struct stat info {};
    EXPECT_NE(stat(path, &info), 0) << "the name must not outlive the creation";
    // The open descriptor still reaches the file after its name is gone, so the mode is read
    // through fstat.
    ASSERT_EQ(fstat(fileno(file), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const char data[] = "chunk";
    // sizeof counts the terminator, 6 bytes for "chunk", so what is read back is a complete string
    // for the comparison.
    EXPECT_EQ(Platform_FileWrite(data, sizeof(data), file), sizeof(data));
    // Besides returning to the start, C requires a reposition between writing and reading the same
    // stream.
    rewind(file);
    char back[sizeof(data)] = {};
    EXPECT_EQ(Platform_FileRead(back, sizeof(back), file), sizeof(back));
    EXPECT_STREQ(back, data);
    fclose(file);
}

TEST_F(TempFileTest, FallsBackToTmpWhenTmpdirIsUnusable) {
    setenv("TMPDIR", "relative/dir", 1);
    char path[512] = {};
    ASSERT_GT(Platform_TempDirectory(path, sizeof(path)), 0u);
    EXPECT_STREQ(path, "/tmp");
    // "/tmp" needs 5 bytes with its terminator; a buffer of 3 yields 0 rather than a cut path.
    char tiny[3];
    EXPECT_EQ(Platform_TempDirectory(tiny, sizeof(tiny)), 0u);
}

TEST_F(TempFileTest, WriteFaultFailsTheNextWritesAndRaisesTheErrorFlag) {
    FILE* file = Platform_CreateTempFile("KR5170wia", nullptr, 0);
    ASSERT_NE(file, nullptr);
    const char data[4] = {1, 2, 3, 4};
    // The count is in writes: two fail, and the third moves its 4 bytes. The error flag is
    // separate and stays up until it is cleared.
    Platform_SetFileWriteFault(2);
    EXPECT_EQ(Platform_FileWrite(data, 4, file), 0u);
    EXPECT_TRUE(Platform_FileError(file));
    EXPECT_EQ(Platform_FileWrite(data, 4, file), 0u);
    Platform_FileClearError(file);
    EXPECT_FALSE(Platform_FileError(file));
    EXPECT_EQ(Platform_FileWrite(data, 4, file), 4u);
    fclose(file);
}

TEST(Heap, AllocationFaultHitsTheChosenAllocationAndOptionallyStays) {
    // Counting starts at this call: with 2 and 0 the second allocation fails and the third
    // succeeds. With 1 and 1 below, the very next one fails and so do later ones, until 0 and 0
    // lifts the fault.
    Platform_SetAllocFault(2, 0);
    void* first = Platform_Alloc(16);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(Platform_Alloc(16), nullptr);
    void* third = Platform_Alloc(16);
    EXPECT_NE(third, nullptr);
    Platform_SetAllocFault(1, 1);
    EXPECT_EQ(Platform_Alloc(16), nullptr);
    EXPECT_EQ(Platform_Alloc(16), nullptr);
    Platform_SetAllocFault(0, 0);
    void* again = Platform_Alloc(16);
    EXPECT_NE(again, nullptr);
    Platform_Free(first);
    Platform_Free(third);
    Platform_Free(again);
    Platform_Free(nullptr);
}

}  // namespace

// Two processes: a scanning client holds the driver while a button monitor in another process is
// told 0xFF; killed mid-scan, the client gives the lock back and leaves no cache file (the file's
// name was removed when it was made; only the killed process's descriptor kept its data).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/clients/ClientBench.h"
#include "virtual/sdk/VirtualTransport.h"

namespace clients {
namespace {

const std::string kHolder = std::string(KR5170_TEST_HELPER_DIR) + "/scan_holder_main";

// The scanning client: its standard input and its answers (descriptor 3) as pipes.
class Holder {
  public:
    explicit Holder(const std::string& tempDir) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 3);
            close(in[1]);
            close(out[0]);
            setenv("TMPDIR", tempDir.c_str(), 1);
            execl(kHolder.c_str(), kHolder.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = fdopen(out[0], "r");
    }
    ~Holder() {
        if (pid_ > 0) {
            Kill();
        }
        if (fromChild_) {
            std::fclose(fromChild_);
        }
        if (toChild_ >= 0) {
            close(toChild_);
        }
    }
    std::string Line() {
        char line[128] = {};
        if (!fromChild_ || !std::fgets(line, sizeof line, fromChild_)) {
            return "";
        }
        line[std::strcspn(line, "\n")] = '\0';
        return line;
    }
    void Continue() { (void)!write(toChild_, "go\n", 3); }
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }
    void Kill() {
        kill(pid_, SIGKILL);
        Wait();
    }
    pid_t pid() const { return pid_; }

    // Descriptors of the process that lead to a cache file.
    int CacheDescriptors() const {
        int count = 0;
        const std::string dir = "/proc/" + std::to_string(pid_) + "/fd";
        for (int fd = 0; fd < 1024; ++fd) {
            char target[4096];
            const ssize_t n = readlink((dir + "/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
            if (n > 0) {
                target[n] = '\0';
                count += std::strstr(target, "KR5170wia") != nullptr &&
                         std::strstr(target, "(deleted)") != nullptr;
            }
        }
        return count;
    }

  private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    FILE* fromChild_ = nullptr;
};

class TwoProcesses : public ClientTest {};

TEST_F(TwoProcesses, AButtonMonitorIsToldTheDriverIsHeld) {
    Holder holder(tempDir());
    ASSERT_EQ(holder.Line(), "ready 1 1");
    vscan::Scanner& ownDevice = VirtualScanner_Device();
    ownDevice.pressButton(0x02);
    ownDevice.setRecording(true);
    ownDevice.clearTransfers();
    uint8_t key = 0;
    EXPECT_EQ(GetKeyStatus(&key), 0);
    EXPECT_EQ(key, 0xFF);
    EXPECT_TRUE(ownDevice.transfers().empty());
    EXPECT_EQ(LoadDriver(), 0);

    holder.Continue();
    EXPECT_EQ(holder.Line(), "done 1200 1");
    EXPECT_EQ(holder.Wait(), 0);
    key = 0;
    EXPECT_EQ(GetKeyStatus(&key), 1);
    EXPECT_EQ(key, 0x02);
    EXPECT_EQ(LoadDriver(), 1);
}

TEST_F(TwoProcesses, AClientKilledMidScanFreesTheLockAndLeavesNoCacheFile) {
    Holder holder(tempDir());
    ASSERT_EQ(holder.Line(), "ready 1 1");
    // Mid-scan the cache lives only behind the client's descriptor: no name in the directory.
    EXPECT_EQ(holder.CacheDescriptors(), 1);
    EXPECT_EQ(CacheFiles(), 0);
    EXPECT_EQ(LoadDriver(), 0);

    holder.Kill();
    EXPECT_EQ(CacheFiles(), 0);
    EXPECT_EQ(LoadDriver(), 1);
    EXPECT_EQ(FreeDriver(), 1);
    // And the scanner works for the next client.
    ScanJob job;
    job.mode = QLBSCAN_MODE_GRAY8;
    job.height = 20;
    EXPECT_EQ(Scan(job).linesDone, 20u);
}

}  // namespace
}  // namespace clients

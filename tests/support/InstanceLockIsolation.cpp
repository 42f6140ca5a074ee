// The instance lock is an abstract socket name, machine-wide within a network namespace. Every test
// program moves into a namespace of its own before main, so that test processes running side by
// side, fuzzers or a user's scan cannot hold the lock a test takes or probes; the helper programs a
// test starts inherit its namespace, so the lock still works between them. Where the system does
// not allow a namespace of our own, the lock-taking programs take turns instead, on a file lock
// held for the life of the process.
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool WriteFile(const char* path, const char* text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const ssize_t length = static_cast<ssize_t>(std::strlen(text));
    const bool ok = write(fd, text, length) == length;
    close(fd);
    return ok;
}

bool EnterPrivateNetworkNamespace() {
    if (unshare(CLONE_NEWNET) == 0) {
        return true;
    }
    // Without the privilege: a user namespace of our own first, mapping our own ids so that files
    // keep their owner.
    const unsigned uid = getuid(), gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        return false;
    }
    char map[64];
    std::snprintf(map, sizeof map, "%u %u 1\n", uid, uid);
    bool ok = WriteFile("/proc/self/uid_map", map);
    WriteFile("/proc/self/setgroups", "deny\n");
    std::snprintf(map, sizeof map, "%u %u 1\n", gid, gid);
    return WriteFile("/proc/self/gid_map", map) && ok;
}

struct InstanceLockIsolation {
    InstanceLockIsolation() {
        // A helper program started by a test is already in the test's namespace.
        if (getenv("KR5170_TEST_ISOLATED") != nullptr) {
            return;
        }
        if (!EnterPrivateNetworkNamespace()) {
            const int fd = open("/tmp/kr5170-instance-lock-tests", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd >= 0) {
                flock(fd, LOCK_EX);  // held until the process ends
            }
        }
        setenv("KR5170_TEST_ISOLATED", "1", 1);
    }
};

const InstanceLockIsolation gIsolation;

}  // namespace

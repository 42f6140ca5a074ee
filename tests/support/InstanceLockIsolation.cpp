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

#include "tests/support/PrivateNamespace.h"

namespace {

struct InstanceLockIsolation {
    InstanceLockIsolation() {
        // A helper program started by a test is already in the test's namespace.
        if (getenv("KR5170_TEST_ISOLATED") != nullptr) {
            return;
        }
        if (!probes::EnterPrivateNamespace(CLONE_NEWNET)) {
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

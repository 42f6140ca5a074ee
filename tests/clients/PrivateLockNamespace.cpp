/*
 * Moves the process into a new network namespace on the first call and returns that first answer
 * on later ones. A plain unshare is tried first; if it is refused, a user namespace is created
 * together with the network one, and the caller's own ids are mapped to themselves through
 * /proc/self.
 */
#include "tests/clients/PrivateLockNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace clients {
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

}  // namespace

bool EnterPrivateLockNamespace() {
    static const bool entered = [] {
        if (unshare(CLONE_NEWNET) == 0) {
            return true;
        }
        // Without the privilege for that: a user namespace of our own first, mapping our own ids,
        // so that files keep their owner.
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            return false;
        }
        char map[64];
        std::snprintf(map, sizeof map, "%u %u 1\n", static_cast<unsigned>(uid), static_cast<unsigned>(uid));
        bool ok = WriteFile("/proc/self/uid_map", map);
        // Must precede the gid_map write: without privilege the kernel accepts that write only
        // once setgroups is denied.
        WriteFile("/proc/self/setgroups", "deny\n");
        std::snprintf(map, sizeof map, "%u %u 1\n", static_cast<unsigned>(gid), static_cast<unsigned>(gid));
        ok = WriteFile("/proc/self/gid_map", map) && ok;
        return ok;
    }();
    return entered;
}

}  // namespace clients

/*
 * Unshares the requested namespaces directly where privilege allows, and otherwise together with a
 * new user namespace, whose id maps it then writes through /proc.
 */
#include "tests/support/PrivateNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace probes {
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

bool EnterPrivateNamespace(int flags) {
    if (unshare(flags) == 0) {
        return true;
    }
    // Read before the unshare, because inside a user namespace without maps these calls return the
    // overflow id.
    const unsigned uid = getuid(), gid = getgid();
    if (unshare(CLONE_NEWUSER | flags) != 0) {
        return false;
    }
    char map[64];
    std::snprintf(map, sizeof map, "%u %u 1\n", uid, uid);
    bool ok = WriteFile("/proc/self/uid_map", map);
    // The kernel refuses an unprivileged gid_map write until setgroups is denied, so this comes
    // first.
    WriteFile("/proc/self/setgroups", "deny\n");
    std::snprintf(map, sizeof map, "%u %u 1\n", gid, gid);
    return WriteFile("/proc/self/gid_map", map) && ok;
}

}  // namespace probes

#include "tests/faults/SmallFileSystem.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace faults {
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

// A mount namespace of our own; without the privilege for it, a user namespace first that maps
// our own ids, so that files keep their owner.
bool EnterPrivateMountNamespace() {
    if (unshare(CLONE_NEWNS) == 0) {
        return true;
    }
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return false;
    }
    char map[64];
    std::snprintf(map, sizeof map, "%u %u 1\n", static_cast<unsigned>(uid), static_cast<unsigned>(uid));
    bool ok = WriteFile("/proc/self/uid_map", map);
    WriteFile("/proc/self/setgroups", "deny\n");
    std::snprintf(map, sizeof map, "%u %u 1\n", static_cast<unsigned>(gid), static_cast<unsigned>(gid));
    ok = WriteFile("/proc/self/gid_map", map) && ok;
    return ok;
}

}  // namespace

SmallFileSystem::SmallFileSystem(const std::string& directory, size_t bytes) : directory_(directory) {
    if (!EnterPrivateMountNamespace()) {
        return;
    }
    // Nothing mounted here may propagate back to the rest of the system.
    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = mount("tmpfs", directory_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
    if (mounted_) {
        umount(directory_.c_str());
    }
}

}  // namespace faults

/*
 * Mounts a size-limited tmpfs over a directory in the constructor and unmounts it in the
 * destructor. If the namespace or the mount is refused, mounted_ stays false, the directory keeps
 * its ordinary storage and nothing is unmounted, so callers must check mounted().
 */
#include "tests/faults/SmallFileSystem.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tests/support/PrivateNamespace.h"

namespace faults {

SmallFileSystem::SmallFileSystem(const std::string& directory, size_t bytes) : directory_(directory) {
    if (!probes::EnterPrivateNamespace(CLONE_NEWNS)) {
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

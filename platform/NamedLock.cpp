// The machine-wide named lock.
//
// An abstract-namespace Unix socket bound to the lock's name: binding fails while any socket holds
// the name (in this process or another), the kernel frees the name when the holder's last
// descriptor closes, also when the process is killed, and no file is left in a shared directory
// where another user could plant one. (flock on a lock file would need such a file.)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Platform.h"

int Platform_CreateNamedLock(const char* name, PlatformLock* lock, int* alreadyExisted) {
    *lock = kNoPlatformLock;
    *alreadyExisted = 0;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t nameLength = std::strlen(name);
    if (nameLength + 1 > sizeof(address.sun_path)) {
        return 0;
    }
    // Abstract namespace: a leading zero byte, then the name (not zero-terminated).
    std::memcpy(address.sun_path + 1, name, nameLength);
    const socklen_t addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + nameLength);

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), addressLength) != 0) {
        const int error = errno;
        close(fd);
        if (error == EADDRINUSE) {
            *alreadyExisted = 1;
            return 1;
        }
        return 0;
    }
    *lock = fd;
    return 1;
}

void Platform_ReleaseNamedLock(PlatformLock lock) {
    if (lock != kNoPlatformLock) {
        close(static_cast<int>(lock));
    }
}

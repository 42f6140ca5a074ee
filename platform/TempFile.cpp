// Temporary files for the image cache, and the stream transfers the cache goes through.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/Platform.h"

namespace {
std::atomic<uint32_t> gWriteFaults{0};
std::atomic<FILE*> gFaultedStream{nullptr};

bool IsUsableDirectory(const char* path) {
    struct stat info {};
    return path != nullptr && path[0] == '/' && stat(path, &info) == 0 && S_ISDIR(info.st_mode) &&
           access(path, W_OK | X_OK) == 0;
}
}  // namespace

size_t Platform_TempDirectory(char* path, size_t capacity) {
    const char* candidate = std::getenv("TMPDIR");
    if (!IsUsableDirectory(candidate)) {
        candidate = "/tmp";
        if (!IsUsableDirectory(candidate)) {
            return 0;
        }
    }
    const size_t length = std::strlen(candidate);
    if (length + 1 > capacity) {
        return 0;
    }
    std::memcpy(path, candidate, length + 1);
    return length;
}

FILE* Platform_CreateTempFile(const char* prefix, char* pathOut, size_t pathCapacity) {
    char path[4096];
    const size_t dirLength = Platform_TempDirectory(path, sizeof(path));
    if (dirLength == 0) {
        return nullptr;
    }
    // mkstemp creates the file exclusively (O_EXCL) with mode 0600 under a name nobody can predict.
    const int written = std::snprintf(path + dirLength, sizeof(path) - dirLength, "%s%sXXXXXX",
                                      path[dirLength - 1] == '/' ? "" : "/", prefix);
    if (written < 0 || static_cast<size_t>(written) >= sizeof(path) - dirLength) {
        return nullptr;
    }
    const int fd = mkstemp(path);
    if (fd < 0) {
        return nullptr;
    }
    // Remove the name at once: the data lives as long as the stream, and nothing is left behind
    // even when the process dies.
    unlink(path);
    FILE* file = fdopen(fd, "w+b");
    if (file == nullptr) {
        close(fd);
        return nullptr;
    }
    if (pathOut != nullptr && pathCapacity > 0) {
        std::snprintf(pathOut, pathCapacity, "%s", path);
    }
    return file;
}

size_t Platform_FileWrite(const void* data, size_t bytes, FILE* file) {
    uint32_t faults = gWriteFaults.load();
    while (faults != 0) {
        if (gWriteFaults.compare_exchange_weak(faults, faults - 1)) {
            gFaultedStream.store(file);
            return 0;
        }
    }
    return std::fwrite(data, 1, bytes, file);
}

size_t Platform_FileRead(void* data, size_t bytes, FILE* file) {
    return std::fread(data, 1, bytes, file);
}

int Platform_FileError(FILE* file) {
    return std::ferror(file) != 0 || gFaultedStream.load() == file;
}

void Platform_FileClearError(FILE* file) {
    std::clearerr(file);
    FILE* expected = file;
    gFaultedStream.compare_exchange_strong(expected, nullptr);
}

void Platform_SetFileWriteFault(uint32_t count) {
    gWriteFaults.store(count);
}

/*
 * Writes a file under a temporary name and renames it into place. create opens it, the caller
 * writes through fd(), and commit or discard ends it; the destructor discards what was not
 * committed. A non-empty temporary_ means a temporary file is still owned, and setUnfinishedFile
 * is told of it so that a second Ctrl-C can remove it.
 */
#include "tools/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/Interrupt.h"

namespace kscan {

bool OutputFile::create(const std::string& path, std::string& error) {
    discard();
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) {
        error = "cannot write " + path + ": it names a folder, not a file";
        return false;
    }
    std::string pattern = dir + "." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; the finished image gets the permissions a new file would get.
    const mode_t mask = umask(0);
    // umask can only be read by setting it, so the old value is put back at once; a mask of 022
    // gives mode 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    fd_ = fd;
    path_ = path;
    temporary_ = name.data();
    setUnfinishedFile(temporary_.c_str());
    return true;
}

bool OutputFile::commit(std::string& error) {
    if (fd_ < 0) {
        error = "no file to complete";
        return false;
    }
    const bool synced = fsync(fd_) == 0;
    // Saved because close may overwrite errno.
    const int syncErrno = errno;
    const bool closed = close(fd_) == 0;
    const int closeErrno = errno;
    // The descriptor is given up even when close failed, so discard only unlinks the file and does
    // not close it twice.
    fd_ = -1;
    if (!synced || !closed) {
        error = "cannot write " + path_ + ": " + std::strerror(synced ? closeErrno : syncErrno);
        discard();
        return false;
    }
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error = "cannot write " + path_ + ": " + std::strerror(errno);
        discard();
        return false;
    }
    setUnfinishedFile(nullptr);
    temporary_.clear();
    return true;
}

void OutputFile::discard() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        setUnfinishedFile(nullptr);
        unlink(temporary_.c_str());
        temporary_.clear();
    }
}

}  // namespace kscan

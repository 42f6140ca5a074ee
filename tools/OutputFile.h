// An image file that appears under its name only when it is complete: it is written under a
// hidden temporary name in the same folder and renamed at the end, so a failed or cancelled scan
// leaves nothing behind.
#pragma once

#include <string>

namespace kscan {

class OutputFile {
  public:
    // Creates the temporary file next to path; on failure returns false with a message.
    bool create(const std::string& path, std::string& error);
    ~OutputFile() { discard(); }
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int fd() const { return fd_; }
    const std::string& temporaryPath() const { return temporary_; }

    // Syncs, closes and renames the file into place.
    bool commit(std::string& error);
    // Closes and removes the temporary file; nothing happens after commit.
    void discard();

  private:
    int fd_ = -1;
    std::string path_;
    std::string temporary_;
};

}  // namespace kscan

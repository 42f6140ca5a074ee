// A file system that really fills up: a small tmpfs mounted over a directory, in a mount
// namespace of the test process's own (where the system allows one), so nothing else sees it.
// Call it while the process has one thread.
#pragma once

#include <cstddef>
#include <string>

namespace faults {

class SmallFileSystem {
  public:
    SmallFileSystem(const std::string& directory, size_t bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }

  private:
    std::string directory_;
    bool mounted_ = false;
};

}  // namespace faults

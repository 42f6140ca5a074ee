/*
 * Lists directories through one shared loop, to which the thread count, the prefix count and the
 * removal each pass their own callback; a directory that cannot be opened yields no entries.
 */
#include "tests/support/ProcessProbes.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace probes {

void ForEachEntry(const std::string& dir, const std::function<void(const std::string&)>& f) {
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                f(e->d_name);
            }
        }
        closedir(d);
    }
}

int ThreadCount(int atMost) {
    int count = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Each try counts afresh; with the default atMost the first count is returned without a
        // wait.
        count = 0;
        ForEachEntry("/proc/self/task", [&](const std::string&) { ++count; });
        if (count <= atMost) {
            break;
        }
        usleep(1000);
    }
    return count;
}

int CountEntries(const std::string& dir, const std::string& prefix) {
    int count = 0;
    ForEachEntry(dir, [&](const std::string& name) { count += name.rfind(prefix, 0) == 0; });
    return count;
}

void RemoveDirectory(const std::string& dir) {
    // std::remove takes files and empty subdirectories, not filled ones.
    ForEachEntry(dir, [&](const std::string& name) { std::remove((dir + "/" + name).c_str()); });
    rmdir(dir.c_str());
}

}  // namespace probes

// What a job may leave behind in this process: its threads, its files. Shared by the tests that
// check a job ends clean.
#pragma once

#include <climits>
#include <functional>
#include <string>

namespace probes {

// Calls f with the name of every entry of dir but "." and "..".
void ForEachEntry(const std::string& dir, const std::function<void(const std::string&)>& f);

// This process's threads. A thread just joined can stay listed for a moment, so the count is taken
// again (for up to a second) while it is above atMost.
int ThreadCount(int atMost = INT_MAX);

// Entries of dir whose name begins with prefix.
int CountEntries(const std::string& dir, const std::string& prefix);

// Removes the entries of dir, then dir itself.
void RemoveDirectory(const std::string& dir);

}  // namespace probes

// Runs kr5170-scan (or another program) as a child process with extra environment, standard input
// from a string, and standard output and error collected.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kscan {

struct RunResult {
    int exitCode = -1;  // 128 + signal when killed
    std::string out;
    std::string err;
};

struct RunOptions {
    std::vector<std::string> env;             // NAME=value, added to this process's environment
    std::string input;                        // standard input
    std::function<void(pid_t)> whileRunning;  // called once after the start
    std::string stdoutPath;                   // standard output into this file instead of collecting it
};

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// Runs a client of the real driver. The driver's instance lock is machine-wide, so a run that found
// it held by another test program is repeated (for up to four minutes) rather than failed.
RunResult runDriverClient(const std::string& program, const std::vector<std::string>& args,
                          const RunOptions& options = {});

// Paths of the build: the tool, the stand-in driver and the virtual driver.
std::string toolPath();
std::string fakeDriverPath();
std::string virtualDriverPath();

std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

}  // namespace kscan

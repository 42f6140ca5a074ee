/*
 * Starts child programs with posix_spawn and gathers what they did into a RunResult. Each run gets
 * a temporary folder whose files serve as the child's standard streams; once the child has been
 * waited for, the files are read back and the folder goes away. The retrying variant wraps the
 * plain one and repeats whole runs while the driver is held elsewhere.
 */
#include "tests/frontend/RunTool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/frontend/TempDir.h"

extern char** environ;

namespace kscan {

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

std::string toolPath() {
    return KR5170_BINARY_DIR "/tools/kr5170-scan";
}
std::string fakeDriverPath() {
    return KR5170_BINARY_DIR "/tests/frontend/libkr5170-fake-driver.so";
}
std::string virtualDriverPath() {
    return KR5170_BINARY_DIR "/libQLBScanSDK-virtual.so";
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
    TempDir dir;
    // Files rather than pipes: the child can write any amount without blocking on a full pipe, and
    // nobody has to read while it runs.
    const std::string inPath = dir.file("in"), outPath = dir.file("out"), errPath = dir.file("err");
    {
        std::ofstream in(inPath, std::ios::binary);
        in << options.input;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    // When the caller names a file, outPath is never created and result.out stays empty.
    const std::string& stdoutPath = options.stdoutPath.empty() ? outPath : options.stdoutPath;
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    // The pointers refer into argStore's strings, so argStore must be complete before they are
    // taken and must outlive the spawn.
    std::vector<char*> argv;
    for (auto& a : argStore) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        envStore.emplace_back(*e);
    }
    envStore.insert(envStore.end(), options.env.begin(), options.env.end());
    std::vector<char*> envp;
    for (auto& e : envStore) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    RunResult result;
    pid_t pid = 0;
    // posix_spawn returns the error number itself. On failure exitCode keeps its initial -1, which
    // no finished child can produce.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        result.err = "cannot start " + program;
        return result;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The child has not been waited for yet, so pid still names it even if it has already exited.
    if (options.whileRunning) {
        options.whileRunning(pid);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by SIGKILL (9) gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

RunResult runDriverClient(const std::string& program, const std::vector<std::string>& args,
                          const RunOptions& options) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    for (;;) {
        RunResult result = runProgram(program, args, options);
        // kr5170-scan and the minimal client both say so in these words.
        const bool busy =
            result.exitCode == 1 && result.err.find("in use by another program") != std::string::npos;
        // The deadline is tested only after a run, so there is at least one, and a last busy
        // result is handed back as it is. Each repeat is a complete run and calls whileRunning
        // again.
        if (!busy || std::chrono::steady_clock::now() > deadline) {
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

}  // namespace kscan

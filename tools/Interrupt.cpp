#include "tools/Interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace kscan {
namespace {

volatile sig_atomic_t signalCount = 0;

// Written by the main thread, read by the handler; the flag publishes a completely written path.
char unfinishedPath[4096];
std::atomic<bool> haveUnfinished{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void onSignal(int) {
    signalCount = signalCount + 1;
    if (signalCount >= 2) {
        if (haveUnfinished.load()) {
            unlink(unfinishedPath);
        }
        _exit(130);
    }
}

}  // namespace

void installInterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read of the batch prompt returns on Ctrl-C
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

bool interrupted() {
    return signalCount > 0;
}

void clearInterrupt() {
    signalCount = 0;
}

void setUnfinishedFile(const char* path) {
    haveUnfinished.store(false);
    if (path && std::strlen(path) < sizeof unfinishedPath) {
        std::strcpy(unfinishedPath, path);
        haveUnfinished.store(true);
    }
}

}  // namespace kscan

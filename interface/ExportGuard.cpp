/*
 * Holds one process-wide mutex for a guard's lifetime, early returns included.
 */
#include "interface/ExportGuard.h"

namespace {
std::recursive_mutex& ExportMutex() {
    // Constructed on first use, thread-safely.
    static std::recursive_mutex mutex;
    return mutex;
}
}  // namespace

ExportGuard::ExportGuard() {
    ExportMutex().lock();
}

ExportGuard::~ExportGuard() {
    ExportMutex().unlock();
}

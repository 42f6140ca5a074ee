// One export at a time. The exports share the job record, the device link and the cache without a
// lock of their own, so two client threads calling at once would mix two jobs or free what the
// other still uses. Recursive, because the progress callback runs inside ReadScanData and may call
// an export itself.
#pragma once

#include <mutex>

class ExportGuard {
  public:
    ExportGuard();
    ~ExportGuard();
    ExportGuard(const ExportGuard&) = delete;
    ExportGuard& operator=(const ExportGuard&) = delete;
};

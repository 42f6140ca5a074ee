/*
 * Wraps each connection of an inner transport so that the CPU time of its transfers is added to
 * shared counters. A transfer runs on the caller's thread, is measured there and is then reported
 * to the owning transport, which also totals the bulk-in bytes. That total wakes threads waiting
 * for a given amount of data and stamps the moment a watched byte arrives. The counters are atomic
 * because transfers and queries may come from different threads; the lock serves the waiting
 * alone.
 */
#include "TimedTransport.h"

#include <time.h>

namespace bench {

namespace {

double CpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

// Plain nanoseconds, so that a time point fits the atomic integer; WatchedByteArrival turns them
// back.
int64_t SteadyNs(SteadyClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Every call of the inner connection is timed on the calling thread's CPU clock: what the model
// computes there (lines, registers, memory) is the model's; sleeping costs nothing.
class TimedConnection : public UsbDeviceConnection {
  public:
    // Owns the inner connection but only refers to the transport, which must therefore outlive
    // every connection it opened.
    TimedConnection(std::unique_ptr<UsbDeviceConnection> inner, TimedTransport& owner)
        : inner_(std::move(inner)), owner_(owner) {}

    UsbDeviceIds Ids() const override { return inner_->Ids(); }
    UsbStatus Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                      uint16_t length, uint32_t timeoutMs, uint32_t* transferred) override {
        const double start = ThreadCpuSeconds();
        const UsbStatus status =
            inner_->Control(requestType, request, value, index, data, length, timeoutMs, transferred);
        // Zero bytes here: the transfer counts as a request and for its CPU time, but not towards
        // the bulk-in total.
        owner_.Account(ThreadCpuSeconds() - start, 0);
        return status;
    }
    UsbStatus BulkOut(const uint8_t* data, uint32_t length, uint32_t timeoutMs,
                      uint32_t* transferred) override {
        const double start = ThreadCpuSeconds();
        const UsbStatus status = inner_->BulkOut(data, length, timeoutMs, transferred);
        owner_.Account(ThreadCpuSeconds() - start, 0);
        return status;
    }
    UsbStatus BulkIn(uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* transferred) override {
        const double start = ThreadCpuSeconds();
        // A local count, since the total is needed even when the caller passes no transferred
        // pointer.
        uint32_t moved = 0;
        const UsbStatus status = inner_->BulkIn(data, length, timeoutMs, &moved);
        owner_.Account(ThreadCpuSeconds() - start, moved);
        if (transferred) {
            *transferred = moved;
        }
        return status;
    }
    UsbStatus InterruptIn(uint8_t* data, uint32_t length, uint32_t timeoutMs,
                          uint32_t* transferred) override {
        const double start = ThreadCpuSeconds();
        const UsbStatus status = inner_->InterruptIn(data, length, timeoutMs, transferred);
        owner_.Account(ThreadCpuSeconds() - start, 0);
        return status;
    }

  private:
    std::unique_ptr<UsbDeviceConnection> inner_;
    TimedTransport& owner_;
};

}  // namespace

double ThreadCpuSeconds() {
    return CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

double ProcessCpuSeconds() {
    return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

std::unique_ptr<UsbDeviceConnection> TimedTransport::Open(int number) {
    std::unique_ptr<UsbDeviceConnection> inner = inner_.Open(number);
    if (!inner) {
        return nullptr;
    }
    return std::make_unique<TimedConnection>(std::move(inner), *this);
}

// The counters are cleared one by one, not as a single step, so call this while no transfer is
// running.
void TimedTransport::Reset() {
    modelCpuNs_ = 0;
    requests_ = 0;
    bulkInBytes_ = 0;
    watchedByte_ = 0;
    watchedArrivalNs_ = 0;
}

void TimedTransport::WatchBulkInBytes(uint64_t byteCount) {
    // Cleared before the new mark is set; the other way round, an arrival stamped in between would
    // be wiped out.
    watchedArrivalNs_ = 0;
    // The mark is an absolute total: with 1000 bytes already in, watching for 500 more sets it to
    // 1500.
    watchedByte_ = bulkInBytes_.load() + byteCount;
}

SteadyClock::time_point TimedTransport::WatchedByteArrival() const {
    return SteadyClock::time_point(std::chrono::nanoseconds(watchedArrivalNs_.load()));
}

void TimedTransport::Account(double cpuSeconds, uint32_t bulkInBytes) {
    modelCpuNs_ += static_cast<uint64_t>(cpuSeconds > 0 ? cpuSeconds * 1e9 : 0);
    ++requests_;
    if (bulkInBytes == 0) {
        return;
    }
    uint64_t total = 0;
    {
        // The total changes under the lock so that a waiter cannot test the old value, miss the
        // notification and sleep on.
        std::lock_guard guard(arrivalLock_);
        total = bulkInBytes_ += bulkInBytes;
    }
    arrival_.notify_all();
    const uint64_t watched = watchedByte_.load();
    // True just for the read that crosses the mark. With a mark of 1500, a read of 200 taking the
    // total from 1400 to 1600 is stamped; the next one starts at 1600 and is not. A mark of 0
    // means no watch.
    if (watched != 0 && total >= watched && total - bulkInBytes < watched) {
        watchedArrivalNs_ = SteadyNs(SteadyClock::now());
    }
}

bool TimedTransport::WaitForBulkInBytes(uint64_t byteCount, std::chrono::milliseconds limit) {
    std::unique_lock guard(arrivalLock_);
    // The condition is tested before sleeping, so bytes that have already come return true at
    // once; false means that the limit ran out first.
    return arrival_.wait_for(guard, limit, [&] { return bulkInBytes_.load() >= byteCount; });
}

}  // namespace bench

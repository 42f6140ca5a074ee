// A USB transport in front of the virtual scanner's that measures the time spent inside the
// device model, so that a benchmark can tell the driver's own work from the model's: the model
// computes every image line on the calling thread, which a real scanner does in its own hardware.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/UsbTransport.h"

namespace bench {

using SteadyClock = std::chrono::steady_clock;

// CPU seconds of the calling thread and of the whole process.
double ThreadCpuSeconds();
double ProcessCpuSeconds();

class TimedTransport : public UsbTransport {
  public:
    explicit TimedTransport(UsbTransport& inner) : inner_(inner) {}

    int DeviceCount() override { return inner_.DeviceCount(); }
    std::unique_ptr<UsbDeviceConnection> Open(int number) override;

    // Counters since the last Reset.
    void Reset();
    double ModelCpuSeconds() const { return modelCpuNs_.load() * 1e-9; }
    uint64_t Requests() const { return requests_.load(); }
    uint64_t BulkInBytes() const { return bulkInBytes_.load(); }
    // Watches for the bulk read that brings the byteCount-th byte from now on; its return time
    // (steady clock) is kept, the clock's epoch until it has come.
    void WatchBulkInBytes(uint64_t byteCount);
    SteadyClock::time_point WatchedByteArrival() const;
    // Blocks until bulk reads have brought byteCount bytes since the last Reset, or the limit ends.
    bool WaitForBulkInBytes(uint64_t byteCount, std::chrono::milliseconds limit);

    // Called by the connections around each transfer.
    void Account(double cpuSeconds, uint32_t bulkInBytes);

  private:
    UsbTransport& inner_;
    std::atomic<uint64_t> modelCpuNs_{0};
    std::atomic<uint64_t> requests_{0};
    std::atomic<uint64_t> bulkInBytes_{0};
    std::atomic<uint64_t> watchedByte_{0};
    std::atomic<int64_t> watchedArrivalNs_{0};
    std::mutex arrivalLock_;
    std::condition_variable arrival_;
};

}  // namespace bench

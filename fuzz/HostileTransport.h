// A USB transport whose devices answer requests with bytes from a script: any status, any byte
// count up to the one asked for, any data, any acknowledge byte, any status bits and byte counts
// in the registers the driver reads. What the driver meets when a device misbehaves in every way
// a device can. The script is a list of (gap, answer): gap requests answered by a scanner that
// is always ready, then one scripted answer, so a short script can strike any request of a job.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "platform/UsbTransport.h"

namespace fuzz {

// What a device does between the script's answers and once the script has run out.
enum class ScriptEnd : uint8_t {
    Cooperative,  // answers as a scanner that is always ready would (see Cooperate)
    Unplugged,    // every request: no device
    Quiet,        // every request succeeds with zero data and a correct acknowledge byte
    Stalling,     // every request stalls
};

// What the transport knows of a request.
struct HostileRequest {
    bool in;
    bool control;
    uint16_t value;  // control only
    uint16_t index;
    uint8_t* data;
    uint32_t length;
};

class HostileUsbTransport : public UsbTransport {
  public:
    // A new script; the devices of the previous one are dead from now on.
    void Load(const uint8_t* data, size_t size);
    int DeviceCount() override;
    std::unique_ptr<UsbDeviceConnection> Open(int number) override;

    int OpenConnections() const;  // connections opened and not yet closed
    uint64_t Requests() const;

    // One scripted answer; called by the connections with the transport's lock held.
    struct Answer {
        UsbStatus status;
        uint32_t transferred;
    };
    Answer Respond(const HostileRequest& request);

  private:
    friend class HostileConnection;
    uint32_t NextGap();
    mutable std::mutex lock_;
    std::vector<uint8_t> script_;
    Input input_{nullptr, 0};
    uint32_t generation_ = 0;
    int deviceCount_ = 0;
    int scannerNumber_ = 0;
    UsbDeviceIds otherIds_{};
    ScriptEnd end_ = ScriptEnd::Cooperative;
    uint32_t cooperativeLeft_ = 0;  // requests to answer cooperatively before the next scripted one
    uint32_t failingOpens_ = 0;
    int open_ = 0;
    uint64_t requests_ = 0;
};

HostileUsbTransport& HostileTransport();

}  // namespace fuzz

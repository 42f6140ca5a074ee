// Writes USB transfers to a pcap file in the Linux usbmon format (link type 220), one submission
// and one completion event per transfer, as the kernel's usbmon records them.
#pragma once

#include <cstdint>
#include <string>

#include "virtual/Scanner.h"

struct pcap;
struct pcap_dumper;

namespace vscan {

class Capture {
  public:
    Capture() = default;
    ~Capture() { stop(); }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    bool start(const std::string& path, double clockMs);
    void stop();
    bool active() const { return dumper_ != nullptr; }
    // startMs: when the transfer was submitted; record.timeMs: when it completed.
    void write(const TransferRecord& record, double startMs);

  private:
    void event(char type, const TransferRecord& record, double atMs, bool withData);

    pcap* pcap_ = nullptr;
    pcap_dumper* dumper_ = nullptr;
    double originClockMs_ = 0;
    double originWallSeconds_ = 0;
    uint64_t nextId_ = 1;
    uint64_t currentId_ = 0;
};

}  // namespace vscan

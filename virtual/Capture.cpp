/*
 * Records simulated USB transfers as a pcap file in the Linux usbmon format, which tools such as
 * Wireshark can read. start opens the file and ties the simulated clock to wall time; write then
 * turns a transfer into two events, a submission and a completion, sharing one id. event fills the
 * 64-byte header, appends the data and hands the packet to libpcap. Without an open file, write
 * does nothing.
 */
#include "virtual/Capture.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

namespace vscan {

namespace {

constexpr int kLinkTypeUsbLinuxMmapped = 220;
constexpr uint32_t kMaxCapturedData = 65536;  // usbmon cuts long transfers as well
constexpr uint8_t kDeviceNumber = 2;
constexpr uint16_t kBusNumber = 1;

// The 64-byte header of the usbmon binary interface, host byte order.
#pragma pack(push, 1)
struct UsbmonHeader {
    uint64_t id;
    uint8_t type;
    uint8_t transferType;
    uint8_t endpoint;
    uint8_t device;
    uint16_t bus;
    char setupFlag;
    char dataFlag;
    int64_t seconds;
    int32_t microseconds;
    int32_t status;
    uint32_t length;
    uint32_t capturedLength;
    uint8_t setup[8];
    int32_t interval;
    int32_t startFrame;
    uint32_t transferFlags;
    uint32_t descriptorCount;
};
#pragma pack(pop)
// The header is copied into the packet byte for byte, so its packing and field order are the file
// format; a changed field would shift all that follow.
static_assert(sizeof(UsbmonHeader) == 64);

// Gives the negative errno values of the Linux USB stack. The last return catches a value outside
// the enumeration.
int32_t usbStatus(Status status) {
    switch (status) {
        case Status::Ok:
            return 0;
        case Status::Timeout:
            return -2;  // -ENOENT: cancelled by the host after its time limit
        case Status::Stall:
            return -32;  // -EPIPE
        case Status::NoDevice:
            return -19;  // -ENODEV
        case Status::Error:
            return -71;  // -EPROTO
    }
    return -71;
}

bool isIn(TransferKind kind) {
    return kind == TransferKind::ControlIn || kind == TransferKind::BulkIn ||
           kind == TransferKind::InterruptIn;
}

}  // namespace

// Ends a running capture first. If the file cannot be opened, both pointers are null again, so
// write and stop stay harmless. clockMs must come from the same clock as the times later given to
// write.
bool Capture::start(const std::string& path, double clockMs) {
    stop();
    pcap_ =
        pcap_open_dead(kLinkTypeUsbLinuxMmapped, static_cast<int>(kMaxCapturedData + sizeof(UsbmonHeader)));
    if (!pcap_) {
        return false;
    }
    // pcap_open_dead only supplies the link type and the size limit; the file itself is created
    // here.
    dumper_ = pcap_dump_open(pcap_, path.c_str());
    if (!dumper_) {
        pcap_close(pcap_);
        pcap_ = nullptr;
        return false;
    }
    originClockMs_ = clockMs;
    originWallSeconds_ =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return true;
}

// Can be called repeatedly. The dumper is closed first, which writes out what is still buffered.
void Capture::stop() {
    if (dumper_) {
        pcap_dump_close(dumper_);
        dumper_ = nullptr;
    }
    if (pcap_) {
        pcap_close(pcap_);
        pcap_ = nullptr;
    }
}

void Capture::write(const TransferRecord& record, double startMs) {
    if (!dumper_) {
        return;
    }
    currentId_ = nextId_++;
    const bool in = isIn(record.kind);
    // Data travels with the event at which it is known: outgoing bytes with the submission,
    // incoming bytes with the completion.
    event('S', record, startMs, !in);
    event('C', record, record.timeMs, in);
}

void Capture::event(char type, const TransferRecord& record, double atMs, bool withData) {
    UsbmonHeader header{};
    header.id = currentId_;
    header.type = static_cast<uint8_t>(type);
    const bool control = record.kind == TransferKind::ControlOut || record.kind == TransferKind::ControlIn;
    switch (record.kind) {
        case TransferKind::ControlOut:
            header.transferType = 2;
            header.endpoint = 0x00;
            break;
        case TransferKind::ControlIn:
            header.transferType = 2;
            header.endpoint = 0x80;
            break;
        case TransferKind::BulkOut:
            header.transferType = 3;
            header.endpoint = 0x02;
            break;
        case TransferKind::BulkIn:
            header.transferType = 3;
            header.endpoint = 0x81;
            break;
        case TransferKind::InterruptIn:
            header.transferType = 1;
            header.endpoint = 0x83;
            header.interval = 8;
            break;
    }
    header.device = kDeviceNumber;
    header.bus = kBusNumber;
    // Moves simulated time onto the wall clock. Example: an origin of 500 ms at 1000.0 s puts an
    // event at 1750 ms at 1001.25 s, stored as 1001 seconds and 250000 microseconds.
    const double wall = originWallSeconds_ + (atMs - originClockMs_) / 1000.0;
    header.seconds = static_cast<int64_t>(std::floor(wall));
    header.microseconds = static_cast<int32_t>((wall - std::floor(wall)) * 1e6);
    const bool submission = type == 'S';
    header.status = submission ? -115 : usbStatus(record.status);  // -EINPROGRESS while pending
    if (submission && control) {
        // 0 says that the setup bytes are present, '-' that they are not. The 16-bit fields go low
        // byte first, as USB sends them: a value of 0x0102 becomes 02 01.
        header.setupFlag = 0;
        const SetupPacket& s = record.setup;
        const uint8_t setup[8] = {s.requestType,
                                  s.request,
                                  static_cast<uint8_t>(s.value & 0xFF),
                                  static_cast<uint8_t>(s.value >> 8),
                                  static_cast<uint8_t>(s.index & 0xFF),
                                  static_cast<uint8_t>(s.index >> 8),
                                  static_cast<uint8_t>(s.length & 0xFF),
                                  static_cast<uint8_t>(s.length >> 8)};
        std::memcpy(header.setup, setup, sizeof setup);
    } else {
        header.setupFlag = '-';
    }
    // A submission states what was asked for, a completion what really moved, so a short read
    // shows as two different lengths.
    const uint32_t moved = submission ? record.requested : record.transferred;
    header.length = moved;
    uint32_t captured = 0;
    if (withData) {
        // Limited by the bytes the record holds as well, so the copy below never reads past them.
        // Example: 100000 bytes moved and recorded are cut to 65536.
        captured = std::min<uint32_t>({moved, static_cast<uint32_t>(record.data.size()), kMaxCapturedData});
        header.dataFlag = 0;
    } else {
        header.dataFlag = submission ? '<' : '>';
    }
    header.capturedLength = captured;

    std::vector<uint8_t> packet(sizeof header + captured);
    std::memcpy(packet.data(), &header, sizeof header);
    if (captured) {
        std::memcpy(packet.data() + sizeof header, record.data.data(), captured);
    }
    pcap_pkthdr pkt{};
    pkt.ts.tv_sec = static_cast<time_t>(header.seconds);
    pkt.ts.tv_usec = header.microseconds;
    pkt.caplen = static_cast<uint32_t>(packet.size());
    // Keeps the uncut size, so a reader can tell that data was dropped: the 100000-byte transfer
    // has a caplen of 65600 and a len of 100064.
    pkt.len = static_cast<uint32_t>(sizeof header + moved);
    pcap_dump(reinterpret_cast<u_char*>(dumper_), &pkt, packet.data());
}

}  // namespace vscan

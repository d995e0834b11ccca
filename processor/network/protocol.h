// The agent protocol on the wire: every packet and record the agent and its
// remote peer exchange. Every integer is a 32-bit little-endian word; texts
// travel as UTF-16LE units without terminator, the session text and the
// process text as 36 single bytes. Fields follow each other without padding.
//
//   packet:        type u32, total length u32 (header included), payload
//   20003 identity   agent to peer, 44 bytes: 36 bytes session text
//   20004 login      peer to agent: the credential block (login.h)
//   20002 cancel     peer to agent, >= 12 bytes: cancel word at 8
//   20001 progress   peer to agent, >= 16 bytes: known version at 8, mask at 12
//   40003 report     agent to peer: 94-byte fixed part, then text records
//   text record:   type u32 (10001, 10002, 10004), length u32 (8 + 2 x units),
//                  UTF-16LE units
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Network {

namespace Packet {
constexpr uint32_t kProgressRequest = 20001;
constexpr uint32_t kCancelRequest = 20002;
constexpr uint32_t kIdentity = 20003;
constexpr uint32_t kLogin = 20004;
constexpr uint32_t kProgressReport = 40003;

constexpr uint32_t kHeaderSize = 8;
// The largest packet a peer sends is a login; a header claiming more closes
// the connection before anything is allocated.
constexpr uint32_t kMaxPeerPacket = 64 * 1024;

constexpr uint32_t kIdentitySize = 44;
constexpr uint32_t kSessionTextSize = 36;
constexpr uint32_t kCancelMinSize = 12;
constexpr uint32_t kProgressRequestMinSize = 16;
}  // namespace Packet

// The fixed part of a progress report.
namespace Report {
constexpr uint32_t kFixedSize = 94;
constexpr size_t kCount = 8;
constexpr size_t kFirstRecord = 12;
constexpr size_t kVersion = 16;
constexpr size_t kMask = 20;
constexpr size_t kStatus = 24;
constexpr size_t kMode = 28;
constexpr size_t kTotal = 32;
constexpr size_t kDone = 36;
constexpr size_t kStepTotal = 40;
constexpr size_t kStepDone = 44;
constexpr size_t kRunning = 48;
constexpr size_t kElapsed = 49;
constexpr size_t kStartTime = 53;
constexpr size_t kProcessId = 57;
constexpr size_t kProcessIdSize = 36;
constexpr size_t kPriority = 93;

constexpr uint32_t kTitleRecord = 10001;
constexpr uint32_t kCaptionRecord = 10002;
constexpr uint32_t kDetailRecord = 10004;

// Fields a report carries at once; a report with none of them and no full
// request holds only positions, the caption and the elapsed time and goes
// out at most once a second.
constexpr uint32_t kImmediateFields = 0x3bd5;
}  // namespace Report

inline uint32_t ReadLe32(const uint8_t* p) noexcept {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void WriteLe32(uint8_t* p, uint32_t v) noexcept {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// One whole packet as received: type, total length and the bytes (header
// included), which live only for the duration of the delivery.
struct PacketView {
    uint32_t type = 0;
    uint32_t length = 0;
    const uint8_t* bytes = nullptr;

    const uint8_t* Payload() const noexcept { return bytes + Packet::kHeaderSize; }
    uint32_t PayloadSize() const noexcept { return length - Packet::kHeaderSize; }
    // The word at an offset of the packet, when the packet holds it.
    bool Word(size_t offset, uint32_t& out) const noexcept {
        if (size_t(length) < offset + 4) return false;
        out = ReadLe32(bytes + offset);
        return true;
    }
};

}  // namespace Network

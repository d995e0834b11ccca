// Cuts a received byte stream into packets by the length word of each
// header. Whole packets inside a block are delivered straight from it; only
// a packet cut by the block's end is collected in the framer's buffer.
// A length below the header's 8 bytes or above the bound is a framing error,
// found before anything is allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "processor/network/protocol.h"

namespace Network {

class Framer {
public:
    using Deliver = void (*)(const PacketView& packet, void* context);

    explicit Framer(uint32_t max_packet = Packet::kMaxPeerPacket) : max_(max_packet) {}

    // Delivers every packet the bytes complete, in order. False on a framing
    // error; the framer then holds nothing and the stream must be closed.
    bool Feed(const uint8_t* data, size_t size, Deliver deliver, void* context);

    size_t Pending() const noexcept { return pending_.size(); }
    // The most the framer ever held for one cut packet.
    size_t Capacity() const noexcept { return pending_.capacity(); }

private:
    bool Acceptable(uint32_t length) const noexcept {
        return length >= Packet::kHeaderSize && length <= max_;
    }

    uint32_t max_;
    std::vector<uint8_t> pending_;
};

}  // namespace Network

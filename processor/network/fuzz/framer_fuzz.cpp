// The framer fed a stream cut into reads of sizes the input chooses: the
// first byte seeds the cuts, the rest is the stream. Every delivered packet
// must lie inside what was fed and hold its own length; the framer never
// holds more than its bound.
#include <cstdint>
#include <cstdlib>

#include "processor/network/framer.h"

namespace {
void Check(const Network::PacketView& p, void*) {
    if (p.length < Network::Packet::kHeaderSize || p.length > Network::Packet::kMaxPeerPacket ||
        Network::ReadLe32(p.bytes + 4) != p.length)
        std::abort();
    volatile uint8_t last = p.bytes[p.length - 1];
    (void)last;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint32_t cut = data[0] | 1u;
    ++data;
    --size;
    Network::Framer framer;
    size_t at = 0;
    while (at < size) {
        cut = cut * 1103515245u + 12345u;
        size_t n = 1 + (cut >> 16) % 300;
        if (n > size - at) n = size - at;
        if (!framer.Feed(data + at, n, &Check, nullptr)) break;
        if (framer.Capacity() > Network::Packet::kMaxPeerPacket) std::abort();
        at += n;
    }
    return 0;
}

/*
 * Reassembles packets from stream blocks of any size. Feed first completes a packet left over from
 * the previous call, then delivers the whole packets in the block, and keeps the cut tail for the
 * next call.
 */
#include "processor/network/framer.h"

#include <algorithm>

#include "processor/network/login.h"

namespace Network {

bool Framer::Feed(const uint8_t* data, size_t size, Deliver deliver, void* context) {
    if (!pending_.empty()) {
        // Complete the header first.
        if (pending_.size() < Packet::kHeaderSize) {
            const size_t take = std::min(Packet::kHeaderSize - pending_.size(), size);
            pending_.insert(pending_.end(), data, data + take);
            data += take;
            size -= take;
            if (pending_.size() < Packet::kHeaderSize) return true;
        }
        const uint32_t length = ReadLe32(pending_.data() + 4);
        if (!Acceptable(length)) {
            std::vector<uint8_t>().swap(pending_);
            return false;
        }
        pending_.reserve(length);
        // With 5 bytes pending, a 20-byte packet and a block of 30, the header takes 3, this step
        // takes 12, and 15 remain for the loop below.
        const size_t take = std::min(size_t(length) - pending_.size(), size);
        pending_.insert(pending_.end(), data, data + take);
        data += take;
        size -= take;
        if (pending_.size() < length) return true;
        // The view points into pending_, so it is valid only until deliver returns.
        const PacketView packet{ReadLe32(pending_.data()), length, pending_.data()};
        deliver(packet, context);
        // The packet may have been a login.
        WipeBytes(pending_.data(), pending_.size());
        pending_.clear();
    }
    while (size >= Packet::kHeaderSize) {
        const uint32_t length = ReadLe32(data + 4);
        if (!Acceptable(length)) return false;
        if (size < length) break;
        deliver(PacketView{ReadLe32(data), length, data}, context);
        data += length;
        size -= length;
    }
    if (size > 0) {
        // A full header here means the loop stopped at an incomplete packet, whose length it had
        // already checked.
        if (size >= Packet::kHeaderSize) pending_.reserve(ReadLe32(data + 4));
        pending_.assign(data, data + size);
    }
    return true;
}

}  // namespace Network

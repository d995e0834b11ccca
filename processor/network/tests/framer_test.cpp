// The framer: packets cut across reads, many in one block, and the lengths
// that must close the stream before anything is allocated for them.
#include <gtest/gtest.h>

#include "processor/network/framer.h"
#include "processor/network/tests/peer.h"

using Network::Framer;
using PeerKit::Bytes;
using PeerKit::MakePacket;

namespace {

struct Seen {
    std::vector<Bytes> packets;
    static void Take(const Network::PacketView& p, void* self) {
        // The bytes are copied because the view points into the read's block or the framer's own
        // buffer, and the test compares packets only after the feeding is over.
        static_cast<Seen*>(self)->packets.emplace_back(p.bytes, p.bytes + p.length);
    }
};

Bytes Join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

TEST(Framer, DeliversEachPacketOnceWhateverTheReadsCut) {
    const std::vector<Bytes> packets = {MakePacket(20001, PeerKit::Words({0, 0x100000})),
                                        MakePacket(7, {}), MakePacket(20002, PeerKit::Words({1})),
                                        MakePacket(20004, Bytes(9000, 0x41))};
    const Bytes stream = Join(packets);
    struct Case {
        const char* what;
        std::vector<size_t> cuts;  // sizes of the reads; the rest in one
    };
    // These reads already take the whole stream, so the Feed after the loop gets 0 bytes and must
    // still succeed without delivering anything again.
    std::vector<size_t> ones(stream.size(), 1);
    // With 8 header bytes each, the packets end at 16, 24, 36 and 9044. The reads {3, 2, 30, 4}
    // therefore stop at 3, 5, 35 and 39: twice inside the first header, one byte short of the
    // third packet's end, and three bytes into the fourth header.
    const Case cases[] = {
        {"one block", {}},
        {"1-byte pieces", ones},
        {"three whole then the fourth cut", {24 + 8 + 12 + 100, 5000}},
        {"cut inside a header", {3, 2, 30, 4}},
        {"cut right after a header", {8, 16, 8}},
    };
    for (const Case& c : cases) {
        Framer f;
        Seen seen;
        size_t at = 0;
        for (size_t n : c.cuts) {
            ASSERT_TRUE(f.Feed(stream.data() + at, n, &Seen::Take, &seen)) << c.what;
            at += n;
        }
        ASSERT_TRUE(f.Feed(stream.data() + at, stream.size() - at, &Seen::Take, &seen)) << c.what;
        EXPECT_EQ(seen.packets, packets) << c.what;
        EXPECT_EQ(f.Pending(), 0u) << c.what;
    }
}

TEST(Framer, RefusesLengthsOutsideTheBoundBeforeAllocating) {
    struct Case {
        const char* what;
        uint32_t length;
        bool cut;  // the header arrives in two reads
    };
    // A length of 4 would leave less than nothing for the payload, 64 KiB + 1 misses the bound by
    // one byte, and 0xFFFFFFFF would pass for -1 in a signed comparison.
    const Case cases[] = {
        {"below the header", 4, false},
        {"zero", 0, true},
        {"just above 64 KiB", 64 * 1024 + 1, false},
        {"2 GiB", 0x7FFFFFFF, false},
        {"4 GiB", 0xFFFFFFFF, true},
    };
    for (const Case& c : cases) {
        Framer f;
        Seen seen;
        Bytes head = PeerKit::Words({20004, c.length});
        head.push_back(1);
        bool ok = true;
        if (c.cut) {
            // Five bytes hold the type and one byte of the length, so nothing can be judged yet
            // and this read must succeed; the next one completes the length and must fail.
            ok = f.Feed(head.data(), 5, &Seen::Take, &seen);
            EXPECT_TRUE(ok) << c.what;
            ok = f.Feed(head.data() + 5, head.size() - 5, &Seen::Take, &seen);
        } else {
            ok = f.Feed(head.data(), head.size(), &Seen::Take, &seen);
        }
        EXPECT_FALSE(ok) << c.what;
        EXPECT_TRUE(seen.packets.empty()) << c.what;
        // A buffer sized from the claimed length before the check would show up here.
        EXPECT_LE(f.Capacity(), 64u * 1024) << c.what;
    }
    // The bound itself is a packet.
    Framer f;
    Seen seen;
    // 65528 payload bytes and 8 header bytes make exactly 65536, so the bound is inclusive. The
    // cut after 100 bytes sends this packet through the framer's own buffer as well.
    const Bytes biggest = MakePacket(20004, Bytes(64 * 1024 - 8, 0));
    EXPECT_TRUE(f.Feed(biggest.data(), 100, &Seen::Take, &seen));
    EXPECT_TRUE(f.Feed(biggest.data() + 100, biggest.size() - 100, &Seen::Take, &seen));
    EXPECT_EQ(seen.packets.size(), 1u);
}

TEST(Framer, WholePacketsComeStraightFromTheBlockAndOnlyACutOneIsCollected) {
    const std::vector<Bytes> packets = {
        MakePacket(20001, PeerKit::Words({0, 1})), MakePacket(20002, PeerKit::Words({1})),
        MakePacket(9, Bytes(3, 7)), MakePacket(20004, Bytes(9000, 0x42))};
    const Bytes stream = Join(packets);
    struct Where {
        std::vector<const uint8_t*> at;
        static void Take(const Network::PacketView& p, void* self) {
            // Only the address is kept, to be compared later and never read through.
            static_cast<Where*>(self)->at.push_back(p.bytes);
        }
    };
    // Reads as the connection makes them: blocks of 8192 bytes.
    constexpr size_t kBlock = 8192;
    Framer f;
    Where where;
    ASSERT_TRUE(f.Feed(stream.data(), kBlock, &Where::Take, &where));
    ASSERT_EQ(where.at.size(), 3u);
    size_t offset = 0;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(where.at[i], stream.data() + offset) << "packet " << i << " was copied";
        offset += packets[i].size();
    }
    // The small packets take 16 + 12 + 11 = 39 bytes, so 8153 bytes of the 9008-byte packet wait
    // for the second read.
    EXPECT_EQ(f.Pending(), kBlock - offset);
    EXPECT_EQ(f.Capacity(), packets[3].size()) << "the cut packet's buffer holds it exactly";
    ASSERT_TRUE(f.Feed(stream.data() + kBlock, stream.size() - kBlock, &Where::Take, &where));
    ASSERT_EQ(where.at.size(), 4u);
    // Its bytes came in two reads, so it has to be handed out from the framer's buffer, not from
    // the stream.
    EXPECT_FALSE(where.at[3] >= stream.data() && where.at[3] < stream.data() + stream.size());
    EXPECT_EQ(f.Pending(), 0u);
}

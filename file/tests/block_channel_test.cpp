// The synchronous block channel between two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "file/block_channel.h"
#include "file/tests/test_util.h"

namespace {

TEST(BlockChannel, LargeOfferIsTakenInPieces) {
    BlockChannel channel;
    std::atomic<bool> done{false};
    bool sent = false;
    uint32_t sent_moved = 0;
    std::thread sender([&] {
        char data[] = "0123456789";
        sent = channel.Transfer(BlockChannel::kSend, data, 10, sent_moved);
        done = true;
    });
    char got[10] = {};
    uint32_t moved = 0;
    EXPECT_TRUE(channel.Transfer(BlockChannel::kReceive, got, 4, moved));
    EXPECT_EQ(moved, 4u);
    EXPECT_EQ(std::string(got, 4), "0123");
    // Six bytes are still offered: the sender cannot have finished.
    EXPECT_FALSE(done);
    EXPECT_TRUE(channel.Transfer(BlockChannel::kReceive, got + 4, 6, moved));
    EXPECT_EQ(moved, 6u);
    sender.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(sent_moved, 10u);
    EXPECT_EQ(std::string(got, 10), "0123456789");
}

TEST(BlockChannel, CloseWhileTheReceiverWaits) {
    BlockChannel channel;
    bool received = true;
    uint32_t moved = 0;
    char got[100];
    std::thread receiver(
        [&] { received = channel.Transfer(BlockChannel::kReceive, got, 100, moved); });
    char data[30];
    memset(data, 'x', sizeof data);
    uint32_t sent = 0;
    EXPECT_TRUE(channel.Transfer(BlockChannel::kSend, data, 30, sent));
    channel.Close(BlockChannel::kSend);
    receiver.join();
    EXPECT_FALSE(received);
    EXPECT_EQ(moved, 30u);
}

TEST(BlockChannel, ReceiveAfterTheSenderClosed) {
    BlockChannel channel;
    std::thread closer([&] { channel.Close(BlockChannel::kSend); });
    char got[8];
    uint32_t moved = 99;
    EXPECT_FALSE(channel.Transfer(BlockChannel::kReceive, got, 8, moved));
    EXPECT_EQ(moved, 0u);
    closer.join();  // the closing sender was released
}

TEST(BlockChannel, AbandonedSideNeverHoldsTheOther) {
    BlockChannel channel;
    channel.Abandon(BlockChannel::kReceive);
    uint32_t moved = 5;
    char data[4] = {};
    EXPECT_FALSE(channel.Transfer(BlockChannel::kSend, data, 4, moved));
    EXPECT_EQ(moved, 0u);
    channel.Close(BlockChannel::kSend);  // returns at once
    channel.Abandon(BlockChannel::kSend);

    // Abandoning releases a close that waits for it.
    BlockChannel second;
    std::thread closer([&] { second.Close(BlockChannel::kSend); });
    // The closer's notice is found, or abandoning comes first and the close
    // returns at once: either way the join returns.
    second.Abandon(BlockChannel::kReceive);
    closer.join();
}

// Both sides in pieces of changing sizes: the bytes arrive unchanged and in
// order.
TEST(BlockChannel, StreamOfPieces) {
    BlockChannel channel;
    const std::string data = filetest::Pattern(1 << 20, 9);
    std::thread sender([&] {
        size_t at = 0, step = 1;
        while (at < data.size()) {
            uint32_t n = uint32_t(std::min(step, data.size() - at));
            uint32_t moved = 0;
            channel.Transfer(BlockChannel::kSend, const_cast<char*>(data.data()) + at, n, moved);
            at += n;
            step = step * 7 % 9973 + 1;
        }
        channel.Close(BlockChannel::kSend);
    });
    std::string got;
    std::vector<char> buffer(5000);
    size_t step = 3;
    for (;;) {
        uint32_t n = uint32_t(step % buffer.size() + 1), moved = 0;
        bool more = channel.Transfer(BlockChannel::kReceive, buffer.data(), n, moved);
        got.append(buffer.data(), moved);
        if (!more) break;
        step = step * 5 + 11;
    }
    sender.join();
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

}  // namespace

// The share access handler slot: process default, per-thread overrides
// (a null override hides the default for its thread only).
#include "file/mount/volume/share_access.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

bool Yes(rio_dir*, const char16_t*) {
    return true;
}
bool No(rio_dir*, const char16_t*) {
    return false;
}

TEST(ShareAccessSlot, DefaultAndThreadOverrides) {
    EXPECT_EQ(GetShareAccessHandler(), nullptr);
    EXPECT_EQ(SetShareAccessHandler(&Yes, true), nullptr);
    EXPECT_EQ(GetShareAccessHandler(), &Yes);

    // A thread's null override hides the default for that thread only.
    ShareAccessHandler in_thread = &Yes;
    ShareAccessHandler previous = nullptr;
    std::thread t([&] {
        previous = SetShareAccessHandler(nullptr, false);
        in_thread = GetShareAccessHandler();
    });
    t.join();
    EXPECT_EQ(previous, ShareAccessNoOverride());
    EXPECT_EQ(in_thread, nullptr);
    EXPECT_EQ(GetShareAccessHandler(), &Yes);

    // This thread's own override, then its removal.
    EXPECT_EQ(SetShareAccessHandler(&No, false), ShareAccessNoOverride());
    EXPECT_EQ(GetShareAccessHandler(), &No);
    EXPECT_EQ(SetShareAccessHandler(nullptr, false), &No);
    EXPECT_EQ(GetShareAccessHandler(), nullptr);
    EXPECT_EQ(SetShareAccessHandler(ShareAccessNoOverride(), false), nullptr);
    EXPECT_EQ(GetShareAccessHandler(), &Yes);

    EXPECT_EQ(SetShareAccessHandler(nullptr, true), &Yes);
    EXPECT_EQ(GetShareAccessHandler(), nullptr);
}

}  // namespace

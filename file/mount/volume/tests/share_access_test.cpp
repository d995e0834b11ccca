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

// A guard hides every handler from its thread while it lives and gives the
// thread back exactly what it had: no override, or its own override;
// guards nest.
TEST(ShareAccessSlot, AGuardHidesTheHandlersFromItsThreadOnly) {
    SetShareAccessHandler(&Yes, true);
    struct Case {
        const char* what;
        ShareAccessHandler own;  // the thread's override before the guard
        ShareAccessHandler after;
    } cases[] = {
        {"no override", ShareAccessNoOverride(), &Yes},
        {"own override", &No, &No},
        {"null override", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShareAccessHandler inside = &Yes, nested = &Yes, between = &Yes, after = &Yes,
                           other = nullptr;
        std::thread t([&] {
            SetShareAccessHandler(c.own, false);
            {
                NetInteractiveGuard guard;
                inside = GetShareAccessHandler();
                // Another thread still has the default.
                std::thread([&] { other = GetShareAccessHandler(); }).join();
                {
                    NetInteractiveGuard again;
                    nested = GetShareAccessHandler();
                }
                between = GetShareAccessHandler();
            }
            after = GetShareAccessHandler();
        });
        t.join();
        EXPECT_EQ(inside, nullptr);
        EXPECT_EQ(nested, nullptr);
        EXPECT_EQ(between, nullptr);
        EXPECT_EQ(other, &Yes);
        EXPECT_EQ(after, c.after);
    }
    SetShareAccessHandler(nullptr, true);
}

}  // namespace

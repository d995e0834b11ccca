#include "file/control_codes.h"

#include <gtest/gtest.h>

namespace {

// The codes as the four characters in memory order, read little-endian.
TEST(ControlCodes, ValuesOfTheTable) {
    struct Case {
        uint32_t tag;
        uint32_t value;
    };
    const Case cases[] = {
        {ControlTag::WriteLock, 0x4B4C5753},     {ControlTag::WritePadding, 0x44415057},
        {ControlTag::Device, 0x50595347},        {ControlTag::Split, 0x544C5053},
        {ControlTag::Preload, 0x444C5250},       {ControlTag::ArchiveIdentity, 0x4D544647},
        {ControlTag::VolumeRange, 0x4E425647},   {ControlTag::VolumeCount, 0x4E435647},
        {ControlTag::ReleaseMedium, 0x544E4D44}, {ControlTag::UncachedOpener, 0x5244434E},
    };
    for (const Case& c : cases) EXPECT_EQ(c.tag, c.value) << std::hex << c.value;
    // Each message starts with its own code; the lock travels pointer-sized.
    EXPECT_EQ(WriteLockMessage().tag, ControlTag::WriteLock);
    EXPECT_EQ(sizeof(WriteLockMessage::mutex), sizeof(void*));
    SplitMessage split;
    EXPECT_EQ(split.tag, ControlTag::Split);
    EXPECT_EQ(split.volume_limit, INT64_MAX);
    EXPECT_EQ(ArchiveIdentityMessage().tag, ControlTag::ArchiveIdentity);
    EXPECT_EQ(ReleaseMediumMessage().tag, ControlTag::ReleaseMedium);
}

}  // namespace

// The image holder's device name as the restored Windows knows it.
#include "recovery/flitback/source_device.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SourceDeviceName, DisksCountedFromZero) {
    const struct {
        uint32_t disk, partition;
        const char* want;  // null: none
    } cases[] = {
        {1, 2, "\\Device\\Harddisk0\\Partition2"},
        {3, 11, "\\Device\\Harddisk2\\Partition11"},
        {0xFFFFFFFF, 1, "\\Device\\Harddisk4294967294\\Partition1"},
        {0, 1, nullptr},
        {1, 0, nullptr},
    };
    for (const auto& c : cases) {
        const auto got = Flitback::SourceDeviceName(c.disk, c.partition);
        ASSERT_EQ(got.has_value(), c.want != nullptr) << c.disk << "/" << c.partition;
        if (!got) continue;
        std::string text;
        got->toUTF8String(text);
        EXPECT_EQ(text, c.want);
    }
}

}  // namespace

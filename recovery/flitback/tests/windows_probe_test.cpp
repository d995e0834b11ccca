// The default entry of an untrusted boot.ini: the partition number and the
// Windows directory it names, or nothing for a text that does not name one
// that could be followed safely.
#include "recovery/flitback/windows_probe.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DefaultEntryOf, NamesThePartitionAndDirectoryOrNothing) {
    const struct {
        const char* text;
        bool found;
        uint32_t partition;
        const char* directory;
    } cases[] = {
        {"[boot loader]\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n", true, 1,
         "\\WINDOWS"},
        {"DEFAULT=MULTI(0)DISK(0)RDISK(0)PARTITION(2)\\WINNT  \n", true, 2, "\\WINNT"},
        // Only a key at the start of a line counts.
        {"xdefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\n", false, 0, ""},
        {"timeout=3\nxdefault=a\ndefault=multi(0)partition(3)\\W\n", true, 3, "\\W"},
        {"default=multi(0)disk(0)rdisk(0)partition(0)\\WINDOWS\n", false, 0, ""},
        {"default=multi(0)disk(0)rdisk(0)partition(1)WINDOWS\n", false, 0, ""},
        {"default=multi(0)disk(0)rdisk(0)partition(1)\\..\\x\n", false, 0, ""},
        {"default=multi(0)disk(0)rdisk(0)partition(1)\\C:\\x\n", false, 0, ""},
        {"default=multi(0)disk(0)rdisk(0)partition(12345)\\WINDOWS\n", false, 0, ""},
        {"default=multi(0)disk(0)rdisk(0)partition(1)\\\n", false, 0, ""},
        {"default=multi(0)disk(0)rdisk(0)partition(", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const auto& c : cases) {
        uint32_t partition = 0;
        std::string directory;
        EXPECT_EQ(Flitback::DefaultEntryOf(c.text, partition, directory), c.found) << c.text;
        if (!c.found) continue;
        EXPECT_EQ(partition, c.partition) << c.text;
        EXPECT_EQ(directory, c.directory) << c.text;
    }
}

}  // namespace

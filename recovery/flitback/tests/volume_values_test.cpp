// The driver's partition values of a restored disk, with the selection and
// the boot areas that were or were not restored.
#include "recovery/flitback/volume_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Flitback::VolumeEntry;

std::string Narrow(const Processor::String& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

TEST(VolumeValues, SelectionAndRestoredBootAreas) {
    const std::vector<VolumeEntry> disk = {{2, 101}, {3, 102}, {4, 103}};
    const struct {
        const char* name;
        std::vector<int32_t> selection;
        std::vector<bool> restored;
        std::vector<uint32_t> values;
    } cases[] = {
        {"all selected", {}, {true, true, true}, {2, 3, 4}},
        {"only 3", {3}, {true, true, true}, {0, 3, 0}},
        {"3 and an index the disk lacks", {9, 3}, {true, true, true}, {0, 3, 0}},
        // A boot area that failed names no image partition.
        {"boot area of 3 failed", {}, {true, false, true}, {2, 0, 4}},
        {"flags missing", {}, {true}, {2, 0, 0}},
        {"negative selection matches nothing", {-3}, {true, true, true}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        const std::vector<VolumeEntry> chosen = Flitback::ApplySelection(disk, c.selection);
        ASSERT_EQ(chosen.size(), disk.size()) << c.name;
        for (size_t i = 0; i < disk.size(); ++i) EXPECT_EQ(chosen[i].holder, disk[i].holder);
        const auto params = Flitback::VolumeParameters(chosen, c.restored);
        ASSERT_EQ(params.size(), c.values.size()) << c.name;
        for (size_t i = 0; i < params.size(); ++i) {
            EXPECT_EQ(Narrow(params[i].name), "Volume" + std::to_string(i)) << c.name;
            EXPECT_EQ(params[i].value.Type(), Processor::Variant::TULong) << c.name;
            EXPECT_EQ(params[i].value.AsULong(), c.values[i]) << c.name << " " << i;
        }
    }
}

TEST(VolumeValues, DiskTableAsLittleEndianWords) {
    const Flitback::ServiceParameter p = Flitback::DiskParameter(1, {5, 0, 0x01020304});
    EXPECT_EQ(Narrow(p.name), "Disk1");
    ASSERT_EQ(p.value.Type(), Processor::Variant::TBinary);
    const Processor::BinaryRef b = p.value.AsBinary();
    ASSERT_TRUE(b);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->data), b->size),
              std::string("\5\0\0\0\0\0\0\0\4\3\2\1", 12));
}

}  // namespace

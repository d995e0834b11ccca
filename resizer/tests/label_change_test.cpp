// Changing a label in place, through the copy of the volume's own type, and
// the refusal where no such copy exists.
#include "resizer/label_change.h"

#include <gtest/gtest.h>

#include <cstring>

#include "resizer/tests/processor_kit.h"
#include "testkit/mem_disk.h"

namespace {

using namespace ResizerTest;

struct LabelCase {
    const char* name;
    // The type the description claims. 0 also leaves it without allowed types.
    uint32_t recorded;
    // The type whose SetLabel asks for a copy. 0xFFFFFFFF matches no type, so the label is then
    // set in place.
    uint32_t needs_copy;
    std::vector<std::string> calls;
    std::string error;
};

class LabelChange : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelChange, InPlaceOrThroughOwnTypeCopy) {
    const LabelCase& c = GetParam();
    // Has to come before the script is filled in, because its constructor resets the script.
    ScopedTable table({0, 5, 9});
    Scripted().label_needs_copy = c.needs_copy;
    Scripted().labels = true;
    TestSupport::MemDisk disk(256);
    std::atomic<uint8_t> cancel{0};
    resizer::VolumeInfo d;
    d.disk = &disk;
    d.sectorSize = 512;
    d.firstSector = 16;
    d.partitionSectors = 100;
    d.type = c.recorded;
    // Bits 5 and 9 give 32 + 512 = 544.
    d.allowedTypes = c.recorded == 0 ? 0 : 1u << 5 | 1u << 9;
    d.cancelFlag = &cancel;
    resizer::FormatParameters p;
    p.labelGiven = true;
    // Nine bytes include the terminator, which EXPECT_STREQ relies on below.
    std::memcpy(p.label, "NEWLABEL", 9);
    resizer::VolumeInfo out;
    // Starts as true, so the check below proves that ChangeLabel clears it, even when it raises an
    // error.
    bool modified = true;
    const std::string error = RaisedText([&] { resizer::ChangeLabel(d, p, out, &modified); });
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(Scripted().calls, c.calls);
    EXPECT_FALSE(modified);
    if (c.error.empty()) {
        EXPECT_STREQ(reinterpret_cast<const char*>(out.label), "NEWLABEL");
    }
}

// In the second case the first attempt raises ResizeRequired, after which a copy is planned with
// the label and filled from sector 16, with cancelling disabled on both sides.
INSTANTIATE_TEST_SUITE_P(
    Cases, LabelChange,
    ::testing::Values(
        LabelCase{"InPlace", 9, 0xFFFFFFFF, {"label"}, ""},
        LabelCase{
            "CopyOfItsOwnType", 9, 9, {"label", "plan NEWLABEL", "resize 16 uncancellable"}, ""},
        // The scripted type 0 stands for a volume no processor recognises.
        LabelCase{"WholeVolumeCannotCarryALabel", 0, 0, {"label"}, "Unable to set volume label"}),
    [](const ::testing::TestParamInfo<LabelCase>& i) { return std::string(i.param.name); });

}  // namespace

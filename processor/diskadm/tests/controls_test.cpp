// The value controls of a planned partition over a real layout: a create
// context on an sfdisk image, with the partition processor's estimates
// answered by a double. What each control writes is read back through the
// context's own ids (196 desired begin, 209 desired size).
#include <gtest/gtest.h>

#include "processor/catalogue.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_controls.h"
#include "processor/diskadm/da_label.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "processor/operation_context.h"

using namespace DaProcessor;
using namespace TestSupport;
namespace P = DaParam;

namespace {

// Stands in for the partition processor so that the size limits of a planned partition come from
// fixed answers: 2048 sectors when a minimum is asked for, otherwise the size the target already
// has. The target is read only in the second case. The default error it returns stands for
// success.
class Estimates : public PartitionProcessor {
public:
    Common::Error Run(ProcessorRequest& r) override {
        r.size = r.computing_minimum ? 2048 : r.target->partitionSectors;
        return {};
    }
};

// Counts notifications and ignores which control sent them. Tests keep it on the stack while a
// registered control lives until TearDown, so it must be removed from the control before the test
// body ends.
class CountingListener : public Processor::ControlListener {
public:
    void ControlChanged(uint32_t) override { ++calls; }
    int calls = 0;
};

// Fixture that plans a new partition on a real image and hands the controls a context to work
// through. The tests write through a control and read the layer's parameters back, so both sides
// of the conversion are checked.
class ContextControls : public LayerTest {
protected:
    void SetUp() override {
        SetPartitionProcessor(&estimates_);
        SetFsRegistry(&registry_);
    }
    // The order matters: the context is released while the layer is still open, then the layer
    // goes down, and the two global pointers are cleared last. They point at members of this
    // fixture, which die right after.
    void TearDown() override {
        context_ = {};
        LayerTest::TearDown();
        SetFsRegistry(nullptr);
        SetPartitionProcessor(nullptr);
    }
    // A create context in the free space behind one partition.
    void OpenCreateContext() {
        // A skip here leaves only this helper, not the test that called it, so the callers test
        // IsSkipped() themselves before going on.
        REQUIRE_TOOL("sfdisk");
        const std::string img = MakeImage("controls.img", 64ull << 20);
        // The partition ends at sector 22528 of the image's 131072, which leaves 108544 sectors,
        // or 53 MiB, behind it for the plan.
        ASSERT_TRUE(Sfdisk(img, "label: dos\n2048,20480,83\n"));
        ASSERT_TRUE(Open({img}));
        ASSERT_TRUE(SelectDisk(1));
        da_set_param(P::kCreate, 0);
        da_set_param(P::kPrimary, 1);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        // The head parameter is the highest head number, not a count, hence the + 1. With a last
        // head of 254 and 63 sectors per track a cylinder is 255 * 63 = 16065 sectors.
        cylinder_ = (da_get_param(P::kMaxHead) + 1) * da_get_param(P::kMaxSect);
        free_begin_ = da_get_param(P::kFreeBegin);
        free_size_ = da_get_param(P::kFreeSize);
        ASSERT_GT(cylinder_, 1u);
        // The space test shrinks the partition to four cylinders and then moves it about, so the
        // region has to be larger than that.
        ASSERT_GT(free_size_, 4 * cylinder_);
        context_ = Processor::AutoRef<Processor::OperationContextImpl>(
            new Processor::OperationContextImpl);
    }
    // Puts the control under the context, which re-reads it after a write and so gets its
    // listeners told. The concrete type is kept for the caller. Two controls in one context take
    // different keys.
    template <class T>
    T* Register(uint32_t key, T* control) {
        context_->RegisterControl(key, control);
        return control;
    }

    Estimates estimates_;
    TypeRegistry registry_;
    Processor::AutoRef<Processor::OperationContextImpl> context_;
    // All three are in sectors; free_begin_ is an absolute position on the disk, and free_begin_ +
    // free_size_ is the first sector behind the region.
    uint64_t cylinder_ = 0, free_begin_ = 0, free_size_ = 0;
};

TEST_F(ContextControls, SizeStepsByOneCylinderInSectorsAndShowsBytes) {
    OpenCreateContext();
    if (IsSkipped()) return;
    auto* size = Register(1, new DaValueControl(context_.Raw(), P::kSize, P::kSize,
                                                DaValueControl::kCylinderStep |
                                                    DaValueControl::kSectorsShownAsBytes));
    CountingListener listener;
    size->AddListener(&listener);
    // Refresh returns true only when the value read differs from the cached one. The cache stays
    // in sectors; GetValue alone applies the factor 512.
    ASSERT_TRUE(size->Refresh(0));
    const uint64_t v = size->CachedValue();
    ASSERT_GT(v, 0u);
    EXPECT_EQ(size->GetValue(), double(v) * 512);
    EXPECT_FALSE(size->Refresh(0)) << "unchanged: nothing to tell";

    size->StepDown();
    EXPECT_EQ(da_get_param(P::kDesiredSize), v - cylinder_);
    EXPECT_EQ(listener.calls, 1) << "the context re-read the control and told its listener";
    EXPECT_EQ(size->CachedValue(), da_get_param(P::kSize));
    // The size is read again because the layer may settle on another size than the one desired;
    // the step up starts from the size in force, not from the earlier request.
    const uint64_t v2 = size->CachedValue();
    size->StepUp();
    EXPECT_EQ(da_get_param(P::kDesiredSize), v2 + cylinder_);
    EXPECT_EQ(listener.calls, 2);
    size->RemoveListener(&listener);

    // A control whose cached value is 0 steps down to 0, never round to the
    // top of the range.
    DaValueControl fresh(context_.Raw(), P::kSize, P::kSize, DaValueControl::kCylinderStep);
    // Neither registered nor refreshed, so its cache is still 0 although the partition has a size.
    // Subtracting a cylinder from an unsigned 0 would wrap without the clamp.
    fresh.StepDown();
    EXPECT_EQ(da_get_param(P::kDesiredSize), 0u);
}

// The unit words of the runtime's catalogue, for the size texts; the
// process goes back to no catalogue afterwards.
class UnitWords {
public:
    UnitWords() {
        using W = Processor::CatalogueEntry;
        Processor::InstallMessageCatalogue({{Processor::Msg::UnitBytes, W::Wide(u" bytes")},
                                            {Processor::Msg::UnitGB, W::Wide(u" GB")},
                                            {Processor::Msg::UnitKB, W::Wide(u" KB")},
                                            {Processor::Msg::UnitMB, W::Wide(u" MB")},
                                            {Processor::Msg::UnitTB, W::Wide(u" TB")}},
                                           Processor::kCatalogueCount);
    }
    ~UnitWords() { Processor::InstallMessageCatalogue({}, 0); }
};

// What a page shows and what is typed into it: the size is shown in bytes
// with a unit chosen for it, and a typed text is read in the unit it names,
// or in the unit last shown, and written as sectors.
TEST_F(ContextControls, SizeTextIsShownInBytesAndTypedTextIsWrittenInSectors) {
    OpenCreateContext();
    if (IsSkipped()) return;
    // Has to be a named object: the unit words must stay installed for every GetText and SetText
    // below.
    UnitWords words;
    auto* size = Register(1, new DaValueControl(context_.Raw(), P::kSize, P::kFullSize,
                                                DaValueControl::kCylinderStep |
                                                    DaValueControl::kSectorsShownAsBytes));
    ASSERT_TRUE(size->Refresh(0));
    const uint64_t full = size->CachedValue();
    ASSERT_GT(full, 2048u * 16);
    ASSERT_LT(full * 512, 999ull << 20) << "shown in MB";
    Processor::String shown;
    const int32_t length = size->GetText(shown);
    EXPECT_EQ(length, shown.length());
    EXPECT_TRUE(shown.endsWith(Processor::String(u" MB"))) << shown.ToUtf8();
    // Units count up from bytes as 0, so KB is 1 and MB is 2.
    EXPECT_EQ(size->ShownUnit(), 2);
    CountingListener listener;
    size->AddListener(&listener);
    struct Case {
        const char16_t* typed;
        uint64_t sectors;  // desired size written
    } cases[] = {
        {u"8", 8u * 2048},  // the unit shown
        {u"4 MB", 4u * 2048}, {u"1024 KB", 2048}, {u"2m", 2u * 2048}, {u"3145728 bytes", 3u * 2048},
    };
    // Worked through: "8" has no unit and takes the MB shown last, 8 * 2048 = 16384 sectors; "1024
    // KB" is 1048576 bytes, 2048 sectors; "3145728 bytes" is 6144 sectors.
    for (const Case& c : cases) {
        SCOPED_TRACE(Processor::String(c.typed).ToUtf8());
        const int before = listener.calls;
        size->SetText(Processor::String(c.typed));
        EXPECT_EQ(da_get_param(P::kDesiredSize), c.sectors);
        EXPECT_EQ(listener.calls, before + 1) << "the page is told of the new size";
        size->GetText(shown);
        EXPECT_EQ(size->ShownUnit(), 2) << shown.ToUtf8();
    }
    size->RemoveListener(&listener);
}

TEST_F(ContextControls, SizeLimitsOnlyForTheSizeParameter) {
    OpenCreateContext();
    if (IsSkipped()) return;
    DaValueControl size(context_.Raw(), P::kSize, P::kSize, 0);
    DaValueControl other(context_.Raw(), P::kBegin, P::kFullBegin, 0);
    // These two controls are not registered with the context, so each write is followed by an
    // explicit Refresh before the limits are asked.
    size.SetValue(double(da_get_param(P::kMinimum)));
    size.Refresh(0);
    EXPECT_TRUE(size.IsAtMinimum());
    EXPECT_FALSE(size.IsAtMaximum());
    size.SetValue(double(da_get_param(P::kMaximum)));
    size.Refresh(0);
    EXPECT_TRUE(size.IsAtMaximum());
    EXPECT_FALSE(size.IsAtMinimum());
    for (double v : {0.0, 1.0, double(free_begin_), 1e18}) {
        other.SetValue(v);
        other.Refresh(0);
        EXPECT_FALSE(other.IsAtMinimum()) << v;
        EXPECT_FALSE(other.IsAtMaximum()) << v;
    }
}

TEST_F(ContextControls, SizesPastTwoToThe32SectorsAreWrittenWhole) {
    OpenCreateContext();
    if (IsSkipped()) return;
    DaValueControl size(context_.Raw(), P::kSize, P::kSize, DaValueControl::kSectorsShownAsBytes);
    size.SetValue(3.0 * 1024 * 1024 * 1024 * 1024);  // 3 TiB typed on a page
    // 3 * 2^40 bytes / 512 = 6442450944 sectors, above 2^32; cut to 32 bits it would read
    // 2147483648. The desired size keeps the request even though the disk is only 64 MiB.
    EXPECT_EQ(da_get_param(P::kDesiredSize), 6442450944u);
    // A negative entry becomes 0 and does not wrap to a huge unsigned size.
    size.SetValue(-5.0);
    EXPECT_EQ(da_get_param(P::kDesiredSize), 0u);
}

TEST_F(ContextControls, SpaceBeforeAndAfterMoveTheBeginInsideTheRegion) {
    OpenCreateContext();
    if (IsSkipped()) return;
    auto* before = Register(1, new DaSpaceBefore(context_.Raw(), 0));
    auto* after =
        Register(2, new DaSpaceAfter(context_.Raw(), DaValueControl::kSectorsShownAsBytes));
    context_->RefreshControls(0);
    const uint64_t full_begin = da_get_param(P::kFullBegin);
    const uint64_t full_size = da_get_param(P::kFullSize);
    EXPECT_EQ(before->GetValue(), double(full_begin - free_begin_));
    EXPECT_EQ(after->GetValue(), double(free_begin_ + free_size_ - full_begin - full_size) * 512);
    // Taken before IsAtMinimum, because finding the limits moves the desired begin for a moment.
    const uint64_t desired = da_get_param(P::kDesiredBegin);
    EXPECT_TRUE(before->IsAtMinimum()) << "a new partition starts as early as it can";
    EXPECT_EQ(da_get_param(P::kDesiredBegin), desired) << "the limits probe puts the begin back";

    // More space before than the region has: the region's last sector.
    before->SetValue(double(free_size_) * 10);
    EXPECT_EQ(da_get_param(P::kDesiredBegin), free_begin_ + free_size_ - 1);
    before->SetValue(-1.0);
    EXPECT_EQ(da_get_param(P::kDesiredBegin), free_begin_);

    // No space after: the last begin that keeps the partition in the region.
    da_set_param(P::kSize, 4 * cylinder_);
    context_->RefreshControls(0);
    // The later sums use the size the layer settled on, which need not be exactly four cylinders.
    const uint64_t size = da_get_param(P::kFullSize);
    after->SetValue(0.0);
    EXPECT_EQ(da_get_param(P::kDesiredBegin), free_begin_ + free_size_ - size);
    // 1e30 does not fit in 64 bits, so the limit has to be applied before the value is converted
    // to a sector number.
    after->SetValue(1e30);
    EXPECT_EQ(da_get_param(P::kDesiredBegin), free_begin_)
        << "all space after: the region's first sector, never in front of the region";
    // The space is given in bytes and the begin is counted back from the region's end: end - size
    // - one cylinder.
    after->SetValue(double(cylinder_) * 512);
    EXPECT_EQ(da_get_param(P::kDesiredBegin), free_begin_ + free_size_ - size - cylinder_);
    context_->RefreshControls(0);
    EXPECT_LE(da_get_param(P::kFullBegin) + da_get_param(P::kFullSize), free_begin_ + free_size_);
    EXPECT_TRUE(before->IsAtMaximum() || before->CachedValue() + size < free_begin_ + free_size_);
}

TEST_F(ContextControls, SpaceBeforeSetBeforeAnyLimitWasAskedUsesTheRegion) {
    // A page may set the space before first thing: the begin is computed
    // from the region, not from sector 0.
    OpenCreateContext();
    if (IsSkipped()) return;
    DaSpaceBefore before(context_.Raw(), 0);
    before.SetValue(double(cylinder_));
    EXPECT_EQ(da_get_param(P::kDesiredBegin), free_begin_ + cylinder_);
}

TEST_F(ContextControls, LabelOfAPartitionFollowsItsFileSystem) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = MakeImage("label_ctl.img", 64ull << 20);
    // FAT32 (LBA), NTFS and Linux swap by their type bytes.
    ASSERT_TRUE(Sfdisk(img, "label: dos\n2048,8192,c\n,8192,7\n,8192,82\n,8192,da\n"));
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    const std::vector<uint32_t> ids = PartitionIds();
    ASSERT_EQ(ids.size(), 4u);
    context_ =
        Processor::AutoRef<Processor::OperationContextImpl>(new Processor::OperationContextImpl);
    auto* label = Register(1, new DaLabel(context_.Raw()));
    CountingListener listener;
    label->AddListener(&listener);
    struct Case {
        uint32_t id;
        int32_t max_length;
        const char16_t* typed;
        const char16_t* shown;
    };
    // Eight characters over the 32 allowed, to show the cut. The table keeps only a pointer into
    // this string, so it must outlive the table.
    const std::u16string long_name(40, u'N');
    const Case cases[] = {
        {ids[0], 11, u"DATA", u"DATA"},
        {ids[1], 32, long_name.c_str(), u"NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"},
        {ids[2], 0, u"SWAPPY", u""},  // no label: nothing written
        {ids[3], 0, u"NONE", u""},    // no file system: nothing written
    };
    for (const Case& k : cases) {
        da_set_param(P::kId, k.id);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        // The same control serves all four partitions, so it is read again after each change of
        // selection; otherwise it would keep the previous partition's limit and text.
        label->Refresh(0);
        EXPECT_EQ(label->MaxLength(), k.max_length);
        if (!k.max_length) {
            ASSERT_TRUE(da_get_param(P::kFs) == DaFs::kNone ||
                        da_get_param(P::kFs) == DaFs::kLinuxSwap);
        }
        // Reset after the Refresh, so that only what SetText causes is counted.
        listener.calls = 0;
        const da_value history = da_get_param(P::kHistoryLen);
        label->SetText(Processor::String(k.typed));
        EXPECT_EQ(da_get_param(P::kHistoryLen), history + (k.max_length ? 1 : 0))
            << "a label is a command only where the file system has one";
        Processor::String shown;
        label->GetText(shown);
        EXPECT_EQ(shown.ToU16(), std::u16string(k.shown)) << k.max_length;
        EXPECT_EQ(listener.calls, k.max_length ? 1 : 0) << k.max_length;
        // The text already held: nothing written, nobody told.
        label->SetText(shown);
        EXPECT_EQ(listener.calls, k.max_length ? 1 : 0);
    }
    label->RemoveListener(&listener);
}

}  // namespace

// The hidden-zone wizards' controls: the size slider's units, range, step
// and written-back size on the stand-in screen, moved by keys; and the space
// estimate of the partition pages.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fox_supp/fxq_wizard_dialog.h"
#include "fox_supp/fxq_wizard_items.h"
#include "fox_supp/tests/wizard_stage.h"
#include "products/imager/wizards/hidden_zone/fxq_wizard_qlz_slider.h"
#include "products/imager/wizards/hidden_zone/zone_space.h"
#include "toolkit/fx_slider.h"

namespace {

constexpr uint64_t kGiB = 1ull << 30;
constexpr int32_t kRight = 0xFF53, kLeft = 0xFF51;

TEST(ZoneControls, OnePositionIsTheSmallestPowerOfTwoThatKeepsPositionsBelow2To30) {
    const struct {
        uint64_t maximum;
        uint64_t unit;
    } cases[] = {
        {0, 1},        {kGiB - 1, 1}, {kGiB, 2},          {2 * kGiB - 1, 2},
        {2 * kGiB, 4}, {3 * kGiB, 4}, {1ull << 40, 2048}, {UINT64_MAX, 1ull << 34},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maximum);
        const uint64_t u = QLZSliderUnit(c.maximum);
        EXPECT_EQ(u, c.unit);
        // Every position of the range fits the base slider's 32 bits.
        EXPECT_LT(c.maximum / u, uint64_t(1) << 30);
    }
}

TEST(ZoneControls, TheSpaceEstimateCountsFreeRegionsZonesAndWhatCheckedPartitionsSpare) {
    const double GB = 1e9;
    const struct {
        const char* name;
        std::vector<ZoneSpaceRegion> regions;
        double bytes;
    } cases[] = {
        {"a 10 GB partition holding 4 GB, checked, and 1 GB unallocated",
         {{false, 0x07, true, 10 * GB, 6 * GB}, {true, 0, false, 1 * GB, 0}},
         6.6 * GB},
        {"the same partition unchecked", {{false, 0x07, false, 10 * GB, 6 * GB}}, 0},
        {"a zone counts whole, checked or not", {{false, 0xBC, false, 2 * GB, 0}}, 2 * GB},
        {"a full partition spares nothing", {{false, 0x83, true, 10 * GB, 0.5 * GB}}, 0},
        {"nothing", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(EstimateZoneSpace(c.regions), c.bytes, 1.0);
    }
}

// A plain item holding the slider.
class Column : public FXQWizardVerticalItem {
public:
    using FXQWizardVerticalItem::FXQWizardVerticalItem;
};

class QLZSlider : public QKit::WizardStage {
protected:
    // A wizard whose one page holds the slider over `size`.
    FXQWizardDialog* make(FXQWizardQLZSlider*& slider, uint64_t* size) {
        auto* w = keep(new FXQWizardDialog(
            root_, FXString(u"Wizard"), nullptr, nullptr, nullptr, FXString(), FXString(), 0,
            WIZARD_BACK | WIZARD_NEXT | WIZARD_CANCEL, 10, 10, 500, 400, 4, 4));
        auto* item = new Column(nullptr, nullptr, FXString(u"Size"));
        slider = new FXQWizardQLZSlider(0, 0x400, size);
        item->appendSubitem(slider);
        w->addPage(QKit::WizardItemsPage(1, item, FXString(u"Size"),
                                         FXString(u"You can specify the Qorvane Lockzone size.")));
        return w;
    }
    static FXSlider* base(FXQWizardQLZSlider* s) { return dynamic_cast<FXSlider*>(s->getWidget()); }
};

TEST_F(QLZSlider, RangeStepAndValueInBytesOverWholeUnits) {
    uint64_t size = 0;
    FXQWizardQLZSlider* s = nullptr;
    FXQWizardDialog* w = make(s, &size);
    show(w);
    ASSERT_NE(base(s), nullptr);
    // A maximum of 2^30 bytes: two bytes per position.
    s->setRange(100, kGiB);
    EXPECT_EQ(s->unit(), 2u);
    int32_t low = 0, high = 0;
    base(s)->getRange(low, high);
    EXPECT_EQ(low, 50);
    EXPECT_EQ(high, int32_t(kGiB / 2));
    // A range narrower than 50 units still steps one position.
    s->setRange(kGiB - 40, kGiB - 1);
    EXPECT_EQ(s->unit(), 1u);
    s->setStep((s->maximum() - s->minimum()) / 50);
    EXPECT_EQ(s->increment(), 1);
    // Set values are clamped to the range.
    s->setValue(5);
    EXPECT_EQ(s->getValue(), kGiB - 40);
    s->setValue(UINT64_MAX);
    EXPECT_EQ(s->getValue(), kGiB - 1);
    EXPECT_EQ(base(s)->getValue(), int32_t(kGiB - 1));
}

TEST_F(QLZSlider, AMoveWritesTheSizeBackClampedToTheRange) {
    uint64_t size = 0;
    FXQWizardQLZSlider* s = nullptr;
    FXQWizardDialog* w = make(s, &size);
    show(w);
    // 4 GiB at most: a unit of 8 bytes, and a minimum that lies between
    // two positions.
    const uint64_t minimum = 3 * kGiB + 5, maximum = 4 * kGiB;
    s->setRange(minimum, maximum);
    ASSERT_EQ(s->unit(), 8u);
    s->setStep((maximum - minimum) / 50);
    s->setValue(minimum);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("qlz_size_slider", grab(w)));
    // The position of the minimum is rounded down below it: read back,
    // and written into the wizard's size, it is the minimum again.
    EXPECT_EQ(uint64_t(base(s)->getValue()) * 8, minimum - 5);
    EXPECT_EQ(s->getValue(), minimum);
    clickOn(base(s));
    key(kRight);
    pump();
    EXPECT_EQ(size, uint64_t(base(s)->getValue()) * 8);
    EXPECT_GT(size, minimum);
    EXPECT_EQ(s->lastReported(), size);
    key(kLeft);
    key(kLeft);
    pump();
    EXPECT_EQ(size, minimum) << "a size below the probe's minimum was written";
}

}  // namespace

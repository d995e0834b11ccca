// Colour values: private and shared cells, the read-only default cell, and
// the drawable's size and visual rules.
#include <gtest/gtest.h>

#include "test_kit.h"
#include "toolkit/fx_id.h"
#include "toolkit/fx_visual.h"

namespace {

TEST(FXColorRefTest, DefaultValueAndPrivateCells) {
    FXColorRef d;
    EXPECT_EQ(d.color(), 0xFF000000u);
    // 33 is 0x21. The first setColor below clears bit 0 and sets bit 28, which gives 0x10000020.
    EXPECT_EQ(d.flags(), 33u);
    EXPECT_EQ(d.cell(), FXColorRef::defaultCell());
    d.setColor(0xFF112233u);
    // The default cell is read-only and shared, so the first write has to move the value to a cell
    // of its own.
    EXPECT_NE(d.cell(), FXColorRef::defaultCell());
    const FXColor* first = d.cell();
    d.setColor(0xFF445566u);
    EXPECT_EQ(d.cell(), first);  // the second setColor allocates nothing
    EXPECT_EQ(d.color(), 0xFF445566u);
    EXPECT_EQ(d.flags(), 0x10000020u);
    // Had setColor written through the shared pointer, each value still on the default cell would
    // have changed too.
    EXPECT_EQ(*FXColorRef::defaultCell(), 0xFF000000u);

    // Zero and a translucent value are kept as given; makeColor does not force the alpha to 255.
    for (FXColor c : {0u, 0xFFFFFFFFu, 0x80402010u}) {
        FXColorRef m = FXColorRef::makeColor(c);
        EXPECT_EQ(m.color(), c);
        EXPECT_EQ(m.flags(), 0x10000010u);
    }
}

// What assign does depends on the source: a cell the source owns is copied into a new one, while a
// shared cell is shared again by pointer.
TEST(FXColorRefTest, AssignCopiesOwnedAndSharesShared) {
    FXColorRef owner = FXColorRef::makeColor(0xFF0000FFu);
    FXColorRef copy;
    copy.assign(owner);
    EXPECT_TRUE(copy.owns());
    EXPECT_NE(copy.cell(), owner.cell());
    owner.setColor(0xFF00FF00u);
    EXPECT_EQ(copy.color(), 0xFF0000FFu);

    FXColorRef shared;  // shares the default cell
    // The follower starts with a cell of its own, so this covers the change from owning to
    // sharing, flags included.
    FXColorRef follower = FXColorRef::makeColor(0xFF123456u);
    follower.assign(shared);
    EXPECT_FALSE(follower.owns());
    EXPECT_EQ(follower.cell(), FXColorRef::defaultCell());
    EXPECT_EQ(follower.flags(), 33u);

    FXColorRef self = FXColorRef::makeColor(0xFFABCDEFu);
    // Giving up the old cell before reading the source would lose the colour here, since both are
    // the same object.
    self.assign(self);
    EXPECT_EQ(self.color(), 0xFFABCDEFu);
    EXPECT_TRUE(self.owns());
}

class TestCore : public FXDrawableCore {
public:
    using FXDrawableCore::FXDrawableCore;
    GrContext* acquireContext() override { return nullptr; }
    void releaseContext(GrContext*) override {}
};

class TestDrawable : public FXDrawable {
public:
    TestDrawable(int32_t w, int32_t h) : FXDrawable(nullptr, w, h) { new TestCore(this); }
    // Any back end that is not null counts as created, so the object's own address will do.
    // forget() sets it back to null before the drawable is destroyed.
    void pretendCreated() { setBackEnd(this); }
    void forget() { setBackEnd(nullptr); }
};

TEST(FXDrawableTest, SizesAtLeastOneAndVisualRules) {
    TestDrawable d(0, -5);
    EXPECT_EQ(d.getWidth(), 1);
    EXPECT_EQ(d.getHeight(), 1);
    // Each side is raised to 1 on its own: the valid width 30 is kept while the height 0 becomes
    // 1.
    d.resize(30, 0);
    EXPECT_EQ(d.getWidth(), 30);
    EXPECT_EQ(d.getHeight(), 1);
    // A private visual is deleted by setVisual(null) (the sanitizer build
    // reports a leak otherwise); without one only null is stored.
    d.setVisual(new FXVisual(nullptr, 0, 0));
    ASSERT_NE(d.getVisual(), nullptr);
    // The visual was made with a depth hint of 0, which is raised to 1.
    EXPECT_EQ(d.getVisual()->getDepthHint(), 1u);
    d.setVisual(nullptr);
    EXPECT_EQ(d.getVisual(), nullptr);
    d.setVisual(nullptr);
    EXPECT_EQ(d.getVisual(), nullptr);
}

TEST(FXDrawableDeathTest, SetVisualAfterCreateIsFatal) {
    // In this style the child process runs the test again from its start, so it repeats
    // pretendCreated() before it reaches the fatal call.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestDrawable d(4, 4);
    d.pretendCreated();
    // Even null is refused once there is a back end; the check does not look at the new visual.
    EXPECT_DEATH(d.setVisual(nullptr),
                 ToolkitTest::Exactly("FXDrawable::setVisual: visual should be set before "
                                      "calling create()\n"));
    d.forget();
}

TEST(FXVisualTest, MaxColorsAtLeastTwo) {
    FXVisual v(nullptr, 1, 32);
    EXPECT_EQ(v.getMaxColors(), 1000000u);
    // 0 and 1 are both raised to 2, while 77 is stored unchanged.
    v.setMaxColors(0);
    EXPECT_EQ(v.getMaxColors(), 2u);
    v.setMaxColors(1);
    EXPECT_EQ(v.getMaxColors(), 2u);
    v.setMaxColors(77);
    EXPECT_EQ(v.getMaxColors(), 77u);
    v.create();  // no application, no display: stays uncreated
    EXPECT_FALSE(v.isCreated());
    EXPECT_EQ(v.getDepth(), 0u);
}

}  // namespace

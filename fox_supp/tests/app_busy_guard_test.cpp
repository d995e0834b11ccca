// The busy guard: one wait-cursor level and one progress level for the
// length of a scope, nested guards ending in reverse order, a heap guard
// ended by its owner, and a refused progress level that must not end the
// level of an outer guard.
#include <gtest/gtest.h>

#include <memory>

#include "fox_supp/app_busy_guard.h"
#include "processor/error.h"
#include "q_stage.h"
#include "toolkit/fx_desktop.h"

namespace {

FXId* gShown = nullptr;

class BusyGuard : public QKit::Stage {
protected:
    void SetUp() override {
        QKit::Stage::SetUp();
        savedShow_ = FXDesktop().showCursor;
        gShown = nullptr;
        FXDesktop().showCursor = [](FXId* c) { gShown = c; };
    }
    void TearDown() override {
        FXDesktop().showCursor = savedShow_;
        QKit::Stage::TearDown();
    }
    bool waitShown() const { return gShown != nullptr && gShown == qapp_->getWaitCursor(); }
    void (*savedShow_)(FXId*) = nullptr;
};

TEST_F(BusyGuard, NestedGuardsEndInReverseOrderAndTheCursorGoesWithTheOutermost) {
    ASSERT_EQ(qapp_->getProgressDepth(), 0);
    {
        AppBusyGuard outer(qapp_);
        EXPECT_TRUE(waitShown());
        EXPECT_EQ(outer.token(), 1);
        EXPECT_EQ(qapp_->getProgressDepth(), 1);
        {
            AppBusyGuard inner(qapp_);
            EXPECT_EQ(inner.token(), 2);
            EXPECT_EQ(qapp_->getProgressDepth(), 2);
        }
        EXPECT_EQ(qapp_->getProgressDepth(), 1);
        EXPECT_TRUE(waitShown()) << "the inner guard took the outer guard's wait cursor";
        // A guard on the heap ends when its owner clears the pointer.
        auto held = std::make_unique<AppBusyGuard>(qapp_);
        EXPECT_EQ(qapp_->getProgressDepth(), 2);
        held.reset();
        EXPECT_EQ(qapp_->getProgressDepth(), 1);
        EXPECT_TRUE(waitShown());
    }
    EXPECT_EQ(qapp_->getProgressDepth(), 0);
    EXPECT_FALSE(waitShown());
    EXPECT_NE(gShown, nullptr) << "the normal cursor was never put back";
}

TEST_F(BusyGuard, ARefusedProgressLevelLeavesTheOuterLevelInPlace) {
    AppBusyGuard outer(qapp_);
    ASSERT_EQ(qapp_->getProgressDepth(), 1);
    // A status that asks for no window makes the application refuse
    // further progress levels.
    FXQStatus status;
    status.flags = FXQStatusFlag::NoWindow | FXQStatusFlag::NoEvents;
    qapp_->setStatus(status);
    {
        AppBusyGuard inner(qapp_);
        EXPECT_EQ(inner.token(), 0);
        EXPECT_EQ(qapp_->getProgressDepth(), 1);
    }
    EXPECT_EQ(qapp_->getProgressDepth(), 1) << "the inner guard ended the outer guard's level";
    EXPECT_TRUE(waitShown());
}

TEST_F(BusyGuard, ANullApplicationIsRefused) {
    EXPECT_THROW(AppBusyGuard(nullptr), Common::Error);
    EXPECT_EQ(qapp_->getProgressDepth(), 0);
}

}  // namespace

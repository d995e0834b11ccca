// The splash window the application shows as its progress window before
// its loop runs: its picture read from "splash.png", its size taken from
// the picture, the progress part along its bottom edge, and its picture.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "fox_supp/fxq_splash.h"
#include "graphics/standin/fb_standin.h"
#include "processor/resources/resources.h"
#include "q_stage.h"
#include "toolkit/fx_label.h"

namespace F = FXQStatusFlag;

namespace {

class Splash : public QKit::Stage {
protected:
    void SetUp() override {
        folder_ = std::make_unique<QKit::WorkingFolder>();
        QKit::Stage::SetUp();
        FXQInstallProgressWindow();
        FXQInstallSplashWindow();
        qapp_->setRunning(false);
    }
    void TearDown() override {
        unlink("splash.png");
        Processor::detail::ResetResourceLookupForTests();
        QKit::Stage::TearDown();
        folder_.reset();
    }
    std::unique_ptr<QKit::WorkingFolder> folder_;
};

// Channels within the rounding of the screen's depth.
::testing::AssertionResult Near(uint32_t got, uint32_t want) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int32_t a = int32_t((got >> shift) & 0xFF), b = int32_t((want >> shift) & 0xFF);
        if (a - b > 4 || b - a > 4)
            return ::testing::AssertionFailure() << std::hex << got << " is not " << want;
    }
    return ::testing::AssertionSuccess();
}

// A 200 x 120 picture: a blue band over a white field.
std::vector<uint32_t> SplashPixels() {
    std::vector<uint32_t> px(200 * 120, 0xFFFFFF);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 200; ++x) px[size_t(y * 200 + x)] = 0xA05010;
    return px;
}

TEST_F(Splash, ThePictureGivesTheSizeAndTheProgressPartSitsAtTheBottom) {
    Processor::detail::ResetResourceLookupForTests();
    ASSERT_TRUE(GrWritePng("splash.png", 200, 120, SplashPixels()));
    EXPECT_EQ(qapp_->beginProgress(), 1);
    auto* splash = dynamic_cast<FXQSplashDialog*>(qapp_->getProgressWindow().window);
    ASSERT_NE(splash, nullptr) << "the splash stands before the loop";
    FXQStatus s;
    s.flags = F::Text | F::Value | F::NoEvents;
    s.percentage = 30;
    s.second = Processor::String(u"Loading drivers");
    qapp_->setStatus(s);
    pump();
    ASSERT_NE(splash->getPicture(), nullptr);
    EXPECT_EQ(splash->getWidth(), 200);
    EXPECT_EQ(splash->getHeight(), 120);
    FXWindow* part = splash->getFirst();
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->getX(), 0);
    EXPECT_EQ(part->getWidth(), 200);
    EXPECT_EQ(part->getY() + part->getHeight(), 120);
    EXPECT_EQ(part->getHeight(), part->getHeightForWidth(200));
    // The picture shows above the part: its band, then its white field.
    const WidgetKit::Picture shot = grab(splash);
    EXPECT_TRUE(Near(shot.pixels.at(size_t(20 * 200 + 100)), 0xA05010u));
    EXPECT_TRUE(Near(shot.pixels.at(size_t((part->getY() - 2) * 200 + 100)), 0xFFFFFFu));
    EXPECT_TRUE(WidgetKit::MatchesReference("splash", shot));
    qapp_->endProgress(0);
    EXPECT_EQ(qapp_->getProgressWindow().window, nullptr);
}

TEST_F(Splash, WithoutThePictureTheProgressDialogStandsIn) {
    Processor::detail::ResetResourceLookupForTests();
    EXPECT_EQ(qapp_->beginProgress(), 1);
    FXWindow* w = qapp_->getProgressWindow().window;
    EXPECT_NE(dynamic_cast<FXQProgressDialog*>(w), nullptr);
    EXPECT_EQ(dynamic_cast<FXQSplashDialog*>(w), nullptr);
    qapp_->endProgress(0);
}

}  // namespace

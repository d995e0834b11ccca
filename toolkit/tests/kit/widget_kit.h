// The widget tests' stage: an application on a 32-bit stand-in screen with
// the window classes in the desktop slot, input posted through the
// graphics layer's queue, and pictures of screen areas compared with the
// reference pictures kept beside the tests. TOOLKIT_BLESS=1 in the
// environment writes the references anew for a person to look at; a
// missing reference fails; a mismatch writes the actual picture and a
// difference picture (changed pixels red) into "toolkit_test_pictures".
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app_kit.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_window.h"

namespace WidgetKit {

// The visible screen's pixels (0x00BBGGRR) of a rectangle.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

// The bytes an object saves through a memory stream of the application.
std::vector<uint8_t> Saved(FXApp* app, const FXObject* object);
// Loads the bytes into the object: the stream ends fine at their end.
::testing::AssertionResult LoadInto(FXApp* app, FXObject* object, std::vector<uint8_t> bytes);

// Compares the picture with the reference of that name.
::testing::AssertionResult MatchesReference(const std::string& name, const Picture& picture);

class Stage : public ::testing::Test {
protected:
    static constexpr uint32_t kW = 320, kH = 240;

    void SetUp() override;
    void TearDown() override;
    // What fills the desktop slot; the window classes with a plain root.
    virtual void installDesktop();
    // The modifier state of posted events and the keyboard layout of hot
    // keys, as the graphics layer reads them.
    void installInputHooks();
    virtual void uninstallDesktop();
    // The stand-in screen's mode; kW x kH x 32 unless a fixture says so.
    uint32_t screenW_ = kW, screenH_ = kH, screenDepth_ = 32;
    // With the skinned look: the application makes the skinned theme (and
    // the skinned paint choice) whatever the depth; the root stays plain.
    bool skinned_ = false;
    // The program's command line given to the application.
    std::vector<std::string> args_ = {"prog"};
    // The depth of the stand-in screen; fixtures either set screenDepth_ or
    // override this.
    virtual uint32_t bitsPerPixel() const { return screenDepth_; }

    // A window the fixture deletes at the end (top windows only: composites
    // delete their children).
    template <class W>
    W* keep(W* window) {
        made_.push_back(window);
        return window;
    }
    // Deletes a kept window now.
    void drop(FXWindow* window);
    // Creates, shows, lays out at the given place and paints.
    void place(FXWindow* top, int32_t x, int32_t y, int32_t w, int32_t h);
    void pump() { AppKit::Pump(*app_); }

    void post(int32_t type, int32_t x, int32_t y, uint32_t state = 0, int32_t key = 0);
    void motion(int32_t x, int32_t y) { post(0x01, x, y); }
    void press(int32_t x, int32_t y) { post(0x02, x, y); }
    void release(int32_t x, int32_t y) { post(0x04, x, y); }
    void keyPress(int32_t key, uint32_t state = 0) { post(0x100, 0, 0, state, key); }
    void keyRelease(int32_t key, uint32_t state = 0) { post(0x101, 0, 0, state, key); }
    void key(int32_t k, uint32_t state = 0) {
        keyPress(k, state);
        keyRelease(k, state);
    }
    // A key that carries its text, pressed and released as the keyboard
    // gives it (10 ms apart, so that typing is never taken for clicks).
    void typeChar(char16_t ch);
    // Each character of the text typed in turn.
    void typeText(const std::string& text) {
        for (char ch : text) typeChar(char16_t(uint8_t(ch)));
    }

    Picture grab(int32_t x, int32_t y, int32_t w, int32_t h);
    // The picture of a window's rectangle on the screen.
    Picture grab(FXWindow* w);

    std::unique_ptr<AppKit::Stage> stage_;
    std::unique_ptr<AppKit::InputFeed> feed_;
    std::unique_ptr<FXApp> app_;
    FXWindow* root_ = nullptr;
    uint32_t time_ = 1000;

private:
    std::vector<FXWindow*> made_;
};

// The stage with the skinned look on the plain root.
class SkinnedStage : public Stage {
protected:
    SkinnedStage() { skinned_ = true; }
};

}  // namespace WidgetKit

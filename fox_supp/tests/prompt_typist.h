// Answers the password dialogs that come up while a test waits in a call
// that prompts (the logon prompt of the share-access slot): a helper
// thread watches for each one and runs the test's script for it, typing
// and clicking through the input queue.
//
// The prompt suspends the application's queues and runs holding the GUI
// lock twice (its loop lets go of one hold only), so the thread watches
// without the lock and never touches a widget: it reads where a widget is
// and posts events, which the dialog takes once it waits for input.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "fox_supp/fxq_password_dialog.h"
#include "graphics/event_queue.h"
#include "toolkit/fx_text_field.h"
#include "toolkit/tests/kit/app_kit.h"

namespace QKit {

class PromptTypist {
public:
    // n counts the prompts from 0.
    using Script = std::function<void(PromptTypist&, int n, FXQPasswordDialog*)>;
    static constexpr int32_t kEnd = 0xFF57, kBackSpace = 0xFF08;

    PromptTypist(FXApp* app, AppKit::InputFeed* feed, std::atomic<uint32_t>* time, Script script)
        : app_(app), feed_(feed), time_(time) {
        thread_ = std::thread([this, script = std::move(script)] {
            for (int n = 0; !stop_; ++n) {
                FXQPasswordDialog* d = nullptr;
                while (!d && !stop_) {
                    FXWindow* m = app_->getModalWindow();
                    if (m && m->shown()) d = dynamic_cast<FXQPasswordDialog*>(m);
                    if (!d) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                if (!d) return;
                // Input goes to the dialog once it waits for it.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                prompts_ += 1;
                script(*this, n, d);
                while (!stop_ && app_->getModalWindow() == d && d->shown())
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    PromptTypist(const PromptTypist&) = delete;
    PromptTypist& operator=(const PromptTypist&) = delete;
    ~PromptTypist() {
        stop_ = true;
        thread_.join();
    }
    // How many prompts the script was run for.
    int prompts() const { return prompts_; }

    // One event, 5 ms of event time after the one before.
    void event(int32_t type, int32_t x, int32_t y, int32_t keysym, char16_t text) {
        GrEvent e;
        e.type = type;
        e.x = x;
        e.y = y;
        e.keysym = keysym;
        if (text) {
            e.textLength = 1;
            e.text[0] = text;
        }
        *time_ += 5000;
        e.time = *time_;
        feed_->post(e);
    }
    void key(int32_t keysym) {
        event(0x100, 0, 0, keysym, 0);
        event(0x101, 0, 0, keysym, 0);
    }
    void type(const std::string& text) {
        for (char ch : text) {
            event(0x100, 0, 0, ch, char16_t(ch));
            event(0x101, 0, 0, ch, char16_t(ch));
        }
    }
    // A click in the middle of a window, by its screen position.
    void click(FXWindow* w) {
        int32_t x = 0, y = 0;
        w->screenOrigin(x, y);
        x += w->getWidth() / 2;
        y += w->getHeight() / 2;
        event(0x01, x, y, 0, 0);
        event(0x02, x, y, 0, 0);
        event(0x04, x, y, 0, 0);
    }
    // Replaces what a field holds (a preset user name) with text.
    void retype(FXTextField* field, const std::string& text) {
        click(field);
        key(kEnd);
        for (int i = 0; i < 40; ++i) key(kBackSpace);
        type(text);
    }

private:
    FXApp* app_;
    AppKit::InputFeed* feed_;
    std::atomic<uint32_t>* time_;
    std::atomic<bool> stop_{false};
    std::atomic<int> prompts_{0};
    std::thread thread_;
};

}  // namespace QKit

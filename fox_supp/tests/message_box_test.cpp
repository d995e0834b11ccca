// The message box on the stand-in screen: its pictures per kind, answers by
// keys and clicks, the remembered answer in the settings file, the
// countdown on the driven clock, runs from a worker thread through the
// serializer, and the one-call request.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "file/resource_archive.h"
#include "file/zip_file.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/string.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_png.h"
#include "toolkit/fx_settings.h"

namespace {

constexpr int32_t kReturn = 0xFF0D, kEscape = 0xFF1B, kTab = 0xFF09, kSpace = 0x20;

std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

class MessageBox : public QKit::Stage {
protected:
    MessageBox() {
        screenW_ = 640;
        screenH_ = 480;
    }
    // Runs fn on the GUI thread once a message box is modal and shown.
    void whenShown(std::function<void(FXQMessageBoxImpl*)> fn) {
        action_ = std::move(fn);
        watcher_.action = [this](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type != MsgChore) return 0;
            auto* box = dynamic_cast<FXQMessageBoxImpl*>(app_->getModalWindow());
            if (!box || !box->shown()) {
                app_->addChore(&watcher_, 1);
                return 1;
            }
            pump();
            auto fn = std::move(action_);
            action_ = nullptr;
            fn(box);
            return 1;
        };
        app_->addChore(&watcher_, 1);
    }
    // The same for any modal dialog box.
    void whenDialogShown(std::function<void(FXDialogBox*)> fn) {
        dialogAction_ = std::move(fn);
        watcher_.action = [this](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type != MsgChore) return 0;
            auto* box = dynamic_cast<FXDialogBox*>(app_->getModalWindow());
            if (!box || !box->shown()) {
                app_->addChore(&watcher_, 1);
                return 1;
            }
            pump();
            auto fn = std::move(dialogAction_);
            dialogAction_ = nullptr;
            fn(box);
            return 1;
        };
        app_->addChore(&watcher_, 1);
    }
    FXButton* button(FXQMessageBoxImpl* box, int32_t index) {
        FXWindow* c = box->buttonRow()->getFirst();
        for (int32_t i = 0; c && i < index; ++i) c = c->getNext();
        return dynamic_cast<FXButton*>(c);
    }
    FXCheckButton* checkBox(FXQMessageBoxImpl* box) {
        FXCheckButton* found = nullptr;
        std::function<void(FXWindow*)> walk = [&](FXWindow* w) {
            for (FXWindow* c = w->getFirst(); c; c = c->getNext()) {
                if (auto* b = dynamic_cast<FXCheckButton*>(c)) found = b;
                walk(c);
            }
        };
        walk(box);
        return found;
    }
    std::vector<std::string> captions(FXQMessageBoxImpl* box) {
        std::vector<std::string> out;
        for (FXWindow* c = box->buttonRow()->getFirst(); c; c = c->getNext())
            out.push_back(Narrow(static_cast<FXLabel*>(c)->getText()));
        return out;
    }
    // The settings as the application writes them into its file.
    std::string settingsFile() {
        const std::string path = settings_.File("prog.ini");
        EXPECT_TRUE(app_->getRegistry()->saveFile(FXString::fromNarrow(path.c_str(), nullptr)));
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    TestSupport::TempDir settings_;
    AppKit::Recorder watcher_;
    std::function<void(FXQMessageBoxImpl*)> action_;
    std::function<void(FXDialogBox*)> dialogAction_;
};

TEST_F(MessageBox, KindsGiveTheirTitlesButtonsAndPictures) {
    struct Case {
        uint32_t style, buttons;
        const char* title;
        std::vector<std::string> captions;
        const char* picture;
    } cases[] = {
        {FXQBoxStyle::Error | FXQBoxStyle::CheckBox, 0, "Error", {"OK"}, "message_box_error"},
        {FXQBoxStyle::Information, 0, "Information", {"OK"}, "message_box_information"},
        {FXQBoxStyle::Confirmation, 0, "Confirmation", {"Yes", "No"}, "message_box_confirmation"},
        {FXQBoxStyle::Warning | FXQBoxStyle::Countdown,
         0x3,
         "Warning!",
         {"OK", "Cancel"},
         "message_box_warning"},
        // Fixed order whatever the bits, free buttons last.
        {0,
         0x1FF | 0x200,
         "",
         {"OK", "Yes", "Quit", "Reboot", "Retry", "Ignore", "Ignore All", "No", "Cancel", "Later"},
         nullptr},
        // A plain box gets no default buttons: its row stays empty.
        {0, 0, "", {}, nullptr},
    };
    for (const Case& c : cases) {
        FXQMessageBoxParams p;
        p.style = c.style;
        p.buttons = c.buttons;
        p.captions = FXString(u"Later");
        p.text = FXString(u"The disk <b>Data</b> is not formatted.");
        std::unique_ptr<FXQMessageBox> made(FXQMessageBox::make(p));
        auto* box = dynamic_cast<FXQMessageBoxImpl*>(made.get());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(Narrow(box->getTitle()), c.title);
        EXPECT_EQ(captions(box), c.captions) << c.title;
        EXPECT_EQ(checkBox(box) != nullptr, (c.style & FXQBoxStyle::CheckBox) != 0);
        EXPECT_EQ(box->countdownLabel() != nullptr, (c.style & FXQBoxStyle::Countdown) != 0);
        if (c.style & FXQBoxStyle::Countdown) {
            EXPECT_EQ(box->remainingSeconds(), 15u);
            EXPECT_EQ(Narrow(box->countdownLabel()->getText()), "Reverting in 15 seconds");
        }
        if (!c.picture) continue;
        int32_t answer = -1;
        whenShown([&](FXQMessageBoxImpl* shown) {
            // Every button of a row is as wide as the widest, at least 80.
            for (FXWindow* b = shown->buttonRow()->getFirst(); b; b = b->getNext())
                EXPECT_EQ(b->getWidth(), 80);
            EXPECT_TRUE(WidgetKit::MatchesReference(c.picture, grab(shown)));
            key(kEscape);
        });
        answer = box->execute(PLACEMENT_SCREEN);
        EXPECT_EQ(answer, 2) << c.title;
    }
}

// Under the skinned look the buttons and the check box draw their skins.
class SkinnedMessageBox : public MessageBox {
protected:
    SkinnedMessageBox() { skinned_ = true; }
};

TEST_F(SkinnedMessageBox, Pictures) {
    struct Case {
        uint32_t style, buttons;
        const char* picture;
    } cases[] = {
        {FXQBoxStyle::Error | FXQBoxStyle::CheckBox, 0, "message_box_error_skinned"},
        {FXQBoxStyle::Confirmation, 0, "message_box_confirmation_skinned"},
        {FXQBoxStyle::Warning | FXQBoxStyle::Countdown, 0x10000003, "message_box_warning_skinned"},
    };
    for (const Case& c : cases) {
        FXQMessageBoxParams p;
        p.style = c.style;
        p.buttons = c.buttons;
        p.text = FXString(u"The disk <b>Data</b> is not formatted.");
        std::unique_ptr<FXQMessageBox> made(FXQMessageBox::make(p));
        whenShown([&](FXQMessageBoxImpl* shown) {
            EXPECT_TRUE(WidgetKit::MatchesReference(c.picture, grab(shown)));
            key(kEscape);
        });
        EXPECT_EQ(made->execute(PLACEMENT_SCREEN), 2) << c.picture;
    }
}

// A screen wide enough for nine buttons.
class WideMessageBox : public MessageBox {
protected:
    WideMessageBox() {
        screenW_ = 1024;
        screenH_ = 200;
    }
};

// Nine buttons need more than 470 pixels: the box grows past its usual
// width; a long text alone wraps at 470.
TEST_F(WideMessageBox, ManyButtonsWidenTheBoxALongTextWraps) {
    FXQMessageBoxParams p;
    p.style = FXQBoxStyle::Warning;
    p.buttons = 0x1FF;
    p.text = FXString(u"Nine answers are offered.");
    std::unique_ptr<FXQMessageBox> wide(FXQMessageBox::make(p));
    auto* box = static_cast<FXQMessageBoxImpl*>(wide.get());
    const int32_t w = box->getDefaultWidth();
    EXPECT_GT(w, 470);
    EXPECT_EQ(w, box->buttonRow()->getDefaultWidth() + 20);
    whenShown([&](FXQMessageBoxImpl* shown) {
        EXPECT_TRUE(WidgetKit::MatchesReference("message_box_nine_buttons", grab(shown)));
        key(kEscape);
    });
    EXPECT_EQ(box->execute(PLACEMENT_SCREEN), 2);

    std::u16string longText;
    for (int i = 0; i < 30; ++i) longText += u"The volume cannot be locked. ";
    p.buttons = 0;
    p.text = FXString(longText.c_str());
    std::unique_ptr<FXQMessageBox> tall(FXQMessageBox::make(p));
    EXPECT_EQ(tall->getDefaultWidth(), 470);
}

TEST_F(MessageBox, AnsweredByKeysAndClicks) {
    FXQMessageBoxParams p;
    p.style = FXQBoxStyle::Confirmation;
    p.text = FXString(u"Delete the partition?");
    // Return presses the default button: Yes (index 0), then No (index 1).
    whenShown([&](FXQMessageBoxImpl*) { key(kReturn); });
    EXPECT_EQ(FXQMessageBox::run(p), FXQBoxButton::Yes);
    p.buttons = 0xC | (1u << FXQBoxButton::DefaultShift);
    whenShown([&](FXQMessageBoxImpl* box) {
        EXPECT_TRUE(button(box, 1)->isDefault());
        key(kReturn);
    });
    EXPECT_EQ(FXQMessageBox::run(p), FXQBoxButton::No);
    // A default index past the last button marks none.
    p.buttons = 0xC | (5u << FXQBoxButton::DefaultShift);
    {
        std::unique_ptr<FXQMessageBox> made(FXQMessageBox::make(p));
        auto* box = static_cast<FXQMessageBoxImpl*>(made.get());
        EXPECT_FALSE(button(box, 0)->isDefault());
        EXPECT_FALSE(button(box, 1)->isDefault());
    }
    whenShown([&](FXQMessageBoxImpl* box) { clickOn(button(box, 1)); });
    EXPECT_EQ(FXQMessageBox::run(p), FXQBoxButton::No);
    // Escape cancels.
    whenShown([&](FXQMessageBoxImpl*) { key(kEscape); });
    EXPECT_EQ(FXQMessageBox::run(p), 2u);
}

// A box whose target takes the answer stays open; when the target lets an
// answer pass, the box closes with it. Every answer reaches the target
// under the box's own id.
TEST_F(MessageBox, ATargetThatTakesTheAnswerKeepsTheBoxOpen) {
    FXQMessageBoxParams p;
    p.style = FXQBoxStyle::Confirmation;
    p.text = FXString(u"Keep the old partition?");
    std::unique_ptr<FXQMessageBox> made(FXQMessageBox::make(p));
    auto* box = static_cast<FXQMessageBoxImpl*>(made.get());
    AppKit::Recorder target;
    target.action = [](AppKit::Recorder&, uint32_t type, uint32_t, void* data) -> int32_t {
        return type == MsgCommand && uintptr_t(data) == FXQBoxButton::Yes ? 1 : 0;
    };
    box->setTarget(&target);
    box->setSelector(5);
    whenShown([&](FXQMessageBoxImpl* shown) {
        clickOn(button(shown, 0));
        pump();
        EXPECT_TRUE(shown->shown());
        clickOn(button(shown, 1));
    });
    EXPECT_EQ(box->execute(PLACEMENT_SCREEN), int32_t(FXQBoxButton::No));
    std::vector<uintptr_t> answers;
    for (const AppKit::Received& r : target.received)
        if (r.type == MsgCommand) {
            EXPECT_EQ(r.id, 5u);
            answers.push_back(uintptr_t(r.data));
        }
    EXPECT_EQ(answers, (std::vector<uintptr_t>{FXQBoxButton::Yes, FXQBoxButton::No}));
}

// A box of no window of the program (its owner the root window) carries the
// window menu; a box over a window of the program does not.
TEST_F(MessageBox, ABoxOverTheRootCarriesTheWindowMenu) {
    FXQMessageBoxParams p;
    p.style = FXQBoxStyle::Information;
    std::unique_ptr<FXQMessageBox> rootBox(FXQMessageBox::make(p));
    EXPECT_EQ(rootBox->getOwner(), app_->getRootWindow());
    EXPECT_NE(rootBox->getOptions() & DECOR_MENU, 0u);
    p.owner = rootBox.get();
    std::unique_ptr<FXQMessageBox> inner(FXQMessageBox::make(p));
    EXPECT_EQ(inner->getOptions() & DECOR_MENU, 0u);
}

// A ticked OK is remembered: 0x2001, "DontShow" in the settings file, and
// the next run answers 1 unseen; a ticked Cancel stores nothing.
TEST_F(MessageBox, ATickedOkIsRememberedATickedCancelIsNot) {
    FXQMessageBoxParams p;
    p.style = FXQBoxStyle::Warning | FXQBoxStyle::CheckBox;
    p.buttons = 0x10000003;
    p.text = FXString(u"The log has more lines.");
    p.key = FXString(u"MoreLogAvailable");
    whenShown([&](FXQMessageBoxImpl* box) {
        EXPECT_TRUE(button(box, 1)->isDefault());
        clickOn(checkBox(box));
        clickOn(button(box, 1));
    });
    EXPECT_EQ(FXQMessageBox::run(p), 0x2002u);
    EXPECT_EQ(app_->getRegistry()->readIntEntry(FXString(u"DontShow"), p.key, 0), 0);
    whenShown([&](FXQMessageBoxImpl* box) {
        clickOn(checkBox(box));
        clickOn(button(box, 0));
    });
    EXPECT_EQ(FXQMessageBox::run(p), 0x2001u);
    EXPECT_NE(settingsFile().find("[DontShow]"), std::string::npos) << settingsFile();
    EXPECT_NE(settingsFile().find("MoreLogAvailable"), std::string::npos);
    // Unseen now: no box is shown (a shown one would wait for ever).
    EXPECT_EQ(FXQMessageBox::run(p), 1u);
    // Without the check-box style the key is not looked up.
    p.style = FXQBoxStyle::Warning;
    whenShown([&](FXQMessageBoxImpl*) { key(kEscape); });
    EXPECT_EQ(FXQMessageBox::run(p), 2u);
}

TEST_F(MessageBox, TheCountdownEndsWithTwo) {
    AppKit::DrivenClock clock;
    FXQMessageBoxParams p;
    p.style = FXQBoxStyle::Information | FXQBoxStyle::Countdown | FXQBoxStyle::NoButtons;
    p.text = FXString(u"Restarting.");
    std::vector<std::string> lines;
    whenShown([&](FXQMessageBoxImpl* box) {
        EXPECT_EQ(box->buttonRow(), nullptr);
        // Escape does nothing while the countdown runs.
        key(kEscape);
        EXPECT_TRUE(box->shown());
        for (int i = 0; i < 15 && box->shown(); ++i) {
            lines.push_back(Narrow(box->countdownLabel()->getText()));
            clock.advance(1000);
            pump();
        }
    });
    EXPECT_EQ(FXQMessageBox::run(p), 2u);
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines.front(), "Remaining: 15 seconds");
    EXPECT_EQ(lines.back(), "Remaining: 1 second");
}

// From a worker thread the box is built, run and deleted on the GUI thread
// while that thread keeps serving events.
TEST_F(MessageBox, RunFromAWorkerThroughTheSerializer) {
    std::atomic<bool> done{false};
    std::atomic<uint32_t> answer{0};
    bool builtOnGui = false;
    whenShown([&](FXQMessageBoxImpl*) {
        builtOnGui = qapp_->isGuiThread();
        key(kTab);
        key(kSpace);
    });
    std::thread worker([&] {
        EXPECT_FALSE(qapp_->isGuiThread());
        answer = uint32_t(ShowMessageBox(nullptr, FXQBoxStyle::Confirmation, FXString(u"Question"),
                                         FXString(u"Go on?"), 0));
        done = true;
        qapp_->wakeEventLoop();
    });
    runUntil([&] { return done.load(); });
    worker.join();
    EXPECT_TRUE(builtOnGui);
    // Tab moved from Yes to No, Space pressed it.
    EXPECT_EQ(answer.load(), FXQBoxButton::No);
}

// The text is bold only above details, and no closing tag goes out without
// its opening one.
TEST_F(MessageBox, FormatMessageProtectsTextAndDetails) {
    struct Case {
        uint32_t kind, facility, code;
        const char16_t* text;
        const char16_t* details;
        const char* want;
    } cases[] = {
        {1, 4, 2, u"Failed", u"See the log",
         "E00040002: <bold>\xEF\xA0\x80"
         "Failed\xEF\xA0\x80</bold>\n\n\xEF\xA0\x80"
         "See the log\xEF\xA0\x80"},
        {0, 0, 0, u"x", u"", "\xEF\xA0\x80x\xEF\xA0\x80"},
        {4, 0, 7, u"<b>y</b>", u"", "W00000007: \xEF\xA0\x80<b>y</b>\xEF\xA0\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(Narrow(FXQMessageBox::formatMessage(c.kind, c.facility, c.code, FXString(c.text),
                                                      FXString(c.details))),
                  c.want);
    }
}

TEST_F(MessageBox, ProductTextIsProtected) {
    const FXString markup =
        productInfoMarkup(FXString(u"Disk <a href=format>Tool</a>"), 0x3, 12, 5);
    FXQTextLayout layout;
    layout.setText(markup);
    EXPECT_TRUE(layout.links().empty());
    EXPECT_NE(layout.text().find(u"Disk <a href=format>Tool</a>\u00AE"), std::u16string::npos);
    EXPECT_NE(layout.text().find(u"12.5"), std::u16string::npos);
}

// A picture of the given size: a vertical gradient from one colour to
// another, written as PNG.
void WriteGradientPng(const std::string& path, int32_t width, int32_t height, uint32_t from,
                      uint32_t to) {
    std::vector<uint8_t> rgba(size_t(width * height * 4));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < 3; ++c) {
                const int32_t a = int32_t((from >> (8 * c)) & 0xFF),
                              b = int32_t((to >> (8 * c)) & 0xFF);
                rgba[size_t((y * width + x) * 4 + c)] =
                    uint8_t(a + (b - a) * y / std::max(height - 1, 1));
            }
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 0xFF;
    std::vector<uint8_t> png;
    std::string error;
    ASSERT_TRUE(FXPngEncode(rgba.data(), width, height, png, error)) << error;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

// The resource archive made by zip from the members of a folder.
struct Archive {
    OpenedArchive opened;
    ~Archive() {
        delete opened.archive;
        delete opened.file;
    }
};

using ProductBoxIntegration = MessageBox;

// The product box beside its banner column, and without the banner
// pictures in the archive: the text stands alone.
TEST_F(ProductBoxIntegration, ShownWithAndWithoutItsBanner) {
    if (!TestSupport::RequireTool("zip")) return;
    TestSupport::TempDir tmp;
    const std::string with = tmp.File("with"), without = tmp.File("without");
    std::filesystem::create_directories(with);
    std::filesystem::create_directories(without);
    WriteGradientPng(with + "/banner.png", 48, 90, 0xFFB05020, 0xFFF0C080);
    WriteGradientPng(with + "/qorvane.png", 32, 32, 0xFF2080E0, 0xFF102040);
    WriteGradientPng(without + "/other.png", 8, 8, 0xFF000000, 0xFFFFFFFF);
    struct Case {
        std::string folder, zip, picture;
    } cases[] = {{with, tmp.File("with.zip"), "product_box_banner"},
                 {without, tmp.File("without.zip"), "product_box_no_banner"}};
    for (const Case& c : cases) {
        const Platform::RunResult r = TestSupport::RunTool(
            {"env", "-C", c.folder, TestSupport::FindTool("zip"), "-q", "-X", "-r", c.zip, "."});
        ASSERT_EQ(r.status, 0) << r.err;
        Archive archive{OpenProgramArchive(Processor::Widen(c.zip.c_str()).c_str())};
        ASSERT_NE(archive.opened.archive, nullptr);
        bool shown = false;
        whenDialogShown([&](FXDialogBox* box) {
            shown = true;
            EXPECT_TRUE(WidgetKit::MatchesReference(c.picture, grab(box))) << c.picture;
            key(kEscape);
        });
        showProductInfo(nullptr, FXString(u"Disk <i>Tool</i>"), 0x3, 12, 5, archive.opened.archive);
        EXPECT_TRUE(shown);
    }
}

TEST_F(MessageBox, AskFileNameWithoutAFileDialogLeavesTheName) {
    FXString name(u"/tmp/keep.img");
    const FXQFileNameSlot slot = FXQFileNameJoin();
    FXQFileNameJoin() = nullptr;
    EXPECT_FALSE(askFileName(1, nullptr, name, FXString(u"*.img")));
    FXQFileNameJoin() = slot;
    EXPECT_EQ(Narrow(name), "/tmp/keep.img");
}

}  // namespace

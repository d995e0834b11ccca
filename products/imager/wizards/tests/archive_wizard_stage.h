// The archive wizards driven on the stand-in screen over the kit's emulated
// computer: a wizard opened over the root, its buttons pressed by queued
// clicks, its pages compared with their pictures, an archive file chosen on
// the archive page, and the message boxes a step shows (their texts, each
// closed with its first button). The check-image and create-image wizards'
// tests share it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file/posix_dir.h"
#include "fox_supp/fxq_icon_item.h"
#include "fox_supp/fxq_icon_list.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/fxq_wizard_file_page.h"
#include "processor/backup/check_operation.h"
#include "processor/batch/batch.h"
#include "processor/binary.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/string.h"
#include "products/imager/dagui/tests/da_stage.h"
#include "products/imager/wizards/fxq_archive_subwizard.h"
#include "products/imager/wizards/fxq_network_browser.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_text_field.h"

namespace ArchiveWizardKit {

// Serves the program's events until the tree has listed its folders (it
// lists them on a worker, which takes a while on a loaded machine), at most
// 20 s; false when the listing did not end.
template <class Tree, class RunOne>
bool WaitForListing(const Tree* tree, RunOne runOneEvent) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (tree->pendingTasks() != 0 && std::chrono::steady_clock::now() < deadline) {
        runOneEvent();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return tree->pendingTasks() == 0;
}

inline std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

// The imaging application over the kit's emulated computer: what the
// program knows as the local computer is the computer of the test's disk
// images (this machine's disks are never opened).
class EmulatedApp : public DaKit::BackupApp {
public:
    explicit EmulatedApp(DaKit::Seen* seen) : DaKit::BackupApp(seen) {}
    uintptr_t openComputer(const char16_t* name) override {
        if (name || computer == 0) return DaKit::BackupApp::openComputer(name);
        // Under the layer's lock, as the application's own open: a tree may
        // walk the layer on its thread meanwhile.
        Processor::ScopedLock hold(daLock());
        da_set_param(DaParam::kComputer, da_value(computer));
        return uintptr_t(da_get_param(DaParam::kComputer));
    }
    uintptr_t computer = 0;
};

// Wizard: a dialog made as (owner, parent, unused word, option flags).
template <class Wizard>
class Stage : public DaKit::Stage<EmulatedApp> {
protected:
    // The trace goes into a folder of the test (searched for secrets);
    // beforeOpen runs before the emulated computer is opened; the folder
    // "Files" is the wizards' location root.
    void SetUp() override {
        setenv("ENV_TRACE_STORAGE_DIR", storage_.Path().c_str(), 1);
        DaKit::Stage<EmulatedApp>::SetUp();
        beforeOpen();
        Tessarin::InstallImageArchiveChecker();
        da_set_param(DaParam::kOpenEmulated, 0);
        daApp_->computer = uintptr_t(da_get_param(DaParam::kComputer));
        std::filesystem::create_directories(dir_.File("Files"));
        files_ = std::make_unique<posix_dir>(dir_.File("Files"));
        SetLocationRootDirectory(files_.get());
    }
    virtual void beforeOpen() {}
    void TearDown() override {
        if (app_) stopBoxWatch();
        DaKit::Stage<EmulatedApp>::TearDown();
        SetLocationRootDirectory(nullptr);
        unsetenv("ENV_TRACE_STORAGE_DIR");
    }
    // The archive page's browser keeps the loop busy while it is shown (its
    // listing's chores wait behind it), so the drain is bounded and does not
    // judge that; the cases judge the outcomes.
    void settle() {
        for (int32_t i = 0; i < 1000 && app_->peekEvent(); ++i) app_->runPass(false);
    }
    Wizard* Open(uint32_t flags = FXQArchiveFlags::NoNetLogonPage) {
        auto* w = new Wizard(root_, nullptr, 0, flags);
        w->create();
        w->show(PLACEMENT_OWNER);
        settle();
        return w;
    }
    // The first window of the kind under the window, depth first.
    template <class T>
    static T* FindChild(FXWindow* w) {
        for (FXWindow* c = w ? w->getFirst() : nullptr; c; c = c->getNext()) {
            if (auto* t = dynamic_cast<T*>(c)) return t;
            if (T* t = FindChild<T>(c)) return t;
        }
        return nullptr;
    }
    // The rows of an icon list, depth first.
    static std::vector<FXQIconItem*> Rows(FXQIconList* list) {
        std::vector<FXQIconItem*> out;
        std::vector<FXQTerminal*> todo(list->root().children().begin(),
                                       list->root().children().end());
        for (size_t i = 0; i < todo.size(); ++i) {
            if (auto* r = dynamic_cast<FXQIconItem*>(todo[i])) out.push_back(r);
            if (auto* c = dynamic_cast<FXQContainer*>(todo[i]))
                todo.insert(todo.begin() + long(i) + 1, c->children().begin(), c->children().end());
        }
        return out;
    }
    void ClickIcon(FXQIconList* list, FXQIconItem* row) {
        int64_t x = 0, y = 0;
        row->toContent(x, y);
        list->contentToWindow(x, y);
        int32_t sx = 0, sy = 0;
        list->screenOrigin(sx, sy);
        queueClick(int32_t(sx + x + 30), int32_t(sy + y + row->getHeight() / 2));
        settle();
    }
    // A click queued on the button, the loop then drained without judging
    // it (see settle).
    void Press(FXWindow* button) {
        int32_t x = 0, y = 0;
        button->screenOrigin(x, y);
        queueClick(x + button->getWidth() / 2, y + button->getHeight() / 2);
        settle();
    }
    void Next(Wizard* w) { Press(w->getNextButton()); }
    void Back(Wizard* w) { Press(w->getBackButton()); }
    // The page's own picture once it is on the screen. The archive page's
    // tree fills its rows by chores that wait behind the busy loop (see
    // settle), so on a loaded machine they may come after one drain: the
    // picture is taken again until it matches, for five seconds at most.
    void Picture(Wizard* w, const char* name) {
        const bool blessing = std::getenv("TOOLKIT_BLESS") != nullptr;
        for (int attempt = 0; attempt < 50; ++attempt) {
            settle();
            if (blessing) {
                ::usleep(20 * 1000);
                continue;
            }
            if (WidgetKit::MatchesReference(name, grab(w))) return;
            ::usleep(100 * 1000);
        }
        EXPECT_TRUE(WidgetKit::MatchesReference(name, grab(w))) << name;
    }
    // Chooses the file of the location folder on the archive page as its
    // name field hands a typed name to the browser. (Return in the field is
    // not used: the key's release would reach the field after the page it
    // lives in was left.)
    void ChooseArchive(Wizard* w, const std::string& name) {
        ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
        auto* page = dynamic_cast<FXQWizardFilePage*>(w->getCurrentPage());
        ASSERT_NE(page, nullptr);
        page->selectPath(FXString(Processor::String::fromUTF8(dir_.File("Files/" + name))));
        settle();
    }
    // Runs the action on each message box that comes up until the watch is
    // stopped. The watch polls by a short timer, not by a chore that posts
    // itself again: a chore is always work to do, so the "Processing, please
    // wait..." status of the archive's open, which serves the loop while it
    // has work, would never end. A box is known by its address and its text:
    // the next box of a run may come before a poll saw none, at the address
    // of the one just closed, and must not be taken for it.
    void watchBoxes(std::function<void(FXQMessageBoxImpl*)> fn) {
        boxAction_ = std::move(fn);
        handledBox_ = nullptr;
        handledText_.clear();
        boxWatch_.action = [this](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type != MsgTimeout) return 0;
            boxTimer_ = nullptr;
            auto* box = dynamic_cast<FXQMessageBoxImpl*>(app_->getModalWindow());
            if (!box || !box->shown()) {
                handledBox_ = nullptr;
                handledText_.clear();
            } else {
                const std::string text =
                    Narrow(FXString(box->textView()->textLayout().text().c_str()));
                if (box != handledBox_ || text != handledText_) {
                    handledBox_ = box;
                    handledText_ = text;
                    settle();
                    if (boxAction_) boxAction_(box);
                }
            }
            if (boxAction_) boxTimer_ = app_->addTimeout(2, &boxWatch_, 1);
            return 1;
        };
        boxTimer_ = app_->addTimeout(2, &boxWatch_, 1);
    }
    void stopBoxWatch() {
        if (boxTimer_) boxTimer_ = app_->removeTimeout(boxTimer_);
        boxAction_ = nullptr;
    }
    // The most boxes one step may bring.
    static constexpr size_t kMostBoxes = 50;
    // The texts of the boxes shown while the step runs, each closed with
    // its first button; box i is compared with pictures[i] when that is
    // given and not empty.
    std::vector<std::string> WithBoxes(const std::vector<std::string>& pictures,
                                       const std::function<void()>& step) {
        std::vector<std::string> texts;
        watchBoxes([&](FXQMessageBoxImpl* box) {
            const size_t i = texts.size();
            texts.push_back(Narrow(FXString(box->textView()->textLayout().text().c_str())));
            if (i < pictures.size() && !pictures[i].empty()) {
                EXPECT_TRUE(WidgetKit::MatchesReference(pictures[i], grab(box))) << pictures[i];
            }
            // A question asked over and over (a Retry that never helps)
            // fails the case and is answered with the last button, which
            // ends it, instead of holding the test run for ever.
            if (i >= kMostBoxes) {
                ADD_FAILURE() << "more than " << kMostBoxes << " boxes; the last: " << texts.back();
                Press(box->buttonRow()->getLast());
                return;
            }
            Press(box->buttonRow()->getFirst());
        });
        step();
        stopBoxWatch();
        return texts;
    }
    // Next, expecting one box: its text.
    std::string NextWithBox(Wizard* w, const char* picture) {
        const std::vector<std::string> texts = WithBoxes({picture}, [&] { Next(w); });
        EXPECT_EQ(texts.size(), 1u) << picture;
        return texts.empty() ? std::string() : texts.front();
    }
    // Proceed on the summary: the result, and the texts of the boxes up to
    // the closing one (the last).
    int32_t Proceed(Wizard* w, std::vector<std::string>& texts,
                    const std::vector<std::string>& pictures) {
        texts = WithBoxes(pictures, [&] {
            Press(w->getNextButton());
            while (w->lastResult() == 0) app_->runOneEvent();
            settle();
        });
        EXPECT_FALSE(texts.empty()) << "a closing box was shown";
        return w->lastResult();
    }
    // The commands of the wizard's batch statement.
    static size_t CommandCount(Wizard* w) {
        size_t n = 0;
        std::unique_ptr<Processor::InterfaceIterator> it = w->currentBatch()->GetCommands();
        for (; it && it->HasCurrent(); it->StepForward()) ++n;
        return n;
    }
    // Whether any trace or log file of the run holds the text, as it is or
    // in its scrambled form (which reads back as it).
    bool LogsHold(const std::string& secret) {
        std::vector<std::string> forms{secret};
        Processor::String scrambled;
        if (Processor::EncodeScrambledText(scrambled, Processor::String::fromUTF8(secret)))
            forms.push_back(scrambled.ToUtf8());
        for (auto& e : std::filesystem::recursive_directory_iterator(storage_.Path())) {
            if (!e.is_regular_file()) continue;
            const std::string bytes = ReadAll(e.path());
            for (const std::string& form : forms)
                if (bytes.find(form) != std::string::npos) return true;
        }
        return false;
    }

    AppKit::Recorder boxWatch_;
    FXTimerHandle boxTimer_ = nullptr;
    std::function<void(FXQMessageBoxImpl*)> boxAction_;
    FXQMessageBoxImpl* handledBox_ = nullptr;
    std::string handledText_;
    TestSupport::TempDir storage_, dir_;
    std::unique_ptr<posix_dir> files_;
};

}  // namespace ArchiveWizardKit

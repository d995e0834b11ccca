// The questions and dialogs of the disk-administration application on the
// stand-in screen, answered by scripted keys and clicks: the lock dialog's
// buttons by flags word (pictured for each reboot mode), its width, its
// answers; the disk-in-use and disk-error boxes and their texts; the
// operation progress dialog shown twice; the progress texts without a
// dialog for totals 0 and 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "products/imager/dagui/fxq_da_app_commit.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_colors.h"
#include "products/imager/dagui/fxq_da_lock_dialog.h"
#include "products/imager/dagui/fxq_da_pending_dialog.h"
#include "products/imager/dagui/fxq_da_processor.h"
#include "products/imager/dagui/tests/da_stage.h"
#include "resources/analysis_strip.h"
#include "storage/tests/kit/platform_root.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_progress_bar.h"
#include "toolkit/fx_settings.h"

namespace {

using DaKit::Narrow;
namespace Lf = FXQDaLockFlags;

constexpr int32_t kEscape = 0xFF1B;

std::string ButtonCaption(FXWindow* b) {
    const std::string s = Narrow(static_cast<FXLabel*>(b)->getText());
    return s.substr(0, s.find('\n'));
}

class LockDialog : public DaKit::Stage<> {};

TEST_F(LockDialog, TheFlagsChooseTheButtonsInTheirOrder) {
    struct Case {
        uint32_t flags;
        std::vector<uint32_t> ids;
        std::vector<std::string> captions;
        bool moreLink;
    };
    const uint32_t base = Lf::Retry | Lf::Dismount | Lf::ChooseAnother;
    const Case cases[] = {
        {base, {71, 72, 70}, {"Retry", "Dismount", "Choose another disk."}, true},
        {base | Lf::RebootNow,
         {71, 72, 73, 70},
         {"Retry", "Dismount", "Reboot (recommended)", "Choose another disk."},
         true},
        {base | Lf::RebootAtBoot,
         {71, 72, 74, 70},
         {"Retry", "Dismount", "Reboot (recommended)", "Choose another disk."},
         true},
        {base | Lf::RebootBasic,
         {71, 72, 73, 70},
         {"Retry", "Dismount", "Reboot", "Choose another disk."},
         true},
        {base | Lf::RebootRescue,
         {71, 72, 73, 70},
         {"Retry", "Dismount", "Reboot from the rescue media", "Choose another disk."},
         false},
        {Lf::Retry | Lf::ChooseAnother | Lf::DialogOptions,
         {71, 70},
         {"Retry", "Choose another disk."},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.flags));
        FXQDaLockDialog d(root_, c.flags);
        d.create();
        std::vector<uint32_t> ids;
        std::vector<std::string> captions;
        for (FXWindow* b : d.buttons()) {
            ids.push_back(b->getSelector());
            captions.push_back(ButtonCaption(b));
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(captions, c.captions);
        const std::u16string text = d.textView()->textLayout().text();
        EXPECT_EQ(text.find(u"More") != std::u16string::npos, c.moreLink)
            << Narrow(FXString(text.c_str()));
        EXPECT_LE(d.getDefaultWidth(), FXQDaLockDialog::kMaxWidth);
    }
}

TEST_F(LockDialog, PicturedForEachRebootMode) {
    struct Case {
        const char* name;
        uint32_t mode;
    };
    const Case cases[] = {{"lock_dialog_no_reboot", 0},
                          {"lock_dialog_reboot_now", Lf::RebootNow},
                          {"lock_dialog_reboot_at_boot", Lf::RebootAtBoot},
                          {"lock_dialog_reboot_basic", Lf::RebootBasic},
                          {"lock_dialog_reboot_rescue", Lf::RebootRescue}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* d = new FXQDaLockDialog(root_, 0x18100000u | c.mode);
        d->create();
        d->show(PLACEMENT_SCREEN);
        pump();
        EXPECT_LE(d->getWidth(), FXQDaLockDialog::kMaxWidth) << "the text wraps instead";
        EXPECT_TRUE(WidgetKit::MatchesReference(c.name, grab(d)));
        d->hide();
        delete d;
        pump();
    }
}

// Each button ends the loop with its action; Escape and the close box
// answer "choose another disk"; the More link reaches the target as a
// command with the dialog's message id.
TEST_F(LockDialog, AnswersByClickAndKey) {
    struct Case {
        uint32_t button;  // 0: Escape
        int32_t result;
    };
    const Case cases[] = {{71, 1}, {72, 2}, {73, 3}, {70, 0}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        auto* d = new FXQDaLockDialog(root_, 0x18100000u | Lf::RebootNow);
        AppKit::Recorder target;
        d->setTarget(&target);
        d->setSelector(9);
        whenModal<FXQDaLockDialog>([&](FXQDaLockDialog* shown) {
            if (c.button == 0) {
                key(kEscape);
                return;
            }
            for (FXWindow* b : shown->buttons())
                if (b->getSelector() == c.button) clickOn(b);
        });
        EXPECT_EQ(d->execute(PLACEMENT_OWNER), c.result);
        EXPECT_FALSE(d->shown());
        delete d;
    }
    FXQDaLockDialog d(root_, 0x18100000u);
    AppKit::Recorder target;
    d.setTarget(&target);
    d.setSelector(9);
    d.handleMessage(d.textView(), FXSEL(MsgCommand, FXQDaLockDialog::Link), nullptr);
    ASSERT_EQ(target.received.size(), 1u);
    EXPECT_EQ(target.received[0].type, uint32_t(MsgCommand));
    EXPECT_EQ(target.received[0].id, 9u);
    // The application leaves the link's command unhandled.
    EXPECT_EQ(app_->handleMessage(&d, FXSEL(MsgCommand, 9), nullptr), 0);
}

class DaQuestions : public DaKit::Stage<> {};

// The question of a disk in use: the program's name picks the text, and a
// name from outside never becomes mark-up. Retry by key answers 5,
// Cancel 1.
TEST_F(DaQuestions, DiskInUseTextsAndAnswers) {
    struct Case {
        FXString program;
        const char16_t* expect;
        bool retry;
        int32_t answer;
    };
    const Case cases[] = {
        {FXString(), u"The hard disk 3 is in use by another program.", true, 5},
        {daApp_->getProgramName(), u"The hard disk 3 is in use by another instance of", false, 1},
        {FXString(u"<link>Evil</link>"), u"The hard disk 3 is in use by <link>Evil</link> program.",
         false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.program));
        std::u16string text;
        size_t links = 99;
        std::vector<std::string> buttons;
        whenBoxShown([&](FXQMessageBoxImpl* box) {
            text = box->textView()->textLayout().text();
            links = box->textView()->textLayout().links().size();
            buttons = captions(box);
            key(c.retry ? 0xFF0D : kEscape);
        });
        EXPECT_EQ(daApp_->askDiskInUse(3, c.program), c.answer);
        EXPECT_NE(text.find(c.expect), std::u16string::npos) << Narrow(FXString(text.c_str()));
        EXPECT_EQ(links, 0u);
        EXPECT_EQ(buttons, (std::vector<std::string>{"Retry", "Cancel"}));
    }
}

TEST_F(DaQuestions, DiskErrorTextsByKindWithFourButtons) {
    struct Case {
        int32_t kind;
        const char16_t* expect;
    };
    const Case cases[] = {
        {2, u"Failed to read from the sector 5000000000 of the hard disk 2"},
        {3, u"Failed to write to the sector 5000000000 of the hard disk 2"},
        {5, u"Failed to verify data on the hard disk 2 in the sector 5000000000"},
        {6, u"Failed to synchronize the hard disk 2 with the operating system"},
        {9, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        std::u16string text = u"unset";
        std::vector<std::string> buttons;
        whenBoxShown([&](FXQMessageBoxImpl* box) {
            text = box->textView()->textLayout().text();
            buttons = captions(box);
            if (c.kind == 3) {
                EXPECT_TRUE(WidgetKit::MatchesReference("disk_write_error", grab(box)));
            }
            key(kEscape);
        });
        EXPECT_EQ(daApp_->askDiskError(2, c.kind, 5000000000ull), 1);
        // Sector numbers past 32 bits keep every digit; grouping aside.
        std::u16string plain;
        for (char16_t ch : text)
            if (ch != u',' && ch != u'\u00A0' && ch != u'\u202F') plain.push_back(ch);
        if (*c.expect) {
            EXPECT_NE(plain.find(c.expect), std::u16string::npos) << Narrow(FXString(text.c_str()));
        } else {
            EXPECT_TRUE(plain.empty()) << Narrow(FXString(text.c_str()));
        }
        EXPECT_EQ(buttons.size(), 4u);
        EXPECT_NE(std::find(buttons.begin(), buttons.end(), "Ignore All"), buttons.end());
    }
}

TEST_F(DaQuestions, PartitionLockAnswersByChoice) {
    struct Case {
        uint32_t button;  // 0: Escape
        int32_t answer;
    };
    // Without a reboot handler the commit offers no reboot: retry,
    // dismount (flags bit 0) and choose another disk.
    const Case cases[] = {{71, 5}, {72, 6}, {70, 1}, {0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        std::vector<uint32_t> ids;
        whenModal<FXQDaLockDialog>([&](FXQDaLockDialog* d) {
            for (FXWindow* b : d->buttons()) ids.push_back(b->getSelector());
            if (c.button == 0) {
                key(kEscape);
                return;
            }
            for (FXWindow* b : d->buttons())
                if (b->getSelector() == c.button) clickOn(b);
        });
        EXPECT_EQ(daApp_->askPartitionLock(0, 1), c.answer);
        EXPECT_EQ(ids, (std::vector<uint32_t>{71, 72, 70}));
    }
}

TEST_F(DaQuestions, ProgressDialogShownTwiceIsOne) {
    daApp_->hideProgressDialog();  // nothing to hide
    EXPECT_EQ(daApp_->progressDialog(), nullptr);
    ASSERT_TRUE(daApp_->showProgressDialog());
    FXQDaPendingDialog* first = daApp_->progressDialog();
    ASSERT_TRUE(daApp_->showProgressDialog());
    EXPECT_EQ(daApp_->progressDialog(), first);
    EXPECT_EQ(Narrow(first->stepLabel()->getText()), "Preparing...");
    EXPECT_EQ(app_->getModalWindow(), first);
    // Commands 2 and 3 of the application.
    EXPECT_EQ(app_->handleMessage(nullptr, FXSEL(MsgCommand, 3), nullptr), 1);
    EXPECT_EQ(daApp_->progressDialog(), nullptr);
    EXPECT_NE(app_->getModalWindow(), first);
    EXPECT_EQ(app_->handleMessage(nullptr, FXSEL(MsgCommand, 2), nullptr), 1);
    EXPECT_NE(daApp_->progressDialog(), nullptr);
    daApp_->hideProgressDialog();
}

// Without the dialog the lock progress becomes application statuses: a
// total of 0 or 1 shows the text alone; a percent never overflows.
TEST_F(DaQuestions, LockProgressStatusesWithoutTheDialog) {
    struct Case {
        uint32_t current, total;
        uint32_t flags;
        uint32_t percent;
    };
    const Case cases[] = {
        {0, 0, 0x4002, 100},  // current >= total: the end, no percent for total 0
        {0, 1, 0x4001, 0},     {0, 200, 0x4003, 0},
        {50, 200, 0x4003, 25}, {4000000000u, 4294967295u, 0x4003, 93},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + "/" + std::to_string(c.total));
        seen_.statuses.clear();
        daApp_->onLockProgress(0, c.current, c.total);
        if (c.total == 0) {
            EXPECT_TRUE(seen_.statuses.empty()) << "total 0 ends without a percent";
            continue;
        }
        ASSERT_EQ(seen_.statuses.size(), 1u);
        EXPECT_EQ(seen_.statuses[0].flags, c.flags);
        if (c.flags & 2) {
            EXPECT_EQ(seen_.statuses[0].percentage, c.percent);
        }
        EXPECT_EQ(
            Narrow(FXString(static_cast<const icu::UnicodeString&>(seen_.statuses[0].second))),
            "Locking partition ...");
        daApp_->onLockProgress(0, c.total, c.total);  // ends the progress begun
    }
}

// The analysis progress is the lock progress with its own text; at its
// first step, once the main loop runs, the status carries the analysis
// picture: fourteen frames of 32 x 32, each drawn, no two alike.
TEST_F(DaQuestions, AnalysisProgressCarriesItsPictureAtTheFirstStep) {
    struct Case {
        bool running;
        uint32_t current, total;
        uint32_t flags;
    };
    const Case cases[] = {
        {true, 0, 200, 0x24003}, {true, 0, 1, 0x24001},    {false, 0, 200, 0x4003},
        {true, 50, 200, 0x4003}, {true, 200, 200, 0x4002},
    };
    FXIcon* picture = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.running) + " " + std::to_string(c.current) + "/" +
                     std::to_string(c.total));
        daApp_->setRunning(c.running);
        seen_.statuses.clear();
        daApp_->onAnalyzeProgress(0, 1, c.current, c.total);
        ASSERT_EQ(seen_.statuses.size(), 1u);
        const FXQStatus& s = seen_.statuses[0];
        EXPECT_EQ(s.flags, c.flags);
        if (c.flags & 0x20000) {
            auto* icon = dynamic_cast<FXIcon*>(s.icon);
            ASSERT_NE(icon, nullptr);
            if (picture) {
                EXPECT_EQ(icon, picture) << "made once";
            }
            picture = icon;
        }
        if (c.current < c.total) {
            EXPECT_EQ(Narrow(FXString(static_cast<const icu::UnicodeString&>(s.second))),
                      "Analyzing partition ...");
            daApp_->onAnalyzeProgress(0, 1, c.total, c.total);  // ends the progress begun
        }
    }
    daApp_->setRunning(false);
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(picture->getWidth(), 448);
    ASSERT_EQ(picture->getHeight(), 32);
    // The pixels of the same PNG, kept and with their alpha.
    FXPNGIcon strip(app_.get(), AnalysisStrip::kPng, sizeof AnalysisStrip::kPng, 0u,
                    IMAGE_KEEP | IMAGE_ALPHA);
    ASSERT_EQ(strip.getWidth(), 448);
    std::vector<std::vector<FXColor>> frames(14);
    for (int32_t f = 0; f < 14; ++f) {
        int32_t opaque = 0;
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 32; ++x) {
                const FXColor c = strip.getPixel(f * 32 + x, y);
                frames[size_t(f)].push_back(c);
                if ((c >> 24) == 0xFF) ++opaque;
            }
        EXPECT_GT(opaque, 300) << "frame " << f;
        for (int32_t g = 0; g < f; ++g) EXPECT_NE(frames[size_t(f)], frames[size_t(g)]) << f << g;
    }
}

// Cancel of the operation progress dialog, clicked and confirmed: the
// commit is asked to cancel; the imaging program's dialog then says so and
// loses its Cancel button, the plain one keeps its title. The bars stay as
// they were, and asking again changes nothing.
template <class App>
class DaCancelStage : public DaKit::Stage<App> {
protected:
    void clickCancel(bool imaging) {
        FXQDaApp* app = this->daApp_;
        DaProcessor::CancelFlag().store(0);
        app->commitObject()->clearCancel();
        ASSERT_TRUE(app->showProgressDialog());
        FXQDaPendingDialog* d = app->progressDialog();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(imaging, dynamic_cast<FXQBackupPendingDialog*>(d) != nullptr);
        d->setTotal(1000);
        d->setProgress(250);
        d->setStepTotal(40);
        d->setStepProgress(10);
        this->pump();
        const FXString title = d->getTitle();
        const uint32_t total = d->totalBar()->getProgress(), step = d->stepBar()->getProgress();
        ASSERT_NE(d->cancelButton(), nullptr);
        ASSERT_TRUE(d->cancelButton()->shown());
        this->clickOn(d->cancelButton());
        auto* box = dynamic_cast<FXQMessageBoxImpl*>(d->question());
        ASSERT_NE(box, nullptr) << "Cancel asks first";
        FXWindow* yes = nullptr;
        for (FXWindow* c = box->buttonRow()->getFirst(); c; c = c->getNext())
            if (Narrow(static_cast<FXLabel*>(c)->getText()) == "Yes") yes = c;
        ASSERT_NE(yes, nullptr);
        this->clickOn(yes);
        this->pump();
        EXPECT_TRUE(d->cancelRequested());
        EXPECT_TRUE(app->isCancelRequested());
        EXPECT_EQ(DaProcessor::CancelFlag().load(), 1);
        EXPECT_EQ(Narrow(d->getTitle()),
                  imaging ? "Trying to cancel the current operation..." : Narrow(title));
        EXPECT_EQ(d->cancelButton()->shown(), !imaging);
        EXPECT_EQ(d->totalBar()->getProgress(), total) << "the bars stay";
        EXPECT_EQ(d->stepBar()->getProgress(), step);
        // A second request where the button is left: nothing more changes.
        if (!imaging) {
            const FXString after = d->getTitle();
            this->clickOn(d->cancelButton());
            if (auto* again = dynamic_cast<FXQMessageBoxImpl*>(d->question())) {
                for (FXWindow* c = again->buttonRow()->getFirst(); c; c = c->getNext())
                    if (Narrow(static_cast<FXLabel*>(c)->getText()) == "Yes") {
                        this->clickOn(c);
                        break;
                    }
            }
            this->pump();
            EXPECT_EQ(d->getTitle(), after);
            EXPECT_TRUE(d->cancelButton()->shown());
            EXPECT_EQ(DaProcessor::CancelFlag().load(), 1);
            EXPECT_EQ(d->totalBar()->getProgress(), total);
        }
        app->hideProgressDialog();
        DaProcessor::CancelFlag().store(0);
        app->commitObject()->clearCancel();
    }
};

class DaPlainCancel : public DaCancelStage<DaKit::PlainApp> {};
class DaBackupCancel : public DaCancelStage<DaKit::BackupApp> {};

TEST_F(DaPlainCancel, CancelAsksTheCommitAndKeepsTheTitle) {
    clickCancel(false);
}

TEST_F(DaBackupCancel, CancelRetitlesAndHidesTheButtonBarsStay) {
    clickCancel(true);
}

}  // namespace

namespace {

// The bridge's file-system manager: made on first use only, and it
// refuses the types the application does not allow.
TEST_F(DaQuestions, TheProcessorsFileSystemManagerAsksTheApplication) {
    FXQDaProcessor processor(nullptr, nullptr, 0);
    EXPECT_FALSE(processor.hasFsManager()) << "never asked, never made";
    seen_.allowed = {DaProcessor::kFsExt2, DaProcessor::kFsFat32};
    DaProcessor::FsManager* m = processor.getFsManager();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(processor.getFsManager(), m);
    EXPECT_NE(dynamic_cast<DaFsManager*>(m), nullptr);
    EXPECT_TRUE(m->accepts(DaProcessor::kFsExt2));
    EXPECT_TRUE(m->accepts(DaProcessor::kFsFat32));
    EXPECT_FALSE(m->accepts(DaProcessor::kFsNtfs));
    EXPECT_FALSE(m->accepts(DaProcessor::kFsLinuxSwap));
    // A subclass's own manager is taken instead.
    struct Own : FXQDaProcessor {
        using FXQDaProcessor::FXQDaProcessor;
        DaProcessor::FsManager* createFsManager() override { return new DaProcessor::FsManager; }
    } own(nullptr, nullptr, 0);
    EXPECT_EQ(dynamic_cast<DaFsManager*>(own.getFsManager()), nullptr);
}

// An operation of the processor runs with the layer's refreshes held back
// (released after it, also when it fails), and the browser refresh asks
// its browser for everything.
TEST_F(DaQuestions, TheProcessorsOperationsHoldRefreshesBackAndRefreshTheBrowser) {
    struct Browser : FXQBrowser {
        using FXQBrowser::FXQBrowser;
        std::vector<uint32_t> updates;
        void requestUpdate(uint32_t flags) override { updates.push_back(flags); }
    } browser(daApp_);
    FXQDaProcessor processor(&browser, nullptr, 0);
    struct Op : FXQProcessorOperation {
        using FXQProcessorOperation::FXQProcessorOperation;
        int64_t seen = -1;
        bool fail = false;
        int32_t run(void*) override {
            seen = int64_t(da_get_param(DaParam::kRefreshPrevent));
            if (fail) throw Common::MakeErrorRecord(0x1234, 0x40007);
            return 1;
        }
        void update(FXObject*, void*) override {}
    };
    auto* op = new Op(66, &processor);
    ASSERT_EQ(da_get_param(DaParam::kRefreshPrevent), 0);
    EXPECT_EQ(processor.handleMessage(nullptr, FXSEL(MsgCommand, 66), nullptr), 1);
    EXPECT_EQ(op->seen, 1) << "held back while it runs";
    EXPECT_EQ(da_get_param(DaParam::kRefreshPrevent), 0);
    op->fail = true;
    EXPECT_THROW(processor.handleMessage(nullptr, FXSEL(MsgCommand, 66), nullptr), Common::Error);
    EXPECT_EQ(da_get_param(DaParam::kRefreshPrevent), 0) << "released after a failure too";
    EXPECT_EQ(processor.getOwnerWindow(), app_->getActiveWindow(true));
    processor.refreshBrowser();
    EXPECT_EQ(browser.updates, std::vector<uint32_t>{uint32_t(-1)});
}

// The partition colours are read from the settings when the first browser
// comes, not by every browser: a second one made meanwhile keeps the
// table, and a colour the colour control sets is the same for both.
TEST_F(DaQuestions, ColoursAreReadWhenTheFirstBrowserComes) {
    namespace C = FXQDaColors;
    FXSettings* registry = app_->getRegistry();
    ASSERT_NE(registry, nullptr);
    ASSERT_EQ(FXQDaBrowser::liveCount(), 0u);
    const FXString section(u"SETTINGS"), key(u"COLOR_LOGICAL");
    registry->writeColorEntry(section, key, 0xFF112233u);
    FXQDaBrowser* first = new FXQDaBrowser(daApp_);
    first->AddRef();
    EXPECT_EQ(C::colorOf(C::kLogical), 0xFF112233u);
    registry->writeColorEntry(section, key, 0xFF445566u);
    FXQDaBrowser* second = new FXQDaBrowser(daApp_);
    second->AddRef();
    EXPECT_EQ(C::colorOf(C::kLogical), 0xFF112233u) << "not read again";
    EXPECT_TRUE(FXQDaBrowser::setColor(C::kLogical, 0xFF778899u));
    EXPECT_EQ(C::colorOf(C::kLogical), 0xFF778899u);
    EXPECT_FALSE(FXQDaBrowser::setColor(C::kLogical, 0xFF778899u)) << "the same colour";
    second->Release();
    first->Release();
    pump();  // the queued colour updates hold the browsers until served
    ASSERT_EQ(FXQDaBrowser::liveCount(), 0u);
    FXQDaBrowser* third = new FXQDaBrowser(daApp_);
    third->AddRef();
    EXPECT_EQ(C::colorOf(C::kLogical), 0xFF445566u) << "read again after the last went";
    third->Release();
    pump();
    // The next browser of the program reads the default again.
    registry->deleteEntry(section, key);
    FXQDaBrowser* fourth = new FXQDaBrowser(daApp_);
    fourth->AddRef();
    EXPECT_EQ(C::colorOf(C::kLogical), 0xFFCC6666u);
    fourth->Release();
    pump();
}

}  // namespace

namespace {

// Started without the start-up exception of the imaging program, on a
// machine whose platform shows no disk: the person is told and create
// still completes.
class DaStartWithoutDisks : public DaKit::Stage<> {
protected:
    void beforeCreate() override {
        root_ = std::make_unique<TestSupport::PlatformRoot>("dagui_no_disks");
        root_->write("/proc/partitions", "major minor  #blocks  name\n\n");
        daApp_->options = DaInit::kJournal;
        // The watch starts with the message: the start-up status serves
        // every pending event first.
        seen_.beforeMessage = [this] {
            whenBoxShown([this](FXQMessageBoxImpl* box) {
                const icu::UnicodeString& title = box->getTitle().str();
                told_.assign(title.getBuffer(), size_t(title.length()));
                told_ += box->textView()->textLayout().text();
                key(0xFF0D);
            });
        };
    }
    void TearDown() override {
        DaKit::Stage<>::TearDown();
        root_.reset();
    }
    std::unique_ptr<TestSupport::PlatformRoot> root_;
    std::u16string told_;
};

TEST_F(DaStartWithoutDisks, TellsThePersonAndLeavesNoComputerOpen) {
    const std::string title = Narrow(FXString(told_.c_str()));
    EXPECT_NE(told_.find(u"has not found any hard disk drives."), std::u16string::npos) << title;
    EXPECT_TRUE(da_is_initialized());
    // The layer keeps the running machine's computer (it never closes the
    // local one); it shows no disk.
    EXPECT_EQ(da_get_param(DaParam::kDisks), 0u);
}

}  // namespace

// The password page of an existing hidden zone on the stand-in screen,
// typed into and clicked through the input queue, judged by the zone
// queries over an sfdisk image whose hidden partition mkfs.vfat made and
// whose info file mcopy put there: the right password or the right answer
// opens the zone, anything else keeps the page with the message that fits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/fxq_wizard_dialog.h"
#include "fox_supp/fxq_wizard_items.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "fox_supp/tests/wizard_stage.h"
#include "graphics/event_queue.h"
#include "processor/backup/places.h"
#include "processor/backup/tests/processor_table.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/nls/size_format.h"
#include "processor/nls/text_services.h"
#include "processor/platform.h"
#include "products/imager/wizards/hidden_zone/fxq_manage_hidden_password_page.h"
#include "products/imager/wizards/hidden_zone/fxq_manage_wizard_choose_description.h"
#include "products/imager/wizards/hidden_zone/hidden_zone_queries.h"
#include "products/imager/wizards/hidden_zone/tests/zone_info_file.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_switcher.h"
#include "toolkit/fx_text_field.h"

namespace {

namespace P = DaParam;
using Processor::String;

std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

Platform::RunResult Tool(const std::vector<std::string>& argv, const std::string& input = "") {
    Platform::RunOptions o;
    o.redirect_program = false;
    o.env = {"MTOOLS_SKIP_CHECK=1"};
    if (!input.empty()) o.input = &input;
    return Platform::Run(argv, o);
}

std::string InfoFile(const std::vector<std::u16string>& lines) {
    return ZoneInfoFile::Bytes(lines);
}

// A wizard that judges the zone's page by the zone queries, as the
// management wizard does.
class ZoneWizard : public FXQWizardDialog, public FXQHiddenZoneHost {
public:
    explicit ZoneWizard(FXWindow* owner)
        : FXQWizardDialog(owner, FXString(u"Manage Qorvane Lockzone Wizard"), nullptr, nullptr,
                          nullptr, FXString(), FXString(), 0,
                          WIZARD_BACK | WIZARD_NEXT | WIZARD_CANCEL, 10, 10, 560, 420, 4, 4) {}
    bool checkZonePassword(const FXString& text) override {
        return HiddenZoneAcceptsPassword(String(text.str()));
    }
    bool checkZoneAnswer(const FXString& text) override {
        return HiddenZoneAcceptsAnswer(String(text.str()));
    }
    FXString getZoneQuestion() override { return FXString(HiddenZoneQuestion()); }
};

// The same frame without the zone queries.
class PlainWizard : public FXQWizardDialog {
public:
    explicit PlainWizard(FXWindow* owner)
        : FXQWizardDialog(owner, FXString(u"Wizard"), nullptr, nullptr, nullptr, FXString(),
                          FXString(), 0, WIZARD_BACK | WIZARD_NEXT | WIZARD_CANCEL, 10, 10, 560,
                          420, 4, 4) {}
};

constexpr uint32_t kOpenZone = FXQPasswordPageFlag::Existing | FXQPasswordPageFlag::Question;
constexpr char kPassword[] = "Secret";
constexpr char kAnswer[] = "Thirteen";

class HiddenZonePasswordIntegration : public QKit::WizardStage {
protected:
    void SetUp() override {
        QKit::WizardStage::SetUp();
        saved_ = ArchiveTest::InstallProcessors(ArchiveTest::AllProcessors());
        previous_registry_ = DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
    }
    void TearDown() override {
        if (da_is_initialized()) da_shutdown();
        DaHooks::ResetAll();
        DaProcessor::SetFsRegistry(previous_registry_);
        ArchiveTest::InstallProcessors(saved_);
        QKit::WizardStage::TearDown();
    }

    // A 64 MiB disk whose one partition is a hidden zone with the info
    // file's lines (none: no info file), opened in the layer.
    bool MakeZone(const std::vector<std::u16string>& lines) {
        image_ = dir_.Path() + "/zone.img";
        std::filesystem::remove(image_);
        { std::ofstream f(image_, std::ios::binary); }
        std::filesystem::resize_file(image_, 64ull << 20);
        if (!TestSupport::SfdiskForGeometry(image_, "label: dos\nstart=2048, size=65536, type=bc\n",
                                            16, 63))
            return false;
        Platform::RunResult r = Tool(
            {"mkfs.vfat", "-F", "16", "-n", "QORVANE LZ", "--offset", "2048", image_, "32768"});
        if (r.status != 0) return false;
        if (!lines.empty()) {
            const std::string info = dir_.Path() + "/info";
            {
                std::ofstream f(info, std::ios::binary | std::ios::trunc);
                f << InfoFile(lines);
            }
            r = Tool({"mcopy", "-o", "-i", image_ + "@@" + std::to_string(2048 * 512), info,
                      "::/" + String(DaProcessor::kPlaceInfoFileName).ToUtf8()});
            if (r.status != 0) {
                ADD_FAILURE() << "mcopy: " << r.err;
                return false;
            }
        }
        da_use_emulated_images({image_});
        da_init(DaInit::kJournal | DaInit::kNoLocal);
        da_set_param(P::kOpenEmulated, 0);
        return da_get_param(P::kComputer) != 0;
    }

    template <class W>
    W* make(FXQPasswordRecord& record, uint32_t flags) {
        auto* w = keep(new W(root_));
        FXQWizardPageDesc d =
            QKit::WizardPage(25, 0, FXString(u"Qorvane Lockzone Protection"),
                             FXString(u"Qorvane Lockzone is password-protected."));
        FXQManageHiddenPasswordPage::addToPage(d, &record, flags);
        w->addPage(d);
        return w;
    }
    static FXQManageHiddenPasswordPage* page(FXQWizardDialog* w) {
        return dynamic_cast<FXQManageHiddenPasswordPage*>(w->getCurrentPage());
    }
    void typeInto(FXTextField* field, const std::string& text) {
        clickOn(field);
        typeText(text);
    }
    // Clicks Next while a helper waits for a message box, reads its text
    // and closes it with Return (the GUI thread lets go of its lock only
    // while a loop waits). The texts of the boxes shown.
    std::vector<std::string> nextAnsweringBox(FXQWizardDialog* w) {
        std::atomic<bool> finished{false};
        std::vector<std::string> texts;
        std::thread helper([&] {
            for (;;) {
                GrEventQueue::lockGui();
                auto* box = dynamic_cast<FXQMessageBoxImpl*>(app_->getModalWindow());
                const bool shown = box && box->shown();
                if (shown)
                    texts.push_back(Narrow(FXString(box->textView()->textLayout().text().c_str())));
                GrEventQueue::unlockGui();
                if (shown) {
                    for (int32_t type : {0x100, 0x101}) {
                        GrEvent e;
                        e.type = type;
                        e.keysym = 0xFF0D;
                        eventTime_ += 5000;
                        e.time = eventTime_;
                        feed_->post(e);
                    }
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            finished = true;
            GrEventQueue::wakeUp();
        });
        clickOn(w->getNextButton());
        runUntil([&] { return finished.load(); });
        helper.join();
        return texts;
    }
    // Types the password and, when given, reveals the question and types
    // the answer, then Next: with a box expected, the box is read and
    // closed. Whether the page stayed (then the wizard is cancelled).
    template <class W>
    void attempt(const std::string& password, const std::string& answer, bool box_expected,
                 std::vector<std::string>& told, bool& stayed, std::string* question = nullptr,
                 const char* picture = nullptr) {
        FXQPasswordRecord record;
        W* w = make<W>(record, kOpenZone);
        told.clear();
        const int32_t result = run(w, [&] {
            FXQManageHiddenPasswordPage* p = page(w);
            ASSERT_NE(p, nullptr);
            if (!password.empty()) typeInto(p->passwordField(), password);
            if (!answer.empty() && p->questionSwitcher()) {
                clickOn(p->questionSwitcher()->getFirst()->getFirst());
                typeInto(p->answerField(), answer);
            }
            if (question) *question = Narrow(p->getQuestion());
            if (picture) {
                EXPECT_TRUE(WidgetKit::MatchesReference(picture, grab(w)));
            }
            // A click is processed at once: a box that was not expected
            // holds the test (and fails it by its time limit).
            if (box_expected)
                told = nextAnsweringBox(w);
            else
                clickOn(w->getNextButton());
            stayed = page(w) == p && w->shown();
            if (stayed) clickOn(w->getCancelButton());
        });
        EXPECT_EQ(result, stayed ? 0 : 1);
        drop(w);
    }

    TestSupport::TempDir dir_;
    std::string image_;
    ArchiveTest::ProcessorTable saved_{};
    DaProcessor::FsProcessorRegistry* previous_registry_ = nullptr;
};

const char kWrongPassword[] = "The password does not match. Type the correct password.";
const char kWrongAnswer[] =
    "The answer to secret question is incorrect. Please type the correct answer.";

#define REQUIRE_ZONE_TOOLS()   \
    REQUIRE_TOOL("sfdisk");    \
    REQUIRE_TOOL("mkfs.vfat"); \
    REQUIRE_TOOL("mcopy")

TEST_F(HiddenZonePasswordIntegration, ThePasswordOrTheAnswerOpensTheZone) {
    REQUIRE_ZONE_TOOLS();
    ASSERT_TRUE(MakeZone({u"Secret", u"Thirteen times what?", u"Thirteen"}));
    EXPECT_TRUE(HiddenZoneIsProtected());
    struct Case {
        const char* name;
        std::string password, answer;
        std::vector<std::string> told;
        bool stays;
    };
    const Case cases[] = {
        {"no password", "", "", {kWrongPassword}, true},
        {"a wrong password", "secret", "", {kWrongPassword}, true},
        {"a wrong password and a wrong answer", "secret", "thirteen", {kWrongAnswer}, true},
        {"a wrong password and the right answer", "secret", kAnswer, {}, false},
        {"the right password", kPassword, "", {}, false},
        {"the right password and a wrong answer", kPassword, "twelve", {}, false},
    };
    bool pictured = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> told;
        bool stayed = false;
        std::string question;
        // The page with the question revealed and an answer typed, once.
        const bool picture = !pictured && !c.answer.empty();
        attempt<ZoneWizard>(c.password, c.answer, !c.told.empty(), told, stayed, &question,
                            picture ? "zone_password_page" : nullptr);
        pictured = pictured || picture;
        EXPECT_EQ(question, "Thirteen times what?");
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(stayed, c.stays);
    }
}

TEST_F(HiddenZonePasswordIntegration, AZoneThatCannotBeJudgedIsNeverOpened) {
    REQUIRE_ZONE_TOOLS();
    ASSERT_TRUE(MakeZone({u"Secret", u"Q", u"A"}));
    std::vector<std::string> told;
    bool stayed = false;
    // Without a wizard that answers for the zone, even the right password
    // keeps the page.
    attempt<PlainWizard>(kPassword, "", false, told, stayed);
    EXPECT_TRUE(stayed);
    // An info file whose first line does not decode refuses every password.
    da_shutdown();
    ASSERT_TRUE(MakeZone({}));
    EXPECT_FALSE(HiddenZoneIsProtected()) << "a zone without info file has no password";
    const std::string bad = dir_.Path() + "/bad";
    {
        std::ofstream f(bad, std::ios::binary | std::ios::trunc);
        f << std::string("\xff\xfe\x01\x02", 4);
    }
    da_shutdown();
    ASSERT_EQ(Tool({"mcopy", "-o", "-i", image_ + "@@" + std::to_string(2048 * 512), bad,
                    "::/" + String(DaProcessor::kPlaceInfoFileName).ToUtf8()})
                  .status,
              0);
    da_use_emulated_images({image_});
    da_init(DaInit::kJournal | DaInit::kNoLocal);
    da_set_param(P::kOpenEmulated, 0);
    EXPECT_TRUE(HiddenZoneIsProtected());
    EXPECT_FALSE(HiddenZoneAcceptsPassword(String()));
    EXPECT_FALSE(HiddenZoneAcceptsPassword(String(u"Secret")));
}

using HiddenZoneChoiceIntegration = HiddenZonePasswordIntegration;

TEST_F(HiddenZoneChoiceIntegration, TheManageChoiceShowsTheZonesSpace) {
    REQUIRE_ZONE_TOOLS();
    REQUIRE_TOOL("mdir");
    ASSERT_TRUE(MakeZone({u"", u"", u""}));
    // The free bytes as the file system's own tool counts them.
    const std::string listing =
        Tool({"mdir", "-i", image_ + "@@" + std::to_string(2048 * 512), "::/"}).out;
    const size_t at = listing.find(" bytes free");
    ASSERT_NE(at, std::string::npos) << listing;
    size_t from = listing.rfind('\n', at);
    std::string digits;
    for (size_t i = from == std::string::npos ? 0 : from; i < at; ++i)
        if (listing[i] >= '0' && listing[i] <= '9') digits += listing[i];
    const double free = std::stod(digits);
    auto size = [](double bytes) {
        return Narrow(FXString(Processor::FormatSize(bytes, Processor::SizeUnits::kAuto, -1)));
    };
    int32_t action = 0;
    auto* choose = new FXQWizardChooseItem(nullptr, &action, FXString(u"Please choose action"));
    choose->appendSubitem(new FXQWizardRadio(
        0, FXString(u"&Manage Qorvane Lockzone"),
        FXString(u"Select this item if you want to change the size of the protected partition."),
        LABEL_ICON_LEFT, nullptr));
    choose->appendSubitem(new FXQWizardRadio(
        1, FXString(u"&Remove Qorvane Lockzone"),
        FXString(u"Select this item if you want to remove the protected partition from your "
                 u"hard disk drive and redistribute the space it occupied among your partitions"),
        LABEL_ICON_LEFT, nullptr));
    auto* below = new FXQWizardVerticalItem(choose, nullptr, FXString());
    auto* description = new FXQManageWizardChooseDescription(choose, &action, 0x400);
    below->appendSubitem(description);
    auto* w = keep(new ZoneWizard(root_));
    w->addPage(QKit::WizardItemsPage(
        5, choose, FXString(u"Action Selection"),
        FXString(u"You are able to change the Qorvane Lockzone parameters or remove Qorvane "
                 u"Lockzone")));
    std::string manage, remove;
    run(w, [&] {
        auto* view = dynamic_cast<FXQTextView*>(description->getWidget()->getFirst());
        ASSERT_NE(view, nullptr);
        auto text = [&] { return Narrow(FXString(view->textLayout().plainText(0, 1000).c_str())); };
        manage = text();
        EXPECT_TRUE(WidgetKit::MatchesReference("zone_action_choice", grab(w)));
        clickOn(choose->findSubitem(1)->getWidget());
        remove = text();
        clickOn(w->getCancelButton());
    });
    EXPECT_NE(manage.find("Free space: " + size(free)), std::string::npos) << manage;
    EXPECT_NE(manage.find("Total size: " + size(65536.0 * 512)), std::string::npos) << manage;
    EXPECT_EQ(remove.find("Free space"), std::string::npos) << remove;
    EXPECT_NE(remove.find("redistribute the space"), std::string::npos) << remove;
    drop(w);
}

}  // namespace

// The questions of a running driver installation, asked from a worker as
// the operation asks them (the GUI thread serving events meanwhile), over a folder tree
// made by the test (a driver disk with an INF file, a folder with the files
// it misses) that stands for the program's mount root. The dialogs are
// answered by scripted keys and clicks: a place typed into the path field,
// "Skip Driver" and "Skip All Drivers"; the callback's memory of the places
// and of "Skip All" is judged by the folders it hands back and by the
// dialogs it shows.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_file_dialog.h"
#include "fox_supp/fxq_text_view.h"
#include "migrend/impl/drivers.h"
#include "products/imager/migrend/enum_driver_callback.h"
#include "products/imager/migrend/fxq_ts_driver_file_dialog.h"
#include "products/imager/migrend/tests/hardshift_stage.h"
#include "toolkit/fx_button.h"

namespace {

using D = FXQTSDriverFileDialog;
using HardshiftTest::Narrow;
using HardshiftTest::Write;

// A driver whose manufacturer and description carry mark-up, as a hostile
// driver disk might.
std::string HostileInf() {
    return "[Version]\r\nSignature=\"$Windows NT$\"\r\n"
           "ClassGuid={4D36E97B-E325-11CE-BFC1-08002BE10318}\r\n"
           "[Manufacturer]\r\n%Mfg%=Models\r\n"
           "[Models]\r\n%Dev%=Inst,PCI\\VEN_8086&DEV_2922\r\n"
           "[Inst]\r\nCopyFiles=Inst.Copy\r\n"
           "[Inst.Copy]\r\nahcix.sys\r\nother.sys\r\n[DestinationDirs]\r\nDefaultDestDir=12\r\n"
           "[SourceDisksNames]\r\n1=\"Disk\",,,\r\n"
           "[SourceDisksFiles]\r\nahcix.sys=1\r\nother.sys=1\r\n"
           "[Strings]\r\nMfg=\"<a href=quit>Maker</a>\"\r\nDev=\"AHCI <b>bold</b>\"\r\n";
}

class DriverQuestions : public HardshiftTest::Stage {
protected:
    void SetUp() override {
        HardshiftTest::Stage::SetUp();
        makeFolder("disk");
        makeFolder("extra");
        Write(at("disk/ahci.inf"), HostileInf());
        // The missing file in another letter case than the INF names it.
        Write(at("extra/AHCIX.SYS"), "driver");
        Write(at("extra/other.sys"), "driver");
        posix_dir disk(at("disk"));
        list_ = Migrend::EnumDrivers(&disk);
        ASSERT_TRUE(list_);
        ASSERT_EQ(list_->GetCount(), 1u);
        driver_ = list_->GetAt(0);
        callback_ = Processor::AutoRef<EnumDriverCallback>(new EnumDriverCallback(qapp_));
    }
    void TearDown() override {
        callback_ = Processor::AutoRef<EnumDriverCallback>();
        driver_ = Processor::AutoRef<Migrend::Driver>();
        list_ = Processor::AutoRef<Migrend::DriverList>();
        HardshiftTest::Stage::TearDown();
    }

    // The question asked from a worker, as the installation asks it, while
    // the GUI thread serves events (the dialog runs there, never on the
    // worker: a modal loop asked for on the worker is refused and counted);
    // the folder answered, as a path ("" for none).
    template <class F>
    std::string AskOnWorker(F ask) {
        struct Job {
            F* ask;
            std::string answer = "-";
        } job{&ask};
        const uint32_t refusedBefore = qapp_->refusedModalLoops();
        qapp_->executeAsync(
            [](void* p) -> int32_t {
                auto* j = static_cast<Job*>(p);
                std::unique_ptr<i_dir> d = (*j->ask)();
                j->answer.clear();
                if (d && d->GetNativePath()) j->answer = Narrow(std::u16string(d->GetNativePath()));
                while (j->answer.size() > 1 && j->answer.back() == '/') j->answer.pop_back();
                return 1;
            },
            &job);
        EXPECT_EQ(qapp_->refusedModalLoops(), refusedBefore)
            << "a question's dialog was run on the installation's thread";
        return job.answer;
    }
    std::string AskFile(const std::u16string& file) {
        return AskOnWorker(
            [&] { return callback_->LocateFile(u"Windows XP", driver_.Get(), u"", file); });
    }
    std::string AskDevice(const std::u16string& device) {
        return AskOnWorker([&] { return callback_->LocateDriver(u"Windows XP", device); });
    }

    Processor::AutoRef<Migrend::DriverList> list_;
    Processor::AutoRef<Migrend::Driver> driver_;
    Processor::AutoRef<EnumDriverCallback> callback_;
};

// A missing file: the dialog names the driver and the file, with the INF's
// mark-up shown as text; OK waits for an item of the file's name in any
// letter case, and the folder that holds it is the answer. The next file is
// answered from that folder without a question; the same file again asks
// again, and "Skip All Drivers" then answers every file question with none.
TEST_F(DriverQuestions, AFileIsLookedForInTheGivenPlaceUntilSkippedForAll) {
    thenKind<D>([&](D* dialog) {
        EXPECT_FALSE(dialog->isDeviceMode());
        EXPECT_EQ(Narrow(dialog->getTitle()), "File Not Found");
        EXPECT_EQ(dialog->handleMessage(nullptr, FXSEL(MsgCommand, D::HelpTopicQuery), nullptr),
                  int32_t(D::kFileHelpTopic));
        const FXQTextLayout& text = dialog->getExplanationView()->textLayout();
        EXPECT_NE(Narrow(text.text()).find("AHCI <b>bold</b> (<a href=quit>Maker</a>)"),
                  std::string::npos)
            << Narrow(text.text());
        EXPECT_TRUE(text.links().empty());
        EXPECT_NE(Narrow(dialog->getSubjectView()->textLayout().text()).find("File: ahcix.sys"),
                  std::string::npos);
        EXPECT_FALSE(dialog->getOkButton()->isEnabled());
        // A file of another name does not answer the question.
        typePath(dialog->getPathField(), "extra/other.sys");
        EXPECT_FALSE(dialog->getOkButton()->isEnabled());
        EXPECT_TRUE(WidgetKit::MatchesReference("driver_file_question", grab(dialog)));
        // A name in a folder that is not there is no answer either.
        typePath(dialog->getPathField(), "extra/AHCIX.SYS");
        EXPECT_FALSE(dialog->getOkButton()->isEnabled());
        typePath(dialog->getPathField(), at("extra/AHCIX.SYS"));
        EXPECT_TRUE(dialog->getOkButton()->isEnabled());
        clickNow(dialog->getOkButton());
    });
    EXPECT_EQ(AskFile(u"ahcix.sys"), at("extra"));
    EXPECT_EQ(callback_->questionsAsked(), 1u);

    EXPECT_EQ(AskFile(u"other.sys"), at("extra"));
    EXPECT_EQ(callback_->questionsAsked(), 1u);

    thenKind<D>([&](D* dialog) { clickNow(dialog->getSkipAllButton()); });
    EXPECT_EQ(AskFile(u"other.sys"), "");
    EXPECT_EQ(callback_->questionsAsked(), 2u);
    EXPECT_EQ(AskFile(u"third.sys"), "");
    EXPECT_EQ(callback_->questionsAsked(), 2u);

    // Devices still ask after every file was skipped.
    thenKind<D>([&](D* dialog) {
        EXPECT_TRUE(dialog->isDeviceMode());
        clickNow(dialog->getSkipButton());
    });
    EXPECT_EQ(AskDevice(u"PCI\\VEN_1000&DEV_0030"), "");
    EXPECT_EQ(callback_->questionsAsked(), 3u);
}

// The system's name read from the target, the file name read from an INF
// and the device text read from the machine go into the questions as text:
// mark-up in them is shown as it stands and makes no link.
TEST_F(DriverQuestions, TheSystemFileAndDeviceTextsStayText) {
    const std::u16string system = u"<a href=quit>XP</a>";
    struct Case {
        bool device;
        std::u16string asked;
        std::string explained, subject;
    };
    const Case cases[] = {
        {false, u"<b>x</b>.sys", " for <a href=quit>XP</a> operation", "File: <b>x</b>.sys"},
        {true, u"PCI\\<a href=quit>DEV</a>", " for <a href=quit>XP</a> operation",
         "Device: PCI\\<a href=quit>DEV</a>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        thenKind<D>([&](D* dialog) {
            EXPECT_EQ(dialog->isDeviceMode(), c.device);
            const FXQTextLayout& explanation = dialog->getExplanationView()->textLayout();
            EXPECT_NE(Narrow(explanation.text()).find(c.explained), std::string::npos)
                << Narrow(explanation.text());
            EXPECT_TRUE(explanation.links().empty());
            const FXQTextLayout& subject = dialog->getSubjectView()->textLayout();
            EXPECT_NE(Narrow(subject.text()).find(c.subject), std::string::npos)
                << Narrow(subject.text());
            EXPECT_TRUE(subject.links().empty());
            clickNow(dialog->getSkipButton());
        });
        const std::string answer =
            c.device ? AskOnWorker([&] { return callback_->LocateDriver(system, c.asked); })
                     : AskOnWorker([&] {
                           return callback_->LocateFile(system, driver_.Get(), u"", c.asked);
                       });
        EXPECT_EQ(answer, "");
    }
    EXPECT_EQ(callback_->questionsAsked(), 2u);
}

// A device without a driver: "Skip Driver" skips this one only; a place
// given for it answers the next device at once; "Skip All Drivers" ends
// the device questions, and files still ask.
TEST_F(DriverQuestions, ADeviceIsSkippedOnceThenForAllWhileFilesStillAsk) {
    const std::u16string device = u"PCI\\VEN_1000&DEV_0030";
    thenKind<D>([&](D* dialog) {
        EXPECT_EQ(Narrow(dialog->getTitle()), "Driver Not Found");
        EXPECT_EQ(dialog->handleMessage(nullptr, FXSEL(MsgCommand, D::HelpTopicQuery), nullptr),
                  int32_t(D::kDeviceHelpTopic));
        EXPECT_NE(Narrow(dialog->getSubjectView()->textLayout().text())
                      .find("Device: PCI\\VEN_1000&DEV_0030"),
                  std::string::npos);
        EXPECT_TRUE(WidgetKit::MatchesReference("driver_device_question", grab(dialog)));
        clickNow(dialog->getSkipButton());
    });
    EXPECT_EQ(AskDevice(device), "");
    thenKind<D>([&](D* dialog) {
        typePath(dialog->getPathField(), "disk/");
        EXPECT_TRUE(dialog->getOkButton()->isEnabled());
        clickNow(dialog->getOkButton());
    });
    EXPECT_EQ(AskDevice(device), at("disk"));
    EXPECT_EQ(AskDevice(u"PCI\\VEN_1000&DEV_0050"), at("disk"));
    EXPECT_EQ(callback_->questionsAsked(), 2u);

    thenKind<D>([&](D* dialog) { clickNow(dialog->getSkipAllButton()); });
    EXPECT_EQ(AskDevice(u"PCI\\VEN_1000&DEV_0050"), "");
    EXPECT_EQ(AskDevice(u"PCI\\VEN_1000&DEV_0060"), "");
    EXPECT_EQ(callback_->questionsAsked(), 3u);

    thenKind<D>([&](D* dialog) { clickNow(dialog->getSkipButton()); });
    EXPECT_EQ(AskFile(u"ahcix.sys"), "");
    EXPECT_EQ(callback_->questionsAsked(), 4u);
}

// The "..." button: the file chosen in the file dialog becomes the
// selected item, which answers the question.
TEST_F(DriverQuestions, TheFileChosenThroughBrowsingAnswersTheQuestion) {
    thenKind<D>([&](D* dialog) {
        thenKind<FXQFileDialog>([this](FXQFileDialog* files) {
            typePath(files->getSelector()->getNameField(), at("extra/AHCIX.SYS"));
            clickNow(files->getSelector()->getOkButton());
        });
        clickNow(dialog->getBrowseButton());
        pump();
        EXPECT_TRUE(dialog->getOkButton()->isEnabled());
        clickNow(dialog->getOkButton());
    });
    EXPECT_EQ(AskFile(u"ahcix.sys"), at("extra"));
}

}  // namespace

// The "NDAS Connections" node and its add dialog, driven by clicks and
// typed keys, over the stand-in administration program and module loader
// installed under a platform root of the test's own. Connect is enabled
// at the 20th character of the ID; an empty Write Key registers the device
// read-only and a 5-character one read-write, the key never on the
// program's command line (the stand-in records every argument vector); a
// planned operation in the layer's journal survives the connection, which
// rescans through the application. Neither the ID nor the key reaches a
// trace (everything traced at the lowest level into a log file) or the
// settings file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "file/posix_dir.h"
#include "fox_supp/fxq_serial_field.h"
#include "network/ndas.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_journal.h"
#include "processor/platform.h"
#include "processor/resources/file_trace.h"
#include "processor/trace.h"
#include "products/imager/dagui/tests/da_disk_fixture.h"
#include "products/imager/wizards/fxq_ndas_browser.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_settings.h"

namespace {

namespace fs = std::filesystem;
namespace P = DaParam;

// Two devices on the stand-in's network: their IDs and Write Keys.
constexpr const char* kReadOnlyId = "ABCDE-FGHIJ-KLMNO-PQRST";
constexpr const char* kWritableId = "QWERT-YUIOP-ASDFG-HJKL1";
constexpr const char* kKey = "K3Y5Z";

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Strip(const std::string& id) {
    std::string out;
    for (char c : id)
        if (c != '-') out += c;
    return out;
}

class NdasBrowserIntegration : public DaKit::DiskStage {
protected:
    void SetUp() override {
        DaKit::DiskStage::SetUp();
        // Each case has a stand-in kernel of its own: the process's
        // registry starts as in a fresh process, so that the modules are
        // loaded into this one and its first device is nd0.
        NdasRegistry::Process().Reset();
        previous_ = DaProcessor::PartitionProc();
        DaProcessor::InstallEnginePartitionProcessor();
        for (const char* d : {"/bin", "/sbin", "/standin", "/proc"})
            fs::create_directories(tmp_.Path() + d);
        fs::create_symlink(STANDIN_NDASADMIN, tmp_.Path() + "/bin/ndasadmin");
        fs::create_symlink(STANDIN_INSMOD, tmp_.Path() + "/sbin/insmod");
        std::ofstream(tmp_.Path() + "/standin/network") << kReadOnlyId << " OTHER\n"
                                                        << kWritableId << " " << kKey << "\n";
    }
    // The stand-in programs are found under the test's root from here on
    // (the disk is made and opened before).
    void InstallStandIn() { Platform::SetRoot(tmp_.Path()); }
    void TearDown() override {
        DaKit::DiskStage::TearDown();
        DaProcessor::SetPartitionProcessor(previous_);
        // The devices go while the stand-in is still installed.
        NdasRegistry::Process().Reset();
        Platform::SetRoot("");
    }
    std::string Calls() { return Read(tmp_.Path() + "/standin/calls"); }
    // One primary by sfdisk and a second one planned in the free space.
    bool OpenWithPlan() {
        const std::string img = TestSupport::MakeImage("ndas_plan.img", 32ull << 20);
        if (!TestSupport::Sfdisk(img, "label: dos\nstart=2048, size=20480, type=83\n"))
            return false;
        if (!Open({img})) {
            ADD_FAILURE() << "open";
            return false;
        }
        da_set_param(P::kDiskNum, 1);
        da_set_param(P::kCreate, 0);
        da_set_param(P::kPrimary, 1);
        da_set_param(P::kFs, DaFs::kExt2);
        da_set_param(P::kBegin, 30720);
        da_set_param(P::kSize, 8192);
        if (da_get_param(P::kIsContextFilled) != 1) {
            ADD_FAILURE() << "context " << std::hex << da_get_param(P::kError);
            return false;
        }
        da_set_param(P::kFlush, 0);
        EXPECT_EQ(da_get_param(P::kError), 0u);
        return da_get_param(P::kError) == 0;
    }
    // A click queued, not pumped: a watcher waits for the next window
    // meanwhile.
    void QueueClick(FXWindow* w) {
        int32_t x = 0, y = 0;
        w->screenOrigin(x, y);
        queueClick(x + w->getWidth() / 2, y + w->getHeight() / 2);
    }
    // Opens the add dialog by the preview's button, types the ID (and the
    // key), checks Connect on the way, pictures the dialog and connects;
    // the answer box is pictured and closed.
    void Connect(NDASPreview* preview, const std::string& id, const std::string& key,
                 const char* dialogPicture, const char* boxPicture) {
        bool ran = false, boxed = false;
        // The pointer where the button is clicked: the dialog opens there.
        FXButton* button = preview->newConnectionButton();
        int32_t bx = 0, by = 0;
        button->screenOrigin(bx, by);
        bx += button->getWidth() / 2;
        by += button->getHeight() / 2;
        whenModal<NDASAddPage>([&](NDASAddPage* page) {
            ran = true;
            int32_t px = 0, py = 0;
            page->screenOrigin(px, py);
            EXPECT_TRUE(bx >= px && bx < px + page->getWidth() && by >= py &&
                        by < py + page->getHeight())
                << "pointer " << bx << "," << by << " dialog " << px << "," << py << " "
                << page->getWidth() << "x" << page->getHeight();
            FXQSerialField* field = page->idField();
            clickOn(field->getOctet(0));
            pump();
            const std::string chars = Strip(id);
            typeText(chars.substr(0, 19));
            pump();
            EXPECT_FALSE(page->getAcceptButton()->isEnabled()) << "19 characters";
            typeText(chars.substr(19));
            pump();
            EXPECT_EQ(DaKit::Narrow(field->getText()), id);
            EXPECT_TRUE(page->getAcceptButton()->isEnabled()) << "20 characters";
            if (!key.empty()) {
                clickOn(page->keyField()->getOctet(0));
                pump();
                typeText(key);
                pump();
            }
            if (dialogPicture) {
                EXPECT_TRUE(WidgetKit::MatchesReference(dialogPicture, grab(page)));
            }
            whenBoxShown([&](FXQMessageBoxImpl* box) {
                boxed = true;
                EXPECT_TRUE(WidgetKit::MatchesReference(boxPicture, grab(box)));
                clickOn(box->buttonRow()->getFirst());
            });
            QueueClick(page->getAcceptButton());
        });
        QueueClick(preview->newConnectionButton());
        runUntil([&] { return ran && boxed && !app_->getModalWindow(); });
        pump();
    }

    TestSupport::TempDir tmp_;
    DaProcessor::PartitionProcessor* previous_ = nullptr;
};

TEST_F(NdasBrowserIntegration, AddsDevicesByTypedIdAndKeyAndKeepsThePlan) {
    if (!TestSupport::RequireTools({"sfdisk"})) return;
    ASSERT_TRUE(NdasHasNoDevices());
    ASSERT_TRUE(OpenWithPlan());
    const uint32_t planned = DaProcessor::Journal::Length();
    ASSERT_GT(planned, 0u);
    InstallStandIn();
    posix_dir logs(tmp_.Path());
    std::unique_ptr<Processor::FileTrace> trace(
        Processor::FileTrace::create(&logs, Processor::String(u"run.log"), false));
    ASSERT_TRUE(trace);
    trace->attach();
    const int32_t level = Processor::Trace::setLevel(Processor::Trace::Level::Debug);

    auto* ndas = new NDASBrowser(qapp_);
    FXQBrowserRef keepNdas(ndas);
    EXPECT_FALSE(ndas->hasChildren(ndas->getRoot())) << "no device: no expander";
    EXPECT_TRUE(ndas->isVisible(ndas->getRoot()));
    EXPECT_FALSE(ndas->isVisible(ndas->deviceItem()));
    auto* frame = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* preview = static_cast<NDASPreview*>(NDASPreview::create(frame, ndas));
    preview->showItem(ndas->getRoot());
    place(frame, 0, 0, 440, 330);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("ndas_preview", grab(frame)));

    Connect(preview, kReadOnlyId, "", "ndas_add_dialog", "ndas_connected_box");
    EXPECT_NE(Calls().find(std::string("ndasadmin register ") + kReadOnlyId + " -n nd0\n"),
              std::string::npos)
        << Calls();
    EXPECT_NE(Calls().find("-o r\n"), std::string::npos) << "read-only without a key";
    EXPECT_TRUE(ndas->hasChildren(ndas->getRoot()));

    Connect(preview, kWritableId, kKey, nullptr, "ndas_connected_box");
    EXPECT_NE(Calls().find(std::string("ndasadmin register ") + kWritableId + " -n nd1 -k -\n"),
              std::string::npos)
        << Calls();
    EXPECT_NE(Calls().find("-o w\n"), std::string::npos) << "read-write with a key";
    EXPECT_EQ(Calls().find(kKey), std::string::npos) << "the key on a command line";
    // The stand-in takes the key from standard input and refuses a wrong one.
    EXPECT_EQ(Read(tmp_.Path() + "/proc/ndas/devices/nd0/access"), "r\n");
    EXPECT_EQ(Read(tmp_.Path() + "/proc/ndas/devices/nd1/access"), "rw\n");

    trace->detach();
    trace.reset();
    Processor::Trace::setLevel(level);
    const std::string settings = tmp_.Path() + "/settings.ini";
    ASSERT_TRUE(app_->getRegistry()->saveFile(FXString::fromNarrow(settings.c_str(), nullptr)));
    ASSERT_TRUE(fs::exists(tmp_.Path() + "/run.log"));
    for (const std::string& file : {tmp_.Path() + "/run.log", settings}) {
        const std::string text = Read(file);
        for (const std::string& secret :
             {std::string(kKey), std::string(kWritableId), Strip(kWritableId),
              std::string(kReadOnlyId), Strip(kReadOnlyId)}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << file;
        }
    }

    // The layer was rescanned, not started again: the plan is still there.
    EXPECT_TRUE(da_is_initialized());
    EXPECT_EQ(DaProcessor::Journal::Length(), planned);
    EXPECT_NE(da_get_param(P::kComputer), 0u);
    drop(frame);
}

}  // namespace

namespace {

// A device that is not on the stand-in's network.
constexpr const char* kMissingId = "ZZZZZ-ZZZZZ-ZZZZZ-ZZZZ9";

class NdasRefusedIntegration : public NdasBrowserIntegration {};

// A registration that fails offers Retry and Cancel; Cancel keeps the
// dialog open with the typed ID, and nothing was added.
TEST_F(NdasRefusedIntegration, AFailedConnectionOffersRetryAndKeepsTheDialog) {
    InstallStandIn();
    auto* ndas = new NDASBrowser(qapp_);
    FXQBrowserRef keepNdas(ndas);
    auto* frame = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* preview = static_cast<NDASPreview*>(NDASPreview::create(frame, ndas));
    preview->showItem(ndas->getRoot());
    place(frame, 0, 0, 440, 330);
    pump();
    bool boxed = false, kept = false;
    whenModal<NDASAddPage>([&](NDASAddPage* page) {
        clickOn(page->idField()->getOctet(0));
        pump();
        typeText(Strip(kMissingId));
        pump();
        whenBoxShown([&, page](FXQMessageBoxImpl* box) {
            boxed = true;
            EXPECT_EQ(captions(box), (std::vector<std::string>{"Retry", "Cancel"}));
            EXPECT_TRUE(WidgetKit::MatchesReference("ndas_failed_box", grab(box)));
            whenModal<NDASAddPage>([&, page](NDASAddPage* again) {
                kept = again == page;
                EXPECT_EQ(DaKit::Narrow(again->idField()->getText()), kMissingId);
                QueueClick(again->getCancelButton());
            });
            QueueClick(box->buttonRow()->getLast());
        });
        QueueClick(page->getAcceptButton());
    });
    QueueClick(preview->newConnectionButton());
    runUntil([&] { return kept && !app_->getModalWindow(); });
    pump();
    EXPECT_TRUE(boxed);
    EXPECT_TRUE(NdasHasNoDevices());
    drop(frame);
}

}  // namespace

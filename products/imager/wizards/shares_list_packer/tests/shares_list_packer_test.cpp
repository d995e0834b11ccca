// The driver-storage list in a small window of its own, over folders made
// by the test below the program's mount root. Add and Edit run the storage
// dialog, answered by typing a path into its name field and the logon into
// its two fields; the list is judged by its rows and by the storages it
// holds, the commit hook by what reaches the real install-drivers
// operation, and the password by a search of the trace, the settings file
// and the operation's description.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fox_supp/fxq_dir_tree.h"
#include "fox_supp/fxq_file_selector.h"
#include "migrend/impl/driver_storage.h"
#include "migrend/impl/drivers.h"
#include "processor/trace.h"
#include "products/imager/migrend/mass_storage_driver_settings.h"
#include "products/imager/migrend/product_install_drivers.h"
#include "products/imager/migrend/tests/hardshift_stage.h"
#include "products/imager/wizards/shares_list_packer/driver_storage_settings.h"
#include "products/imager/wizards/shares_list_packer/fxq_ts_share_link_dialog.h"
#include "products/imager/wizards/shares_list_packer/fxq_ts_shares_list_packer.h"
#include "products/imager/wizards/shares_list_packer/hardshift_commit.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_list.h"
#include "toolkit/fx_settings.h"
#include "toolkit/fx_text_field.h"
#include "toolkit/fx_top_window.h"

namespace {

using HardshiftTest::Narrow;
using P = FXQTSSharesListPacker;
using SD = FXQTSShareLinkDialog;

constexpr const char* kPassword = "Pw-7f3q!x";

// Every trace event of the test, as text.
std::mutex gTraceMutex;
std::string gTrace;

void TraceText(int32_t, uint32_t, uint32_t, const char16_t* text) {
    std::lock_guard<std::mutex> lock(gTraceMutex);
    std::string s;
    Processor::String(text).toUTF8String(s);
    gTrace += s + "\n";
}
void TraceFields(int32_t level, uint32_t module, uint32_t code, const char16_t* text,
                 const Processor::TraceField* fields, uint32_t count) {
    TraceText(level, module, code,
              Processor::Trace::fieldsToText(text, fields, count).getTerminatedBuffer());
}
void TraceError(int32_t, const Common::Error&) {}

template <class T>
T* FindChild(FXWindow* w) {
    for (FXWindow* c = w ? w->getFirst() : nullptr; c; c = c->getNext()) {
        if (auto* t = dynamic_cast<T*>(c)) return t;
        if (T* t = FindChild<T>(c)) return t;
    }
    return nullptr;
}

class SharesList : public HardshiftTest::Stage {
protected:
    void SetUp() override {
        HardshiftTest::Stage::SetUp();
        makeFolder("store");
        makeFolder("other");
        {
            std::lock_guard<std::mutex> lock(gTraceMutex);
            gTrace.clear();
        }
        oldLevel_ = Processor::Trace::setLevel(Processor::Trace::Level::Debug);
        Processor::Trace::addSink(&TraceText, &TraceFields, &TraceError);
        window_ = keep(new FXTopWindow(app_.get(), FXString(u"Storages"), nullptr, nullptr, 0, 0, 0,
                                       0, 0, 0, 0, 0, 0, 0, 0));
        packer_ = new P(window_, 0xC00, &settings_.storages);
        place(window_, 20, 20, 460, 180);
        pump();
    }
    void TearDown() override {
        Processor::Trace::removeSink(&TraceText);
        Processor::Trace::setLevel(oldLevel_);
        settings_.storages.clear();
        HardshiftTest::Stage::TearDown();
    }

    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int32_t i = 0; i < packer_->getList()->getNumItems(); ++i)
            out.push_back(Narrow(packer_->getList()->getItemText(i)));
        return out;
    }
    void typeInto(FXTextField* field, const std::string& text) {
        clickOn(field);
        key(0xFF57);
        for (int32_t i = field->getText().length(); i > 0; --i) key(0xFF08);
        typeText(text);
        pump();
    }
    // The dialog answered: the path typed into its selector (none keeps
    // the shown one), the logon into its fields, OK.
    void answer(const std::string& path, const std::string& user, const std::string& password,
                std::function<void(SD*)> look = nullptr) {
        thenKind<SD>([=, this](SD* d) {
            if (look) look(d);
            if (!path.empty()) typePath(d->getSelector()->getNameField(), path);
            typeInto(d->getUserField(), user);
            typeInto(d->getPasswordField(), password);
            clickNow(d->getAcceptButton());
        });
    }
    std::string settingsText() {
        const std::string path = dir_.File("settings.ini");
        EXPECT_TRUE(app_->getRegistry()->saveFile(FXString::fromNarrow(path.c_str(), nullptr)));
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string trace() {
        std::lock_guard<std::mutex> lock(gTraceMutex);
        return gTrace;
    }

    DriverStorageSettings settings_;
    FXTopWindow* window_ = nullptr;
    P* packer_ = nullptr;
    int32_t oldLevel_ = 0;
};

// Add opens the empty dialog with OK disabled; the folder and the logon
// entered become a storage; the same path again adds none. Edit shows the
// stored path and logon again and stores what is changed.
TEST_F(SharesList, AddAndEditKeepThePathAndTheLogon) {
    const std::string store = at("store");
    answer("store/", "builder", kPassword, [&](SD* d) {
        EXPECT_EQ(Narrow(d->getTitle()), "Add Drivers Storage");
        EXPECT_FALSE(d->getAcceptButton()->isEnabled());
        EXPECT_EQ(d->handleMessage(nullptr, FXSEL(MsgCommand, SD::HelpTopicQuery), nullptr),
                  int32_t(SD::kHelpTopic));
        // The picture once the folder tree has listed the root.
        FXQDirTreeList* tree = FindChild<FXQDirTreeList>(d->getSelector());
        ASSERT_NE(tree, nullptr);
        while (tree->pendingTasks() != 0) app_->runOneEvent();
        drainWork();
        pump();
        EXPECT_TRUE(WidgetKit::MatchesReference("share_dialog_add", grab(d)));
    });
    clickNow(packer_->getAddButton());
    pump();
    ASSERT_EQ(settings_.storages.size(), 1u);
    const std::string stored = HardshiftTest::Narrow(settings_.storages[0]->GetPath());
    EXPECT_EQ(stored.substr(0, store.size()), store);
    EXPECT_EQ(rows(), std::vector<std::string>{stored});
    EXPECT_EQ(HardshiftTest::Narrow(settings_.storages[0]->GetUserName()), "builder");
    EXPECT_EQ(HardshiftTest::Narrow(settings_.storages[0]->GetPassword()), kPassword);

    answer(stored, "someone", "else");
    clickNow(packer_->getAddButton());
    pump();
    EXPECT_EQ(rows(), std::vector<std::string>{stored});
    EXPECT_EQ(HardshiftTest::Narrow(settings_.storages[0]->GetUserName()), "builder");

    answer("", "admin", kPassword, [&](SD* d) {
        EXPECT_EQ(Narrow(d->getTitle()), "Edit Drivers Storage Settings");
        // The stored path is chosen again.
        EXPECT_EQ(Narrow(d->getSelector()->getPath()), stored);
        EXPECT_EQ(Narrow(d->getUserField()->getText()), "builder");
        EXPECT_EQ(Narrow(d->getPasswordField()->getText()), kPassword);
        EXPECT_TRUE(d->getAcceptButton()->isEnabled());
    });
    clickNow(packer_->getEditButton());
    pump();
    ASSERT_EQ(settings_.storages.size(), 1u);
    EXPECT_EQ(HardshiftTest::Narrow(settings_.storages[0]->GetUserName()), "admin");
    EXPECT_EQ(HardshiftTest::Narrow(settings_.storages[0]->GetPassword()), kPassword);
    EXPECT_EQ(rows(), std::vector<std::string>{stored});
}

// OK clicked straight after typing takes the typed folder: the name
// field's own find waits for a pause in the typing, and the dialog must
// not store the folder that was chosen before it.
TEST_F(SharesList, OkRightAfterTypingTakesTheTypedFolder) {
    answer(at("store") + "/", "", "");
    clickNow(packer_->getAddButton());
    pump();
    ASSERT_EQ(rows().size(), 1u);
    const std::string other = at("other");
    thenKind<SD>([=, this](SD* d) {
        FXTextField* field = d->getSelector()->getNameField()->getTextField();
        clickOn(field);
        key(0xFF57);
        for (int32_t i = field->getText().length(); i > 0; --i) key(0xFF08);
        typeText(other + "/");
        clickNow(d->getAcceptButton());
    });
    clickNow(packer_->getAddButton());
    pump();
    ASSERT_EQ(rows().size(), 2u) << "the folder chosen before was stored again";
    const std::string stored = rows()[1];
    EXPECT_EQ(stored.substr(0, other.size()), other);
}

// Remove takes the current row out; Remove All empties the list without a
// question and disables the buttons.
TEST_F(SharesList, RemoveAndRemoveAll) {
    for (const char* path : {"store", "other"}) {
        // The dialog opens in the folder chosen last: the paths are whole.
        answer(at(path) + "/", "", "");
        clickNow(packer_->getAddButton());
        pump();
    }
    ASSERT_EQ(rows().size(), 2u);
    const std::string second = rows()[1];
    EXPECT_EQ(packer_->getList()->getCurrentItem(), 0);
    clickNow(packer_->getRemoveButton());
    pump();
    EXPECT_EQ(rows(), std::vector<std::string>{second});
    EXPECT_EQ(settings_.storages.size(), 1u);
    clickNow(packer_->getRemoveAllButton());
    pump();
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(settings_.storages.empty());
    EXPECT_FALSE(packer_->getEditButton()->isEnabled());
    EXPECT_FALSE(packer_->getRemoveButton()->isEnabled());
    EXPECT_FALSE(packer_->getRemoveAllButton()->isEnabled());
}

// Edit stores the path without a test for duplicates: a storage edited to
// the path of another leaves two rows of one text, and Remove then takes
// the first storage of that path out, whichever row was current.
TEST_F(SharesList, AStorageEditedToAnothersPathIsRemovedByTheFirstOfThem) {
    answer(at("store") + "/", "first", "");
    clickNow(packer_->getAddButton());
    pump();
    answer(at("other") + "/", "second", "");
    clickNow(packer_->getAddButton());
    pump();
    ASSERT_EQ(rows().size(), 2u);
    const std::string store = rows()[0];
    // The second row clicked.
    FXList* list = packer_->getList();
    int32_t y = 0;
    while (y < list->getHeight() && list->getItemAt(10, y) != 1) ++y;
    ASSERT_LT(y, list->getHeight());
    int32_t sx = 0, sy = 0;
    list->screenOrigin(sx, sy);
    for (int32_t type : {0x01, 0x02, 0x04}) post(type, sx + 10, sy + y + 2, 0);
    pump();
    ASSERT_EQ(list->getCurrentItem(), 1);
    answer(store, "second", "");
    clickNow(packer_->getEditButton());
    pump();
    EXPECT_EQ(rows(), (std::vector<std::string>{store, store}));
    ASSERT_EQ(settings_.storages.size(), 2u);
    EXPECT_EQ(HardshiftTest::Narrow(settings_.storages[1]->GetUserName()), "second");

    clickNow(packer_->getRemoveButton());
    pump();
    EXPECT_EQ(rows(), std::vector<std::string>{store});
    ASSERT_EQ(settings_.storages.size(), 1u);
    EXPECT_EQ(HardshiftTest::Narrow(settings_.storages[0]->GetUserName()), "second")
        << "the first storage of the path went";
}

// The commit hook: the storages reach the operation only with the
// locations box checked, the forced drivers only with their radio chosen;
// the search options carry the removable-media switch beside the
// system's own drivers. The password typed
// in the dialog is in no trace, not in the settings file and not in the
// operation's description, also after the storage logged on to its root.
TEST_F(SharesList, TheCommitHonoursTheSwitchesAndThePasswordStaysSecret) {
    answer("store/", "builder", kPassword);
    clickNow(packer_->getAddButton());
    pump();
    ASSERT_EQ(settings_.storages.size(), 1u);
    // The storage hands its logon to the root before it opens its folder;
    // a local root refuses it, and the refusal is traced.
    settings_.storages[0]->GetDriverDir();

    MassStorageDriverSettings drivers(qapp_);
    drivers.drivers = Processor::AutoRef<Migrend::DriverList>(Migrend::CreateDriverList());
    Tessarin::ProductInstallDriversOp* op = nullptr;
    Processor::AutoRef<Processor::Operation> ref = Tessarin::CreateProductInstallDriversOp(&op);
    ASSERT_NE(op, nullptr);
    std::vector<Processor::AutoRef<Migrend::DriverStorage>> passed;

    FillHardshiftOperation(*op, drivers, settings_);
    EXPECT_FALSE(op->GetStorageList(passed));
    EXPECT_FALSE(op->GetDriverList());
    EXPECT_EQ(op->GetSearchOptions(), 0x3u) << "the system's drivers and removable media";
    EXPECT_EQ(op->GetDriverCallback().Raw(), drivers.callback.Raw());

    settings_.searchLocations = true;
    settings_.removableMedia = false;
    drivers.force = true;
    drivers.osDrivers = true;
    FillHardshiftOperation(*op, drivers, settings_);
    EXPECT_TRUE(op->GetStorageList(passed));
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(HardshiftTest::Narrow(passed[0]->GetPassword()), kPassword);
    EXPECT_TRUE(op->GetDriverList());
    EXPECT_EQ(op->GetSearchOptions(), 0x1u) << "removable media cleared";

    Processor::String description;
    op->Describe(description);
    std::string described;
    description.toUTF8String(described);
    EXPECT_EQ(described.find(kPassword), std::string::npos) << described;
    const std::string settings = settingsText();
    EXPECT_NE(settings.find("HardshiftShareDriverStorageBrowser"), std::string::npos) << settings;
    EXPECT_EQ(settings.find(kPassword), std::string::npos) << settings;
    const std::string traced = trace();
    EXPECT_NE(traced.find("builder"), std::string::npos) << traced;
    EXPECT_EQ(traced.find(kPassword), std::string::npos) << traced;
}

}  // namespace

// The forced-driver list in a small window of its own, over driver disks
// made by the test below the program's mount root. Add is clicked and the
// INF is chosen in the file dialog by typing its name; Remove and Remove
// All are clicked on rows picked with the mouse, and the question of
// Remove All is answered by its buttons. The list is judged by its rows
// and by the driver list the caller's reference holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fox_supp/fxq_file_dialog.h"
#include "fox_supp/fxq_message_box.h"
#include "graphics/keyboard.h"
#include "products/imager/migrend/fxq_ts_drivers_list_packer.h"
#include "products/imager/migrend/tests/hardshift_stage.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_list.h"
#include "toolkit/fx_top_window.h"

namespace {

using HardshiftTest::Narrow;
using HardshiftTest::Write;
using P = FXQTSDriversListPacker;

// An INF of one manufacturer with one model line per device.
std::string Inf(const std::string& maker, const std::vector<std::string>& devices) {
    std::string models, strings;
    for (size_t i = 0; i < devices.size(); ++i) {
        const std::string n = std::to_string(i);
        models += "%Dev" + n + "%=Inst,PCI\\VEN_8086&DEV_29" + n + "2\r\n";
        strings += "Dev" + n + "=\"" + devices[i] + "\"\r\n";
    }
    return "[Version]\r\nSignature=\"$Windows NT$\"\r\n"
           "ClassGuid={4D36E97B-E325-11CE-BFC1-08002BE10318}\r\n"
           "[Manufacturer]\r\n%Mfg%=Models\r\n[Models]\r\n" +
           models +
           "[Inst]\r\nCopyFiles=Inst.Copy\r\n[Inst.Copy]\r\nctl.sys\r\n"
           "[DestinationDirs]\r\nDefaultDestDir=12\r\n"
           "[SourceDisksNames]\r\n1=\"Disk\",,,\r\n[SourceDisksFiles]\r\nctl.sys=1\r\n"
           "[Strings]\r\nMfg=\"" +
           maker + "\"\r\n" + strings;
}

class DriversList : public HardshiftTest::Stage {
protected:
    void SetUp() override {
        HardshiftTest::Stage::SetUp();
        makeFolder("disk");
        makeFolder("disk2");
        Write(at("disk/storage.inf"), Inf("Maker", {"AHCI Controller", "RAID Controller"}));
        Write(at("disk/notes.txt"), "Install from this disk.");
        Write(at("disk2/more.inf"),
              Inf("Maker", {"RAID Controller", "SAS Controller", "SCSI Controller"}));
        window_ = keep(new FXTopWindow(app_.get(), FXString(u"Drivers"), nullptr, nullptr, 0, 0, 0,
                                       0, 0, 0, 0, 0, 0, 0, 0));
        packer_ = new P(window_, &working_, Processor::AutoRef<Migrend::DriverCallback>());
        place(window_, 20, 20, 460, 200);
        pump();
    }
    void TearDown() override {
        working_ = P::ListRef();
        HardshiftTest::Stage::TearDown();
    }

    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int32_t i = 0; i < packer_->getList()->getNumItems(); ++i)
            out.push_back(Narrow(packer_->getList()->getItemText(i)));
        return out;
    }
    std::vector<std::string> workingRows() const {
        std::vector<std::string> out;
        if (!working_) return out;
        for (uint32_t i = 0; i < working_->GetCount(); ++i)
            out.push_back(Narrow(P::RowText(working_->GetAt(i).Get())));
        return out;
    }
    // Add clicked; the file typed into the file dialog's name field.
    void addFile(const std::string& path) {
        thenKind<FXQFileDialog>([this, path](FXQFileDialog* d) {
            typePath(d->getSelector()->getNameField(), path);
            clickNow(d->getSelector()->getOkButton());
        });
        clickNow(packer_->getAddButton());
        pump();
    }
    // A click on the row, with the modifier keys held.
    void clickRow(int32_t index, uint32_t state = 0) {
        FXList* list = packer_->getList();
        int32_t y = 0;
        while (y < list->getHeight() && list->getItemAt(10, y) != index) ++y;
        ASSERT_LT(y, list->getHeight()) << index;
        int32_t sx = 0, sy = 0;
        list->screenOrigin(sx, sy);
        for (int32_t type : {0x01, 0x02, 0x04}) post(type, sx + 10, sy + y + 2, state);
        pump();
    }
    // Answers the question of Remove All with its button number `button`;
    // the question's picture when a name is given.
    void answerRemoveAll(int32_t button, const char* picture = nullptr) {
        whenBoxShown([this, button, picture](FXQMessageBoxImpl* box) {
            EXPECT_EQ(captions(box), (std::vector<std::string>{"Yes", "No"}));
            if (picture) {
                EXPECT_TRUE(WidgetKit::MatchesReference(picture, grab(box)));
            }
            FXWindow* b = box->buttonRow()->getFirst();
            for (int32_t i = 0; i < button; ++i) b = b->getNext();
            clickOn(b);
        });
        clickNow(packer_->getRemoveAllButton());
        pump();
    }

    P::ListRef working_;
    FXTopWindow* window_ = nullptr;
    P* packer_ = nullptr;
};

// Each driver of the chosen file's folder is listed once: choosing another
// file of the same folder (any file) adds none, a second disk adds only its new
// drivers after the others, in their own order.
TEST_F(DriversList, AddListsEveryDriverOfTheFolderOnce) {
    EXPECT_FALSE(packer_->getRemoveButton()->isEnabled());
    EXPECT_FALSE(packer_->getRemoveAllButton()->isEnabled());
    addFile("disk/storage.inf");
    const std::vector<std::string> disk{"AHCI Controller (Maker)", "RAID Controller (Maker)"};
    EXPECT_EQ(rows(), disk);
    EXPECT_EQ(workingRows(), disk);
    EXPECT_TRUE(packer_->getRemoveButton()->isEnabled());
    EXPECT_TRUE(WidgetKit::MatchesReference("drivers_list_two", grab(window_)));

    // Any file names its folder.
    addFile("disk/notes.txt");
    EXPECT_EQ(rows(), disk);

    addFile("disk2/more.inf");
    EXPECT_EQ(rows(),
              (std::vector<std::string>{"AHCI Controller (Maker)", "RAID Controller (Maker)",
                                        "SAS Controller (Maker)", "SCSI Controller (Maker)"}));
    EXPECT_EQ(workingRows(), rows());
}

// Remove takes every selected row out; Remove All asks, and No keeps the
// list while Yes drops the list object and disables both buttons.
TEST_F(DriversList, RemoveTakesTheSelectedRowsAndRemoveAllAsksFirst) {
    addFile("disk2/more.inf");
    ASSERT_EQ(rows().size(), 3u);
    clickRow(0);
    clickRow(2, GrKey::Control);
    ASSERT_TRUE(packer_->getList()->isItemSelected(0));
    ASSERT_TRUE(packer_->getList()->isItemSelected(2));
    clickOn(packer_->getRemoveButton());
    pump();
    EXPECT_EQ(rows(), (std::vector<std::string>{"SAS Controller (Maker)"}));
    EXPECT_EQ(workingRows(), rows());
    // The current row was the last one: the new last row is current.
    EXPECT_EQ(packer_->getList()->getCurrentItem(), 0);

    answerRemoveAll(1, "drivers_remove_all_question");
    EXPECT_EQ(rows(), (std::vector<std::string>{"SAS Controller (Maker)"}));
    EXPECT_TRUE(working_);

    answerRemoveAll(0);
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(working_);
    EXPECT_FALSE(packer_->getRemoveButton()->isEnabled());
    EXPECT_FALSE(packer_->getRemoveAllButton()->isEnabled());
}

// A folder without drivers adds nothing; a disk chosen after it is listed
// as it would be first. (Rows of equal text cannot arise: a folder's
// drivers are one per description, and a merge drops a driver of the same
// description and identifier.)
TEST_F(DriversList, AFolderWithoutDriversAddsNothing) {
    makeFolder("plain");
    Write(at("plain/readme.txt"), "No drivers on this disk.");
    addFile("plain/readme.txt");
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(workingRows().empty());
    EXPECT_FALSE(packer_->getRemoveAllButton()->isEnabled());
    addFile("disk/storage.inf");
    EXPECT_EQ(rows(),
              (std::vector<std::string>{"AHCI Controller (Maker)", "RAID Controller (Maker)"}));
    EXPECT_EQ(workingRows(), rows());
}

}  // namespace

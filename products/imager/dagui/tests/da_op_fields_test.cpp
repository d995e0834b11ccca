// The fields of a partition operation and the restore letter box on the
// stand-in screen, driven by pointer clicks into their lists and typed
// labels: a FAT32 partition with one-sector clusters planned and committed
// (judged by fsck.vfat) and then labelled, a label cut when the file system
// changes, the fields a file system without label or clusters disables,
// the letters offered, the operation dialog and the Linux change warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fox_supp/fxq_text_view.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "processor/catalogue.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_letters.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "processor/fs_manager.h"
#include "products/imager/dagui/fxq_da_linux_warning.h"
#include "products/imager/dagui/fxq_da_op_fields.h"
#include "products/imager/dagui/fxq_da_operation_dialog.h"
#include "products/imager/dagui/fxq_da_texts.h"
#include "products/imager/dagui/fxq_restore_letter_box.h"
#include "products/imager/dagui/tests/da_plan_stage.h"
#include "products/imager/dagui/tests/da_stage.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_list.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_text_field.h"

using namespace DaProcessor;
namespace P = DaParam;
using DaKit::Narrow;

namespace {

constexpr int32_t kBackSpace = 0xFF08, kEnd = 0xFF57, kHome = 0xFF50, kDown = 0xFF54,
                  kReturn = 0xFF0D;

std::vector<std::string> Items(FXComboBox* c) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < c->getNumItems(); ++i) out.push_back(Narrow(c->getItemText(i)));
    return out;
}

class DaOpFieldsIntegration : public DaKit::PlanStage {
protected:
    // An MBR disk with one ext2 partition at 2048 and free space behind it.
    std::string MakeDisk(const std::string& name) {
        if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext2"})) return {};
        const std::string img = TestSupport::MakeImage(name, 64ull << 20);
        EXPECT_TRUE(TestSupport::Sfdisk(img, "label: dos\nstart=2048, size=8192, type=83\n"));
        TestSupport::RunOutput({"mkfs.ext2", "-q", "-F", "-E",
                                "offset=" + std::to_string(2048ull * 512), img, "4096"});
        return img;
    }
    bool Open(const std::string& img) {
        da_use_emulated_images({img});
        da_set_param(P::kOpenEmulated, 0);
        if (da_get_param(P::kError) != 0 || da_get_param(P::kComputer) == 0) return false;
        da_set_param(P::kDiskNum, 1);
        return da_get_param(P::kError) == 0;
    }
    bool PlanCreate(uint32_t fs) {
        da_set_param(P::kCreate, 0);
        da_set_param(P::kPrimary, 1);
        da_set_param(P::kFs, fs);
        da_set_param(P::kBegin, 20480);
        da_set_param(P::kSize, 81920);
        return da_get_param(P::kIsContextFilled) == 1;
    }
    // Drops the planned partition and selects the one that starts there.
    bool SelectAt(uint64_t start) {
        if (da_get_param(P::kContextOp) != 0) da_set_param(P::kDelete, 0);
        da_set_param(P::kDiskNum, 1);
        da_set_param(P::kId, 0);
        for (int guard = 0; guard < 100; ++guard) {
            da_set_param(P::kNextDisk, 0);
            if (!da_get_param(P::kHolder)) return false;
            if (da_get_param(P::kIsPartition) && da_get_param(P::kBegin) == start) return true;
        }
        return false;
    }
    void ShowFields() {
        page_ = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4));
        fs_ = new FXQDaFSComboBox(page_, &list_, nullptr, 0, COMBO_STATIC | HINT_FILL_X);
        cluster_ = new FXQDaClusterComboBox(page_, nullptr, 0, COMBO_STATIC | HINT_FILL_X);
        letter_ = new FXQDaLetterComboBox(page_, nullptr, 0, COMBO_STATIC | HINT_FILL_X);
        label_ = new FXQDaLabelField(page_, nullptr, 0, HINT_FILL_X);
        place(page_, 0, 0, 300, 200);
        pump();
        refreshAll(0x411);
    }
    // What the dialog does on a field's change: every field re-reads.
    void refreshAll(uint32_t mask) {
        fs_->refresh(mask);
        cluster_->refresh(mask);
        letter_->refresh(mask);
        label_->refresh(mask);
        pump();
    }
    // Opens the list with a click and clicks the item of the text.
    void choose(FXComboBox* c, const std::string& text) {
        int32_t index = -1;
        for (int32_t i = 0; i < c->getNumItems(); ++i)
            if (Narrow(c->getItemText(i)) == text) index = i;
        ASSERT_GE(index, 0) << text;
        clickOn(c->getTextField());
        pump();
        ASSERT_TRUE(c->isPaneShown());
        // In the open list: to the first row, down to the item, Return.
        key(kHome);
        for (int32_t i = 0; i < index; ++i) key(kDown);
        key(kReturn);
        pump();
        ASSERT_EQ(Narrow(c->getText()), text);
        refreshAll(0x411);
    }
    void typeLabel(const std::string& text) {
        clickOn(label_->getTextField());
        key(kEnd);
        for (int i = 0; i < 70; ++i) key(kBackSpace);
        typeText(text);
        pump();
        refreshAll(0x400);
    }

    FsManager list_;
    FXQDaFSComboBox* fs_ = nullptr;
    FXQDaClusterComboBox* cluster_ = nullptr;
    FXQDaLetterComboBox* letter_ = nullptr;
    FXQDaLabelField* label_ = nullptr;
};

TEST_F(DaOpFieldsIntegration, Fat32WithOneSectorClustersIsCommittedAndLabelled) {
    const std::string img = MakeDisk("dagui_op_fat32.img");
    if (img.empty() || !TestSupport::RequireTool("fsck.vfat")) return;
    const std::vector<uint8_t> original = TestSupport::ReadFile(img);
    ASSERT_TRUE(Open(img));
    ASSERT_TRUE(PlanCreate(DaFs::kExt2));
    ShowFields();
    choose(fs_, "FAT32");
    EXPECT_EQ(da_get_param(P::kFs), DaFs::kFat32);
    ASSERT_GE(cluster_->getNumItems(), 2);
    EXPECT_EQ(Narrow(cluster_->getItemText(0)).rfind("Auto (", 0), 0u) << Items(cluster_)[0];
    EXPECT_EQ(cluster_->getCurrentItem(), 0) << "automatic unless a size was asked for";
    EXPECT_EQ(label_->getLimit(), 11);
    // Clusters of one sector: enough of them for FAT32 on 40 MiB.
    EXPECT_EQ(Items(cluster_)[1], "512 bytes");
    choose(cluster_, Items(cluster_)[1]);
    EXPECT_EQ(cluster_->getCurrentItem(), 1) << "the chosen size stays chosen";
    EXPECT_TRUE(WidgetKit::MatchesReference("da_op_fields_fat32", grab(page_)));
    const uint64_t begin = da_get_param(P::kFullBegin), size = da_get_param(P::kFullSize);
    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    ASSERT_EQ(daApp_->runCommit(), 0u) << Narrow(daApp_->getLastErrorText());

    bool found = false;
    for (const auto& e : TestSupport::SfdiskEntries(img)) {
        if (e.start != begin) continue;
        found = true;
        EXPECT_EQ(e.size, size);
        EXPECT_EQ(e.type, 0x0Cu);
        const std::string part = DaKit::ExtractSectors(img, e.start, e.size);
        EXPECT_EQ(TestSupport::ToolStatus({"fsck.vfat", "-n", part}), 0);
        for (uint64_t s : TestSupport::DifferingSectors(original, TestSupport::ReadFile(img)))
            EXPECT_TRUE(s == 0 || (s >= e.start && s < e.start + e.size)) << s;
    }
    EXPECT_TRUE(found) << TestSupport::SfdiskDump(img);

    // The disk read again and the new partition selected: the label typed
    // into the field is the partition's label in the layer.
    ASSERT_TRUE(Open(img));
    ASSERT_TRUE(SelectAt(begin)) << TestSupport::SfdiskDump(img);
    ASSERT_EQ(da_get_param(P::kFs), DaFs::kFat32);
    label_->create();
    refreshAll(0x411);
    EXPECT_EQ(label_->getLimit(), 11);
    typeLabel("DATA");
    EXPECT_EQ(da_get_param(P::kError), 0u);
    EXPECT_EQ(Narrow(FXQDaTexts::labelText()), "DATA");
}

TEST_F(DaOpFieldsIntegration, ALabelIsCutToTheNewFileSystemsLength) {
    const std::string img = MakeDisk("dagui_op_cut.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open(img));
    ASSERT_TRUE(PlanCreate(DaFs::kNtfs));
    ShowFields();
    EXPECT_EQ(label_->getLimit(), 32);
    typeLabel("ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(Narrow(label_->getTextField()->getText()), "ABCDEFGHIJKLMNOPQRST");
    choose(fs_, "FAT32");
    EXPECT_EQ(Narrow(label_->getTextField()->getText()), "ABCDEFGHIJK");
}

// The file system as radios: the own one checked, a click on another
// writes it and fits the label to it.
TEST_F(DaOpFieldsIntegration, FileSystemRadiosCheckTheOwnAndFitTheLabel) {
    const std::string img = MakeDisk("dagui_op_radios.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open(img));
    ASSERT_TRUE(PlanCreate(DaFs::kNtfs));
    page_ = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4));
    auto* group =
        new FXQDaFSGroupBox(page_, FXString(u"File system"), &list_, nullptr, 0, HINT_FILL_X);
    label_ = new FXQDaLabelField(page_, nullptr, 0, HINT_FILL_X);
    place(page_, 0, 0, 200, 40);
    pump();
    place(page_, 0, 0, 200, page_->getDefaultHeight(200));
    pump();
    auto refresh = [&] {
        group->refresh(0x411);
        label_->refresh(0x411);
        pump();
    };
    refresh();
    for (const uint32_t code : {DaFs::kNtfs, DaFs::kFat32, DaFs::kExt2}) {
        SCOPED_TRACE(code);
        ASSERT_NE(group->getRadio(code), nullptr);
        EXPECT_EQ(group->getRadio(code)->getCheck(), code == DaFs::kNtfs ? 1 : 0);
        EXPECT_TRUE(group->getRadio(code)->isEnabled()) << "a new partition may take it";
    }
    EXPECT_EQ(da_get_param(P::kFs), DaFs::kNtfs) << "probing puts the file system back";
    clickOn(label_->getTextField());
    typeText("ABCDEFGHIJKLMNOPQRST");
    pump();
    refresh();
    clickOn(group->getRadio(DaFs::kFat32));
    pump();
    refresh();
    EXPECT_EQ(da_get_param(P::kFs), DaFs::kFat32);
    EXPECT_EQ(group->getRadio(DaFs::kFat32)->getCheck(), 1);
    EXPECT_EQ(group->getRadio(DaFs::kNtfs)->getCheck(), 0);
    EXPECT_EQ(Narrow(label_->getTextField()->getText()), "ABCDEFGHIJK");
    EXPECT_TRUE(WidgetKit::MatchesReference("da_op_fs_radios", grab(page_)));
}

TEST_F(DaOpFieldsIntegration, FileSystemsWithoutLabelOrClustersDisableTheirFields) {
    const std::string img = MakeDisk("dagui_op_swap.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open(img));
    ASSERT_TRUE(PlanCreate(DaFs::kExt2));
    ShowFields();
    EXPECT_TRUE(label_->getTextField()->isEnabled());
    EXPECT_TRUE(cluster_->isEnabled());
    choose(fs_, "Linux Swap");
    EXPECT_FALSE(label_->getTextField()->isEnabled());
    EXPECT_EQ(Narrow(label_->getTextField()->getText()), "");
    EXPECT_FALSE(cluster_->isEnabled());
    EXPECT_EQ(cluster_->getNumItems(), 0);
}

TEST_F(DaOpFieldsIntegration, UnformattedIsOfferedOnlyForANewPartition) {
    const std::string img = MakeDisk("dagui_op_none.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open(img));
    ASSERT_TRUE(PlanCreate(DaFs::kExt2));
    ShowFields();
    const std::vector<std::string> created = Items(fs_);
    EXPECT_NE(std::find(created.begin(), created.end(), "None"), created.end())
        << "a new partition may stay unformatted";
    EXPECT_EQ(Narrow(fs_->getText()), "Ext2");
    // A format of the existing ext2 partition: it gets a file system.
    ASSERT_TRUE(SelectAt(2048));
    da_set_param(P::kFormat, DaFs::kExt2);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    refreshAll(0x411);
    const std::vector<std::string> formatted = Items(fs_);
    EXPECT_EQ(std::find(formatted.begin(), formatted.end(), "None"), formatted.end());
    EXPECT_NE(std::find(formatted.begin(), formatted.end(), "FAT32"), formatted.end());
    EXPECT_EQ(Narrow(fs_->getText()), "Ext2");
}

TEST(DaOfferedLetters, FreeLettersAndTheOwnFromCToZ) {
    struct Case {
        uint64_t free;
        uint32_t current;
        std::u16string offered;
    } cases[] = {
        {0, 0, u""},
        {0, 'E', u"E"},
        {0b101, 0, u"CE"},
        {0b101, 'D', u"CDE"},
        {0b101, 'C', u"CE"},
        {0xFFFFFF, 0, u"CDEFGHIJKLMNOPQRSTUVWXYZ"},
        {0xFFFFFF, 'A', u"CDEFGHIJKLMNOPQRSTUVWXYZ"},
        {uint64_t(1) << 24, 'B', u""},  // nothing past Z, never A or B
    };
    for (const Case& c : cases) {
        const std::vector<char16_t> got = FXQDaFields::offeredLetters(c.free, c.current);
        EXPECT_EQ(std::u16string(got.begin(), got.end()), c.offered) << c.free << " " << c.current;
    }
}

TEST_F(DaOpFieldsIntegration, WithoutLettersTheBoxesOfferNoneAndChangeNothing) {
    // The emulated computer reports no free letters and a new partition
    // there gets none.
    const std::string img = MakeDisk("dagui_op_letters.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open(img));
    ASSERT_TRUE(PlanCreate(DaFs::kFat32));
    ASSERT_EQ(da_get_param(P::kFreeLetters), 0u);
    ShowFields();
    refreshAll(0x411);
    refreshAll(0x411);
    EXPECT_EQ(Items(letter_), (std::vector<std::string>{"None"})) << "rebuilt, not appended";
    EXPECT_EQ(Narrow(letter_->getText()), "None");

    char chosen = 'K';
    FXQRestoreLetterBox box(&chosen);
    auto* frame = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4));
    box.createWidget(frame, nullptr, 0);
    place(frame, 0, 220, 200, 40);
    box.showValue();
    box.showValue();
    EXPECT_EQ(box.getComboBox()->getNumItems(), 0);
    EXPECT_EQ(chosen, 'K') << "nothing to offer: the caller's letter stays";
    EXPECT_EQ(box.readValue(nullptr), 0) << "no row to read";
    EXPECT_EQ(chosen, 'K');
    drop(frame);
}

// The restore letter box over a computer whose letters the layer manages:
// C to Z that are free plus the partition's own, the same rows after a
// second refresh, the caller's letter chosen when it is offered and the
// first row written back when it is not; a row picked with the keys is the
// value read back.
TEST_F(DaOpFieldsIntegration, RestoreLetterBoxOffersFreeLettersAndTheOwnOnce) {
    const std::string img = MakeDisk("dagui_op_restore_letters.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open(img));
    ManageLetters(int32_t(da_get_param(P::kComputer)), 0xFFFFFFu & ~0b11u);  // C, D in use
    ASSERT_TRUE(SelectAt(2048));
    da_set_param(P::kLetter, 'K');
    ASSERT_EQ(da_get_param(P::kLetter), uint64_t('K'));
    struct Case {
        char caller;
        char chosen;
    } cases[] = {{'M', 'M'}, {'D', 'E'}, {'K', 'K'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caller);
        char letter = c.caller;
        FXQRestoreLetterBox box(&letter);
        auto* frame = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4));
        box.createWidget(frame, nullptr, 0);
        place(frame, 0, 0, 200, 40);
        pump();
        box.showValue();
        box.showValue();
        FXComboBox* combo = box.getComboBox();
        std::string rows;
        for (int32_t i = 0; i < combo->getNumItems(); ++i) rows += Narrow(combo->getItemText(i));
        EXPECT_EQ(rows, "E:F:G:H:I:J:K:L:M:N:O:P:Q:R:S:T:U:V:W:X:Y:Z:") << "rebuilt, not appended";
        EXPECT_EQ(letter, c.chosen);
        EXPECT_EQ(Narrow(combo->getText()), std::string(1, c.chosen) + ":");
        EXPECT_EQ(box.readValue(nullptr), 0) << "nothing picked yet";
        clickOn(combo->getTextField());
        pump();
        key(kHome);
        key(kReturn);
        pump();
        EXPECT_EQ(box.readValue(nullptr), c.chosen == 'E' ? 0 : 1);
        EXPECT_EQ(letter, 'E');
        drop(frame);
    }
}

// The operation dialog made by name with its fields; OK stays disabled
// until the file system differs from the one remembered. Cancel drops the
// context with the commands that planned it: the journal is as it was, the
// letter is given back and the commit leaves the disk as it was. OK keeps
// the context: FAT32 labelled "DATA" with the letter E is committed and
// judged by sfdisk, fsck.vfat and fatlabel.
TEST_F(DaOpFieldsIntegration, OperationDialogCancelDropsTheContextAndOkKeepsIt) {
    const std::string img = MakeDisk("dagui_op_dialog.img");
    if (img.empty() || !TestSupport::RequireTools({"fsck.vfat", "fatlabel"})) return;
    const std::vector<uint8_t> original = TestSupport::ReadFile(img);
    ASSERT_TRUE(Open(img));
    const int32_t computer = int32_t(da_get_param(P::kComputer));
    const uint32_t freeSet = 0xFFFFFFu & ~1u;  // C is in use
    ManageLetters(computer, freeSet);
    // Opens the list with a click and picks the item of the text.
    auto pick = [&](FXComboBox* c, const std::string& text) {
        int32_t index = -1;
        for (int32_t i = 0; i < c->getNumItems(); ++i)
            if (Narrow(c->getItemText(i)) == text) index = i;
        ASSERT_GE(index, 0) << text;
        clickOn(c->getTextField());
        pump();
        key(kHome);
        for (int32_t i = 0; i < index; ++i) key(kDown);
        key(kReturn);
        pump();
        EXPECT_EQ(Narrow(c->getText()), text);
    };
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        const uint32_t journal = Journal::Length();
        ASSERT_TRUE(PlanCreate(DaFs::kExt2));
        da_set_param(P::kLetter, 'E');
        ASSERT_EQ(da_get_param(P::kLetter), uint64_t('E'));
        auto* dialog = new FXQDaOperationDialog(root_, FXString(u"Create Partition"), nullptr,
                                                Processor::AutoRef<Processor::Operation>(), 0);
        FXVerticalFrame* content = dialog->getContentFrame();
        auto* fs = new FXQDaFSComboBox(content, &list_, dialog, 71, COMBO_STATIC | HINT_FILL_X);
        auto* letter = new FXQDaLetterComboBox(content, dialog, 73, COMBO_STATIC | HINT_FILL_X);
        auto* label = new FXQDaLabelField(content, dialog, 72, HINT_FILL_X);
        dialog->remember(P::kFs);
        // Made by name: the factory's dialog joins an application when it
        // is loaded from a saved one.
        const FXMetaClass* named = FXMetaClass::findClass("FXQDaOperationDialog");
        ASSERT_NE(named, nullptr);
        auto* byName = dynamic_cast<FXQDaOperationDialog*>(named->makeInstance());
        ASSERT_NE(byName, nullptr);
        EXPECT_TRUE(WidgetKit::LoadInto(app_.get(), byName, WidgetKit::Saved(app_.get(), dialog)));
        delete byName;
        bool seen = false, disabledFirst = false, enabledAfter = false;
        std::vector<std::string> letters;
        whenModal<FXQDaOperationDialog>([&](FXQDaOperationDialog* d) {
            seen = true;
            disabledFirst = !d->getAcceptButton()->isEnabled();
            pick(fs, "FAT32");
            enabledAfter = d->getAcceptButton()->isEnabled();
            letters = Items(letter);
            pick(letter, "E:");
            EXPECT_EQ(label->getLimit(), 11) << "the label follows FAT32";
            clickOn(label->getTextField());
            typeText("DATA");
            pump();
            if (accept) {
                EXPECT_TRUE(WidgetKit::MatchesReference("da_op_dialog", grab(d)));
            }
            clickOn(accept ? static_cast<FXWindow*>(d->getAcceptButton()) : d->getCancelButton());
        });
        const int32_t result = dialog->execute();
        EXPECT_TRUE(seen);
        EXPECT_TRUE(disabledFirst) << "nothing changed yet";
        EXPECT_TRUE(enabledAfter) << "the file system changed";
        EXPECT_EQ(result, accept ? 1 : 0);
        // The free letters (C is in use, D was given back when E was
        // taken), the partition's own E in its place, then "None".
        ASSERT_EQ(letters.size(), 24u);
        EXPECT_EQ(letters[0], "D:");
        EXPECT_EQ(letters[1], "E:");
        EXPECT_EQ(letters[22], "Z:");
        EXPECT_EQ(letters[23], "None");
        delete dialog;
        pump();
        if (!accept) {
            EXPECT_FALSE(ContextOpen());
            EXPECT_EQ(Journal::Length(), journal) << "nothing planned";
            EXPECT_EQ(*LetterSetOf(computer), freeSet) << "the letter was given back";
            ASSERT_EQ(daApp_->runCommit(), 0u) << Narrow(daApp_->getLastErrorText());
            EXPECT_EQ(TestSupport::ReadFile(img), original)
                << "the cancelled partition is not made";
            ASSERT_TRUE(Open(img));
            continue;
        }
        ASSERT_TRUE(ContextOpen());
        EXPECT_EQ(da_get_param(P::kFs), DaFs::kFat32);
        EXPECT_EQ(Narrow(FXQDaTexts::labelText()), "DATA") << "the context holds the label";
        EXPECT_EQ(da_get_param(P::kLetter), uint64_t('E'));
        const uint64_t begin = da_get_param(P::kFullBegin), size = da_get_param(P::kFullSize);
        da_set_param(P::kFlush, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        ASSERT_EQ(daApp_->runCommit(), 0u) << Narrow(daApp_->getLastErrorText());
        bool found = false;
        for (const auto& e : TestSupport::SfdiskEntries(img)) {
            if (e.start != begin) continue;
            found = true;
            EXPECT_EQ(e.size, size);
            EXPECT_EQ(e.type, 0x0Cu);
            const std::string part = DaKit::ExtractSectors(img, e.start, e.size);
            EXPECT_EQ(TestSupport::ToolStatus({"fsck.vfat", "-n", part}), 0);
            std::string name = TestSupport::RunOutput({"fatlabel", part});
            while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
            EXPECT_EQ(name, "DATA") << "the label typed for the new partition";
        }
        EXPECT_TRUE(found) << TestSupport::SfdiskDump(img);
    }
}

// A format of an existing ext2 partition with FAT16 chosen in the dialog:
// cancelled, the format and the choice go with the context and the commit
// writes nothing; accepted, the partition is FAT16 (fsck.vfat) with the
// type of its new file system and nothing else written.
TEST_F(DaOpFieldsIntegration, OperationDialogFormatsWithTheChosenFileSystemOrNothing) {
    const std::string img = MakeDisk("dagui_op_format.img");
    if (img.empty() || !TestSupport::RequireTool("fsck.vfat")) return;
    const std::vector<uint8_t> original = TestSupport::ReadFile(img);
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        ASSERT_TRUE(Open(img));
        ASSERT_TRUE(SelectAt(2048));
        const uint32_t journal = Journal::Length();
        da_set_param(P::kFormat, DaFs::kExt2);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        ASSERT_TRUE(ContextOpen());
        auto* dialog = new FXQDaOperationDialog(root_, FXString(u"Format Partition"), nullptr,
                                                Processor::AutoRef<Processor::Operation>(), 0);
        auto* fs = new FXQDaFSComboBox(dialog->getContentFrame(), &list_, dialog, 71,
                                       COMBO_STATIC | HINT_FILL_X);
        dialog->remember(P::kFs);
        bool picked = false;
        whenModal<FXQDaOperationDialog>([&](FXQDaOperationDialog* d) {
            const std::vector<std::string> offered = Items(fs);
            EXPECT_EQ(std::find(offered.begin(), offered.end(), "None"), offered.end());
            const auto at = std::find(offered.begin(), offered.end(), "FAT16");
            ASSERT_NE(at, offered.end());
            clickOn(fs->getTextField());
            pump();
            key(kHome);
            for (auto i = offered.begin(); i != at; ++i) key(kDown);
            key(kReturn);
            pump();
            picked = da_get_param(P::kFs) == DaFs::kFat16;
            clickOn(accept ? static_cast<FXWindow*>(d->getAcceptButton()) : d->getCancelButton());
        });
        EXPECT_EQ(dialog->execute(), accept ? 1 : 0);
        delete dialog;
        pump();
        EXPECT_TRUE(picked) << "the format takes the file system chosen";
        if (!accept) {
            EXPECT_FALSE(ContextOpen());
            EXPECT_EQ(Journal::Length(), journal) << "the format went with its context";
            ASSERT_TRUE(SelectAt(2048));
            EXPECT_EQ(da_get_param(P::kFs), DaFs::kExt2);
            ASSERT_EQ(daApp_->runCommit(), 0u) << Narrow(daApp_->getLastErrorText());
            EXPECT_EQ(TestSupport::ReadFile(img), original);
            continue;
        }
        da_set_param(P::kFlush, 0);
        ASSERT_EQ(da_get_param(P::kError), 0u);
        ASSERT_EQ(daApp_->runCommit(), 0u) << Narrow(daApp_->getLastErrorText());
        bool found = false;
        for (const auto& e : TestSupport::SfdiskEntries(img)) {
            if (e.start != 2048) continue;
            found = true;
            EXPECT_EQ(e.size, 8192u);
            EXPECT_NE(e.type, 0x83u) << "the type follows the new file system";
            EXPECT_EQ(TestSupport::ToolStatus(
                          {"fsck.vfat", "-n", DaKit::ExtractSectors(img, e.start, e.size)}),
                      0);
        }
        EXPECT_TRUE(found) << TestSupport::SfdiskDump(img);
        for (uint64_t s : TestSupport::DifferingSectors(original, TestSupport::ReadFile(img)))
            EXPECT_TRUE(s == 0 || (s >= 2048 && s < 2048 + 8192)) << s;
    }
}

// The warning before a Linux partition changes without a format: the label
// read from the disk is shown as text inside the mark-up, OK goes on and
// Escape stops; a planned format needs no warning.
TEST_F(DaOpFieldsIntegration, LinuxChangeWarningShowsTheLabelAsText) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext2"})) return;
    const std::string img = TestSupport::MakeImage("dagui_op_linux.img", 64ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img, "label: dos\nstart=2048, size=8192, type=83\n"));
    ASSERT_EQ(TestSupport::ToolStatus({"mkfs.ext2", "-q", "-F", "-L", "<bold>x", "-E",
                                       "offset=" + std::to_string(2048ull * 512), img, "4096"}),
              0);
    ASSERT_TRUE(Open(img));
    ASSERT_TRUE(SelectAt(2048));
    const uint32_t id = uint32_t(da_get_param(P::kId));
    struct Case {
        int32_t key;
        bool goesOn;
    } cases[] = {{kReturn, true}, {0xFF1B, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.goesOn);
        std::u16string text;
        size_t links = 99;
        whenBoxShown([&](FXQMessageBoxImpl* box) {
            text = box->textView()->textLayout().text();
            links = box->textView()->textLayout().links().size();
            key(c.key);
        });
        EXPECT_EQ(FXQDaLinuxChangeWarning(root_, id), c.goesOn);
        EXPECT_NE(text.find(u"You are about to change parameters of the <bold>x partition."),
                  std::u16string::npos)
            << Narrow(FXString(text.c_str()));
        EXPECT_NE(text.find(u"/sbin/lilo"), std::u16string::npos);
        EXPECT_EQ(links, 0u);
    }
    da_set_param(P::kFormat, DaFs::kExt2);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    bool shown = false;
    whenBoxShown([&](FXQMessageBoxImpl*) {
        shown = true;
        key(0xFF1B);
    });
    EXPECT_TRUE(FXQDaLinuxChangeWarning(root_, id));
    EXPECT_FALSE(shown) << "a format asks nothing";
    // No box came: the watcher stops looking for one.
    watcher_.action = nullptr;
    boxAction_ = nullptr;
    DiscardContext();
}

}  // namespace

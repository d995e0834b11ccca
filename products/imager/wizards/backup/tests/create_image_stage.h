// The create-image wizard's test stage: the emulated computer of one disk
// image made by sfdisk with an ext2 partition filled by mke2fs -d (its size
// and its tree chosen by the case), a partition or its disk chosen as the
// source list's check box does, and the archive of the location folder
// taken out of its volume frame for the image tool.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "backup/file_writer/multi_volume_reader.h"
#include "file/posix_dir.h"
#include "fox_supp/fxq_file_dialog.h"
#include "fox_supp/fxq_file_name_field.h"
#include "fox_supp/fxq_password_page.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/fxq_wizard_file_page.h"
#include "fox_supp/fxq_wizard_property_item.h"
#include "fox_supp/fxq_wizard_property_view.h"
#include "processor/backup/check_operation.h"
#include "processor/batch/batch.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_objects.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/string.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_graph_view.h"
#include "products/imager/dagui/tests/da_plan_stage.h"
#include "products/imager/dagui/tests/da_stage.h"
#include "products/imager/run_setup/operations_installed.h"
#include "products/imager/wizards/backup/fxq_backup_subwizard.h"
#include "products/imager/wizards/check/fxq_check_subwizard.h"
#include "products/imager/wizards/fxq_backup_compress_page.h"
#include "products/imager/wizards/fxq_network_browser.h"
#include "products/imager/wizards/tests/archive_wizard_stage.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_text.h"
#include "toolkit/fx_text_field.h"
#include "toolkit/fx_tree_list.h"

namespace CreateImageKit {

inline constexpr uint64_t kStart = 2048, kSectors = 14336;
inline constexpr char kPassword[] = "Basalt-8146";

using ArchiveWizardKit::Narrow;

class Stage : public ArchiveWizardKit::Stage<FXQCreateImageWizard> {
protected:
    // What the program sets up before the computer is opened: the unit
    // words of the sizes the pages show, and what it installs before
    // archive operations run (the image engine's processors among them).
    void beforeOpen() override {
        DaKit::LoadProgramCatalogue();
        // The disk column of the graphs only grows: each case starts with
        // a fresh program's (a larger disk of a case before would widen it).
        FXQDaBaseGraphView::resetDiskColumnWidth();
        installed_ = std::make_unique<RunSetup::OperationsInstalled>();
        DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
    }
    // The layer's computer is one disk image made here: one partition by
    // sfdisk, ext2 in it by mke2fs (a blank disk would make the layer ask
    // about it when the archive page opens the computer).
    void beforeCreate() override {
        const std::string disk = dir_.File("disk.img");
        const std::string tree = dir_.File("tree");
        std::filesystem::create_directories(tree);
        fillTree(tree);
        haveDisk_ = MakeDisk(disk, sectors_, tree, label_);
        da_use_emulated_images({disk});
    }
    // A disk image of one partition of the sectors after the first 2048,
    // an ext2 file system of the tree in it (labelled when a label is given).
    static bool MakeDisk(const std::string& disk, uint64_t sectors, const std::string& tree,
                         const std::string& label = std::string()) {
        TestSupport::MakeImageFile(disk, (kStart + sectors) * 512);
        if (!TestSupport::HaveTool("sfdisk") || !TestSupport::HaveTool("mke2fs")) return false;
        Platform::RunOptions o;
        const std::string table =
            "label: dos\nstart=2048, size=" + std::to_string(sectors) + ", type=83\n";
        o.input = &table;
        if (Platform::Run({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", disk}, o).status != 0)
            return false;
        std::vector<std::string> mkfs = {"mke2fs",
                                         "-q",
                                         "-F",
                                         "-t",
                                         "ext2",
                                         "-I",
                                         "128",
                                         "-d",
                                         tree,
                                         "-E",
                                         "offset=" + std::to_string(kStart * 512)};
        if (!label.empty()) mkfs.insert(mkfs.end(), {"-L", label});
        mkfs.insert(mkfs.end(), {disk, std::to_string(sectors / 2) + "k"});
        return TestSupport::RunTool(mkfs).status == 0;
    }
    // The files of the partition.
    virtual void fillTree(const std::string& tree) {
        std::filesystem::create_directories(tree + "/docs");
        std::ofstream(tree + "/note.txt") << "backed up by the wizard\n";
        std::ofstream(tree + "/docs/letter.txt") << "a letter in a folder\n";
    }
    void TearDown() override {
        ArchiveWizardKit::Stage<FXQCreateImageWizard>::TearDown();
        DaProcessor::SetFsRegistry(nullptr);
        installed_.reset();
    }

    // The partition (or, with whole, its disk) becomes the browser's
    // choice, as the source list's check box makes it.
    void Choose(FXQCreateImageWizard* w, bool whole) {
        FXQDaBrowser* b = w->getDaBrowser();
        ASSERT_NE(b, nullptr);
        std::vector<FXQBrowserItem*> disks = Children(b, b->getRoot());
        ASSERT_FALSE(disks.empty());
        std::vector<FXQBrowserItem*> regions = Children(b, disks[0]);
        const FXQBrowserItem* pick = whole ? disks[0] : nullptr;
        for (FXQBrowserItem* r : regions)
            if (!pick && FXQDaBrowser::isPartition(r)) pick = r;
        ASSERT_NE(pick, nullptr);
        if (auto part =
                Processor::QueryFrom<DaProcessor::Partition>(FXQDaBrowser::objectOf(pick))) {
            EXPECT_EQ(part->FileSystemError(), 0u) << "fs " << part->FileSystem();
        }
        b->setItemInSet(FXQBrowser::SetChecked, pick, true, true);
        // The source page marks a disk with its only partition; the
        // partition alone is the choice here.
        if (!whole) b->setItemInSet(FXQBrowser::SetChecked, disks[0], false, false);
        for (FXQBrowserItem* i : regions) delete i;
        for (FXQBrowserItem* i : disks) delete i;
        b->Release();
        settle();
    }
    static std::vector<FXQBrowserItem*> Children(FXQBrowser* b, const FXQBrowserItem* parent) {
        std::vector<FXQBrowserItem*> out;
        FXQBrowser::iterator* it = b->createChildIterator(parent, 1);
        for (; it && it->hasMore(); it->next()) out.push_back(it->current()->clone());
        delete it;
        return out;
    }
    template <class T>
    static T* FindChild(FXWindow* w) {
        for (FXWindow* c = w ? w->getFirst() : nullptr; c; c = c->getNext()) {
            if (auto* t = dynamic_cast<T*>(c)) return t;
            if (T* t = FindChild<T>(c)) return t;
        }
        return nullptr;
    }

    // The disk's partition table as sfdisk dumps it, without the file's
    // name.
    static std::string Table(const std::string& disk) {
        std::string t = TestSupport::RunTool({"sfdisk", "-d", disk}).out;
        for (size_t at; (at = t.find(disk)) != std::string::npos;) t.replace(at, disk.size(), "D");
        return t;
    }
    // Sectors of an image file copied into a file of their own (a restored
    // partition for the file-system tools).
    static void CutSectors(const std::string& from, uint64_t start, uint64_t sectors,
                           const std::string& to) {
        std::ifstream in(from, std::ios::binary);
        in.seekg(std::streamoff(start * 512));
        std::string bytes(sectors * 512, '\0');
        in.read(bytes.data(), std::streamsize(bytes.size()));
        ASSERT_TRUE(in.good()) << from;
        std::ofstream(to, std::ios::binary) << bytes;
    }
    // The stream of the archive of the location folder, as one file.
    bool Unwrap(const std::string& name, const std::string& to) {
        posix_dir root(dir_.File("Files"));
        Common::Error e;
        const std::u16string wide = Processor::String::FromUtf8(name).ToU16();
        auto reader = backupmedia::CreateMultiFileArchiveReader(&root, wide.c_str(), nullptr, e);
        if (!reader) return false;
        std::string bytes(size_t(reader->GetSize()), '\0');
        uint32_t got = 0;
        reader->Read(bytes.data(), uint32_t(bytes.size()), got);
        if (got != bytes.size() || reader->ErrorCode() != 0) return false;
        std::ofstream(to, std::ios::binary) << bytes;
        return true;
    }

    // The page of a category of the options page, opened by a click on
    // its entry in the list (none: the entry is not on the screen).
    FXQWizardPage* OpenOption(FXQCreateImageWizard* w, uint32_t category) {
        FXQWizardPropertyItem* item = w->optionItem(category);
        FXQWizardPropertyView* view = w->optionsList() ? w->optionsList()->getView() : nullptr;
        if (!item || !view) return nullptr;
        FXTreeList* tree = view->tree();
        for (int32_t y = 0; y < tree->getHeight(); y += 2) {
            for (int32_t x = 0; x < tree->getWidth(); x += 4) {
                FXTreeItem* entry = tree->getItemAt(x, y);
                if (!entry || entry->getData() != item) continue;
                int32_t ox = 0, oy = 0;
                tree->screenOrigin(ox, oy);
                queueClick(ox + x + 12, oy + y + 2);
                settle();
                FXQPropertySubwizard* sub = item->getSubwizard();
                return sub ? sub->getCurrentPage() : nullptr;
            }
        }
        return nullptr;
    }
    // Types into a field of the page as the person does: click, then keys.
    void TypeInto(FXTextField* field, const std::string& text) {
        field->setText(FXString());
        Press(field);
        typeText(text);
    }
    // Whether a file under the folder holds the text.
    static bool FolderHolds(const std::string& folder, const std::string& text) {
        for (auto& e : std::filesystem::recursive_directory_iterator(folder))
            if (e.is_regular_file() &&
                ArchiveWizardKit::ReadAll(e.path()).find(text) != std::string::npos)
                return true;
        return false;
    }

    // While the step runs: a file dialog that comes up gets the path typed
    // into its name field (none: the name it offers is kept) and OK
    // clicked; a message box is closed with its first button. The texts of
    // the boxes, and how many file dialogs came.
    std::vector<std::string> WithTaskDialogs(const std::string& path, int& dialogs,
                                             const std::function<void()>& step) {
        std::vector<std::string> texts;
        dialogs = 0;
        FXWindow* handled = nullptr;
        std::string handledText;
        AppKit::Recorder watch;
        FXTimerHandle timer = nullptr;
        watch.action = [&](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type != MsgTimeout) return 0;
            timer = nullptr;
            FXWindow* modal = app_->getModalWindow();
            if (auto* d = dynamic_cast<FXQFileDialog*>(modal); d && d->shown() && d != handled) {
                handled = d;
                ++dialogs;
                settle();
                FXQFileNameField* field = d->getSelector()->getNameField();
                // The field hands a typed (or offered) name to the browser
                // by a task of its own: the offered one first, then what is
                // typed over it.
                const auto applied = [&](uint32_t before) {
                    const auto deadline =
                        std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    while (field->isTyped() && field->findsApplied() == before &&
                           std::chrono::steady_clock::now() < deadline)
                        app_->runOneEvent();
                };
                applied(field->findsApplied());
                if (!path.empty()) {
                    const uint32_t before = field->findsApplied();
                    TypeInto(field->getTextField(), path);
                    applied(before);
                }
                settle();
                // A name that matches files opens the field's completion
                // list over the buttons: the first click closes it.
                for (int i = 0; i < 3 && d->shown() && app_->getModalWindow() == d; ++i) {
                    Press(d->getSelector()->getOkButton());
                }
            } else if (auto* box = dynamic_cast<FXQMessageBoxImpl*>(modal); box && box->shown()) {
                const std::string text =
                    Narrow(FXString(box->textView()->textLayout().text().c_str()));
                if (box != handled || text != handledText) {
                    handled = box;
                    handledText = text;
                    settle();
                    texts.push_back(text);
                    Press(box->buttonRow()->getFirst());
                }
            } else if (!modal || !modal->shown()) {
                handled = nullptr;
                handledText.clear();
            }
            timer = app_->addTimeout(2, &watch, 1);
            return 1;
        };
        timer = app_->addTimeout(2, &watch, 1);
        step();
        if (timer) app_->removeTimeout(timer);
        return texts;
    }
    // Finish on the summary of a later task: the boxes' texts.
    std::vector<std::string> Finish(FXQCreateImageWizard* w, const std::string& path,
                                    int& dialogs) {
        return WithTaskDialogs(path, dialogs, [&] {
            Press(w->getNextButton());
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (w->lastResult() == 0 && std::chrono::steady_clock::now() < deadline)
                app_->runOneEvent();
            settle();
        });
    }
    // The stored task picked in the open dialog, in a wizard on the screen.
    // (The dialog opens in the task's folder, where its name is typed.)
    FXQCreateImageWizard* OpenStored(const std::string& path, uint32_t flags) {
        FXQCreateImageWizard* w = nullptr;
        int dialogs = 0;
        const std::filesystem::path file(path);
        posix_dir folder(file.parent_path().string());
        i_dir* before = FXQFileSelector::setDefaultRoot(&folder);
        const std::vector<std::string> told =
            WithTaskDialogs(file.filename().string(), dialogs, [&] {
                w = OpenStoredBackupTask(root_, flags);
                settle();
            });
        FXQFileSelector::setDefaultRoot(before);
        EXPECT_EQ(dialogs, 1);
        EXPECT_TRUE(told.empty()) << told.front();
        if (!w) return nullptr;
        w->create();
        w->show(PLACEMENT_OWNER);
        settle();
        return w;
    }
    // Next until the summary, at most the pages of the flow.
    void NextToSummary(FXQCreateImageWizard* w) {
        for (int i = 0; i < 8 && w->getCurrentPageId() != kSummaryPageId; ++i) Next(w);
        ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
    }
    // The partition's length; the disk holds it after the first 2048
    // sectors.
    uint64_t sectors_ = kSectors;
    // The ext2 label of the partition (none when empty).
    std::string label_;
    bool haveDisk_ = false;
    std::unique_ptr<RunSetup::OperationsInstalled> installed_;
};

}  // namespace CreateImageKit

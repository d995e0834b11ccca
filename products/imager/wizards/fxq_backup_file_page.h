// The wizards' page that chooses where an image archive is kept: the
// widget layer's file page over the sub-wizard's location browser. It
// remembers the last archive ("LastFile" in "SETTINGS") and the location
// history, proposes "MyBackup.qar" (made unique) in a chosen folder, stores
// a name typed without an extension with ".qar", and refuses, or asks when
// the layer allows it, an archive on a partition that is itself imaged.
//
// The free name is worked out on a worker from a directory handle of its
// own; the worker touches no GUI object. The item of that name is made on
// the GUI thread by chore 0, in the folder the worker listed. The proposal
// never overwrites a choice: when the answer comes, a name field whose text
// changed since the proposal began (the person typed a name or a path) or
// a current item other than that folder keeps what the person chose.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_wizard_file_page.h"

class FXQDaBrowser;
class FXQFileBrowser;
class i_dir;

class FXQBackupFilePage : public FXQWizardFilePage {
    FXDECLARE(FXQBackupFilePage)
public:
    static constexpr uint32_t kNeedsName = 0x1;
    static constexpr uint32_t kSamePartitionCheck = 0x10000;
    static constexpr const char16_t* kExtension = u".qar";
    static constexpr const char16_t* kBaseName = u"MyBackup";
    static constexpr const char16_t* kSameAsk =
        u"You chose to save you archive file to the same partition that is being backed up. It "
        u"is highly recommended that you copy this archive to a different partition or removable "
        u"media later. Otherwise you will not be able to restore your data in the event that the "
        u"partition becomes corrupted. Are you sure you want to continue with this procedure?";
    static constexpr const char16_t* kSameRefused =
        u"Cannot create the backup archive file on the same partition which you are going to "
        u"backup.";
    static constexpr const char16_t* kNoNameNeeded = u"No file name is required in this area";

    class UserData : public FXQWizardFilePage::UserData {
    public:
        UserData(FXQFileBrowser* browser, uint32_t options, uint32_t* backupKind,
                 FXQDaBrowser* source);
        FXQBrowserRef browser;
        uint32_t* backupKind = nullptr;
        FXQBrowserRef source;
    };
    // The chore record: the folder listed and the free name found there.
    struct ChoreSelect : public FXQorvaneApp::choreParam {
        FXQBrowserRef browser;
        FXQBrowserItem* folder = nullptr;
        FXString name;
        // The name field's text when the proposal began.
        FXString fieldText;
        ~ChoreSelect() override { delete folder; }
    };

    static void describe(FXQWizardPageDesc& desc, FXQFileBrowser* browser, uint32_t options,
                         const FXMetaClass* pageClass, uint32_t* backupKind, FXQDaBrowser* source);

    FXQBackupFilePage();
    ~FXQBackupFilePage() override;
    void setUserData(const Processor::RefPtr<Processor::RefObject>& data) override;
    void onShow() override;
    int32_t allowNext() override;
    FXQWizardFileSelector* createSelector() override;
    // With the choice's flag (0x20): a hidden backup place needs no file
    // name, which the name field says while it is disabled.
    void selectorChanged(uint32_t flags) override;

    // The first free name "MyBackup.qar", "MyBackup(1).qar", ... in the
    // directory; empty when none is free. Reads only the directory.
    static FXString freeName(i_dir* directory);
    // Runs the default-file step for the item (none: the location) on a
    // worker and posts chore 0 with its answer. False when there was no
    // folder to propose a name in.
    bool proposeDefaultFile(const FXQBrowserItem* item);
    // The same-partition check of an item; true to go on.
    bool samePartitionCheck(const FXQBrowserItem* item);

    int32_t onChoreSelect(FXObject* sender, FXSelector sel, void* data);

    // A slot called on the proposal's worker before it answers (the
    // stand-in and the tests make the answer come late with it); null: none.
    using ProposalHook = void (*)();
    static ProposalHook setProposalHook(ProposalHook hook);
    // How many proposals' answers reached the page, taken or not (any
    // thread reads it).
    static uint32_t proposalsAnswered();
    int32_t onChoreDefault(FXObject* sender, FXSelector sel, void* data);

private:
    FXQFileBrowser* fileBrowser() const;
    FXQBrowserRef browserRef_;
    uint32_t* backupKind_ = nullptr;
    FXQBrowserRef source_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The name field shows kNoNameNeeded for a hidden place.
    bool noName_ = false;
};

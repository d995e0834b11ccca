// The list of the archives a backup server keeps for one backup-server
// location: disk images and file backups in two groups, oldest first, one
// row per creation time, with the chosen archive's description. It lists a
// collection of records handed to it (the program hands an empty one; no
// server is asked here). Texts from the server (computer names, comments)
// are always shown as typed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_wizard_items.h"
#include "toolkit/fx_packer.h"

class FXLabel;
class FXQDaBrowser;
class FXQDaGraphView;
class FXQIconItem;
class FXQSimpleList;
class FXQTextView;

struct FXQServerArchiveRecord {
    FXString computer;
    uint32_t kind = 0;  // 0 disk image, 1 file backup
    uint32_t pit = 0;
    uint32_t created = 0;  // seconds since 1970, unsigned
    uint8_t id[16] = {};
    uint32_t mode = 0;
    FXString description;
};

class FXQBackupServerPitsList : public FXPacker {
    FXDECLARE(FXQBackupServerPitsList)
public:
    static constexpr uint32_t kRefreshChoreId = 62;
    static constexpr int32_t kImageGroup = 1, kFileGroup = 2;

    // key: the backup-server location's key (0: no server, nothing listed).
    FXQBackupServerPitsList(FXWindow* parent, FXQBrowser* locations, uint32_t key,
                            std::vector<FXQServerArchiveRecord> records, FXObject* target,
                            uint32_t selector, uint32_t options);
    ~FXQBackupServerPitsList() override;

    void create() override;
    void destroy() override;

    void select(const uint8_t (&id)[16]);
    // The first selected row's identifier; false when none.
    bool selected(uint8_t (&id)[16]) const;

    FXQSimpleList* listView() const { return list_; }
    FXQTextView* descriptionView() const { return description_; }
    FXWindow* graphFrame() const { return graphFrame_; }
    FXLabel* titleLabel() const { return title_; }

    int32_t onChore(FXObject* sender, FXSelector sel, void* data);
    int32_t onRowChanged(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQBackupServerPitsList() = default;

private:
    using Set = std::map<uint32_t, FXQServerArchiveRecord>;
    void fill();
    void addRows(const Set& set, int32_t group, const FXString& caption);
    void describe(const FXQServerArchiveRecord& record);
    const FXQServerArchiveRecord* recordOf(FXQIconItem* row) const;

    uint32_t key_ = 0;
    std::vector<FXQServerArchiveRecord> records_;
    Set images_, files_;
    uint8_t chosen_[16] = {};
    FXObject* notify_ = nullptr;
    uint32_t notifySelector_ = 0;
    FXQBrowserRef diskRef_;
    FXQDaBrowser* disks_ = nullptr;
    FXQSimpleList* list_ = nullptr;
    FXLabel* title_ = nullptr;
    FXQTextView* description_ = nullptr;
    FXWindow* graphFrame_ = nullptr;
    FXQDaGraphView* graph_ = nullptr;
    const FXQServerArchiveRecord* shown_ = nullptr;
    bool filled_ = false;
};

class FXQWizardBackupServerPitsList : public FXQWizardBaseSubitem {
public:
    FXQWizardBackupServerPitsList(uint8_t (*id)[16], FXQBrowser* locations, uint32_t key,
                                  std::vector<FXQServerArchiveRecord> records, uint32_t options);
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
    int32_t readValue(void* binding) override;
    FXQBackupServerPitsList* list() const { return list_; }

private:
    FXQBrowserRef locations_;
    uint32_t key_;
    std::vector<FXQServerArchiveRecord> records_;
    FXQBackupServerPitsList* list_ = nullptr;
};

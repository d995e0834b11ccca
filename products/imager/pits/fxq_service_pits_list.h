// The list of the archives kept in a hidden zone (a Lockzone or an OEM
// zone): image archives and file archives in two groups, the chosen
// archive's description beside them and a graph of the disks it records.
// The chosen archive is named by its 16-byte identifier (all zero bytes:
// none chosen yet); the wizard item exchanges it with a page.
//
// Rules:
// - The zone is read once, when the list is created.
// - Archive file names come from the zone's disk: only a record whose name
//   is one plain name component (no separator, not "." or "..") is listed
//   and opened, so nothing outside the zone's folder is ever read.
// - Destroying the list closes the archive it opened and gives the layer
//   back the selection it had.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_wizard_items.h"
#include "processor/backup/places.h"
#include "processor/backup/servpart/qlz_store.h"
#include "toolkit/fx_packer.h"

class ArchiveOpener;
class FXLabel;
class FXQDaBrowser;
class FXQDaGraphView;
class FXQIconItem;
class FXQSimpleList;
class FXQTextView;

// Whether a name read from a zone is one plain file name of its folder.
bool FXQIsPlainZoneName(const std::u16string& name);
// The title of a zone: "Qorvane OEM Zone" for a partition labelled as the
// service zone, "Qorvane Lockzone" for another partition; a place of
// another kind by its own name.
FXString FXQZoneTitle(DaProcessor::BackupPlaceItem& zone);

class FXQServicePitsList : public FXPacker {
    FXDECLARE(FXQServicePitsList)
public:
    static constexpr uint32_t kRefreshChoreId = 0x3E;
    static constexpr int32_t kImageGroup = 1, kFileGroup = 2;

    FXQServicePitsList(FXWindow* parent, Processor::AutoRef<DaProcessor::BackupPlaceItem> zone,
                       FXObject* target, uint32_t selector, uint32_t options, bool imagesOnly);
    ~FXQServicePitsList() override;

    void create() override;
    void destroy() override;

    // Stores a new chosen identifier and selects its row (images first);
    // the target is told of every new identifier.
    void select(const uint8_t (&id)[16]);
    // The current row's identifier; false when no row is current.
    bool current(uint8_t (&id)[16]) const;

    FXQSimpleList* listView() const { return list_; }
    FXQTextView* descriptionView() const { return description_; }
    FXLabel* titleLabel() const { return title_; }
    FXQDaGraphView* graphView() const { return graph_; }
    FXWindow* graphFrame() const { return graphFrame_; }
    FXQDaBrowser* diskBrowser() const { return disks_; }
    ArchiveOpener* opener() const { return opener_.get(); }

    int32_t onChore(FXObject* sender, FXSelector sel, void* data);
    int32_t onRowChanged(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQServicePitsList() = default;
    // The records of the zone of a kind (a seam for the zone's reader).
    virtual void listArchives(rio_dir* zone, uint32_t kind, DaProcessor::PitList& list);
    // Opens the archive of that plain name in the zone (a seam for the
    // opener); false when it opens as no disk image.
    virtual bool openArchive(rio_dir* zone, const std::u16string& name);

private:
    void fill();
    void addRows(DaProcessor::PitList& list, int32_t group, const FXString& caption);
    void showDetails(const DaProcessor::PitRecord& record);
    const DaProcessor::PitRecord* recordOf(FXQIconItem* row) const;

    Processor::AutoRef<DaProcessor::BackupPlaceItem> zone_;
    std::unique_ptr<rio_dir> zoneDir_;
    FXObject* notify_ = nullptr;
    uint32_t notifySelector_ = 0;
    uint8_t chosen_[16] = {};
    DaProcessor::PitList images_, files_;
    bool imagesOnly_ = false;
    bool filled_ = false;
    FXQBrowserRef diskRef_;
    FXQDaBrowser* disks_ = nullptr;
    std::unique_ptr<ArchiveOpener> opener_;
    FXQSimpleList* list_ = nullptr;
    FXLabel* title_ = nullptr;
    FXQTextView* description_ = nullptr;
    FXWindow* graphFrame_ = nullptr;
    FXQDaGraphView* graph_ = nullptr;
    const DaProcessor::PitRecord* shown_ = nullptr;
};

class FXQWizardServicePitsList : public FXQWizardBaseSubitem {
public:
    FXQWizardServicePitsList(uint8_t (*id)[16],
                             Processor::AutoRef<DaProcessor::BackupPlaceItem> zone,
                             uint32_t options, bool imagesOnly);
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
    // True when the current row's identifier differs from the page's: it
    // is then copied there and selected again.
    int32_t readValue(void* binding) override;

    FXQServicePitsList* list() const { return list_; }

private:
    Processor::AutoRef<DaProcessor::BackupPlaceItem> zone_;
    bool imagesOnly_;
    FXQServicePitsList* list_ = nullptr;
};

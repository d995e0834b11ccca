// The archive-point list of one backup location: the points of the
// archives found there in two groups, the picked point's creation time,
// mode and description beside them, and a graph of its disks. What the
// points are is the subclass's: the location variant fills none, so its
// list stays empty until a subclass fills the two vectors. The wizard item
// puts the list on a page and exchanges the picked point's 16-byte
// identifier (all zero: none) with the page.
//
// Rules:
// - The description comes from the archive: it is shown as typed, never as
//   mark-up.
// - Destroying the list gives the disk-administration layer back the
//   selection it had.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_wizard_items.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_string.h"

class FXLabel;
class FXQDaBrowser;
class FXQDaGraphView;
class FXQIconItem;
class FXQSimpleList;
class FXQTextView;

namespace Tessarin {

struct FXQPointRecord {
    // 0: showing the record selects its point number in the layer.
    uint32_t selection = 0;
    // The value "archive_pit_cur" takes.
    uint32_t pit = 0;
    // Seconds since 1970.
    int64_t created = 0;
    uint8_t id[16] = {};
    // 0 full, 1 incremental, 2 differential, 3 edited.
    uint32_t mode = 0;
    FXString description;
};

class FXQPitsListBase : public FXPacker {
    FXDECLARE(FXQPitsListBase)
public:
    static constexpr uint32_t kListId = 63;

    // location: its icon and text head the widget.
    FXQPitsListBase(FXWindow* parent, const FXQBrowserItem* location, FXObject* target,
                    uint32_t selector, uint32_t options, bool mainPointsOnly);
    ~FXQPitsListBase() override;

    void create() override;
    void destroy() override;

    // A new identifier becomes the picked one, its row current and its
    // details shown, and the target is told; the picked one again changes
    // nothing.
    bool selectPit(const uint8_t (&id)[16]);
    // The current row's identifier; false when no row is current.
    bool getSelectedPit(uint8_t (&id)[16]) const;

    FXQSimpleList* listView() const { return list_; }
    FXQTextView* detailsView() const { return details_; }
    FXQDaGraphView* graphView() const { return graph_; }
    FXLabel* headingLabel() const { return heading_; }

    int32_t onRowChanged(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQPitsListBase() = default;
    // Whether the graph of the record's disks is enabled.
    virtual bool isRecordEnabled(const FXQPointRecord& record);
    virtual void fillFirstVector(std::vector<FXQPointRecord>& records);
    virtual void fillSecondVector(std::vector<FXQPointRecord>& records);

private:
    void fill();
    void addVector(std::vector<FXQPointRecord>& records, int32_t group);
    void showDetails(const FXQPointRecord& record);
    const FXQPointRecord* recordOf(FXQIconItem* row) const;
    const FXQPointRecord* findRecord(const uint8_t (&id)[16]) const;

    FXQBrowserRef diskRef_;
    FXQDaBrowser* disks_ = nullptr;
    FXObject* notify_ = nullptr;
    uint32_t notifySelector_ = 0;
    uint8_t picked_[16] = {};
    bool mainOnly_ = false;
    bool filled_ = false;
    std::vector<FXQPointRecord> first_, second_;
    const FXQPointRecord* shown_ = nullptr;
    FXQSimpleList* list_ = nullptr;
    FXLabel* heading_ = nullptr;
    FXQTextView* details_ = nullptr;
    FXQDaGraphView* graph_ = nullptr;
};

// The list of one location.
class FXQLocationPitsList : public FXQPitsListBase {
    FXDECLARE(FXQLocationPitsList)
public:
    using FXQPitsListBase::FXQPitsListBase;

protected:
    FXQLocationPitsList() = default;
};

class FXQWizardPitsListBase : public FXQWizardBaseSubitem {
public:
    FXQWizardPitsListBase(uint8_t (*id)[16], uint32_t options);
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
    // True when the list's current identifier differs from the page's: it
    // is then taken into the page.
    int32_t readValue(void* binding) override;
    FXQPitsListBase* list() const { return list_; }

protected:
    virtual FXQPitsListBase* makeList(FXWindow* parent, FXObject* target, uint32_t id) = 0;

private:
    FXQPitsListBase* list_ = nullptr;
};

class FXQWizardLocationPitsList : public FXQWizardPitsListBase {
public:
    FXQWizardLocationPitsList(uint8_t (*id)[16], const FXQBrowserItem* location, uint32_t options,
                              bool mainPointsOnly);

protected:
    FXQPitsListBase* makeList(FXWindow* parent, FXObject* target, uint32_t id) override;

private:
    std::unique_ptr<FXQBrowserItem> location_;
    bool mainOnly_;
};

}  // namespace Tessarin

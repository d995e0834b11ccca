// The pages of the properties dialog of a disk, a partition or a free
// region: each item is one page of label/value rows read from the
// disk-administration layer when the page is filled (the layer's current
// object is the item's, selected by the view before).
//
// Sizes are 64-bit products of 64-bit counts, so a file system past 4 GiB
// shows its true size; a position without a disk geometry has no
// cylinder/head/sector part.
#pragma once

#include <cstdint>
#include <vector>

#include "fox_supp/fxq_property_item.h"
#include "toolkit/fx_string.h"

class FXQBrowserItem;
class FXQDaBrowser;
class FXWindow;

// The kinds of the pages.
namespace FXQDaPage {
constexpr uint32_t General = 0;
// Disk pages.
constexpr uint32_t DiskSpecial = 1, DiskGeometry = 2;
// Partition pages.
constexpr uint32_t Location = 1, Signature = 2, FileSystem = 3, Special = 4, Clusters = 5,
                   Blocks = 6, FileRecords = 7, Inodes = 8, Statistic = 9, Errors = 10,
                   StructureErrors = 11;
}  // namespace FXQDaPage

// One row of a page, as fill adds it.
struct FXQDaPropertyRow {
    FXString label;
    FXString value;
};

class FXQDaPropertyItem : public FXQPropertyItem {
public:
    // The item is cloned; the browser gives the disk preview of the
    // general page.
    FXQDaPropertyItem(FXObject* view, FXQDaBrowser* browser, const FXQBrowserItem* item,
                      uint32_t kind);
    ~FXQDaPropertyItem() override;

    FXString getName() override { return getTitle(); }
    virtual FXString getTitle();
    FXIcon* getIcon() override;
    // The page's picture: 0 general, 1 details, 2 file system, 3 errors,
    // -1 none.
    virtual int32_t pictureNumber();
    FXWindow* createPage(FXWindow* parent) override;
    // Builds the page in the parent.
    virtual void fill(FXWindow* parent);

    uint32_t kind() const { return kind_; }
    const FXQBrowserItem* item() const { return item_; }
    FXQDaBrowser* browser() const { return browser_; }

    // The rows (or, for a page of lines, its lines) the last fill made.
    const std::vector<FXQDaPropertyRow>& rows() const { return rows_; }
    const std::vector<FXString>& lines() const { return lines_; }

protected:
    void addRow(const FXString& label, const FXString& value);
    void setLine(FXWindow* parent, const FXString& text);
    void clearRows() {
        rows_.clear();
        lines_.clear();
    }
    // Whether the view's check of the partition has ended. The layer keeps
    // no result word of a partition check: after the analysis of the disk
    // the pages say what is known instead of waiting for ever.
    bool checkEnded() const;
    // The item's text of an id; false when it gives none.
    bool itemText(uint32_t id, FXString& out) const;

private:
    FXQDaBrowser* browser_ = nullptr;
    const FXQBrowserItem* item_ = nullptr;
    uint32_t kind_ = 0;
    std::vector<FXQDaPropertyRow> rows_;
    std::vector<FXString> lines_;
};

class FXQDaDiskProperty : public FXQDaPropertyItem {
public:
    using FXQDaPropertyItem::FXQDaPropertyItem;
    FXString getTitle() override;
    int32_t pictureNumber() override;
    void fill(FXWindow* parent) override;
};

class FXQDaParitionProperty : public FXQDaPropertyItem {
public:
    using FXQDaPropertyItem::FXQDaPropertyItem;
    FXString getTitle() override;
    int32_t pictureNumber() override;
    void fill(FXWindow* parent) override;

    // "First physical sector" and "Last physical sector": the number and,
    // on a disk with a geometry, its cylinder, head and sector.
    static FXString positionText(uint64_t sector);

private:
    void fillLocation();
    void fillSignature();
    void fillFileSystem();
    void fillSpecial(uint32_t fs, uint64_t ss);
    void fillBlocks(uint32_t fs);
    void fillInodes(uint32_t fs);
    void fillStatistic(FXWindow* parent, uint32_t fs);
    void fillErrors(FXWindow* parent);
    void fillStructureErrors(FXWindow* parent);
};

// Size texts of the pages: a byte count with its unit chosen.
FXString FXQDaSizeText(uint64_t bytes);
// "{size} ({count} sectors)" and "{size} ({count})".
FXString FXQDaSizeSectorsText(uint64_t bytes, uint64_t sectors);
FXString FXQDaSizeCountText(uint64_t bytes, uint64_t count);

// The column header of the detail views: a toolkit header whose items are
// made from column records, whose columns are hidden and shown from a
// context menu (right click), and which tells its target of such changes
// (MsgInserted: shown, MsgDeleted: hidden, with the column index).
#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/fx_header.h"
#include "toolkit/fx_header_item.h"

class FXIcon;
class FXMenuPane;

// Column flags.
constexpr uint32_t COLUMN_HIDDEN = 0x400;
constexpr uint32_t COLUMN_UNDELETABLE = 0x800;
constexpr uint32_t COLUMN_FIXED = 0x1000;

// One column of a detail view, shared by the header and the list.
struct FXQColumn {
    int32_t id = -1;
    int32_t initialWidth = -1;
    int32_t minimumWidth = -1;
    FXString caption;
    FXIcon* icon = nullptr;
    uint32_t reserved = 0;
    uint32_t flags = 0;
    int32_t sortDirection = 0;
    FXString name;
    FXString text1, text2;
    std::vector<FXString> texts;
    void* data = nullptr;
};

class FXQHeaderItem : public FXHeaderItem {
    FXDECLARE(FXQHeaderItem)
public:
    explicit FXQHeaderItem(const FXQColumn& column);
    FXQColumn& column() { return column_; }
    const FXQColumn& column() const { return column_; }

protected:
    FXQHeaderItem() : FXHeaderItem(FXString()) {}

private:
    FXQColumn column_;
};

class FXQHeader : public FXHeader {
    FXDECLARE(FXQHeader)
public:
    enum : uint32_t {
        ContextMenu = 40,
        ToggleFirst = 63,
        ToggleLast = 1063,
        PassChange = 1064,
    };

    using FXHeader::FXHeader;
    ~FXQHeader() override;

    void create() override;
    void destroy() override;
    // data is the column record (FXQColumn*).
    FXHeaderItem* createItem(const FXString& text, FXIcon* icon, int32_t size, void* data) override;
    bool isItemShown(int32_t index) const override;

    virtual FXQHeaderItem* createItemFromRecord(const FXQColumn& column);
    // One entry per column that is not fixed; false when none was added.
    virtual bool fillContextMenu(FXMenuPane* pane);

    void insertColumn(int32_t index, const FXQColumn& column, bool notify = false);
    void appendColumn(const FXQColumn& column, bool notify = false);
    void showColumn(int32_t index, bool notify = false);
    void hideColumn(int32_t index, bool notify = false);
    // 0 for a hidden column (its width is kept).
    int32_t getColumnSize(int32_t index) const;
    int32_t getNaturalWidth(int32_t index) const;
    int32_t findColumnById(int32_t id) const;
    int32_t findColumnByName(const FXString& name) const;
    const FXQColumn* column(int32_t index) const;
    FXMenuPane* getContextPane() const { return pane_; }

    int32_t onRightPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onRightRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdContextMenu(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdToggle(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdToggle(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdPassChange(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQHeader() = default;

private:
    FXQHeaderItem* qitem(int32_t index) const;
    void setHidden(int32_t index, bool hidden, bool notify);

    FXMenuPane* pane_ = nullptr;
};

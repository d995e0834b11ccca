// One item of the icon list: a browser item shown as a row of cells in the
// details mode, or as an icon with its label in the other modes. Each cell
// has a text renderer (fxq_icon_text.h) and a stack of icons in three sizes
// (entry 0 the icon, later entries overlays; not owned).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "fox_supp/fxq_browser_view.h"
#include "fox_supp/fxq_icon_text.h"

class FXIcon;
class FXQIconList;

class FXQIconItem : public FXQBrowserViewItem {
    FXDECLARE(FXQIconItem)
public:
    struct Cell {
        FXQRect icon, text;
        std::unique_ptr<FXQIconItemText> renderer;
        std::vector<std::array<FXIcon*, 3>> icons;
    };

    FXQIconItem(FXQContainer* parent, FXQBrowserItem* item);
    ~FXQIconItem() override;

    FXQIconList* getList() const;
    // Creates every icon of every cell (all sizes) and what the renderers
    // draw with, once: an icon is drawn only once created.
    void create() override;
    // Makes the cell's renderer match the column's kind (plain, mark-up,
    // progress).
    void setColumnRenderer(int32_t column);
    void setColumnText(int32_t column, const FXString& text);
    // The cell's plain text; empty for a mark-up cell.
    FXString getColumnText(int32_t column) const;
    // What the cell sorts and groups by (the plain text of mark-up too).
    FXString getColumnSortText(int32_t column) const;
    // Creates what the cells' renderers draw with (mark-up documents).
    void createResources();
    void setColumnIcon(int32_t column, size_t index, FXIcon* icon, int32_t size);
    const Cell* cell(int32_t column) const;
    int32_t columnWidth(int32_t column);
    // The width of the item in the list mode.
    int32_t getDefaultWidth() override { return columnWidth(0); }
    int32_t heightForWidth(int32_t width);
    void layout() override;
    void paint(FXPaintDevice* dc, const FXQRect& area) override;
    // The name cell's text area (item coordinates), for the rename editor.
    FXQRect textRect();
    // The frame of the check strip the row shows: 4 x checked + 3 when
    // disabled, + 1 when it is the focused current item.
    int32_t checkFrame();
    void updateColumnArea(int32_t column);

protected:
    FXQIconItem() = default;

private:
    void layoutCell(int32_t column, const FXQRect& r);
    void paintCell(FXPaintDevice* dc, int32_t column, const FXQRect& r, bool transparent);
    FXIcon* iconAt(const Cell& c, size_t entry) const;

    std::map<int32_t, Cell> cells_;
    bool skinned_ = false;
};

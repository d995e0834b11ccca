// The file-type row of a file selector: a drop-down list of the browser's
// name filters. Choosing one makes it the browser's current filter, which
// the folder tree and the name field follow through the browser.
//
// While created, the box is a view of its browser: when the browser's
// filters or its current filter change (notification flag 0x10), the box
// lists them again, marks the current one and shows every row, so that
// patterns set on a shown selector never leave the old row standing.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_browser.h"
#include "toolkit/fx_combo_box.h"

class FXQFileBrowser;

class FXQFileNameFilter : public FXComboBox {
    FXDECLARE(FXQFileNameFilter)
public:
    // The id the box sends itself when a row is chosen.
    enum : uint32_t { Chosen = 90 };
    FXQFileNameFilter(FXComposite* parent, FXQFileBrowser* browser, uint32_t options = 0,
                      int32_t x = 0, int32_t y = 0, int32_t width = 0, int32_t height = 0,
                      int32_t paddingLeft = 2, int32_t paddingRight = 2, int32_t paddingTop = 2,
                      int32_t paddingBottom = 2);

    ~FXQFileNameFilter() override;
    void create() override;
    void destroy() override;
    // Lists the browser's filters again and marks its current one.
    void reloadFilters();

    int32_t onChosen(FXObject* sender, FXSelector sel, void* data);
    int32_t onBrowserUpdate(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQFileNameFilter() = default;

private:
    void detachFromBrowser();

    FXQFileBrowser* browser_ = nullptr;
    // Keeps the browser while the box may still detach from it.
    FXQBrowserRef browserRef_;
    bool registered_ = false;
};

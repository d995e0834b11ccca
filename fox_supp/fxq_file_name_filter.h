// The file-type row of a file selector: a drop-down list of the browser's
// name filters. Choosing one makes it the browser's current filter, which
// the folder tree and the name field follow through the browser.
#pragma once

#include <cstdint>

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

    void create() override;
    // Lists the browser's filters again (after setFilters).
    void reloadFilters();

    int32_t onChosen(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQFileNameFilter() = default;

private:
    FXQFileBrowser* browser_ = nullptr;
};

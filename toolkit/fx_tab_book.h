// The tab book: a tab bar whose children alternate tab item and page (tab
// 2k belongs to page k; a last tab without a page ends the list). The
// current index counts pages; the book shows the current page, hides the
// others, and lays the current tab over the edge of its page. The arrow
// keys move the focus between a tab and its page where the tab side makes
// that the direction of the move.
#pragma once

#include <cstdint>

#include "toolkit/fx_tab_bar.h"

class FXTabBook : public FXTabBar {
    FXDECLARE(FXTabBook)
public:
    FXTabBook(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0, uint32_t options = 0,
              int32_t x = 0, int32_t y = 0, int32_t width = 0, int32_t height = 0,
              int32_t paddingLeft = 2, int32_t paddingRight = 2, int32_t paddingTop = 2,
              int32_t paddingBottom = 2);

    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;

    int32_t onFocusNext(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusPrev(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusRight(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusLeft(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusDown(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusUp(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdPressTab(FXObject* sender, FXSelector sel, void* data);

protected:
    FXTabBook() = default;

private:
    // Makes the tab (or page) child current and gives it the focus.
    int32_t chooseChild(FXWindow* child, void* data);
    // From the focus child to its page (toPage) or to its tab: the
    // neighbour takes the focus, or a shown composite neighbour is asked
    // with the same message.
    int32_t moveBetween(bool toPage, FXSelector sel, void* data);
};

// The tab bar: a row (or a column) of tab items of which one is current;
// the current tab is drawn two pixels larger and raised above its
// neighbours so that it overlaps them. The tab style option says where the
// tabs run: along the top or bottom, down the left or right side. The tab
// book derives from it.
#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/fx_packer.h"

constexpr uint32_t TABBOOK_TOP = 0x00000;
constexpr uint32_t TABBOOK_BOTTOM = 0x20000;
constexpr uint32_t TABBOOK_LEFT = 0x40000;
constexpr uint32_t TABBOOK_RIGHT = 0x60000;
constexpr uint32_t TABBOOK_STYLE_MASK = 0x60000;
// Bits of the style: tabs stacked vertically, tabs on the far side.
constexpr uint32_t TABBOOK_VERTICAL = 0x40000;
constexpr uint32_t TABBOOK_FAR = 0x20000;

class FXTabBar : public FXPacker {
    FXDECLARE(FXTabBar)
public:
    // Ids: a tab item reports its press with PressTab; OpenFirst up to
    // OpenLast choose tabs 0 to 100 by command.
    enum : uint32_t { PressTab = 62, OpenFirst = 63, OpenLast = 163 };

    FXTabBar(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0, uint32_t options = 0,
             int32_t x = 0, int32_t y = 0, int32_t width = 0, int32_t height = 0,
             int32_t paddingLeft = 2, int32_t paddingRight = 2, int32_t paddingTop = 2,
             int32_t paddingBottom = 2);

    // Ignored for a negative index or the current one; otherwise stored,
    // the target told when asked, and the layout marked dirty.
    virtual void setCurrent(int32_t index, bool notify = false);
    int32_t getCurrent() const { return current_; }
    uint32_t getTabStyle() const { return options_ & TABBOOK_STYLE_MASK; }
    void setTabStyle(uint32_t style);

    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    // The packer's part, then the current index.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    int32_t onFocusNext(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusPrev(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusForward(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusBackward(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdPressTab(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetIntValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGetIntValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdOpen(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdOpen(FXObject* sender, FXSelector sel, void* data);

protected:
    FXTabBar() = default;
    bool isVertical() const { return (options_ & TABBOOK_VERTICAL) != 0; }
    bool isFar() const { return (options_ & TABBOOK_FAR) != 0; }
    // A child's width and height for the tab sizes: its current size when
    // fixed, else its default width and its default height for the width.
    static int32_t tabWidth(FXWindow* child);
    static int32_t tabHeight(FXWindow* child, int32_t width);
    // The last shown position up to the current one, else the first shown
    // one, else -1, over the shown flags in order.
    int32_t fitCurrent(const std::vector<char>& shown) const;

    int32_t current_ = 0;
};

// One group of an icon list: a caption band (caption, description line,
// check box, expander) above the area where the group places its items for
// the list's view mode. The list answers the group's questions through
// FXQIconGroupHost (cell size, mode, fonts' heights, the clock of the
// expand animation).
//
// Expanding or collapsing a group whose items take no height (an empty
// group) changes its state at once: there is nothing to animate, and the
// step arithmetic would divide by zero.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_browser_view.h"
#include "toolkit/fx_string.h"

class FXIcon;

class FXQIconGroup;

class FXQIconGroupHost {
public:
    virtual ~FXQIconGroupHost() = default;
    virtual int32_t viewMode() const = 0;
    virtual int32_t cellWidth() = 0;
    virtual int32_t cellHeight() = 0;
    virtual int32_t styleColumns() const = 0;
    virtual int32_t captionFontHeight(const FXQIconGroup* group) const = 0;
    virtual int32_t captionWidth(const FXQIconGroup* group) const = 0;
    virtual int32_t descriptionFontHeight() const = 0;
    virtual int32_t descriptionWidth(const FXQIconGroup* group) const = 0;
    // Heights of the two picture strips (twelve check frames, three
    // expander frames) and their widths.
    virtual int32_t checkStripHeight() const { return 192; }
    virtual int32_t checkStripWidth() const { return 16; }
    virtual int32_t expanderStripHeight() const { return 27; }
    virtual int32_t expanderStripWidth() const { return 9; }
    // How far the details rows of a group with a check box are indented.
    virtual int32_t detailsIndent() { return 20; }
    // The item's height for a cell width (CATEGORY rows); its full height
    // when its label is shown expanded (focused and selected), else 0.
    virtual int32_t itemHeightForWidth(FXQTerminal* item, int32_t width) = 0;
    virtual int32_t expandedItemHeight(FXQTerminal* item, int32_t width) = 0;
    // The animation's clock in milliseconds, and its wait.
    virtual uint64_t nowMs() = 0;
    virtual void waitMicros(uint32_t us) = 0;
    // SEL_COLLAPSED when an animation starts, SEL_EXPANDED when it ends;
    // each step of it is shown at once.
    virtual void animationStarted(FXQIconGroup*) {}
    virtual void animationStep(FXQIconGroup*) {}
    virtual void animationEnded(FXQIconGroup*) {}
    // Paints what no item covers: the band (caption, description, check
    // box, expander) and the list's background (group coordinates).
    virtual void paintGroupBackground(FXQIconGroup* group, FXPaintDevice* dc,
                                      const FXQRect& area) = 0;
};

class FXQIconGroup : public FXQBrowserViewGroup {
    FXDECLARE(FXQIconGroup)
public:
    enum : uint32_t {
        Checked = 0x2,
        Unchecked = 0x4,
        Mixed = 0x8,
        CheckMask = 0xe,
        Collapsed = 0x10,
        Expanded = 0x20,
        ExpanderMask = 0x30,
        Animating = 0x80,
    };
    enum Part { Outside = 0, Band = 1, CheckBox = 3, Expander = 5 };
    // View modes of the list.
    enum Mode { List = 1, Details = 2, Icons = 3, Thumbnails = 4, Tiles = 5, Category = 6 };

    FXQIconGroup(FXQContainer* parent, int32_t key, FXQBrowserItem* item, FXQIconGroupHost* host);

    void setCaption(const FXString& text);
    const FXString& getCaption() const { return caption_; }
    void setDescription(const FXString& text);
    const FXString& getDescription() const { return description_; }
    void setGroupIcon(FXIcon* icon);
    FXIcon* getGroupIcon() const { return icon_; }
    // 0 unchecked, 2 mixed, anything else checked.
    void setCheck(int32_t state);
    int32_t getCheck() const;
    bool hasCheckBox() const { return (groupFlags_ & CheckMask) != 0; }
    // 0 expanded, 2 no expander, anything else collapsed.
    void setExpanded(int32_t collapsed, bool animate);
    int32_t getExpansion() const;
    bool isCollapsed() const { return getExpansion() == 1; }
    bool hasExpander() const { return (groupFlags_ & ExpanderMask) != 0; }
    int32_t hitPart(int32_t x, int32_t y) const;
    int32_t bandHeight() const;
    int32_t heightForWidth(int32_t width);
    void layout() override;
    void paintBackground(FXPaintDevice* dc, const FXQRect& area) override;
    int32_t getDefaultWidth() override { return 1; }
    uint32_t getGroupFlags() const { return groupFlags_; }
    bool isAnimating() const { return (flags_ & Animating) != 0; }

    const FXQRect& bandRect() const { return band_; }
    const FXQRect& checkRect() const { return check_; }
    const FXQRect& expanderRect() const { return expander_; }
    const FXQRect& captionRect() const { return captionR_; }
    const FXQRect& descriptionRect() const { return descR_; }
    const FXQRect& itemsRect() const { return items_; }

protected:
    FXQIconGroup() = default;

private:
    int32_t gridCellWidth(int32_t width);
    int32_t perRow(int32_t cellW, int32_t width) const;
    void animate(bool expanding, int32_t fullHeight);

    FXQIconGroupHost* host_ = nullptr;
    FXString caption_, description_;
    FXIcon* icon_ = nullptr;
    uint32_t groupFlags_ = 0;
    FXQRect band_, check_, expander_, captionR_, descR_, items_;
};

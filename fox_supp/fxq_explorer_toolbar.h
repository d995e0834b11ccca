// The explorer tool bar of the shell window and of the wizards and dialogs:
// a panel that scrolls its tool bars sideways with two arrow buttons when
// they do not fit, the tool bars, and their buttons. The panel owns the
// button look, its view mode: small, medium or large icons (the low four
// bits, 1 to 3), with or without text labels (ViewLabels). The panel's
// right-click menu (reached also from its tool bars and buttons) shows or
// hides each titled tool bar and picks the look; the look is kept in the
// panel's window settings as "ViewMode".
#pragma once

#include <cstdint>

#include "fox_supp/fxq_combo_button.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_toolbar.h"

class FXArrowButton;
class FXMenuPane;

// Panel options.
constexpr uint32_t EXPLORERPANEL_NO_MENU = 0x00800000;
// Tool bar options.
constexpr uint32_t EXPLORERBAR_NO_TOGGLE = 0x01000000;   // no show/hide menu entry
constexpr uint32_t EXPLORERBAR_OWN_WIDTHS = 0x02000000;  // each child its own width
constexpr uint32_t EXPLORERBAR_LINE_FRAME = 0x4000;      // top, left and right lines
// Button label options (the UI description's command flags).
constexpr uint32_t EXPLORERBUTTON_NO_BROWSER = 0x20;   // no refresh-update
constexpr uint32_t EXPLORERBUTTON_TEXT_ALWAYS = 0x40;  // text whatever the view mode
constexpr uint32_t EXPLORERBUTTON_OWN_PADDING = 0x80;  // the view mode keeps the paddings
constexpr uint32_t EXPLORERBUTTON_LIMITED = 0x2;       // text at most 100 pixels wide

class FXQExplorerToolbarPanel : public FXHorizontalFrame {
    FXDECLARE(FXQExplorerToolbarPanel)
public:
    enum : uint32_t {
        SmallIcons = 63,
        MediumIcons = 64,
        LargeIcons = 65,
        TextLabels = 66,
        ScrollRight = 67,
        ScrollLeft = 68,
    };
    static constexpr uint32_t kSizeMask = 0xF;
    static constexpr uint32_t ViewLabels = 0x10;
    // The refresh flag that makes every button pick its look again.
    static constexpr uint32_t kLookChanged = 0x10000000;
    static constexpr int32_t kScrollStep = 20;

    FXQExplorerToolbarPanel(FXWindow* parent, uint32_t options = 0);
    ~FXQExplorerToolbarPanel() override;

    uint32_t getPanelMode() const { return mode_; }
    void setPanelMode(uint32_t mode);
    int32_t getScrollOffset() const { return offset_; }
    int32_t getContentsWidth() const { return contents_; }
    FXArrowButton* leftArrow() const { return left_; }
    FXArrowButton* rightArrow() const { return right_; }
    FXMenuPane* popupPane() const { return pane_; }

    // Fills the right-click menu; false: no menu.
    virtual bool fillPopup(FXMenuPane* pane);
    virtual void setScrollOffset(int32_t x);

    void layout() override;
    int32_t getDefaultWidth() override;
    void destroy() override;
    bool saveSettings() override;
    bool loadSettings() override;

    int32_t onUpdIconSize(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdIconSize(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdLabels(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdLabels(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdScrollRight(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdScrollLeft(FXObject* sender, FXSelector sel, void* data);
    int32_t onRightPress(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQExplorerToolbarPanel() = default;

private:
    // The width the children have inside the paddings and border.
    int32_t available() const;
    // Every explorer button below picks its look again.
    void refreshLook();
    // One pass of the layout; false when the offset changed and the layout
    // must run again.
    bool layoutPass();

    FXArrowButton* right_ = nullptr;
    FXArrowButton* left_ = nullptr;
    int32_t offset_ = 0;
    int32_t contents_ = 0;
    FXMenuPane* pane_ = nullptr;
    uint32_t mode_ = 3;
};

class FXQExplorerToolbar : public FXToolbar {
    FXDECLARE(FXQExplorerToolbar)
public:
    enum : uint32_t { QueryTitle = 27 };

    FXQExplorerToolbar(FXWindow* parent, FXObject* observer = nullptr, uint32_t options = 0,
                       int32_t x = 0, int32_t y = 0, int32_t width = 0, int32_t height = 0,
                       int32_t paddingLeft = 3, int32_t paddingRight = 3, int32_t paddingTop = 2,
                       int32_t paddingBottom = 2, int32_t spacingX = 2, int32_t spacingY = 2);

    void setTitle(const FXString& title) { title_ = title; }
    const FXString& getTitle() const { return title_; }

    void create() override;
    void destroy() override;
    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;

    int32_t onRightPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdQueryTitle(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdToggleShown(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQExplorerToolbar() = default;

private:
    // The width a shown child gets: the widest child's, or its own.
    int32_t childWidth(FXWindow* child, int32_t widest);
    int32_t widestChild();

    FXString title_;
    FXObject* observer_ = nullptr;
    bool attached_ = false;
};

class FXQExplorerButton : public FXButton {
    FXDECLARE(FXQExplorerButton)
public:
    static constexpr int32_t kTextLimit = 100;

    FXQExplorerButton(FXWindow* parent, const FXString& text, FXImage* smallIcon = nullptr,
                      FXImage* mediumIcon = nullptr, FXImage* largeIcon = nullptr,
                      FXObject* target = nullptr, uint32_t id = 0, uint32_t options = 0,
                      int32_t x = 0, int32_t y = 0, int32_t width = 0, int32_t height = 0,
                      int32_t paddingLeft = 4, int32_t paddingRight = 4, int32_t paddingTop = 2,
                      int32_t paddingBottom = 2);
    ~FXQExplorerButton() override;

    void setTextStyle(uint32_t style) override;
    int32_t maxWidth() override;
    void refresh() override;
    // The look of the panel's view mode (with kLookChanged in the flags).
    void refreshWith(uint32_t flags);
    const FXString& getFullText() const { return fullText_; }

    int32_t onRightPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetText(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQExplorerButton() = default;

private:
    FXImage* small_ = nullptr;
    FXImage* medium_ = nullptr;
    FXImage* large_ = nullptr;
    FXString fullText_;
    // The look is picked at the first refresh and after a new text.
    uint32_t lookPending_ = FXQExplorerToolbarPanel::kLookChanged;
};

class FXQExplorerComboButton : public FXQComboButton {
    FXDECLARE(FXQExplorerComboButton)
public:
    FXQExplorerComboButton(FXWindow* parent, const FXString& text, FXImage* smallIcon = nullptr,
                           FXImage* mediumIcon = nullptr, FXImage* largeIcon = nullptr,
                           FXPopup* popup = nullptr, FXObject* target = nullptr, uint32_t id = 0);

    int32_t maxWidth() override { return FXQExplorerButton::kTextLimit; }
    void refresh() override;
    void refreshWith(uint32_t flags);

    int32_t onRightPress(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQExplorerComboButton() = default;

private:
    FXImage* small_ = nullptr;
    FXImage* medium_ = nullptr;
    FXImage* large_ = nullptr;
    FXString fullText_;
    // The look is picked at the first refresh and after a new text.
    uint32_t lookPending_ = FXQExplorerToolbarPanel::kLookChanged;
};

// FXQTextView: the scrolling view of the system's mark-up that wizards,
// banners, message boxes, dialogs and previews show. The view holds a
// layout document (FXQTextLayout) and does the window's share of the work
// around it: it hands the document the width to wrap to, sizes itself by
// the laid-out text (default width, height for a width, minimum width),
// scrolls it, selects with the pointer, copies to the clipboard, steps
// between the text's links with the keyboard and activates links.
//
// A link reaches the program in this order: the view's target gets a
// command with the view's id and the link text; the link hook
// (handleLink); the document's verb processor runs the text as a verb; an
// anchor of that name is scrolled into view. A link's text is run as a
// verb, so text from outside must go into the mark-up only through
// Processor::ProtectMarkup (or AnyValue::formatMarkup): a protected run
// never becomes a link.
//
// Positions are 32-bit throughout: a page taller than 32,767 pixels scrolls
// and paints its lower part right.
//
// The view holds its document by counted reference (IFXQTextLayout), so
// the document lives as long as anything refers to it; a document that
// outlives its view gives up the view's controls and repaint requests when
// the view goes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "fox_supp/markup/fxq_text_layout.h"
#include "toolkit/fx_scroll_area.h"

class FXImage;
class FXMenuPane;
class FXQTextView;
namespace Processor {
class XmlElement;
}

// Option bits the view reads besides the scroll area's.
constexpr uint32_t TEXTVIEW_BASE_BACK = 0x100000;  // background: the base colour
constexpr uint32_t TEXTVIEW_JUSTIFY = 0x200000;    // handed to its own document
constexpr uint32_t TEXTVIEW_NO_SELECT = 0x400000;  // no selection, no copying

// The document a view makes for itself: its repaint requests land on the
// part of the view that shows the rectangle.
class FXQTextLayoutView : public FXQTextLayout {
public:
    FXQTextLayoutView(FXQTextView* owner, uint32_t options);
    void repaintRect(const FXQBox& area) override;
    // The view is going: no more requests reach it.
    void forgetView() { view_ = nullptr; }

private:
    FXQTextView* view_;
};

class FXQTextView : public FXScrollArea {
    FXDECLARE(FXQTextView)
public:
    enum : uint32_t {
        ActivateLink = 62,
        CopySelection = 64,
        CopyAll = 65,
        SelectAll = 66,
    };
    // A view with a document of its own.
    FXQTextView(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0, uint32_t options = 0,
                int32_t x = 0, int32_t y = 0, int32_t width = 0, int32_t height = 0);
    // A view over a document the caller made (one reference is the view's).
    FXQTextView(Processor::AutoRef<IFXQTextLayout> layout, FXWindow* parent, FXObject* target,
                uint32_t id, uint32_t options);
    ~FXQTextView() override;

    void create() override;
    void destroy() override;
    void position(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    int32_t getMinimumWidth() override;
    int32_t getHeightForWidth(int32_t width) override { return getDefaultHeight(width); }
    bool canFocus() const override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void recalc() override;
    void setBackColor(const FXColorRef& colour) override;
    int32_t queryExtentWidth() override;
    int32_t queryExtentHeight() override;
    void shiftContents(int32_t x, int32_t y) override;

    // The text; false when the document refused it.
    bool setText(const FXString& markup);
    // The same for mark-up that arrives as an element of a parsed XML
    // document; false (and no text) when its tag is not one of the
    // mark-up's.
    bool setTextNode(const Processor::XmlElement& element);
    // Replaces what lies inside the element of the text with that id by
    // the element's mark-up; false when no element has the id.
    bool setElementContent(const std::u16string& id, const Processor::XmlElement& element);
    // Shows or hides the element with that id (the text lays out again),
    // or sets or clears its state mark: the element and all inside it are
    // disabled (no hover, no link fires, pictures drawn sunken). Each
    // answers whether something changed.
    bool showElement(const std::u16string& id);
    bool hideElement(const std::u16string& id);
    bool setElementState(const std::u16string& id);
    bool clearElementState(const std::u16string& id);
    // A picture behind the whole text (not owned; none: the text's own),
    // kept across text changes.
    void setBackgroundImage(FXImage* image);
    FXImage* getBackgroundImage() const { return backImage_; }
    void clearText();
    void clearCaches();
    void setMargins(int32_t left, int32_t right, int32_t top, int32_t bottom);
    // Attaches another document (none: a new one of the view's own).
    void setLayout(Processor::AutoRef<IFXQTextLayout> layout);
    FXQTextLayout& textLayout() const { return *layout_; }
    const Processor::AutoRef<IFXQTextLayout>& layoutRef() const { return engine_; }
    void setTextColor(FXColor colour);
    // After the document's content changed: lays the text out anew.
    void recalcText();
    // After a change inside the content: the view measures and lays out.
    void refreshText();
    // Marks a rectangle of text coordinates for repainting.
    void updateContentRect(const FXQBox& area);

    // The width the text wraps to in a window of that width: the margins
    // and a shown vertical bar off, never below 0.
    virtual int32_t getTextWidth(int32_t width) const;
    void windowToText(int32_t& x, int32_t& y) const;
    void textToWindow(int32_t& x, int32_t& y) const;
    void makePointVisible(int32_t x, int32_t y);
    // Text coordinates; with shift the margins are added first. The near
    // corner wins when the rectangle is larger than the view.
    void makeRectVisible(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool shift);
    // The link hook: true when the link was handled. Links beginning with
    // "string:" name nothing the view can show and are not handled.
    virtual bool handleLink(const FXString& text);
    // Prints the text on the program's printer (FXQPageDevice::printer);
    // without one nothing happens. The number of pages put out.
    int32_t print();
    // Whether a click at the window point would activate a link.
    bool linkAt(int32_t x, int32_t y);
    void updateSelectionOwner();
    // The text offered on the clipboard (empty when the clipboard is lost).
    const FXString& clipboardText() const { return clipped_; }
    int32_t getWrapWidth() const { return wrap_; }
    // The pop-up menu last built (none before the first right click).
    FXMenuPane* popupMenu() const { return menu_; }
    int32_t cachedHeights() const;

    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onRightPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onMotion(FXObject* sender, FXSelector sel, void* data);
    int32_t onUngrabbed(FXObject* sender, FXSelector sel, void* data);
    int32_t onSelectionRequest(FXObject* sender, FXSelector sel, void* data);
    int32_t onClipboardLost(FXObject* sender, FXSelector sel, void* data);
    int32_t onClipboardRequest(FXObject* sender, FXSelector sel, void* data);
    int32_t onHandled(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdLink(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdCopy(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdCopyAll(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSelectAll(FXObject* sender, FXSelector sel, void* data);
    int32_t onQueryTip(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeave(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusSelf(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusIn(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusOut(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onAutoScrollTick(FXObject* sender, FXSelector sel, void* data);
    int32_t onScreenEvents(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQTextView() = default;

private:
    void init();
    void relayout();
    // The document's hit tests and painting take window coordinates: its
    // scroll offset is the view's position and margins.
    void syncScroll();
    // Activates a link text as a click does.
    int32_t activate(const std::u16string& text);
    // The laid-out height at a text width (lays out when it differs).
    int32_t heightAt(int32_t textWidth);
    // 0 outside the view, 1 partly inside, 2 wholly inside.
    int32_t visibility(const FXQBox& box) const;
    void buildMenu();
    void repaintBars();

    // Applies the background picture to the document.
    void applyBackground();
    // The focus frame round the lit link in window coordinates; false when
    // none is drawn (no focus, no lit link).
    bool focusFrame(FXQBox& frame) const;
    static constexpr int32_t kFocusMargin = 1;

    Processor::AutoRef<IFXQTextLayout> engine_;
    FXQTextLayout* layout_ = nullptr;
    FXImage* backImage_ = nullptr;
    // The tip under the pointer at the last motion.
    const FXQTooltip* lastTip_ = nullptr;
    uint32_t hotKey_ = 0;
    int32_t minWidth_ = 0;
    int32_t wrap_ = 0;
    int32_t left_ = 4, right_ = 4, top_ = 4, bottom_ = 4;
    struct CacheEntry {
        int32_t width = 0, height = 0;
    };
    std::array<CacheEntry, 16> heights_{};
    int32_t nextHeight_ = 0;
    bool stale_ = true;
    bool dragging_ = false;
    int32_t lastX_ = 0, lastY_ = 0;
    FXString clipped_;
    FXMenuPane* menu_ = nullptr;
};

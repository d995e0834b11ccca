/*
 * Describes the content of wizard pages as items that outlive their widgets. Items are chained
 * through next_, and each owns a list of subitems. An item makes its caption and container on
 * request; activate then fills the subitems' widgets, and deactivate takes the values back and
 * forgets the widgets, so the same item can be built again. The derived items differ mainly in the
 * container they create and the options, margins and spacing they hand it.
 */
#include "fox_supp/fxq_wizard_items.h"

#include <algorithm>
#include <climits>

#include "fox_supp/fxq_text_view.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_matrix.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_scroll_area.h"
#include "toolkit/fx_scrollbar.h"
#include "toolkit/fx_switcher.h"

FXQWizardBaseItem::FXQWizardBaseItem(FXQWizardBaseItem* previous, void* binding,
                                     const FXString& caption)
    : binding_(binding), caption_(caption) {
    // The new item goes right behind previous, not at the end: with A followed by C, making B on A
    // gives A, B, C.
    if (previous) {
        next_ = previous->next_;
        previous->next_ = this;
    }
}

// Takes over the subitems rather than copying them, which is why the source is not const: it is
// left with an empty list, so that the two destructors do not delete the same subitems. The copy
// points to the same following item, but no item is made to point to the copy.
FXQWizardBaseItem::FXQWizardBaseItem(FXQWizardBaseItem& source)
    : binding_(source.binding_),
      padLeft_(source.padLeft_),
      padRight_(source.padRight_),
      padTop_(source.padTop_),
      padBottom_(source.padBottom_),
      vSpacing_(source.vSpacing_),
      hSpacing_(source.hSpacing_),
      options_(source.options_),
      kind_(source.kind_),
      index_(source.index_),
      next_(source.next_),
      caption_(source.caption_),
      captionLabel_(source.captionLabel_),
      captionView_(source.captionView_),
      first_(source.first_),
      last_(source.last_),
      content_(source.content_),
      helpText_(source.helpText_) {
    source.first_ = nullptr;
    source.last_ = nullptr;
}

// Deletes the subitems but not the items chained behind this one, which need an owner elsewhere.
FXQWizardBaseItem::~FXQWizardBaseItem() {
    FXQWizardBaseSubitem* s = first_;
    while (s) {
        FXQWizardBaseSubitem* next = s->next_;
        delete s;
        s = next;
    }
}

// Ownership passes to the item. The subitem must not be in a list already: its link is cleared
// here, which would cut off whatever followed it there.
void FXQWizardBaseItem::appendSubitem(FXQWizardBaseSubitem* subitem) {
    if (!subitem) return;
    subitem->next_ = nullptr;
    if (last_)
        last_->next_ = subitem;
    else
        first_ = subitem;
    last_ = subitem;
}

// With duplicate indexes the one appended first is found.
FXQWizardBaseSubitem* FXQWizardBaseItem::findSubitem(int32_t index) const {
    for (FXQWizardBaseSubitem* s = first_; s; s = s->next_)
        if (s->index_ == index) return s;
    return nullptr;
}

// Stored for the next createContent; a container already made keeps its padding.
void FXQWizardBaseItem::setMargins(int32_t left, int32_t right, int32_t top, int32_t bottom) {
    padLeft_ = left;
    padRight_ = right;
    padTop_ = top;
    padBottom_ = bottom;
}

// Takes the vertical spacing first, whereas the frame constructors below are given the horizontal
// one first.
void FXQWizardBaseItem::setSpacing(int32_t vertical, int32_t horizontal) {
    vSpacing_ = vertical;
    hSpacing_ = horizontal;
}

// Kept for the next build and shown at once if a caption widget exists. The kind of widget is not
// chosen again: a text with an ampersand set on a text view stays in that view until createCaption
// runs anew.
void FXQWizardBaseItem::setCaption(const FXString& text) {
    caption_ = text;
    if (captionLabel_) {
        captionLabel_->setText(text);
        captionLabel_->recalc();
        captionLabel_->update();
    }
    if (captionView_) captionView_->setText(text);
}

FXWindow* FXQWizardBaseItem::createCaption(FXWindow* parent) {
    if (caption_.empty()) return nullptr;
    // A label treats the ampersand as the mark of a hot key, so "&Name" needs a label, while a
    // plain "Name" goes to a text view. An empty caption makes no widget at all.
    if (caption_.find(u'&') < 0) {
        captionView_ = new FXQTextView(parent, nullptr, 0, 0x340401);
        captionView_->setText(caption_);
        return captionView_;
    }
    captionLabel_ = new FXLabel(parent, caption_, nullptr, 0x8401, 0, 0, 0, 0, 2, 2, 2, 2);
    return captionLabel_;
}

// The widgets must exist by now. Reloading comes before showing, so that the widget gets the fresh
// value.
void FXQWizardBaseItem::activate() {
    for (FXQWizardBaseSubitem* s = first_; s; s = s->next_) {
        s->reload();
        s->showValue();
    }
}

void FXQWizardBaseItem::deactivate() {
    // What the widgets hold is kept before they go with the page.
    for (FXQWizardBaseSubitem* s = first_; s; s = s->next_) {
        s->apply();
        s->forgetWidget();
    }
    // The widgets are not deleted here. Clearing the pointers keeps setCaption, enable and disable
    // from touching them once the page has deleted them.
    captionLabel_ = nullptr;
    captionView_ = nullptr;
    content_ = nullptr;
}

// Without a container the subitems are left alone too, so a call before the page is built has no
// effect on it.
void FXQWizardBaseItem::enable() {
    if (!content_) return;
    content_->enable();
    for (FXQWizardBaseSubitem* s = first_; s; s = s->next_) s->enable();
}

void FXQWizardBaseItem::disable() {
    if (!content_) return;
    content_->disable();
    for (FXQWizardBaseSubitem* s = first_; s; s = s->next_) s->disable();
}

// Stops at the first subitem that refuses, so the later ones are not asked. An item without
// subitems passes.
int32_t FXQWizardBaseItem::validate() {
    for (FXQWizardBaseSubitem* s = first_; s; s = s->next_)
        if (s->validate() == 0) return 0;
    return 1;
}

// The subitem reads its widget into its own binding. An index that matches no subitem answers 0.
int32_t FXQWizardBaseItem::onCommand(int32_t subitem, void*) {
    FXQWizardBaseSubitem* s = findSubitem(subitem);
    return s ? s->readValue(s->getBinding()) : 0;
}

// Unlike activate, this shows the values without reloading them first.
void FXQWizardBaseItem::refresh() {
    for (FXQWizardBaseSubitem* s = first_; s; s = s->next_) s->showValue();
}

// --- layout items ---

FXQWizardHorizontalItem::FXQWizardHorizontalItem(FXQWizardBaseItem* previous, void* binding,
                                                 const FXString& caption)
    : FXQWizardBaseItem(previous, binding, caption) {
    options_ = 0x8C29;
}

FXWindow* FXQWizardHorizontalItem::createContent(FXWindow* parent) {
    return new FXHorizontalFrame(parent, options_, 0, 0, 0, 0, padLeft_, padRight_, padTop_,
                                 padBottom_, hSpacing_, vSpacing_);
}

FXQWizardVerticalItem::FXQWizardVerticalItem(FXQWizardBaseItem* previous, void* binding,
                                             const FXString& caption)
    : FXQWizardBaseItem(previous, binding, caption) {
    options_ = 0xC2B;
}

FXWindow* FXQWizardVerticalItem::createContent(FXWindow* parent) {
    return new FXVerticalFrame(parent, options_, 0, 0, 0, 0, padLeft_, padRight_, padTop_,
                               padBottom_, hSpacing_, vSpacing_);
}

FXQWizardSwitcher::FXQWizardSwitcher(FXQWizardBaseItem* previous, void* binding,
                                     const FXString& caption)
    : FXQWizardBaseItem(previous, binding, caption) {
    options_ = 0xC2B;
}

// A switcher takes padding but no spacing, so setSpacing has no effect on this item.
FXWindow* FXQWizardSwitcher::createContent(FXWindow* parent) {
    return new FXSwitcher(parent, options_, 0, 0, 0, 0, padLeft_, padRight_, padTop_, padBottom_);
}

FXQWizardMatrixItem::FXQWizardMatrixItem(FXQWizardBaseItem* previous, void* binding,
                                         const FXString& caption, int32_t count)
    : FXQWizardBaseItem(previous, binding, caption), count_(count) {
    options_ = 0x20C29;
}

// count_ is the number of rows or of columns, depending on the matrix options.
FXWindow* FXQWizardMatrixItem::createContent(FXWindow* parent) {
    return new FXMatrix(parent, count_, options_, 0, 0, 0, 0, padLeft_, padRight_, padTop_,
                        padBottom_, hSpacing_, vSpacing_);
}

FXQWizardScrollItem::FXQWizardScrollItem(FXQWizardBaseItem* previous, void* binding,
                                         const FXString& caption)
    : FXQWizardBaseItem(previous, binding, caption) {
    options_ = 0x18C2B;
}

// The padding lies around the scroll window, in the outer frame. The scroll window is what is
// returned, so the content goes inside it and not beside it.
FXWindow* FXQWizardScrollItem::createContent(FXWindow* parent) {
    auto* frame = new FXVerticalFrame(parent, 0x3C03, 0, 0, 0, 0, padLeft_, padRight_, padTop_,
                                      padBottom_, hSpacing_, vSpacing_);
    auto* scroll = new FXScrollWindow(frame, options_);
    FXApp* app = parent->getApp();
    // One scroll step is one text line of the application's font; without a font or a scrollbar
    // the default step stays.
    if (FXFont* font = app ? app->getFont0() : nullptr)
        if (scroll->verticalScrollbar())
            scroll->verticalScrollbar()->setLine(font->getFontHeight());
    return scroll;
}

FXQWizardChooseItem::FXQWizardChooseItem(FXQWizardBaseItem* previous, void* binding,
                                         const FXString& caption)
    : FXQWizardBaseItem(previous, binding, caption) {
    options_ = 0x401;
    // The vertical spacing of 10 set below is a starting value that finishContent replaces;
    // setting it to 0 keeps finishContent from changing the container.
    setMargins(30, 20, 10, 10);
    setSpacing(10, 4);
}

FXWindow* FXQWizardChooseItem::createContent(FXWindow* parent) {
    return new FXVerticalFrame(parent, options_, 0, 0, 0, 0, padLeft_, padRight_, padTop_,
                               padBottom_, hSpacing_, vSpacing_);
}

// Run after the subitems are appended, since their number decides the spacing. The type check is
// what makes the static_cast below valid.
void FXQWizardChooseItem::finishContent(FXWindow* content) {
    if (!content || !content->isMemberOf(FXPacker::metaClassCell) || vSpacing_ == 0) return;
    int32_t count = 0;
    for (FXQWizardBaseSubitem* s = first_; s; s = s->getNext()) ++count;
    auto* packer = static_cast<FXPacker*>(content);
    // Shares 45 pixels among the gaps: 2 subitems give 15, 4 give 9, and from 45 subitems on the
    // division gives 0. The added 1 also avoids dividing by zero for an empty item.
    const int32_t spacing = 45 / (count + 1);
    if (packer->getSpacingY() != spacing) {
        packer->setSpacingY(spacing);
        packer->recalc();
        packer->update();
    }
}

// number is used by the matrix kind alone. The spacings arrive horizontal first and are swapped
// for setSpacing.
FXQWizardItemsPacker::FXQWizardItemsPacker(FXQWizardBaseItem* previous, int32_t kind,
                                           uint32_t options, int32_t number, int32_t x, int32_t y,
                                           int32_t width, int32_t height, int32_t padLeft,
                                           int32_t padRight, int32_t padTop, int32_t padBottom,
                                           int32_t hSpacing, int32_t vSpacing)
    : FXQWizardBaseItem(previous, nullptr, FXString()),
      number_(number),
      x_(x),
      y_(y),
      width_(width),
      height_(height) {
    kind_ = kind;
    options_ = options;
    setMargins(padLeft, padRight, padTop, padBottom);
    setSpacing(vSpacing, hSpacing);
}

FXWindow* FXQWizardItemsPacker::createContent(FXWindow* parent) {
    // Cleared on each build, so that activate does not use a scroll window of an earlier one.
    scroll_ = nullptr;
    switch (kind_) {
        case 1:
            container_ =
                new FXHorizontalFrame(parent, options_, x_, y_, width_, height_, padLeft_,
                                      padRight_, padTop_, padBottom_, hSpacing_, vSpacing_);
            break;
        case 3:
            container_ = new FXMatrix(parent, number_, options_, x_, y_, width_, height_, padLeft_,
                                      padRight_, padTop_, padBottom_, hSpacing_, vSpacing_);
            break;
        case 4:
            // The item's options go to the scroll window, while position, size and padding go to
            // the column inside it. The column is returned, so the rows become its children, which
            // activate relies on when it measures them.
            scroll_ = new FXScrollWindow(parent, options_);
            container_ = new FXVerticalFrame(scroll_, 0xC00, x_, y_, width_, height_, padLeft_,
                                             padRight_, padTop_, padBottom_, hSpacing_, vSpacing_);
            break;
        case 2:
            container_ = new FXVerticalFrame(parent, options_, x_, y_, width_, height_, padLeft_,
                                             padRight_, padTop_, padBottom_, hSpacing_, vSpacing_);
            break;
        default:
            // No container of its own: the items that follow stay in the
            // page's (or the enclosing group's) container.
            container_ = nullptr;
            break;
    }
    return container_;
}

// Replaces the base version without calling it, so subitems of this item are not reloaded here. It
// needs the rows in place, and does nothing for the kinds without a scroll window.
void FXQWizardItemsPacker::activate() {
    // A line of the scrolled column is its smallest row.
    if (!scroll_ || !container_ || !scroll_->verticalScrollbar()) return;
    int32_t smallest = 0;
    for (FXWindow* c = container_->getFirst(); c; c = c->getNext()) {
        // The rows are not laid out yet when the page is shown: their
        // natural heights.
        const int32_t h = c->getDefaultHeight(c->getDefaultWidth());
        // 0 stands for no row found yet, and rows without height are passed over: heights of 24, 0
        // and 18 give 18.
        if (h > 0 && (smallest == 0 || h < smallest)) smallest = h;
    }
    // With no measurable row the scrollbar keeps its step, as a step of 0 would not scroll.
    if (smallest > 0) scroll_->verticalScrollbar()->setLine(smallest);
}

// --- sub-items ---

FXQWizardBaseSubitem::FXQWizardBaseSubitem(int32_t index, const FXString& text,
                                           const FXString& description, uint32_t widgetOptions,
                                           void* binding)
    : index_(index),
      text_(text),
      description_(description),
      widgetOptions_(widgetOptions),
      binding_(binding) {}

FXQWizardBaseSubitem::~FXQWizardBaseSubitem() = default;

// Returns the window the subitem's widget belongs in. Without a text that is the parent itself, so
// a caller must not take the result for a frame of its own; with one it is a new row that already
// holds the label, and the widget lands beside it.
FXWindow* FXQWizardBaseSubitem::createFrame(FXWindow* parent) {
    if (text_.empty()) return parent;
    auto* frame = new FXHorizontalFrame(parent, frameOptions_, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    new FXLabel(frame, text_, nullptr, 0x8000, 0, 0, 0, 0, 2, 2, 2, 2);
    return frame;
}

// Flag 0x2 is taken as the enabled state, so the widget is called only when its state changes.
// Without a widget the request is not remembered.
void FXQWizardBaseSubitem::enable() {
    if (widget_ && !(widget_->getFlags() & 0x2)) widget_->enable();
}

void FXQWizardBaseSubitem::disable() {
    if (widget_ && (widget_->getFlags() & 0x2)) widget_->disable();
}

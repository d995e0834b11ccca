/*
 * Shows a caller's vector of masks as an editable list with a column of four buttons. The list is
 * the working copy: each of the add, edit and remove commands changes its rows and then calls
 * synchronise(), which rewrites the vector from them. The vector is not owned and must outlive the
 * frame. Button states come from the update pass, with synchronise() and onListSelected() setting
 * Edit and Remove sooner.
 */
#include "products/imager/wizards/fxq_ts_filter_mask_frame.h"

#include "products/imager/wizards/fxq_ts_mask_dialog.h"
#include "products/imager/wizards/mask_icons.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_list.h"

namespace {

using F = FXQTSFilterMaskFrame;

// A double click on a row shares the Edit handler. RemoveAll has its own rule inside
// onUpdButtons(), which therefore looks at the id.
const FXMapEntry kMaskFrameMap[] = {
    FXMAPFUNC(MsgCommand, F::Add, F, onCmdAdd),
    FXMAPFUNC(MsgCommand, F::Edit, F, onCmdEdit),
    FXMAPFUNC(MsgDoubleClicked, F::List, F, onCmdEdit),
    FXMAPFUNC(MsgCommand, F::Remove, F, onCmdRemove),
    FXMAPFUNC(MsgCommand, F::RemoveAll, F, onCmdRemoveAll),
    FXMAPFUNC(MsgSelected, F::List, F, onListSelected),
    FXMAPFUNC(MsgChanged, F::List, F, onListSelected),
    FXMAPFUNCS(MsgUpdate, F::Remove, F::RemoveAll, F, onUpdButtons),
    FXMAPFUNC(MsgUpdate, F::Edit, F, onUpdButtons),
};

// Picture left of the caption, raised, as wide as the column.
constexpr uint32_t kButtonOptions = 0x106000 | 0x400;

// The button keeps only a plain pointer to the picture, so ownership goes to the caller's slot, a
// member of the frame.
FXButton* Button(FXWindow* parent, F* frame, uint32_t id, const char16_t* text,
                 std::unique_ptr<FXIcon>& picture, const char16_t* name) {
    picture = MakeMaskPicture(FXApp::instance(), name);
    return new FXButton(parent, FXString(text), picture.get(), frame, id, kButtonOptions);
}

}  // namespace

FXIMPLEMENT(FXQTSFilterMaskFrame, FXHorizontalFrame, kMaskFrameMap,
            sizeof(kMaskFrameMap) / sizeof(kMaskFrameMap[0]))

FXQTSFilterMaskFrame::FXQTSFilterMaskFrame(FXWindow* parent, std::vector<FXString>* masks,
                                           uint32_t options)
    : FXHorizontalFrame(parent, options, 0, 0, 0, 0, 0, 0, 0, 0, 8, 4), masks_(masks) {
    auto* listFrame = new FXVerticalFrame(this, 0xC00 | BORDER_SUNKEN, 0, 0, 0, 0, 0, 0, 0, 0);
    list_ = new FXList(listFrame, this, List, LISTSEL_BROWSE | 0xC00);
    list_->setNumVisible(6);
    auto* column = new FXVerticalFrame(this, 0x800, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    add_ = Button(column, this, Add, u"&Add...", pictures_[0], u"icon_add_mask_16.png");
    edit_ = Button(column, this, Edit, u"&Edit", pictures_[1], u"icon_edit_mask_16.png");
    remove_ = Button(column, this, Remove, u"&Remove", pictures_[2], u"icon_remove_mask_16.png");
    removeAll_ = Button(column, this, RemoveAll, u"Remove A&ll", pictures_[3],
                        u"icon_remove_all_masks_16.png");
    // The rows must be loaded before synchronise() runs, as that clears the vector and refills it
    // from the list; called earlier it would lose the caller's masks. It also uses edit_ and
    // remove_, so the buttons must exist by then.
    if (masks_)
        for (const FXString& m : *masks_) list_->appendItem(m);
    synchronise();
}

FXQTSFilterMaskFrame::~FXQTSFilterMaskFrame() {
    // The buttons outlive this body (the base deletes them): they must not
    // keep the pictures freed with the members.
    for (FXButton* b : {add_, edit_, remove_, removeAll_})
        if (b) b->setIcon(nullptr);
}

void FXQTSFilterMaskFrame::enable() {
    FXHorizontalFrame::enable();
    list_->enable();
    add_->enable();
    // Edit, Remove and Remove All follow the rows on the next update pass.
}

void FXQTSFilterMaskFrame::disable() {
    FXHorizontalFrame::disable();
    // The children are disabled one by one, and onUpdButtons() does not enable any of its three
    // while the frame itself stays disabled.
    for (FXWindow* w : {static_cast<FXWindow*>(list_), static_cast<FXWindow*>(add_),
                        static_cast<FXWindow*>(edit_), static_cast<FXWindow*>(remove_),
                        static_cast<FXWindow*>(removeAll_)})
        w->disable();
}

// Runs the modal mask dialog on text and returns true when it was accepted. An accepted text may
// still be empty, which both callers check for themselves.
bool FXQTSFilterMaskFrame::askMask(FXString& text, bool adding) {
    // Declared first: the dialog is gone before its picture.
    std::unique_ptr<FXIcon> picture =
        MakeMaskPicture(getApp(), adding ? u"icon_add_mask_32.png" : u"icon_edit_mask_32.png");
    FXQTSMaskDialog dialog(this, &text, picture.get());
    return dialog.execute(PLACEMENT_OWNER) != 0;
}

// Index of the first row with exactly this text, or -1.
int32_t FXQTSFilterMaskFrame::findRow(const FXString& text) const {
    for (int32_t i = 0; i < list_->getNumItems(); ++i)
        if (list_->getItemText(i) == text) return i;
    return -1;
}

int32_t FXQTSFilterMaskFrame::onCmdAdd(FXObject*, FXSelector, void*) {
    FXString text;
    // A mask already in the list is dropped silently: if "*.tmp" is row 1, findRow() gives 1 and
    // nothing is appended.
    if (askMask(text, true) && !text.empty() && findRow(text) < 0) list_->appendItem(text);
    list_->update();
    synchronise();
    return 1;
}

int32_t FXQTSFilterMaskFrame::onCmdEdit(FXObject*, FXSelector, void*) {
    // Without a current row there is nothing to edit (a double click on
    // the empty part of the list comes here too).
    int32_t current = list_->getCurrentItem();
    if (current < 0 || current >= list_->getNumItems()) return 1;
    FXString text = list_->getItemText(current);
    if (askMask(text, false) && !text.empty()) {
        // Searched before the row is rewritten, since afterwards the search could find the edited
        // row itself.
        const int32_t other = findRow(text);
        if (other != current) {
            list_->setItemText(current, text);
            if (other >= 0) {
                list_->removeItem(other);
                // Removing a row above shifts the edited one up. With rows A, B, C and C edited to
                // A, other is 0 and current 2; row 0 goes, and current becomes 1, leaving B, A. A
                // duplicate further down leaves current as it is.
                if (other < current) --current;
                list_->setCurrentItem(current);
            }
        }
    }
    list_->update();
    synchronise();
    return 1;
}

int32_t FXQTSFilterMaskFrame::onCmdRemove(FXObject*, FXSelector, void*) {
    const int32_t current = list_->getCurrentItem();
    if (current >= 0 && current < list_->getNumItems()) list_->removeItem(current, true);
    list_->update();
    synchronise();
    return 1;
}

int32_t FXQTSFilterMaskFrame::onCmdRemoveAll(FXObject*, FXSelector, void*) {
    list_->clearItems(true);
    list_->update();
    synchronise();
    return 1;
}

int32_t FXQTSFilterMaskFrame::onListSelected(FXObject*, FXSelector, void*) {
    if (list_->getCurrentItem() >= 0 && isEnabled()) {
        edit_->enable();
        remove_->enable();
    }
    return 1;
}

// Must follow every change of the rows, or the caller's vector goes stale. A null vector is
// allowed; then only the buttons and the selection are brought up to date.
void FXQTSFilterMaskFrame::synchronise() {
    if (masks_) {
        masks_->clear();
        for (int32_t i = 0; i < list_->getNumItems(); ++i) masks_->push_back(list_->getItemText(i));
    }
    const int32_t current = list_->getCurrentItem();
    if (current < 0) {
        edit_->disable();
        remove_->disable();
    } else {
        list_->selectItem(current);
    }
}

int32_t FXQTSFilterMaskFrame::onUpdButtons(FXObject* sender, FXSelector sel, void*) {
    auto* button = dynamic_cast<FXWindow*>(sender);
    if (!button) return 0;
    const bool rows = list_->getNumItems() > 0;
    const bool current = list_->getCurrentItem() >= 0;
    // Remove All needs any row, while Edit and Remove need a current one.
    const bool on = FXSELID(sel) == RemoveAll ? rows : current;
    // Switching off happens in any case, but switching on waits until the frame is enabled, so
    // that an update pass cannot wake buttons that disable() turned off.
    if (!on)
        button->disable();
    else if (isEnabled())
        button->enable();
    return 1;
}

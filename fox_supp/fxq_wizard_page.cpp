/*
 * Turns the wizard dialog's messages into calls of a page's virtual methods, and builds and runs a
 * page made from a chain of items. The chain has to be set before init, which walks it to number
 * the items and create widgets whose ids encode item and sub-item. Messages from those widgets
 * come back to the page, Decode recovers the two indices, and the item concerned handles them. A
 * command that succeeds refreshes the whole chain, so widgets bound to the same variable stay in
 * step. The notify target is told before and after the item acts and can stop the refresh of a
 * command.
 */
#include "fox_supp/fxq_wizard_page.h"

#include <algorithm>

#include "fox_supp/fxq_wizard_items.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_matrix.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_shell.h"

namespace {

const FXMapEntry kPageMap[] = {
    FXMAPFUNC(MsgCommand, WizCmdInit, FXQWizardPage, onCmdInit),
    FXMAPFUNC(MsgCommand, WizCmdDestroyed, FXQWizardPage, onCmdDestroyed),
    FXMAPFUNC(MsgCommand, WizCmdHelp, FXQWizardPage, onCmdHelp),
    FXMAPFUNC(MsgCommand, WizCmdNext, FXQWizardPage, onCmdNext),
    FXMAPFUNC(MsgCommand, WizCmdBack, FXQWizardPage, onCmdBack),
    FXMAPFUNC(MsgCommand, WizCmdCancel, FXQWizardPage, onCmdCancel),
    FXMAPFUNC(MsgCommand, WizCmdTitle, FXQWizardPage, onCmdTitle),
    FXMAPFUNC(MsgCommand, WizCmdSubtitle, FXQWizardPage, onCmdSubtitle),
    FXMAPFUNC(MsgCommand, WizCmdShown, FXQWizardPage, onCmdShown),
    FXMAPFUNC(MsgCommand, WizCmdLeft, FXQWizardPage, onCmdLeft),
};

// The widget ids the page routes to its items.
constexpr uint32_t kFirstWidgetId = 10000, kLastWidgetId = 40000;

// MsgChanged under id 0 asks for a refresh of the whole page, while the same message in the widget
// range is treated like a command, so a widget's intermediate changes reach its item too.
const FXMapEntry kChooseMap[] = {
    FXMAPFUNC(MsgChanged, 0, FXQWizardChoosePage, onRefresh),
    FXMAPFUNCS(MsgCommand, kFirstWidgetId, kLastWidgetId, FXQWizardChoosePage, onItemCommand),
    FXMAPFUNCS(MsgChanged, kFirstWidgetId, kLastWidgetId, FXQWizardChoosePage, onItemCommand),
    FXMAPFUNCS(MsgUpdate, kFirstWidgetId, kLastWidgetId, FXQWizardChoosePage, onItemUpdate),
    FXMAPFUNCS(MsgSelected, kFirstWidgetId, kLastWidgetId, FXQWizardChoosePage, onItemSelected),
    FXMAPFUNCS(MsgDeselected, kFirstWidgetId, kLastWidgetId, FXQWizardChoosePage, onItemDeselected),
};

// Reverses FXQWizardWidgetId: the low byte of the offset is the item, the next byte the sub-item.
// For id 10515 the offset is 515 = 2 * 256 + 3, so item 3, sub-item 2. The two must change
// together.
void Decode(FXSelector sel, int32_t& item, int32_t& subitem) {
    const uint32_t u = FXSELID(sel) - kFirstWidgetId;
    item = int32_t(u & 0xFFu);
    subitem = int32_t((u & 0xFFFFu) >> 8);
}

}  // namespace

FXIMPLEMENT_ABSTRACT(FXQWizardPage, FXId, kPageMap, sizeof(kPageMap) / sizeof(kPageMap[0]))
FXIMPLEMENT(FXQWizardChoosePage, FXQWizardPage, kChooseMap,
            sizeof(kChooseMap) / sizeof(kChooseMap[0]))

FXQWizardPage::FXQWizardPage() = default;

FXQWizardPage::~FXQWizardPage() = default;

int32_t FXQWizardPage::init(const FXQWizardPageInit& record) {
    wizard_ = record.dialog;
    pageId_ = record.pageId;
    packer_ = record.packer;
    target_ = record.target;
    messageId_ = record.messageId;
    if (wizard_) setApp(wizard_->getApp());
    return 1;
}

// The page id goes into the upper 16 bits, so pages can use equal keys without clashing: page 2
// with key 10003 registers 0x20000 | 0x2713. Widget ids end at 40000 and so fit the lower half
// uncut.
void FXQWizardPage::addHelpText(uint32_t key, FXWindow* window, const FXString& text) {
    if (!wizard_) return;
    wizard_->registerHelpText(window, (uint32_t(pageId_) << 16) | (key & 0xFFFFu), text);
}

void FXQWizardPage::setHelpText(uint32_t key, const FXString& text) {
    if (!wizard_) return;
    wizard_->changeHelpText((uint32_t(pageId_) << 16) | (key & 0xFFFFu), text);
}

// The record arrives as the message's data pointer; without one the page stays uninitialised and
// answers 0.
int32_t FXQWizardPage::onCmdInit(FXObject*, FXSelector, void* data) {
    if (!data) return 0;
    return init(*static_cast<const FXQWizardPageInit*>(data));
}

int32_t FXQWizardPage::onCmdDestroyed(FXObject*, FXSelector, void*) {
    onDestroyPage();
    return 1;
}

int32_t FXQWizardPage::onCmdHelp(FXObject*, FXSelector, void*) {
    return allowHelp();
}

int32_t FXQWizardPage::onCmdNext(FXObject*, FXSelector, void*) {
    return allowNext();
}

int32_t FXQWizardPage::onCmdBack(FXObject*, FXSelector, void*) {
    return allowBack();
}

int32_t FXQWizardPage::onCmdCancel(FXObject*, FXSelector, void*) {
    return allowCancel();
}

int32_t FXQWizardPage::onCmdTitle(FXObject*, FXSelector, void* data) {
    return getTitle(static_cast<FXString*>(data));
}

int32_t FXQWizardPage::onCmdSubtitle(FXObject*, FXSelector, void* data) {
    return getSubtitle(static_cast<FXString*>(data));
}

// Unlike the questions above, being shown or left is a notice: the answer is 0 whatever the hook
// does.
int32_t FXQWizardPage::onCmdShown(FXObject*, FXSelector, void*) {
    onShow();
    return 0;
}

int32_t FXQWizardPage::onCmdLeft(FXObject*, FXSelector, void*) {
    onLeave();
    return 0;
}

// --- the item page ---

FXQWizardChoosePage::FXQWizardChoosePage() = default;

FXQWizardChoosePage::~FXQWizardChoosePage() = default;

// Walks the chain from its start, so the index is the position init gave the item. Past the end it
// returns null, which the message handlers test for; a negative index returns the first item.
FXQWizardBaseItem* FXQWizardChoosePage::itemAt(int32_t index) const {
    FXQWizardBaseItem* item = first_;
    for (int32_t i = 0; item && i < index; ++i) item = item->getNext();
    return item;
}

int32_t FXQWizardChoosePage::init(const FXQWizardPageInit& record) {
    if (!FXQWizardPage::init(record)) return 0;
    FXWindow* packer = getPacker();
    if (record.flags & WIZPAGE_VERTICAL)
        container_ = new FXVerticalFrame(packer, 0xC00, 0, 0, 0, 0, 5, 5, 0, 0, 4, 4);
    else
        container_ = new FXMatrix(packer, 1, 0x20C00, 0, 0, 0, 0, 10, 10, 4, 4, 4, 4);
    FXWindow* parent = container_;
    FXWindow* focus = nullptr;
    int32_t index = 0;
    for (FXQWizardBaseItem* item = first_; item; item = item->getNext(), ++index) {
        item->setIndex(index);
        // The parent goes straight back to the page's container, so one end item closes all the
        // groups open at that point, however deeply they are nested.
        if (item->getKind() == WIZITEM_END_GROUP) {
            parent = container_;
            continue;
        }
        // A layout item is created inside whatever group is open and becomes the parent of the
        // items after it. If it builds no container, the parent stays as it was. Its caption and
        // sub-items are not created here.
        if (item->getKind() != WIZITEM_PLAIN) {
            FXWindow* content = item->createContent(parent);
            item->setContent(content);
            if (content) parent = content;
            continue;
        }
        item->createCaption(parent);
        FXWindow* content = item->createContent(parent);
        item->setContent(content);
        if (item->getHelpText() && content)
            addHelpText(kFirstWidgetId + uint32_t(index), content, item->getHelpText());
        // First pass: sub-items without a variable of their own take the item's, and the highest
        // explicit index is found. Starting at 0 keeps the -1 of unnumbered sub-items out of the
        // result.
        int32_t largest = 0;
        for (FXQWizardBaseSubitem* s = item->getFirstSubitem(); s; s = s->getNext()) {
            if (!s->getBinding()) s->setBinding(item->getBinding());
            largest = std::max(largest, s->getIndex());
        }
        int32_t counter = largest;
        for (FXQWizardBaseSubitem* s = item->getFirstSubitem(); s; s = s->getNext()) {
            // Automatic numbers go down from 49 less the highest explicit index: with indices 3,
            // -1, -1 the last two become 46 and 45. They are stored in the sub-item, so building
            // the page again from the same chain keeps them.
            if (s->getIndex() == -1) s->setIndex(49 - counter++);
            // The widget's id must lead back to this item and sub-item, or
            // its commands would write another item's variable.
            const int32_t si = s->getIndex();
            // The last test cuts into sub-item 117: with item 48 its id is exactly 40000 and
            // passes, with item 49 it is 40001 and is refused.
            if (index > 0xFF || si < 0 || si > 0xFF || FXQWizardWidgetId(si, index) > kLastWidgetId)
                fxfatalerror("%s::init: item %d sub-item %d has no widget id of its own.\n",
                             getClassName(), index, si);
            // Without a container the sub-items still get their numbers and variables, but no
            // widgets.
            if (!content) continue;
            FXWindow* frame = s->createFrame(content);
            FXWindow* widget = s->createWidget(frame, this, FXQWizardWidgetId(si, index));
            if (widget && s->getHelpText())
                addHelpText(FXQWizardWidgetId(si, index), widget, s->getHelpText());
            // When several sub-items want the focus, the last one in the chain gets it.
            if (widget && s->wantsFocus(item->getBinding())) focus = widget;
        }
        item->finishContent(content);
    }
    focus_ = focus;
    return 1;
}

void FXQWizardChoosePage::refreshAll() {
    for (FXQWizardBaseItem* item = first_; item; item = item->getNext()) item->refresh();
}

void FXQWizardChoosePage::onShow() {
    for (FXQWizardBaseItem* item = first_; item; item = item->getNext()) {
        item->activate();
        item->refresh();
    }
}

void FXQWizardChoosePage::onLeave() {
    // The focus choice lasts until the page is left; init is what sets it again.
    focus_ = nullptr;
    for (FXQWizardBaseItem* item = first_; item; item = item->getNext()) item->deactivate();
}

// Only the sub-items' hold on their widgets is released; the items themselves are not deleted,
// since they outlive the page.
void FXQWizardChoosePage::onDestroyPage() {
    for (FXQWizardBaseItem* item = first_; item; item = item->getNext())
        for (FXQWizardBaseSubitem* s = item->getFirstSubitem(); s; s = s->getNext()) s->release();
}

// Stops at the first item that refuses, so the items after it are not validated in that round.
int32_t FXQWizardChoosePage::allowNext() {
    for (FXQWizardBaseItem* item = first_; item; item = item->getNext())
        if (item->validate() == 0) return 0;
    return 1;
}

int32_t FXQWizardChoosePage::onRefresh(FXObject*, FXSelector, void*) {
    onShow();
    return 1;
}

// The order matters: the target gets MsgChanged before the item handles the command and MsgCommand
// after it. A 0 from the item ends the handling before MsgCommand; a 0 from the target skips the
// refresh but does not undo what the item did.
int32_t FXQWizardChoosePage::onItemCommand(FXObject*, FXSelector sel, void* data) {
    int32_t index = 0, sub = 0;
    Decode(sel, index, sub);
    FXQWizardBaseItem* item = itemAt(index);
    if (!item) return 0;
    FXObject* target = getNotifyTarget();
    if (target) target->handleMessage(this, FXSEL(MsgChanged, uint32_t(getMessageId())), item);
    if (item->onCommand(sub, data) == 0) return 0;
    if (target &&
        target->handleMessage(this, FXSEL(MsgCommand, uint32_t(getMessageId())), item) == 0)
        return 0;
    refreshAll();
    return 1;
}

// The target receives the sub-item here, not the item as in the other handlers, so it can decide
// about a single widget. With no target or no matching sub-item the message counts as handled.
int32_t FXQWizardChoosePage::onItemUpdate(FXObject*, FXSelector sel, void*) {
    int32_t index = 0, sub = 0;
    Decode(sel, index, sub);
    FXQWizardBaseItem* item = itemAt(index);
    FXQWizardBaseSubitem* s = item ? item->findSubitem(sub) : nullptr;
    FXObject* target = getNotifyTarget();
    if (item && s && target)
        return target->handleMessage(this, FXSEL(MsgUpdate, uint32_t(getMessageId())), s) ? 1 : 0;
    return 1;
}

int32_t FXQWizardChoosePage::onItemSelected(FXObject*, FXSelector sel, void* data) {
    int32_t index = 0, sub = 0;
    Decode(sel, index, sub);
    FXQWizardBaseItem* item = itemAt(index);
    if (!item) return 1;
    FXObject* target = getNotifyTarget();
    if (target) target->handleMessage(this, FXSEL(MsgChanged, uint32_t(getMessageId())), item);
    if (item->onSelected(sub, data) == 0) return 0;
    // The target's answer is ignored here, unlike in onItemCommand, so the refresh follows
    // whenever the item accepted the selection.
    if (target) target->handleMessage(this, FXSEL(MsgSelected, uint32_t(getMessageId())), item);
    refreshAll();
    return 1;
}

int32_t FXQWizardChoosePage::onItemDeselected(FXObject*, FXSelector sel, void* data) {
    int32_t index = 0, sub = 0;
    Decode(sel, index, sub);
    FXQWizardBaseItem* item = itemAt(index);
    if (!item) return 1;
    FXObject* target = getNotifyTarget();
    if (target) target->handleMessage(this, FXSEL(MsgChanged, uint32_t(getMessageId())), item);
    if (item->onDeselected(sub, data) == 0) return 0;
    if (target) target->handleMessage(this, FXSEL(MsgDeselected, uint32_t(getMessageId())), item);
    refreshAll();
    return 1;
}

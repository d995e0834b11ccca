#include "fox_supp/fxq_choose_details.h"

#include <algorithm>
#include <vector>

#include "fox_supp/fxq_header.h"
#include "fox_supp/fxq_simple_list.h"
#include "processor/catalogue.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"

namespace {

using D = FXQChooseDetailsDialog;

FXString Text(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return FXString(t && *t ? t : fallback);
}

bool HelpOffered(FXWindow* owner) {
    FXApp* app = owner ? owner->getApp() : FXApp::instance();
    return app && app->queryFeature();
}

const FXMapEntry kDialogMap[] = {
    FXMAPFUNC(MsgCommand, D::CmdUp, D, onCmdUp),
    FXMAPFUNC(MsgCommand, D::CmdDown, D, onCmdDown),
    FXMAPFUNC(MsgCommand, FXDialogBox::Accept, D, onCmdAcceptColumns),
    FXMAPFUNC(MsgClicked, D::ListId, D, onListClicked),
};

}  // namespace

FXIMPLEMENT(FXQChooseDetailsDialog, FXDialogBox, kDialogMap,
            sizeof(kDialogMap) / sizeof(kDialogMap[0]))

FXQChooseDetailsDialog::FXQChooseDetailsDialog(FXWindow* owner, FXQHeader* header)
    : FXDialogBox(owner, Text(672, u"Choose Columns"), HelpOffered(owner) ? 0x2720000u : 0x720000u,
                  0, 0, 0, 350, 10, 10, 10, 10, 4, 4),
      header_(header) {
    // The button row first: the packer gives its side what it asks before
    // the filling frame above takes the rest.
    auto* bottom = new FXHorizontalFrame(this, 0x18014u, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    accept_ = new FXButton(bottom, Text(576, u"O&K"), nullptr, this, FXDialogBox::Accept,
                           0x4106000u, 0, 0, 0, 0, 10, 10, 2, 2);
    cancel_ =
        new FXButton(bottom, Text(534, u"&Cancel"), nullptr, this, FXDialogBox::Cancel, 0x106000u);
    if (HelpOffered(owner)) {
        // The shell answers its help command by asking the application.
        help_ = new FXButton(bottom, Text(564, u"&Help"), nullptr, this, FXShell::HelpRequest,
                             0x106000u);
        help_->setTipText(Text(2827, u"Opens a window with built-in help."));
    }
    auto* top = new FXVerticalFrame(this, 0xc00u);
    new FXLabel(top, Text(671, u"Select the columns you want to display\n\nColumn&s:"), nullptr,
                0x8400u, 0, 0, 0, 0, 2, 2, 2, 2);
    auto* middle = new FXHorizontalFrame(top, 0xc00u);
    auto* listFrame = new FXVerticalFrame(middle, 0x3c00u);
    list_ = new FXQSimpleList(listFrame, 0x1000c00u, this, ListId);
    list_->simpleBrowser()->setOptions(FXQBrowser::OptAddSelected | FXQBrowser::OptClickChecks);
    list_->addColumn(FXString(), 0x1b20u, 0x7fffffff);
    list_->addColumn(Text(669, u"Columns"), 0x1920u, 0);
    auto* buttons = new FXVerticalFrame(middle, 0x18000u, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    up_ = new FXButton(buttons, Text(673, u"Move &Up"), nullptr, this, CmdUp, 0x106000u, 0, 0, 0, 0,
                       2, 2, 2, 2);
    down_ = new FXButton(buttons, Text(670, u"Move &Down"), nullptr, this, CmdDown, 0x106000u, 0, 0,
                         0, 0, 2, 2, 2, 2);
    FXQSimpleBrowser* b = list_->simpleBrowser();
    for (int32_t i = 0; header_ && i < header_->getNumItems(); ++i) {
        const FXQColumn* c = header_->column(i);
        if (!c || (c->flags & COLUMN_FIXED)) continue;
        if ((c->flags & COLUMN_HIDDEN) && (c->flags & COLUMN_UNDELETABLE)) continue;
        FXQIconItem* row = list_->appendItem(c->caption);
        if (!row) continue;
        columnOfRow_[list_->rowId(row)] = c->id;
        if (!(c->flags & COLUMN_HIDDEN))
            b->setItemInSet(FXQBrowser::SetChecked, row->getItem(), true, false);
        // A column that may not be taken away keeps its check: its row
        // takes no check change.
        if (c->flags & COLUMN_UNDELETABLE)
            b->setItemInSet(FXQBrowser::SetDisabled, row->getItem(), true, false);
    }
    setWindowEntry(list_, 5, 5);
    setWindowEntry(up_, 6, 6);
    setWindowEntry(down_, 7, 7);
    setWindowEntry(accept_, 0, 0);
    setWindowEntry(cancel_, 1, 1);
    setWindowEntry(this, 1000, 1000);
}

FXQChooseDetailsDialog::~FXQChooseDetailsDialog() = default;

int32_t FXQChooseDetailsDialog::getDefaultWidth() {
    return std::max(FXDialogBox::getDefaultWidth(), getMinimumWidth());
}

int32_t FXQChooseDetailsDialog::getDefaultHeight(int32_t width) {
    return std::max(FXDialogBox::getDefaultHeight(width), getMinimumHeight());
}

void FXQChooseDetailsDialog::moveRow(int32_t by) {
    FXQIconItem* cur = list_->currentRow();
    if (!cur) return;
    std::vector<FXQIconItem*> rows;
    for (FXQIconItem* r = list_->firstItem(); r; r = list_->nextItem()) rows.push_back(r);
    const auto at = std::find(rows.begin(), rows.end(), cur) - rows.begin();
    const auto to = at + by;
    if (to < 0 || to >= long(rows.size())) return;
    FXQIconItem* other = rows[size_t(to)];
    FXQSimpleBrowser* b = list_->simpleBrowser();
    const int32_t a = list_->rowId(cur), o = list_->rowId(other);
    // The rows stay; what they show and stand for changes places.
    std::swap(columnOfRow_[a], columnOfRow_[o]);
    const FXString ca = cur->getColumnText(0), co = other->getColumnText(0);
    list_->setColumnText(cur, 0, co);
    list_->setColumnText(other, 0, ca);
    // The check, and whether it may be changed, go with the column.
    for (const uint32_t set :
         {uint32_t(FXQBrowser::SetChecked), uint32_t(FXQBrowser::SetDisabled)}) {
        const bool sa = b->isInSet(set, cur->getItem()), so = b->isInSet(set, other->getItem());
        b->setItemInSet(set, cur->getItem(), so, false);
        b->setItemInSet(set, other->getItem(), sa, false);
    }
    // The selection moves with the row.
    b->setItemInSet(FXQBrowser::SetSelected, cur->getItem(), false, true);
    list_->setCurrentRow(other, true);
    b->setItemInSet(FXQBrowser::SetSelected, other->getItem(), true, true);
    list_->update();
}

int32_t FXQChooseDetailsDialog::onListClicked(FXObject*, FXSelector, void*) {
    // A click on a row picks it; the check box column and Space check.
    return 1;
}

int32_t FXQChooseDetailsDialog::onCmdUp(FXObject*, FXSelector, void*) {
    moveRow(-1);
    return 0;
}

int32_t FXQChooseDetailsDialog::onCmdDown(FXObject*, FXSelector, void*) {
    moveRow(1);
    return 0;
}

int32_t FXQChooseDetailsDialog::onCmdAcceptColumns(FXObject* sender, FXSelector sel, void* data) {
    std::vector<FXQIconItem*> rows;
    for (FXQIconItem* r = list_->firstItem(); r; r = list_->nextItem()) rows.push_back(r);
    size_t next = 0;
    FXQSimpleBrowser* b = list_->simpleBrowser();
    for (int32_t pos = 0; header_ && pos < header_->getNumItems() && next < rows.size(); ++pos) {
        const FXQColumn* c = header_->column(pos);
        if (c && (c->flags & COLUMN_FIXED)) continue;
        FXQIconItem* row = rows[next++];
        const int32_t at = header_->findColumnById(columnOfRow_[list_->rowId(row)]);
        if (at < 0) continue;
        for (int32_t k = at; k > pos; --k) header_->exchangeItems(k, k - 1, true);
        for (int32_t k = at; k < pos; ++k) header_->exchangeItems(k, k + 1, true);
        if (b->isInSet(FXQBrowser::SetChecked, row->getItem()))
            header_->showColumn(pos, true);
        else
            header_->hideColumn(pos, true);
    }
    return FXDialogBox::onCmdAccept(sender, sel, data);
}

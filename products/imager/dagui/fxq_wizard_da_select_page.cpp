/*
 * Builds the page for picking disks or partitions and keeps its total and Next button in step with
 * the browser's set of picked items. setUserData must supply the browser before init, which
 * otherwise returns 0. onEnter makes the page the browser's target, so changes reach onChanged,
 * which updates the page through markChanged and then informs the replaced target. onLeave undoes
 * this and may run repeatedly, as leaving, destroying and deleting the page all lead to it.
 */
#include "products/imager/dagui/fxq_wizard_da_select_page.h"

#include <vector>

#include "fox_supp/fxq_explorer_toolbar.h"
#include "fox_supp/fxq_header.h"
#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/fxq_wizard_dialog.h"
#include "processor/diskadm/da_objects.h"
#include "processor/nls/size_format.h"
#include "processor/nls/text_services.h"
#include "products/imager/dagui/fxq_da_app.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_color_control.h"
#include "products/imager/dagui/fxq_da_colors.h"
#include "products/imager/dagui/fxq_da_graph_view.h"
#include "products/imager/dagui/fxq_da_list_view.h"
#include "products/imager/dagui/fxq_da_page_text.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"

namespace {
using P = FXQWizardDaSelectPage;
// The id 0 here must match the id that onEnter gives to setTarget, or the browser's notices would
// not reach onChanged.
const FXMapEntry kSelectPageMap[] = {
    FXMAPFUNC(FXQBrowser::NotifyUpdate, 0, P, onChanged),
};

struct ButtonRow {
    const char16_t* text;
    uint32_t id;
    const char16_t* help;
};
constexpr ButtonRow kButtons[] = {
    {u"Arrange Ic&ons by\t\tArrange Icons by", P::CmdSortMenu,
     u"Opens a list of columns allowing you to select by which the list will be sorted."},
    {u"Choose Columns...\t\tChoose Columns", P::CmdChooseColumns,
     u"Opens a list of columns so you can select there order and whether they will be "
     u"displayed."},
    {u"Propert&ies\t\tDisplay the properties of the selected item.", P::CmdProperties,
     u"Opens window with properties of selected item."},
};
// The buttons' own 16-pixel pictures: sorted bars, columns and a sheet.
FXIcon* MakeButtonIcon(FXApp* app, uint32_t id) {
    constexpr int32_t kSize = 16;
    // The icon starts without pixel data, so the loop below first clears each pixel to
    // transparent; the drawing then covers only part of it.
    auto* icon = new FXIcon(app, nullptr, 0, IMAGE_OWNED | IMAGE_ALPHA, kSize, kSize);
    for (int32_t y = 0; y < kSize; ++y)
        for (int32_t x = 0; x < kSize; ++x) icon->setPixel(x, y, 0x00000000u);
    // Fills a rectangle without clipping, so x0 + w and y0 + h must stay within kSize.
    auto fill = [&](int32_t x0, int32_t y0, int32_t w, int32_t h, FXColor c) {
        for (int32_t y = y0; y < y0 + h; ++y)
            for (int32_t x = x0; x < x0 + w; ++x) icon->setPixel(x, y, c);
    };
    const FXColor dark = 0xFF404040u, blue = 0xFFB06020u, white = 0xFFFFFFFFu;
    if (id == P::CmdSortMenu) {
        fill(1, 2, 9, 2, dark);
        fill(1, 7, 6, 2, dark);
        fill(1, 12, 3, 2, dark);
        fill(12, 2, 1, 11, blue);
        // Draws the arrow head upwards from its tip: one pixel in row 12, three in row 11 from
        // column 11, five in row 10 from column 10.
        for (int32_t d = 0; d < 3; ++d) fill(12 - d, 12 - d, 1 + 2 * d, 1, blue);
    } else if (id == P::CmdChooseColumns) {
        fill(1, 2, 14, 12, dark);
        // The white area starts at row 5 of a dark block that starts at row 2, which leaves a
        // three-pixel band as the table's header and a one-pixel border on the other sides.
        fill(2, 5, 12, 8, white);
        fill(6, 5, 1, 8, dark);
        fill(10, 5, 1, 8, dark);
    } else {
        fill(3, 1, 10, 14, dark);
        fill(4, 2, 8, 12, white);
        for (int32_t y : {4, 7, 10}) fill(5, y, 6, 1, blue);
    }
    return icon;
}

}  // namespace

FXIMPLEMENT(FXQWizardDaSelectPage, FXQWizardPage, kSelectPageMap,
            sizeof(kSelectPageMap) / sizeof(kSelectPageMap[0]))

FXQWizardDaSelectPage::UserData::UserData(FXQDaBrowser* browser, uint32_t flags,
                                          const FXString& description)
    : browser(browser), flags(flags), description(description) {}

FXQWizardDaSelectPage::FXQWizardDaSelectPage() = default;

// In a destructor the call reaches this class's onLeave, never an override in a derived page. Each
// icon is deleted once here, although its button was given the same pointer three times.
FXQWizardDaSelectPage::~FXQWizardDaSelectPage() {
    // A page that goes while shown gives the browser its target back.
    if (entered_) onLeave();
    for (FXIcon* icon : icons_) delete icon;
}

// Null when no browser was set or when it is of another type, so callers check the result before
// using it.
FXQDaBrowser* FXQWizardDaSelectPage::getBrowser() const {
    return dynamic_cast<FXQDaBrowser*>(browser_.get());
}

// Data of another type is ignored and the earlier values stay in place.
void FXQWizardDaSelectPage::setUserData(const Processor::RefPtr<Processor::RefObject>& data) {
    auto* d = dynamic_cast<UserData*>(data.Get());
    if (!d) return;
    browser_ = d->browser;
    flags_ = d->flags;
    description_ = d->description;
}

int32_t FXQWizardDaSelectPage::init(const FXQWizardPageInit& record) {
    if (!FXQWizardPage::init(record)) return 0;
    FXQDaBrowser* browser = getBrowser();
    if (!browser) return 0;
    auto* frame = new FXVerticalFrame(getPacker(), 0xC00, 0, 0, 0, 0, 4, 4, 4, 4);
    // Paired with removeWatcher in onDestroyPage.
    if (FXQDaApp* app = FXQDaApp::instance()) app->addWatcher(browser);
    FXQDaMakePageText(frame, description_);
    auto* graphRow = new FXHorizontalFrame(frame, 0x3C00);
    graph_ = new FXQDaGraphView(graphRow, browser, 0x400);
    auto* listColumn = new FXVerticalFrame(frame, 0xC00);
    auto* panel = new FXQExplorerToolbarPanel(listColumn, 0);
    panel->setPanelMode(1);
    toolbar_ = new FXQExplorerToolbar(panel, this);
    auto* listRow = new FXHorizontalFrame(listColumn, 0x3C00);
    list_ = makePartitionList(listRow);
    // makePartitionList is virtual and a derived page may return null; the column setup is then
    // skipped. Default columns are added only to an empty header, so columns that an override has
    // already set up are kept.
    if (list_) {
        if (list_->getHeader()->getNumItems() == 0) list_->addDefaultColumns();
        list_->setWindowText(FXString(u"selectpagelist"));
        // A list in no view mode lays out no rows: the page's list is a
        // table of the regions.
        if (list_->getViewMode() == FXQIconList::None)
            list_->setViewMode(FXQIconList::Details, true);
        FXQHeader* header = list_->getHeader();
        // Rows that are marked by a click show their boxes, first.
        const bool checks = (browser->getOptions() & FXQBrowser::OptClickChecks) != 0;
        // describeColumn fills the record from its id, and a column it cannot describe is left
        // out. With click checks the check column becomes visible, sortable and 20 wide at
        // position 0, moving the others along; without them it is appended with the flags it was
        // described with. The details column is appended in both cases.
        for (int32_t id : {COLUMN_CHECK_ID, COLUMN_DETAILS_ID}) {
            FXQColumn c;
            c.id = id;
            if (!list_->describeColumn(c)) continue;
            if (id == COLUMN_CHECK_ID && checks) {
                c.flags = (c.flags | COLUMN_SORTABLE) & ~COLUMN_HIDDEN;
                c.initialWidth = 20;
                header->insertColumn(0, c);
                header->setItemSize(0, 20);
            } else {
                header->appendColumn(c);
            }
        }
    }
    FXQBrowserProcessor* processor = browser->getProcessor();
    for (const ButtonRow& row : kButtons) {
        // The buttons are made only now because the list is their target, though the toolbar was
        // created earlier to stand above it. Properties goes to the browser's processor instead,
        // and is skipped before an icon is made if the processor is absent or declines the
        // command.
        FXObject* target = list_;
        if (row.id == CmdProperties) {
            if (!processor || !processor->acceptsCommand(CmdProperties)) continue;
            target = processor;
        }
        FXIcon* icon = MakeButtonIcon(getPacker()->getApp(), row.id);
        icons_.push_back(icon);
        auto* b = new FXQExplorerButton(toolbar_, FXString(row.text), icon, icon, icon, target,
                                        row.id, 0x2000000, 0, 0, 0, 0, 6, 6, 6, 6);
        b->setStatusHelp(FXString(row.help));
    }
    if (flags_ & FXQDaSelectFlag::kTotal) {
        auto* row = new FXHorizontalFrame(frame, 0);
        auto* caption =
            new FXLabel(row, FXString(u"Total size:"), nullptr, 0x100000, 0, 0, 0, 0, 2, 2, 2, 2);
        if (getPacker() && getPacker()->getApp())
            caption->setFont(getPacker()->getApp()->getFont1());
        // Stays empty until onEnter calls updateTotal.
        total_ = new FXLabel(row, FXString(), nullptr, 0x100000, 0, 0, 0, 0, 2, 2, 2, 2);
    }
    if (flags_ & FXQDaSelectFlag::kLegend) {
        auto* row = new FXHorizontalFrame(frame, 0x10400, 0, 0, 0, 0, 4, 4, 4, 4);
        for (int32_t kind : {FXQDaColors::kPrimary, FXQDaColors::kLogical, FXQDaColors::kFree,
                             FXQDaColors::kVolume, FXQDaColors::kUnsupported})
            new FXQDaColorControl(row, browser, kind);
    }
    return 1;
}

FXQDaPartitionList* FXQWizardDaSelectPage::makePartitionList(FXComposite* parent) {
    // kGroupCheckSync counts only together with kGroupChecks: both without kWithMbr give
    // 0x80000C00 | 0x4800000 = 0x84800C00, while kGroupCheckSync alone changes nothing.
    uint32_t options = (flags_ & FXQDaSelectFlag::kWithMbr) ? 0xC0000C00u : 0x80000C00u;
    if (flags_ & FXQDaSelectFlag::kGroupChecks)
        options |= (flags_ & FXQDaSelectFlag::kGroupCheckSync) ? 0x4800000u : 0x4000000u;
    auto* list = new FXQDaPartitionList(parent, getBrowser(), options);
    list->setShowsVolumes((flags_ & FXQDaSelectFlag::kWithVolumes) != 0);
    return list;
}

void FXQWizardDaSelectPage::onEnter() {
    FXQDaBrowser* browser = getBrowser();
    if (!browser) return;
    // The old target is saved on the first entry only. A second onEnter without onLeave would
    // otherwise save the page as its own predecessor, and onChanged would forward each change to
    // itself without end.
    if (!entered_) {
        savedTarget_ = browser->getTarget();
        savedId_ = browser->getTargetId();
        entered_ = true;
    }
    browser->setTarget(this, 0);
    // The set may have changed while another page was the browser's target, so total and button
    // are brought up to date at once.
    updateTotal(nullptr);
    updateNext();
}

void FXQWizardDaSelectPage::onLeave() {
    FXQDaBrowser* browser = getBrowser();
    if (!entered_ || !browser) return;
    entered_ = false;
    // If something else has become the target meanwhile, it is left in place. Clearing the saved
    // target afterwards also stops onChanged from forwarding.
    if (browser->getTarget() == this) browser->setTarget(savedTarget_, savedId_);
    savedTarget_ = nullptr;
    savedId_ = 0;
}

void FXQWizardDaSelectPage::onDestroyPage() {
    onLeave();
    if (FXQDaBrowser* browser = getBrowser()) {
        if (FXQDaApp* app = FXQDaApp::instance()) app->removeWatcher(browser);
    }
}

void FXQWizardDaSelectPage::updateNext() {
    FXQWizardDialog* wizard = getWizard();
    FXQDaBrowser* browser = getBrowser();
    if (!wizard || !wizard->getNextButton() || !browser) return;
    // Asks for the set through markSet, so a derived page that picks by another set changes the
    // button and the total together.
    if (browser->isSetEmpty(markSet()))
        wizard->getNextButton()->disable();
    else
        wizard->getNextButton()->enable();
}

double FXQWizardDaSelectPage::pickedUsedBytes() {
    FXQDaBrowser* browser = getBrowser();
    if (!browser) return 0.0;
    double sum = 0.0;
    // copySet hands over items that this loop must delete. One that is no partition adds nothing;
    // a partition of 500 bytes with 200 free adds 300.
    for (FXQBrowserItem* item : browser->copySet(markSet())) {
        DaProcessor::BrowserItem* o = FXQDaBrowser::objectOf(item);
        auto p = o ? Processor::QueryFrom<DaProcessor::Partition>(o)
                   : Processor::AutoRef<DaProcessor::Partition>();
        // A layer that counts more free than used space adds nothing
        // rather than taking from the others.
        if (p && p->SizeBytes() > p->FreeBytes()) sum += p->SizeBytes() - p->FreeBytes();
        delete item;
    }
    return sum;
}

int32_t FXQWizardDaSelectPage::updateTotal(void*) {
    // Without the total row the set is not walked at all.
    if (!(flags_ & FXQDaSelectFlag::kTotal)) return 1;
    if (total_)
        total_->setText(
            FXString(Processor::FormatSize(pickedUsedBytes(), Processor::SizeUnits::kAuto, -1)));
    return 1;
}

void FXQWizardDaSelectPage::markChanged(void* data) {
    updateTotal(data);
    updateNext();
}

// A null data or a set reentered_ skips only the page's own update; the replaced target is still
// told. It gets the selector rebuilt with its saved id, since the one that arrives here carries
// the page's id 0.
int32_t FXQWizardDaSelectPage::onChanged(FXObject* sender, FXSelector, void* data) {
    if (data && !reentered_) markChanged(data);
    // The target the page replaced hears every change, also while the page
    // is shown.
    if (savedTarget_)
        savedTarget_->handleMessage(sender, FXSEL(FXQBrowser::NotifyUpdate, savedId_), data);
    return 1;
}

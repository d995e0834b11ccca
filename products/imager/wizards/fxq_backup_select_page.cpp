/*
 * Lets the person mark disks and partitions to image, with the marks held in the browser's checked
 * set rather than in the list widgets. On entry an empty set is pre-filled by walking the tree.
 * Each later change arrives in markChanged, which adjusts the related disk or partition marks and
 * then hands over to the base page. Leaving reads the same set and asks about partitions that
 * report a file-system error. Tree items are handled as clones, which the code that took them must
 * delete.
 */
#include "products/imager/wizards/fxq_backup_select_page.h"

#include <string>
#include <vector>

#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "processor/diskadm/da_objects.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "resizer/backup/errors_image.h"

namespace {
using L = FXQBackupSourceList;
// Checking and unchecking share one handler, which therefore reads the state from the browser
// instead of from the selector.
const FXMapEntry kSourceListMap[] = {
    FXMAPFUNCS(MsgCommand, FXQBrowserView::CmdItemChecked, FXQBrowserView::CmdItemUnchecked, L,
               onCmdCheck),
};

// An item with no object behind it gives an empty reference, so callers test the result before
// using it.
Processor::AutoRef<DaProcessor::Partition> PartitionOf(const FXQBrowserItem* item) {
    DaProcessor::BrowserItem* o = FXQDaBrowser::objectOf(item);
    return o ? Processor::QueryFrom<DaProcessor::Partition>(o)
             : Processor::AutoRef<DaProcessor::Partition>();
}

// These places are left out when a disk passes its mark down and when its partitions are counted.
bool HiddenPlace(const FXQBrowserItem* item) {
    return FXQDaBrowser::isLockzone(item) || FXQDaBrowser::isServicePartition(item);
}

// Clones of an item's children (the caller owns them).
std::vector<FXQBrowserItem*> Children(FXQBrowser* browser, const FXQBrowserItem* item) {
    std::vector<FXQBrowserItem*> out;
    FXQBrowser::iterator* it = browser->createChildIterator(item, 1);
    // Cloning lets the items outlive the iterator, so callers can change marks while they go
    // through the vector. A null iterator gives an empty vector.
    for (; it && it->hasMore(); it->next()) out.push_back(it->current()->clone());
    delete it;
    return out;
}

// Clearing after the deletes leaves no dangling pointers in the caller's vector.
void Free(std::vector<FXQBrowserItem*>& items) {
    for (FXQBrowserItem* i : items) delete i;
    items.clear();
}
}  // namespace

FXIMPLEMENT_ABSTRACT(FXQBackupSourceList, FXQDaPartitionList, kSourceListMap,
                     sizeof(kSourceListMap) / sizeof(kSourceListMap[0]))
FXIMPLEMENT(FXQBackupSelectPage, FXQWizardDaSelectPage, nullptr, 0)

FXQBackupSourceList::FXQBackupSourceList(FXWindow* parent, FXQDaBrowser* browser, uint32_t options)
    : FXQDaPartitionList(parent, browser, options) {}

int32_t FXQBackupSourceList::onCmdCheck(FXObject* sender, FXSelector sel, void* data) {
    // A row's box is drawn from the browser's mark; the disk's box (its
    // group's) follows the disk's own mark, which the page keeps in step
    // with the partitions, so the group is drawn again too.
    auto* element = static_cast<FXQTerminal*>(data);
    // The cast gives null when the row does not sit in an icon group; then there is no group box
    // to refresh and only the base handler runs.
    if (element)
        if (auto* group = dynamic_cast<FXQIconGroup*>(element->getContainer())) {
            const FXQBrowserItem* disk = group->getItem();
            if (disk && getBrowser()) group->setCheck(getBrowser()->getCheckState(disk));
        }
    return FXQDaPartitionList::onCmdItemCheckChanged(sender, sel, data);
}

void FXQBackupSelectPage::describe(FXQWizardPageDesc& desc, FXQDaBrowser* browser, uint32_t flags,
                                   const FXString& text) {
    desc.hasHandler = 1;
    desc.kind = WIZKIND_CLASS;
    desc.pageClass = FXQBackupSelectPage::metaClassCell;
    desc.userData = Processor::RefPtr<Processor::RefObject>(new UserData(browser, flags, text));
}

FXQDaPartitionList* FXQBackupSelectPage::makePartitionList(FXComposite* parent) {
    const uint32_t flags = getFlags();
    uint32_t options = 0x80000C00u;
    // kGroupCheckSync matters only together with kGroupChecks: both give 0x84800C00, kGroupChecks
    // alone gives 0x84000C00, and kGroupCheckSync alone leaves 0x80000C00.
    if (flags & FXQDaSelectFlag::kGroupChecks)
        options = (flags & FXQDaSelectFlag::kGroupCheckSync) ? 0x84800C00u : 0x84000C00u;
    if (flags & FXQBackupSelectFlag::kGroupByDisk) options |= FXQDaListOption::kGroupByDisk;
    if (flags & FXQBackupSelectFlag::kNoHiddenPlaces) options |= FXQDaListOption::kNoHiddenPlaces;
    // The rows carry check boxes: a click marks, it does not select.
    if (FXQDaBrowser* b = getBrowser()) b->setOptions(b->getOptions() | FXQBrowser::OptClickChecks);
    auto* list = new FXQBackupSourceList(parent, getBrowser(), options);
    list->setViewMode(FXQIconList::Details, true);
    return list;
}

// Pre-marking depends on the set being empty, not on a first-visit flag: marks made earlier
// survive going back and forth, while a person who clears them all and returns gets the
// pre-marking again. updateNext comes last so that it sees the resulting marks.
void FXQBackupSelectPage::onEnter() {
    FXQWizardDaSelectPage::onEnter();
    FXQDaBrowser* b = getBrowser();
    if (b && b->isSetEmpty(markSet()) && b->getRoot()) {
        FXQBrowserItem* root = b->getRoot()->clone();
        autoMarkBelow(root);
        delete root;
    }
    updateNext();
}

// Visits each child before that child's own children. A false from autoMarkItem ends the walk at
// all levels, but the clones of each level are still freed on the way out. The autoMarkItem here
// returns true throughout, so only an override can stop the walk early.
bool FXQBackupSelectPage::autoMarkBelow(const FXQBrowserItem* item) {
    FXQDaBrowser* b = getBrowser();
    std::vector<FXQBrowserItem*> kids = Children(b, item);
    bool go = true;
    for (FXQBrowserItem* k : kids) {
        if (!go) break;
        go = autoMarkItem(k, true);
        if (go && b->hasChildren(k)) go = autoMarkBelow(k);
    }
    Free(kids);
    return go;
}

// With value true it first looks for the system partition; the check for disks without partitions
// runs for either value.
bool FXQBackupSelectPage::autoMarkItem(const FXQBrowserItem* item, bool value) {
    FXQDaBrowser* b = getBrowser();
    if (value) {
        if (auto p = PartitionOf(item)) {
            const FXString path(p->Path());
            const bool system = path == FXString(u"/");
            // The letter counts only when there is no path: path "/" matches whatever the letter
            // is, an empty path with letter 'c' matches, and path "/home" with letter 'C' does
            // not.
            const bool letterC = path.empty() && (p->Letter() == 'C' || p->Letter() == 'c');
            if (system || letterC) {
                b->setItemCheck(item, 0, true, 2);
                return true;
            }
        }
    }
    if (FXQDaBrowser::hasObjectOf(item)) {
        std::vector<FXQBrowserItem*> kids = Children(b, item);
        bool any = false;
        // Hidden places that are partitions count here, unlike in keepDiskInStep, so a disk
        // holding only such a place is not treated as empty.
        for (FXQBrowserItem* k : kids) any = any || FXQDaBrowser::isPartition(k);
        Free(kids);
        if (!any) b->markItem(item, false, true);
    }
    return true;
}

// Only the answer No refuses; any other result of the box lets the mark stand. Being virtual, the
// question can be replaced by a derived page.
bool FXQBackupSelectPage::confirmLockzoneBackup(const FXQBrowserItem*) {
    FXQMessageBoxParams box;
    box.owner = getPacker();
    box.style = FXQBoxStyle::Confirmation;
    box.buttons = 0x1000000Cu;
    box.text = FXString(kLockzoneQuestion);
    return FXQMessageBox::run(box) != FXQBoxButton::No;
}

// Works out the disk's mark afresh from its partitions instead of adjusting it. With two ordinary
// partitions and one hidden place, marking both ordinary ones marks the disk, and unmarking either
// one clears it, whatever the hidden place's mark is.
void FXQBackupSelectPage::keepDiskInStep(const FXQBrowserItem* partition) {
    FXQDaBrowser* b = getBrowser();
    const auto* pi = dynamic_cast<const FXQDaBrowserItem*>(partition);
    const FXQBrowserItem* parent = pi ? pi->getParent() : nullptr;
    if (!parent) return;
    FXQBrowserItem* disk = parent->clone();
    std::vector<FXQBrowserItem*> kids = Children(b, disk);
    // "all" starts true and would stay so for a disk with nothing to count, so "counted" keeps a
    // disk of only free space or hidden places from being marked.
    bool all = true, counted = false;
    for (FXQBrowserItem* k : kids) {
        if (!FXQDaBrowser::isPartition(k) || HiddenPlace(k)) continue;
        counted = true;
        all = all && b->getCheckState(k) == 1;
    }
    Free(kids);
    const bool diskMarked = b->getCheckState(disk) == 1;
    // The disk is touched only when its mark differs from the computed one, which avoids needless
    // change notices.
    if (counted && all && !diskMarked) b->setItemCheck(disk, 0, true, 1);
    if ((!counted || !all) && diskMarked) b->setItemCheck(disk, 0, true, 0);
    delete disk;
}

void FXQBackupSelectPage::markChanged(void* data) {
    FXQDaBrowser* b = getBrowser();
    const FXQBrowser::ChangeRecord& change = b->getChangeRecord();
    if (change.set == FXQBrowser::SetChecked && change.item) {
        // The record is a reference into the browser, and the calls below change marks there. The
        // item and the direction are therefore copied out before the first of them.
        FXQBrowserItem* item = change.item->clone();
        const bool marked = change.kind == FXQBrowser::ChangeAdded;
        // Held true while the page itself changes marks, so it must be cleared on each path
        // through the branches below.
        reentered_ = true;
        if (FXQDaBrowser::hasObjectOf(item)) {
            // A disk takes its usable partitions with it; free space is
            // nothing to image, and the hidden places ask on their own.
            std::vector<FXQBrowserItem*> kids = Children(b, item);
            for (FXQBrowserItem* k : kids)
                if (FXQDaBrowser::isPartition(k) && !HiddenPlace(k))
                    b->setItemCheck(k, 0, true, marked ? 1 : 0);
            Free(kids);
        } else if (FXQDaBrowser::isPartition(item)) {
            // A refusal below needs no second call: the question concerns hidden places only, and
            // keepDiskInStep does not count those.
            keepDiskInStep(item);
            if (marked && HiddenPlace(item) && !confirmLockzoneBackup(item))
                b->setItemCheck(item, 0, true, 0);
        } else {
            // Anything that is neither a disk nor a partition, free space for one, is taken out of
            // the checked set again.
            b->setItemInSet(FXQBrowser::SetChecked, item, false, false);
        }
        reentered_ = false;
        delete item;
    }
    FXQWizardDaSelectPage::markChanged(data);
}

// Returns 0 to stay on the page and 1 to go on. Marked partitions with a file-system error are
// sorted into damaged ones, which only raise a flag, and the rest, which are listed by name. Each
// group gets at most one question, however many partitions are in it.
int32_t FXQBackupSelectPage::canLeave() {
    if (!FXQWizardDaSelectPage::canLeave()) return 0;
    FXQDaBrowser* b = getBrowser();
    if (!b) return 0;
    bool errors = false;
    // The partitions copied whole for their file system's version, by name.
    icu::UnicodeString whole;
    std::vector<FXQBrowserItem*> marked = b->copySet(markSet());
    for (FXQBrowserItem* i : marked) {
        auto p = PartitionOf(i);
        // Marked disks give no partition and are skipped; their partitions are judged by their own
        // entries in the set.
        if (!p || p->FileSystemError() == 0) continue;
        if (resizer::Err::FileSystemDamaged(p->FileSystemError())) {
            errors = true;
            continue;
        }
        // The separator goes before each name but the first: partition 1 without a label and
        // partition 2 labelled Data give: partition 1, partition 2 (“Data”).
        if (!whole.isEmpty()) whole += u", ";
        const FXString label(p->Label());
        whole += icu::UnicodeString(u"partition ") +
                 icu::UnicodeString::fromUTF8(std::to_string(p->Number()));
        if (!label.empty()) whole += u" (\u201C" + label.str() + u"\u201D)";
    }
    Free(marked);
    // One parameter block serves both questions; only the text changes between them.
    FXQMessageBoxParams box;
    box.owner = getPacker();
    box.style = FXQBoxStyle::Warning;
    box.buttons = FXQBoxButton::Yes | FXQBoxButton::No;
    if (errors) {
        box.text = FXString(kErrorsQuestion);
        // Here only Yes continues, so closing the box in another way keeps the person on the page.
        // If both questions apply, both need a Yes.
        if (FXQMessageBox::run(box) != FXQBoxButton::Yes) return 0;
    }
    if (!whole.isEmpty()) {
        icu::UnicodeString text(kWholeCopyQuestion);
        text.findAndReplace(u"%s", whole);
        box.text = FXString(text);
        if (FXQMessageBox::run(box) != FXQBoxButton::Yes) return 0;
    }
    return 1;
}

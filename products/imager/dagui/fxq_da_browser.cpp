/*
 * Shows disk-administration objects in a browser and works out each item's parent, picture, colour
 * and state. An item wraps a layer object; the look-ups reach it through objectOf and query it for
 * an interface, so an item of another class or without an object gets a default answer. Two sets
 * of kind numbers, hidden_ and disabled_, add to the base class's own rules on what is visible and
 * enabled. Icons are shared by all browsers, made on first use and released with the last one.
 * attach and detach enclose the time in which a browser watches an application.
 */
#include "products/imager/dagui/fxq_da_browser.h"

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_file_icons.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_makers.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/dagui/fxq_da_app.h"
#include "products/imager/dagui/fxq_da_colors.h"
#include "resources/da_pictures.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_settings.h"

using Processor::AutoRef;
using Processor::QueryFrom;
namespace P = DaParam;

namespace {

// Going from 0 to 1 loads the colours, going from 1 to 0 releases the pictures.
uint32_t live_browsers = 0;  // GUI thread only
// The 36 shared pictures (index 3 x number + size), made on first use, and
// the first frame of each alone for labels, which draw an icon whole.
FXIcon* pictures[36] = {};          // GUI thread only
// Uses the same index as pictures; picture() fills both slots together.
FXIcon* singles[36] = {};           // GUI thread only
FXIcon* property_pictures[4] = {};  // GUI thread only
// The loader's option word of the built-in pictures and their transparent
// colour: pixels of that colour, none in these pictures, would be clear.
constexpr uint32_t kPictureOptions = 528;
constexpr FXColor kPictureClear = 0xFF000000u;

void ReleasePictures() {
    for (size_t i = 0; i < 36; ++i) {
        // The pair is undone while both icons still exist, so that FXQFileIcons does not keep a
        // link to a freed one.
        if (pictures[i]) FXQFileIcons::pairSingle(pictures[i], nullptr);
        for (FXIcon** p : {&pictures[i], &singles[i]}) {
            if (!*p) continue;
            if (FXApp* app = (*p)->getApp())
                app->releaseResource(*p);
            else
                delete *p;
            *p = nullptr;
        }
    }
    for (FXIcon*& p : property_pictures) {
        if (!p) continue;
        if (FXApp* app = p->getApp())
            app->releaseResource(p);
        else
            delete p;
        // The slot must return to null: a non-null slot counts as a ready icon, and a browser
        // opened later has to fill the cache afresh.
        p = nullptr;
    }
}

template <class I>
AutoRef<I> Query(const FXQBrowserItem* item) {
    // A null item or one of another class gives an empty reference, which callers read as "does
    // not have this interface".
    DaProcessor::BrowserItem* o = FXQDaBrowser::objectOf(item);
    return o ? QueryFrom<I>(o) : AutoRef<I>();
}

uint32_t KindOf(const FXQBrowserItem* item) {
    // An item of another class gets 0, the same as an item without an object.
    const auto* i = dynamic_cast<const FXQDaBrowserItem*>(item);
    return i ? i->itemKind() : 0;
}

}  // namespace

// ---- items ----------------------------------------------------------------

uint32_t FXQDaBrowserItem::itemKind() const {
    return object_ ? object_->TypeCode() : 0;
}

bool FXQDaBrowserItem::hasChildren() const {
    return object_ && object_->HasChildren();
}

const FXQBrowserItem* FXQDaBrowserItem::getParent() const {
    // The parent is made on the first request and kept in parent_. For disk space on disk 2 this
    // gives an item for disk 2, whose own parent is its computer. An object that is neither disk
    // space nor a disk gives null, as does a failed look-up, and the next call tries again.
    if (parent_ || !object_) return parent_;
    if (AutoRef<DaProcessor::DiskSpace> s = QueryFrom<DaProcessor::DiskSpace>(object_.Raw())) {
        AutoRef<DaProcessor::Holder> d = DaProcessor::MakeDisk(s->DiskId());
        if (d) parent_ = new FXQDaBrowserItem(d.Raw());
    } else if (AutoRef<DaProcessor::Disk> k = QueryFrom<DaProcessor::Disk>(object_.Raw())) {
        AutoRef<DaProcessor::Holder> c = DaProcessor::MakeComputer(k->ComputerId());
        if (c) parent_ = new FXQDaBrowserItem(c.Raw());
    }
    return parent_;
}

// ---- browser --------------------------------------------------------------

namespace {
const FXMapEntry kBrowserMap[] = {
    FXMAPFUNC(MsgChanged, 0, FXQDaBrowser, onChildChanged),
};
}  // namespace

FXIMPLEMENT_ABSTRACT(FXQDaBrowser, FXQBrowser, kBrowserMap,
                     sizeof(kBrowserMap) / sizeof(kBrowserMap[0]))

int32_t FXQDaBrowser::onChildChanged(FXObject*, FXSelector, void* data) {
    const auto* item = static_cast<const FXQBrowserItem*>(data);
    // In FOX a result of 1 marks the message as handled, so even a null item goes no further.
    if (!item) return 1;
    const FXQBrowserItem* current = getCurrentItem();
    if (current && current->getRelation(item) == 1) return 1;
    setCurrentItem(item, true);
    // In these modes the new current item must also enter the selected set; otherwise setting it
    // as current is all that happens.
    if (getOptions() & (OptAddSelected | OptExtended)) setItemInSet(SetSelected, item, true, true);
    return 1;
}

// A null browser is replaced by a new DaBrowser before the base class receives it. The root is the
// computer with identifier 0. Only the first live browser loads the colours; later ones use the
// table already loaded.
FXQDaBrowser::FXQDaBrowser(FXQorvaneApp* app, DaProcessor::DaBrowser* browser, uint32_t mode,
                           uint32_t caller)
    : FXQBrowserWrap(app, browser ? browser : new DaProcessor::DaBrowser),
      mode_(mode),
      caller_(caller) {
    AutoRef<DaProcessor::Holder> computer = DaProcessor::MakeComputer(0);
    FXQDaBrowserItem root(computer.Raw());
    setRoot(&root);
    if (live_browsers++ == 0) loadColors(app);
}

FXQDaBrowser::~FXQDaBrowser() {
    // Pointers obtained from picture or propertyPicture must not be used after the last browser
    // has gone.
    if (--live_browsers == 0) ReleasePictures();
}

uint32_t FXQDaBrowser::liveCount() {
    return live_browsers;
}

void FXQDaBrowser::changeKind(std::set<uint32_t>& set, uint32_t kind, bool remove) {
    // kRegion stands for the whole run of kinds from itself up to and including kMbr; another kind
    // stands for itself alone. The sets hold what is hidden or disabled, so callers can pass their
    // visible or enabled flag straight in as remove.
    const uint32_t from = kind, to = kind == FXQDaKind::kRegion ? FXQDaKind::kMbr : kind;
    for (uint32_t k = from; k <= to; ++k) {
        if (remove)
            set.erase(k);
        else
            set.insert(k);
    }
}

void FXQDaBrowser::notifyChange(bool notify) {
    // A caller that changes several kinds can pass false until the last one and so cause a single
    // update.
    if (notify) requestUpdate(UpdEnabled);
}

void FXQDaBrowser::setKindInSetA(uint32_t kind, bool visible, bool notify) {
    // The flag works in reverse on the set: visible = false with kind 3 inserts 3 into hidden_,
    // and isItemHidden then answers true for items of kind 3.
    changeKind(hidden_, kind, visible);
    notifyChange(notify);
}

void FXQDaBrowser::setKindInSetB(uint32_t kind, bool enabled, bool notify) {
    changeKind(disabled_, kind, enabled);
    notifyChange(notify);
}

void FXQDaBrowser::resetKindSetA(bool visible, bool notify) {
    // hidden_ is then edited kind by kind, not emptied, so a kind the loop does not reach keeps
    // its state. With notify set, each of the six steps asks for an update.
    clearSet(SetHidden, false);
    for (uint32_t k : {1u, 2u, 3u, 4u, 7u, 8u}) setKindInSetA(k, visible, notify);
}

void FXQDaBrowser::resetKindSetB(bool enabled, bool notify) {
    clearSet(SetDisabled, false);
    for (uint32_t k : {1u, 2u, 3u, 4u, 7u, 8u}) setKindInSetB(k, enabled, notify);
}

bool FXQDaBrowser::isEnabled(const FXQBrowserItem* item) {
    if (!FXQBrowser::isEnabled(item)) return false;
    // An item without a holder object counts as disabled, while isItemHidden does not count it as
    // hidden for that reason.
    if (!Query<DaProcessor::Holder>(item)) return false;
    return disabled_.count(KindOf(item)) == 0;
}

bool FXQDaBrowser::isItemHidden(const FXQBrowserItem* item) {
    // The base class's verdict comes first; the kind set can hide more items but cannot bring one
    // back.
    if (!FXQBrowser::isVisible(item)) return true;
    if (!Query<DaProcessor::Holder>(item)) return false;
    return hidden_.count(KindOf(item)) != 0;
}

bool FXQDaBrowser::hasChildren(const FXQBrowserItem* item) {
    const auto* i = dynamic_cast<const FXQDaBrowserItem*>(item);
    // The object can only turn a yes into a no; in the other cases the base class decides.
    if (i && !i->hasChildren()) return false;
    return FXQBrowser::hasChildren(item);
}

FXColor FXQDaBrowser::itemColor(const FXQBrowserItem* item) {
    return FXQDaColors::colorOfObject(objectOf(item));
}

int32_t FXQDaBrowser::pictureNumber(const FXQBrowserItem* item) {
    AutoRef<Processor::IconInterface> icon = Query<Processor::IconInterface>(item);
    // An item without the icon interface is treated as number 12, which pictureForIcon maps to
    // picture 6.
    return pictureForIcon(icon ? icon->GetIcon(0) : 12);
}

int32_t FXQDaBrowser::pictureForIcon(int32_t n) {
    // Numbers 0 to 10 are pictures of their own. 11 is left to overlayForIcon, and the -1 returned
    // for it makes picture() give null.
    if (n >= 0 && n <= 10) return n;
    if (n == 12) return 6;
    return -1;
}

int32_t FXQDaBrowser::overlayForIcon(int32_t n) {
    return n == 11 ? 11 : -1;
}

FXIcon* FXQDaBrowser::picture(int32_t number, uint32_t size) {
    // Twelve numbers in three sizes fill the 36 slots: number 4 in size 2 is slot 14, and the
    // highest pair, 11 and 2, is slot 35.
    if (number < 0 || number > 11 || size > 2) return nullptr;
    // A reference to the slot, so the assignment below fills the cache. Without an application
    // object nothing is made and the slot stays null for a later try.
    FXIcon*& p = pictures[3 * number + size];
    FXApp* app = FXApp::instance();
    if (!p && app) {
        const size_t index = size_t(3 * number) + size;
        const DaPictures::Png& png = DaPictures::kPictures[index];
        p = new FXPNGIcon(app, png.data, png.size, kPictureClear, kPictureOptions);
        // The label's picture is one square: no states to step through.
        FXIcon* one = new FXPNGIcon(app, png.data, png.size, kPictureClear,
                                    kPictureOptions & ~ICON_THREE_STATES);
        // The side of the square is the icon's width, which cuts away the frames below the first.
        one->crop(0, 0, one->getWidth(), one->getWidth());
        singles[index] = one;
        FXQFileIcons::pairSingle(p, one);
    }
    return p;
}

FXIcon* FXQDaBrowser::propertyPicture(int32_t number) {
    if (number < 0 || number > 3) return nullptr;
    // This cache has no paired singles, as the icon stored here is already the single square.
    FXIcon*& p = property_pictures[number];
    FXApp* app = FXApp::instance();
    if (!p && app) {
        const DaPictures::Png& png = DaPictures::kPropertyPictures[number];
        // The tree draws an icon whole: its first square alone.
        p = new FXPNGIcon(app, png.data, png.size, kPictureClear,
                          kPictureOptions & ~ICON_THREE_STATES);
        p->crop(0, 0, p->getWidth(), p->getWidth());
    }
    return p;
}

FXIcon* FXQDaBrowser::itemPicture(const FXQBrowserItem* item, uint32_t size) {
    return picture(pictureNumber(item), size);
}

FXIcon* FXQDaBrowser::itemOverlayPicture(const FXQBrowserItem* item, int32_t variant,
                                         uint32_t size) {
    return picture(overlayNumber(item, variant), size);
}

FXIcon* FXQDaBrowser::getItemIcon(const FXQBrowserItem* item, uint32_t flags) {
    // An icon supplied by the base class wins; the kind's picture in size 0 is only the fallback.
    if (FXIcon* base = FXQBrowser::getItemIcon(item, flags)) return base;
    FXIcon* icon = itemPicture(item, 0);
    if (!icon) return nullptr;
    // Bit 0 of flags asks for the one-square version that picture() paired with this icon.
    if (flags & 1) icon = FXQFileIcons::singleOf(icon);
    // A FOX icon needs create() before it can be drawn, and the cached one may be fresh from its
    // constructor.
    icon->create();
    return icon;
}

int32_t FXQDaBrowser::itemStateCode(const FXQBrowserItem* item) {
    AutoRef<Processor::IconInterface> icon = Query<Processor::IconInterface>(item);
    return icon ? icon->GetIconMark() : 12;
}

int32_t FXQDaBrowser::overlayNumber(const FXQBrowserItem* item, int32_t variant) {
    AutoRef<Processor::IconInterface> icon = Query<Processor::IconInterface>(item);
    // Only a GetIcon result of 11 gives an overlay; any other number, or a missing interface,
    // gives -1 and so no picture.
    return icon ? overlayForIcon(icon->GetIcon(variant)) : -1;
}

FXQDaBrowserItem* FXQDaBrowser::createItem() {
    AutoRef<DaProcessor::Holder> h = DaProcessor::MakeCurrentHolder();
    // Null means that there is no current holder. Otherwise the caller owns the new item and must
    // delete it.
    if (!h) return nullptr;
    auto* item = new FXQDaBrowserItem(h.Raw());
    if (!item->object()) {
        delete item;
        return nullptr;
    }
    return item;
}

int32_t FXQDaBrowser::refreshItem(FXQBrowserItem* item) {
    // Selects the object behind the item; the result is 1 even when there is none.
    if (DaProcessor::BrowserItem* o = objectOf(item)) o->Select();
    return 1;
}

void FXQDaBrowser::showCurrentHolder(bool showSelected) {
    FXQDaBrowserItem* item = createItem();
    if (!item) return;
    selectItem(item, 0, 0, true);
    // A holder without children is selected but does not become the location. The item belongs to
    // this method, so both calls must come before the delete.
    if (showSelected && item->hasChildren()) setLocation(item, true);
    delete item;
}

void FXQDaBrowser::loadColors(FXQorvaneApp* app) {
    if (app && app->getRegistry()) FXQDaColors::loadColors(*app->getRegistry());
}

bool FXQDaBrowser::setColor(int32_t colourClass, FXColor colour, FXQorvaneApp* app) {
    // A refused change is neither saved nor shown. An accepted one is shown in all browsers and
    // returns true even when there is no registry to save it in.
    if (!FXQDaColors::setColor(colourClass, colour)) return false;
    if (app && app->getRegistry()) FXQDaColors::saveColor(*app->getRegistry(), colourClass);
    updateAllBrowsers(kColoursChanged);
    return true;
}

void FXQDaBrowser::attach(FXQDaApp* app) {
    if (!app) return;
    app->addWatcher(this);
    enableRefresh();
}

void FXQDaBrowser::detach(FXQDaApp* app) {
    if (!app) return;
    // Undoes attach in reverse order: refreshing stops before the application drops its watcher.
    disableRefresh();
    app->removeWatcher(this);
}

// ---- predicates -----------------------------------------------------------

DaProcessor::BrowserItem* FXQDaBrowser::objectOf(const FXQBrowserItem* item) {
    // The cast also covers null. The pointer returned is borrowed from the item and must not be
    // deleted.
    const auto* i = dynamic_cast<const FXQDaBrowserItem*>(item);
    return i ? i->object() : nullptr;
}

bool FXQDaBrowser::hasObjectOf(const FXQBrowserItem* item) {
    // Despite the name, this is true only for an object with the Disk interface, not for every
    // item that has an object.
    return bool(Query<DaProcessor::Disk>(item));
}
bool FXQDaBrowser::isDiskSpace(const FXQBrowserItem* item) {
    // Asks for an interface, not a kind number, so several of these predicates can be true for the
    // same item.
    return bool(Query<DaProcessor::DiskSpace>(item));
}
bool FXQDaBrowser::isPartition(const FXQBrowserItem* item) {
    return bool(Query<DaProcessor::Partition>(item));
}
bool FXQDaBrowser::isFreeSpace(const FXQBrowserItem* item) {
    return bool(Query<DaProcessor::FreeSpace>(item));
}
bool FXQDaBrowser::isMBR(const FXQBrowserItem* item) {
    return bool(Query<DaProcessor::MBR>(item));
}
bool FXQDaBrowser::isComputer(const FXQBrowserItem* item) {
    return bool(Query<DaProcessor::Computer>(item));
}
bool FXQDaBrowser::isUnsupportedSpace(const FXQBrowserItem* item) {
    // Tables are ruled out first, even if they also are disk space with a non-zero unsupported
    // code.
    if (Query<DaProcessor::Table>(item)) return false;
    AutoRef<DaProcessor::DiskSpace> s = Query<DaProcessor::DiskSpace>(item);
    return s && s->UnsupportedCode() != 0;
}
bool FXQDaBrowser::isCollectingDisk(const FXQBrowserItem* item) {
    // Compares the kind number, so a null item, whose kind is 0, needs no test of its own.
    return KindOf(item) == FXQDaKind::kCollecting;
}
bool FXQDaBrowser::isLockzone(const FXQBrowserItem* item) {
    AutoRef<DaProcessor::Partition> p = Query<DaProcessor::Partition>(item);
    // The type number alone decides; the label plays no part.
    return p && p->PartitionType() == 0xBC;
}
bool FXQDaBrowser::isServicePartition(const FXQBrowserItem* item) {
    AutoRef<DaProcessor::Partition> p = Query<DaProcessor::Partition>(item);
    // The whole label must match exactly, so lower case or an extra space makes it an ordinary
    // partition.
    return p && FXString(p->Label()).str() == icu::UnicodeString(u"QORVANE SVC");
}
bool FXQDaBrowser::isVolume(const FXQBrowserItem* item) {
    return KindOf(item) == FXQDaKind::kVolume;
}

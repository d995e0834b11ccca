/*
 * Shows the processor's backup places as a two-level tree of widget-layer items: one root with the
 * zones below it. The browser and its iterators share one FXQPlaceBrowser, and each walk wraps the
 * processor's places in new FXQBackupPlace items as they are asked for. A zone's path is the root
 * path with the partition's identifier appended, and the lookup methods undo this by stripping the
 * root path and comparing the rest with each place's identifier. Sizes, labels and relations are
 * asked of the place an item holds.
 */
#include "products/imager/wizards/fxq_backup_place_browser.h"

#include <cstring>

#include "fox_supp/fxq_app.h"
#include "processor/diskadm/da_selection.h"
#include "processor/mutex.h"
#include "processor/nls/text_services.h"
#include "products/imager/dagui/fxq_da_app.h"
#include "products/imager/wizards/location_icons.h"

FXIMPLEMENT_ABSTRACT(FXQBackupPlaceBrowser, FXQBrowser, nullptr, 0)
FXIMPLEMENT_ABSTRACT(FXQBackupPlaceItem, FXQBrowserItem, nullptr, 0)
FXIMPLEMENT_ABSTRACT(FXQBackupPlaceRoot, FXQBackupPlaceItem, nullptr, 0)
FXIMPLEMENT_ABSTRACT(FXQBackupPlace, FXQBackupPlaceItem, nullptr, 0)

using DaProcessor::BackupPlaceItem;
using Processor::AutoRef;

namespace {

constexpr char16_t kLockzoneName[] = u"Qorvane Lockzone";
constexpr char16_t kOemZoneName[] = u"Qorvane OEM Zone";
constexpr char16_t kLockzoneAbout[] =
    u"Qorvane Lockzone is a protected partition on your hard disk drive that is inaccessible to "
    u"ordinary applications.\n\nWe recommend that you create backup archives in the Qorvane "
    u"Lockzone; the file name is not required in this case.";
constexpr char16_t kOemZoneAbout[] =
    u"Qorvane OEM Zone is a protected partition on your hard disk drive that is inaccessible "
    u"from ordinary applications.";
constexpr int32_t kAutomaticUnit = 5;
constexpr int32_t kDefaultDigits = -1;

FXString SizeText(uint64_t bytes) {
    return FXString(Processor::FormatSize(double(bytes), kAutomaticUnit, kDefaultDigits));
}

// The text with {0} and {1} replaced.
FXString Fill(const FXString& pattern, const FXString& zero, const FXString& one) {
    FXString out;
    for (int32_t i = 0; i < pattern.length(); ++i) {
        // In "a{1}b" the brace at index 1 matches: the second text is appended, i moves to 3 and
        // the loop goes on at "b". Other text in braces, such as "{2}", is copied as it stands,
        // and inserted text is not scanned again.
        if (pattern[i] == u'{' && i + 2 < pattern.length() && pattern[i + 2] == u'}' &&
            (pattern[i + 1] == u'0' || pattern[i + 1] == u'1')) {
            out += pattern[i + 1] == u'0' ? zero : one;
            i += 2;
        } else {
            out += FXString::fromChar(pattern[i]);
        }
    }
    return out;
}

// False for an empty reference or an identifier that cannot be read; out is then left as it was.
bool StridOf(const AutoRef<BackupPlaceItem>& place, FXString& out) {
    if (!place) return false;
    Processor::String strid;
    if (!const_cast<BackupPlaceItem*>(place.Get())->GetPlaceStrid(strid)) return false;
    out = FXString(strid);
    return true;
}

// An exact, case-sensitive comparison. With "abc" as other, the text "ab" fails at its terminator
// before anything beyond it is read, and "abcd" passes the loop but fails the last test.
bool Equal(const char16_t* text, const FXString& other) {
    const int32_t n = other.length();
    for (int32_t i = 0; i < n; ++i)
        if (text[i] != other[i]) return false;
    return text[n] == 0;
}

}  // namespace

// --- items ---

FXString FXQBackupPlaceRoot::getPath() const {
    return FXString(kBackupPlaceRootPath);
}

int32_t FXQBackupPlaceRoot::getRelation(const FXQBrowserItem* other) const {
    // The root is itself a FXQBackupPlaceItem, so this test must come first; otherwise two roots
    // would give 2 instead of 1.
    if (dynamic_cast<const FXQBackupPlaceRoot*>(other)) return 1;
    if (dynamic_cast<const FXQBackupPlaceItem*>(other)) return 2;
    return 0;
}

FXQBackupPlace::FXQBackupPlace(const AutoRef<BackupPlaceItem>& place) : place_(place) {}

FXString FXQBackupPlace::getPath() const {
    FXString strid;
    // An empty path, not the bare root path, so that a zone with an unreadable identifier is not
    // taken for the root.
    if (!StridOf(place_, strid)) return FXString();
    return FXString(kBackupPlaceRootPath) + strid;
}

int32_t FXQBackupPlace::getRelation(const FXQBrowserItem* other) const {
    const auto* zone = dynamic_cast<const FXQBackupPlace*>(other);
    if (!zone || !zone->place_ || !place_) return 0;
    // Any answer of the processor other than 1 becomes 0. The root as the other item has already
    // failed the cast above.
    return const_cast<BackupPlaceItem*>(place_.Get())
                       ->GetRelation(const_cast<BackupPlaceItem*>(zone->place_.Get())) == 1
               ? 1
               : 0;
}

// --- iterator ---

FXQPlaceIterator::FXQPlaceIterator(const FXQBrowserItem* parent,
                                   std::shared_ptr<FXQPlaceBrowser> places)
    : FXQBrowserIterator(parent, nullptr), places_(std::move(places)) {}

FXQPlaceIterator::~FXQPlaceIterator() = default;

bool FXQPlaceIterator::ready() {
    if (!made_) {
        // Set before the attempt, so a walk that yields no iterator is not tried again on each
        // call; only firstOwn clears it.
        made_ = true;
        // The first walk moves the layer's selection: a tree lists on its
        // own thread, so it waits for any layer job the application runs.
        // Later walks go over the kept list and need no lock.
        if (places_->WalkPending()) {
            Processor::ScopedLock hold(FXQDaApp::daLock());
            it_ = places_->IteratePlaces();
        } else {
            it_ = places_->IteratePlaces();
        }
    }
    return it_ && it_->HasCurrent();
}

bool FXQPlaceIterator::firstOwn() {
    // Back to the first place: a new walk over the kept list.
    made_ = false;
    it_.reset();
    return ready();
}

bool FXQPlaceIterator::first() {
    // Drops the cached item before the restart, so that the item of the place where the walk stood
    // is not taken for the first one.
    cacheCurrent(nullptr);
    return FXQBrowserIterator::first();
}

bool FXQPlaceIterator::hasOwnChild() {
    return ready();
}

void FXQPlaceIterator::next() {
    // The item of the place left behind goes; the next one is made when
    // asked for.
    if (walkingOwn() && ready()) it_->StepForward();
    // Runs in both cases: among the own places it follows the step made above, and elsewhere it
    // does the stepping alone.
    FXQBrowserIterator::next();
}

void FXQPlaceIterator::computeCurrent() {
    // Outside the own places, or when they have run out, the base class works out the current
    // item.
    if (!walkingOwn() || !ready()) {
        FXQBrowserIterator::computeCurrent();
        return;
    }
    AutoRef<Processor::BrowserItem> item = it_->CurrentBrowserItem();
    AutoRef<BackupPlaceItem> place = Processor::QueryFrom<BackupPlaceItem>(item.Get());
    if (!place) return;
    // The zone holds its own clone of the place, so it does not depend on the iterator, which
    // moves on. It takes its owner from the parent item.
    auto* zone = new FXQBackupPlace(place->ClonePlace());
    zone->setOwner(parent()->getOwner());
    cacheCurrent(zone);
}

// --- browser ---

FXQBackupPlaceBrowser::FXQBackupPlaceBrowser(FXQorvaneApp* app, da_value computer)
    : FXQBrowser(app),
      places_(std::make_shared<FXQPlaceBrowser>(computer)),
      icons_(std::make_unique<LocationIcons>(app, LocationPicture::Place)) {
    // This root lives only until the constructor ends, so setRoot has to keep a copy and not the
    // address.
    FXQBackupPlaceRoot root;
    setRoot(&root);
}

FXQBackupPlaceBrowser::~FXQBackupPlaceBrowser() = default;

bool FXQBackupPlaceBrowser::isPlaceItem(const FXQBrowserItem* item) {
    return dynamic_cast<const FXQBackupPlaceItem*>(item) != nullptr;
}

bool FXQBackupPlaceBrowser::isZoneItem(const FXQBrowserItem* item) {
    return dynamic_cast<const FXQBackupPlace*>(item) != nullptr;
}

bool FXQBackupPlaceBrowser::isRootItem(const FXQBrowserItem* item) {
    return dynamic_cast<const FXQBackupPlaceRoot*>(item) != nullptr;
}

bool FXQBackupPlaceBrowser::isOemZone(const FXQBackupPlace* zone) {
    AutoRef<BackupPlaceItem> place = zone ? zone->getPlace() : AutoRef<BackupPlaceItem>();
    if (!place) return false;
    // Reading the label selects the place's partition: the caller's
    // selection comes back.
    DaProcessor::SelectionSaver saved;
    // The answer is worked out before saved is destroyed, so the selection comes back only after
    // the label has been read.
    return place->IsServicePartition();
}

FXIcon* FXQBackupPlaceBrowser::getItemIcon(const FXQBrowserItem*, uint32_t size) {
    return icons_->get(size);
}

FXString FXQBackupPlaceBrowser::getDisplayText(const FXQBrowserItem* item) {
    const auto* zone = dynamic_cast<const FXQBackupPlace*>(item);
    // The root has no zone to ask, so it shares the Lockzone name.
    return FXString(zone && isOemZone(zone) ? kOemZoneName : kLockzoneName);
}

FXString FXQBackupPlaceBrowser::getTypeText(const FXQBrowserItem* item) {
    const auto* zone = dynamic_cast<const FXQBackupPlace*>(item);
    AutoRef<BackupPlaceItem> place = zone ? zone->getPlace() : AutoRef<BackupPlaceItem>();
    // The root has no place and therefore no sizes; it gets the description alone.
    if (!place) return FXString(kLockzoneAbout);
    const FXString sizes =
        Fill(FXString(u"Free space: {0}\nTotal size: {1}\n\n"),
             SizeText(place->GetPlaceFreeBytes()), SizeText(place->GetPlaceSize()));
    return sizes + FXString(isOemZone(zone) ? kOemZoneAbout : kLockzoneAbout);
}

int32_t FXQBackupPlaceBrowser::compareItems(const FXQBrowserItem* a, const FXString& textA,
                                            const FXQBrowserItem* b, const FXString& textB) {
    const bool inA = isPlaceItem(a), inB = isPlaceItem(b);
    // A place item against a foreign one gives -1, and 1 the other way round, whatever the texts
    // say. Past this line both items are of this family or neither is.
    if (inA != inB) return inA ? -1 : 1;
    for (const FXQBrowserItem* item : {a, b}) {
        const DelegateEntry* entry = findDelegate(item);
        // The first of the two items that has a delegate browser decides the order, with a tried
        // before b; the texts are compared without regard to case only when neither has one.
        if (entry && entry->browser) return entry->browser->compareItems(a, textA, b, textB);
    }
    return FXString::compareNoCase(textA, textB);
}

// Only an item to which the root has relation 1, that is another root, gets an iterator. A zone
// gives 2 and a foreign item 0, and both return null.
FXQBrowser::iterator* FXQBackupPlaceBrowser::newIterator(const FXQBrowserItem* item,
                                                         const DelegateTable*, uint32_t) {
    // Zones have no children.
    if (!item || !getRoot() || getRoot()->getRelation(item) != 1) return nullptr;
    return new FXQPlaceIterator(item, places_);
}

FXQBrowserItem* FXQBackupPlaceBrowser::resolvePathPrefix(const char16_t*& rest) const {
    if (!rest) return nullptr;
    // A path shorter than the prefix differs at its terminator, so the loop stops there and does
    // not read past the end.
    for (int32_t i = 0; i < kBackupPlaceRootPathLength; ++i)
        if (rest[i] != kBackupPlaceRootPath[i]) return nullptr;
    // The caller's pointer moves only after a full match: the root path followed by "AB" leaves
    // rest at "AB". The returned clone belongs to the caller.
    rest += kBackupPlaceRootPathLength;
    return getRoot()->clone();
}

FXQBrowserItem* FXQBackupPlaceBrowser::findChildByPath(const FXQBrowserItem* item,
                                                       const char16_t* rest) {
    if (!isRootItem(item) || !rest) return nullptr;
    std::unique_ptr<Processor::Browser::Iterator> it = places_->IteratePlaces();
    for (; it && it->HasCurrent(); it->StepForward()) {
        AutoRef<Processor::BrowserItem> found = it->CurrentBrowserItem();
        AutoRef<BackupPlaceItem> place = Processor::QueryFrom<BackupPlaceItem>(found.Get());
        FXString strid;
        // A place whose identifier cannot be read is skipped, and the search goes on with the next
        // one.
        if (!StridOf(place, strid) || !Equal(rest, strid)) continue;
        auto* zone = new FXQBackupPlace(place->ClonePlace());
        zone->setOwner(item->getOwner());
        return zone;
    }
    return nullptr;
}

FXQBrowserItem* FXQBackupPlaceBrowser::findItemByPath(const FXQBrowserItem* parent,
                                                      const char16_t* path) {
    if (!isRootItem(parent)) return nullptr;
    const char16_t* rest = path;
    // The clone is handed out only when the path names the root itself; otherwise the unique_ptr
    // frees it on return.
    std::unique_ptr<FXQBrowserItem> root(resolvePathPrefix(rest));
    if (!root) return nullptr;
    // Nothing, or a single backslash, after the prefix means the root. rest[1] is read only when
    // rest[0] is a backslash, so the terminator is not passed.
    if (rest[0] == 0 || (rest[0] == u'\\' && rest[1] == 0)) {
        root->setOwner(parent->getOwner());
        return root.release();
    }
    // The search starts from parent, from which the zone found takes its owner.
    return findChildByPath(parent, rest);
}

FXQBrowserItem* FXQBackupPlaceBrowser::findItemByPathString(const FXQBrowserItem* parent,
                                                            const FXString& path) {
    // The copy supplies the terminator that the lookup relies on to stop, and it lives until the
    // call has returned.
    const std::u16string text(path.text(), size_t(path.length()));
    return findItemByPath(parent, text.c_str());
}

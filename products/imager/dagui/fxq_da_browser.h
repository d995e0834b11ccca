// The browser model of the disk-administration objects: the computer, its
// disks and the regions of each disk, as every partitioning widget shows
// them. Two kind filters decide which items are hidden and which are shown
// but cannot be chosen; colours come from the partition colour table by
// colour class, and a family of item tests answers what an item is. The
// browser reads the layer on the GUI thread only and never changes the
// layer's selection or journal while it walks.
#pragma once

#include <cstdint>
#include <set>

#include "processor/diskadm/da_browser.h"
#include "processor/diskadm/da_objects.h"
#include "products/imager/dagui/fxq_browser_wrap.h"
#include "toolkit/fx_utils.h"

class FXQDaApp;

// Kinds of the disk-administration objects (the objects' type codes).
namespace FXQDaKind {
constexpr uint32_t kComputer = 1, kDisk = 2, kDiskUnsupported = 3, kDiskDynamic = 4,
                   kCollecting = 5, kDiskGpt = 6, kTable = 7, kRegion = 8, kUnknown = 9, kFree = 10,
                   kPrimary = 11, kLogical = 12, kVolume = 13, kMbr = 14;
}  // namespace FXQDaKind

class FXQDaBrowserItem : public FXQBrowserWrapItem<DaProcessor::BrowserItem> {
public:
    FXQDaBrowserItem() = default;
    explicit FXQDaBrowserItem(Processor::Interface* object)
        : FXQBrowserWrapItem<DaProcessor::BrowserItem>(object) {}
    FXQDaBrowserItem(const FXQDaBrowserItem&) = default;

    // The object's kind (FXQDaKind); 0 without an object.
    uint32_t itemKind() const;
    FXQBrowserItem* clone() const override { return new FXQDaBrowserItem(*this); }
    bool hasChildren() const;
    bool isContainer() const override { return hasChildren(); }
    // Made once: the disk of a region, the computer of a disk; else none.
    const FXQBrowserItem* getParent() const override;
};

class FXQDaBrowser : public FXQBrowserWrap<DaProcessor::DaBrowser, FXQDaBrowserItem> {
    FXDECLARE(FXQDaBrowser)
public:
    // Without a processor-side browser a new one is made. The root is the
    // layer's current computer.
    FXQDaBrowser(FXQorvaneApp* app, DaProcessor::DaBrowser* browser = nullptr, uint32_t mode = 0,
                 uint32_t caller = 0);
    ~FXQDaBrowser() override;

    // --- kind filters ---
    // Hidden kinds: visible false adds the kind, true removes it; 8 stands
    // for 8 to 14. With notify the views rebuild.
    void setKindInSetA(uint32_t kind, bool visible, bool notify);
    // Disabled kinds, the same way.
    void setKindInSetB(uint32_t kind, bool enabled, bool notify);
    // Empties the individually hidden (disabled) items, then sets the kinds
    // 1, 2, 3, 4, 7 and 8; the kinds 5 and 6 stay as they were.
    void resetKindSetA(bool visible, bool notify);
    void resetKindSetB(bool enabled, bool notify);
    const std::set<uint32_t>& hiddenKinds() const { return hidden_; }
    const std::set<uint32_t>& disabledKinds() const { return disabled_; }

    // --- item tests of the views ---
    bool isEnabled(const FXQBrowserItem* item) override;
    bool isVisible(const FXQBrowserItem* item) override { return !isItemHidden(item); }
    bool hasChildren(const FXQBrowserItem* item) override;
    virtual bool isItemHidden(const FXQBrowserItem* item);
    virtual FXColor itemColor(const FXQBrowserItem* item);
    // The picture number of the item's icon (0 to 10; 12, or no icon
    // interface, gives 6); -1 for none.
    static int32_t pictureNumber(const FXQBrowserItem* item);
    // The second icon number; 12 without an icon interface.
    static int32_t itemStateCode(const FXQBrowserItem* item);
    // The overlay picture number of a variant: 11 when the icon interface
    // answers 11 for it, else -1.
    static int32_t overlayNumber(const FXQBrowserItem* item, int32_t variant);
    // The mapping of an icon number to the main and the overlay picture
    // number (-1 for none), as the item answers above use it.
    static int32_t pictureForIcon(int32_t icon);
    static int32_t overlayForIcon(int32_t icon);
    // The pictures, shared by every browser: picture `number` (0 to 11) at
    // `size` (0: 16, 1: 32, 2: 48 pixels), a strip of three square frames
    // (normal, selected, disabled) made on first use and released with the
    // last browser; none for another number or size.
    static FXIcon* picture(int32_t number, uint32_t size);
    // The property pages' 16-pixel pictures (0 general, 1 details, 2 file
    // system, 3 errors), shared like the item pictures: the first square
    // of each strip, as the property tree draws an icon whole; none for
    // another number.
    static FXIcon* propertyPicture(int32_t number);
    // The picture of the item's icon number, none without one.
    static FXIcon* itemPicture(const FXQBrowserItem* item, uint32_t size);
    // Picture 11 when the item's icon number for the variant is 11.
    virtual FXIcon* itemOverlayPicture(const FXQBrowserItem* item, int32_t variant, uint32_t size);
    // The views' icon: the item's 16-pixel picture; with flag 1 (a label's
    // picture, which draws an icon whole) its first frame alone.
    FXIcon* getItemIcon(const FXQBrowserItem* item, uint32_t flags) override;

    // --- the layer's selection ---
    // An item for the layer's current holder, else disk, else computer;
    // none when nothing is selected. The caller owns it.
    static FXQDaBrowserItem* createItem();
    // The item's object selects itself in the layer.
    int32_t refreshItem(FXQBrowserItem* item) override;
    // Selects the layer's current object in the browser (and, with the
    // flag, makes a computer or disk the shown container).
    void showCurrentHolder(bool showSelected);

    // --- colours, shared by every browser ---
    // Reads the five settable colours from the application's settings.
    static void loadColors(FXQorvaneApp* app);
    // A changed colour is stored, written to the application's settings
    // (when there is one) and every live browser updates its views with
    // 0x100; the same colour changes nothing. True on a change.
    static bool setColor(int32_t colourClass, FXColor colour, FXQorvaneApp* app = nullptr);
    static constexpr uint32_t kColoursChanged = 0x100;

    // --- watchers ---
    void attach(FXQDaApp* app);
    void detach(FXQDaApp* app);

    uint32_t getMode() const { return mode_; }
    uint32_t getCaller() const { return caller_; }

    // --- item predicates ---
    static DaProcessor::BrowserItem* objectOf(const FXQBrowserItem* item);
    static bool hasObjectOf(const FXQBrowserItem* item);  // a disk
    static bool isDiskSpace(const FXQBrowserItem* item);
    static bool isPartition(const FXQBrowserItem* item);
    static bool isFreeSpace(const FXQBrowserItem* item);
    static bool isMBR(const FXQBrowserItem* item);
    static bool isComputer(const FXQBrowserItem* item);
    static bool isUnsupportedSpace(const FXQBrowserItem* item);
    static bool isCollectingDisk(const FXQBrowserItem* item);
    static bool isLockzone(const FXQBrowserItem* item);
    static bool isServicePartition(const FXQBrowserItem* item);
    static bool isVolume(const FXQBrowserItem* item);

    static uint32_t liveCount();

    // A child window tells of a changed item (the data): another item than
    // the current one becomes current, and, when the browser adds selected
    // items, selected.
    int32_t onChildChanged(FXObject* sender, FXSelector sel, void* data);

private:
    static void changeKind(std::set<uint32_t>& set, uint32_t kind, bool remove);
    void notifyChange(bool notify);

    std::set<uint32_t> disabled_;
    std::set<uint32_t> hidden_;
    uint32_t mode_ = 0;
    uint32_t caller_ = 0;
};

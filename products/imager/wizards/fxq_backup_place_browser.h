// The hidden backup places of a computer as a browser of the widget layer:
// one root standing for all of them and, below it, one item per Lockzone
// (type 0xBC labelled "QORVANE LZ") and OEM zone (another type labelled
// "QORVANE SVC"), in the layer's holder order. The wizards graft the root
// into their archive location tree and take the chosen item's place.
//
// Rules:
// - The places are found once, on first use, by the processor's place
//   browser; the GUI browser never enumerates again by itself.
// - Every item of this family sorts before any item of another browser.
// - Paths: the root is "\\?\?bplace" (also with one backslash after it); a
//   zone is the root path followed directly by its partition's string
//   identifier. A zone whose identifier cannot be read has no path and is
//   never found by one.
// - Nothing here leaves the disk-administration layer's selection moved.
#pragma once

#include <cstdint>
#include <memory>

#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_browser_iter.h"
#include "processor/backup/places.h"

class FXIcon;
class LocationIcons;

// The path of the root: two backslashes, "?", a backslash, "?", "bplace".
inline constexpr char16_t kBackupPlaceRootPath[] = u"\\\\?\\?bplace";
constexpr int32_t kBackupPlaceRootPathLength = 11;

// The processor-side browser of the GUI: every place found is accepted.
class FXQPlaceBrowser : public DaProcessor::PlaceBrowser {
public:
    // computer: a remote computer's handle; 0 the local computer.
    explicit FXQPlaceBrowser(da_value computer = 0) : DaProcessor::PlaceBrowser(computer) {}
    bool AcceptPlace(const Processor::String&) override { return true; }
};

class FXQBackupPlaceItem : public FXQBrowserItem {
    FXDECLARE(FXQBackupPlaceItem)
public:
    // The item's place; none for the root.
    virtual Processor::AutoRef<DaProcessor::BackupPlaceItem> getPlace() const = 0;
    virtual FXString getPath() const = 0;
    FXString getFullName() const override { return getPath(); }

protected:
    FXQBackupPlaceItem() = default;
};

class FXQBackupPlaceRoot : public FXQBackupPlaceItem {
    FXDECLARE(FXQBackupPlaceRoot)
public:
    FXQBackupPlaceRoot() = default;
    FXString getPath() const override;
    // 1 with another root, 2 with a zone (the root holds every zone).
    int32_t getRelation(const FXQBrowserItem* other) const override;
    FXQBrowserItem* clone() const override { return new FXQBackupPlaceRoot(*this); }
    bool isContainer() const override { return false; }
    bool testAttribute(int32_t) const override { return false; }
    Processor::AutoRef<DaProcessor::BackupPlaceItem> getPlace() const override { return {}; }
};

class FXQBackupPlace : public FXQBackupPlaceItem {
    FXDECLARE(FXQBackupPlace)
public:
    explicit FXQBackupPlace(const Processor::AutoRef<DaProcessor::BackupPlaceItem>& place);
    FXString getPath() const override;
    // 1 with a zone item of the same place, else 0.
    int32_t getRelation(const FXQBrowserItem* other) const override;
    FXQBrowserItem* clone() const override { return new FXQBackupPlace(*this); }
    Processor::AutoRef<DaProcessor::BackupPlaceItem> getPlace() const override { return place_; }

protected:
    FXQBackupPlace() = default;

private:
    Processor::AutoRef<DaProcessor::BackupPlaceItem> place_;
};

// The children of the root: the processor's places in their order.
class FXQPlaceIterator : public FXQBrowserIterator {
public:
    FXQPlaceIterator(const FXQBrowserItem* parent, std::shared_ptr<FXQPlaceBrowser> places);
    ~FXQPlaceIterator() override;
    void next() override;
    bool first() override;

protected:
    bool firstOwn() override;
    bool hasOwnChild() override;
    void computeCurrent() override;

private:
    // Makes the processor's iterator on first use.
    bool ready();

    std::shared_ptr<FXQPlaceBrowser> places_;
    std::unique_ptr<Processor::Browser::Iterator> it_;
    bool made_ = false;
};

class FXQBackupPlaceBrowser : public FXQBrowser {
    FXDECLARE(FXQBackupPlaceBrowser)
public:
    // computer: a remote computer's handle; 0 the local computer.
    explicit FXQBackupPlaceBrowser(FXQorvaneApp* app, da_value computer = 0);
    ~FXQBackupPlaceBrowser() override;

    // The hard disk with a shield in sizes 0, 1 and 2; none for others.
    FXIcon* getItemIcon(const FXQBrowserItem* item, uint32_t size) override;
    FXIcon* getItemOpenIcon(const FXQBrowserItem* item, uint32_t size) override {
        return getItemIcon(item, size);
    }
    // "Qorvane OEM Zone" or "Qorvane Lockzone".
    FXString getDisplayText(const FXQBrowserItem* item) override;
    FXString getItemText(const FXQBrowserItem* item) override { return getDisplayText(item); }
    // The description, with the zone's free and total size.
    FXString getTypeText(const FXQBrowserItem* item) override;
    int32_t compareItems(const FXQBrowserItem* a, const FXString& textA, const FXQBrowserItem* b,
                         const FXString& textB) override;
    iterator* newIterator(const FXQBrowserItem* item, const DelegateTable* table,
                          uint32_t flags) override;
    FXQBrowserItem* findItemByPath(const FXQBrowserItem* parent, const char16_t* path) override;
    FXQBrowserItem* findItemByPathString(const FXQBrowserItem* parent,
                                         const FXString& path) override;

    // The root when the text begins with the root path (rest then points
    // past it); null otherwise.
    FXQBrowserItem* resolvePathPrefix(const char16_t*& rest) const;
    // The zone whose string identifier is the text; null when none.
    FXQBrowserItem* findChildByPath(const FXQBrowserItem* item, const char16_t* rest);

    static bool isPlaceItem(const FXQBrowserItem* item);
    static bool isZoneItem(const FXQBrowserItem* item);
    static bool isRootItem(const FXQBrowserItem* item);
    // The zone is an OEM zone (its label is the service label).
    static bool isOemZone(const FXQBackupPlace* zone);

    const std::shared_ptr<FXQPlaceBrowser>& places() const { return places_; }

protected:
    FXQBackupPlaceBrowser() = default;

private:
    std::shared_ptr<FXQPlaceBrowser> places_;
    std::unique_ptr<LocationIcons> icons_;
};

/*
 * Fills the pages of the properties tree with rows and lines of text read from the layer and from
 * the browser item. createPage() selects the item's object in the layer and then calls the virtual
 * fill(), where the disk and partition classes pick a filler by page kind and end in the base
 * version. Most values come through Param(), which answers for the selected object, so the
 * selection has to come first. Pages that depend on the check look at the check word, the file
 * system error and the view's checkEnded() to choose between counts, a waiting text and a final
 * text.
 */
#include "products/imager/dagui/fxq_da_property_items.h"

#include "processor/browser_item.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_objects.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/error.h"
#include "processor/nls/message_format.h"
#include "processor/nls/text_services.h"
#include "processor/variant.h"
#include "products/imager/dagui/fxq_da_app.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_preview.h"
#include "products/imager/dagui/fxq_da_properties.h"
#include "products/imager/dagui/fxq_da_texts.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"

namespace {

namespace P = DaParam;
using FXQDaTexts::numberText;

// The answer belongs to the layer's current object, so callers rely on createPage() having
// selected the item's.
uint64_t Param(uint32_t id) {
    return da_get_param(id);
}

FXString Decimal(uint64_t n) {
    return numberText(n, 10);
}

FXString Choice(const char16_t* pattern, uint64_t value) {
    // Values above 32 bits are capped rather than cut: 0x100000000 cut to 32 bits would become 0
    // and pick the pattern's first branch. In the patterns used here 0 takes the first text and
    // anything above 0 the second.
    return FXString(Processor::FormatMessage(
        Processor::String(pattern),
        Processor::Variant::FromULong(uint32_t(value > 0xFFFFFFFFu ? 0xFFFFFFFFu : value))));
}

// A letter of 0 stands for no letter; 67, the code of C, gives "C:".
FXString Letter(uint16_t letter) {
    if (letter == 0) return FXString(u"None");
    const char16_t text[] = {char16_t(letter), u':', 0};
    return FXString(text);
}

const char16_t kCalculating[] = u"Calculating, please wait...";
const char16_t kUnavailable[] = u"Information is unavailable.";
// Where the errors page's error records come from.
constexpr uint64_t kFsErrorPlace = 0xDA45CC28CFFE5FE5ull;

bool IsOneOf(uint32_t fs, std::initializer_list<uint32_t> codes) {
    for (uint32_t c : codes)
        if (fs == c) return true;
    return false;
}

// File systems with statistics and a special page: 1 to 7, 9 and 10.
bool HasStatistics(uint32_t fs) {
    return (fs >= 1 && fs <= 7) || fs == 9 || fs == 10;
}

// An object keeps the texts it was first filled with, which may be older
// than the check whose counts a page shows: a fresh copy fills again from
// the layer.
FXString FreshText(const FXQBrowserItem* item, uint32_t id) {
    // An item without an object, an object without texts and a failed read all give an empty
    // string.
    DaProcessor::BrowserItem* object = FXQDaBrowser::objectOf(item);
    if (!object) return FXString();
    Processor::AutoRef<Processor::BrowserItem> copy = object->Clone();
    auto texts = Processor::QueryFrom<Processor::TextInterface>(copy.Raw());
    Processor::String out;
    if (!texts || !texts->GetText(id, out, 0)) return FXString();
    return FXString(out);
}

}  // namespace

FXString FXQDaSizeText(uint64_t bytes) {
    // A double holds whole numbers exactly up to 2^53; larger sizes are rounded before they are
    // formatted.
    return FXString(Processor::FormatSize(double(bytes), 5, -1));
}

// Both numbers are shown as given, so the caller has to keep bytes and sectors consistent.
FXString FXQDaSizeSectorsText(uint64_t bytes, uint64_t sectors) {
    FXString s = FXQDaSizeText(bytes);
    s.append(u" (");
    s += Decimal(sectors);
    s.append(u" sectors)");
    return s;
}

FXString FXQDaSizeCountText(uint64_t bytes, uint64_t count) {
    FXString s = FXQDaSizeText(bytes);
    s.append(u" (");
    s += Decimal(count);
    s.append(u")");
    return s;
}

// --- FXQDaPropertyItem ---

FXQDaPropertyItem::FXQDaPropertyItem(FXObject* view, FXQDaBrowser* browser,
                                     const FXQBrowserItem* item, uint32_t kind)
    : FXQPropertyItem(view, FXString(), nullptr),
      browser_(browser),
      item_(item ? item->clone() : nullptr),
      kind_(kind) {}

// The item is the clone made in the constructor, so the page does not depend on how long the
// browser keeps its own. It may be null.
FXQDaPropertyItem::~FXQDaPropertyItem() {
    delete item_;
}

FXString FXQDaPropertyItem::getTitle() {
    return kind_ == FXQDaPage::General ? FXString(u"General") : FXString();
}

int32_t FXQDaPropertyItem::pictureNumber() {
    return kind_ == FXQDaPage::General ? 0 : -1;
}

FXIcon* FXQDaPropertyItem::getIcon() {
    return FXQDaBrowser::propertyPicture(pictureNumber());
}

// Runs again whenever the page is refilled, so the old rows go first. The new content becomes
// children of parent, and no window of its own is returned.
FXWindow* FXQDaPropertyItem::createPage(FXWindow* parent) {
    clearRows();
    // The pages read the layer's current object: the item's.
    if (DaProcessor::BrowserItem* object = FXQDaBrowser::objectOf(item_)) object->Select();
    fill(parent);
    return nullptr;
}

// Adds the preview for the General page and does nothing for other kinds, which lets the derived
// classes call it at the end of their own fill().
void FXQDaPropertyItem::fill(FXWindow* parent) {
    if (kind_ != FXQDaPage::General) return;
    auto* frame = new FXVerticalFrame(parent, HINT_FILL_X | HINT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4);
    auto* preview = new FXQDaPreview(frame, browser_);
    preview->setItem(item_);
}

// The row is recorded in rows_ as well as shown; setLine() does the same with lines_ for pages of
// plain text.
void FXQDaPropertyItem::addRow(const FXString& label, const FXString& value) {
    rows_.push_back({label, value});
    addValue(label, value);
}

void FXQDaPropertyItem::setLine(FXWindow* parent, const FXString& text) {
    lines_.push_back(text);
    new FXLabel(parent, text, nullptr, LABEL_ALIGN_LEFT, 0, 0, 0, 0, 2, 2, 2, 2);
}

bool FXQDaPropertyItem::checkEnded() const {
    // An owner that is not the property view counts as a check that has not ended, which keeps the
    // waiting texts on the page.
    const auto* view = dynamic_cast<const FXQDaPropertyView*>(getOwner());
    return view && view->checkEnded();
}

// False means there is no such text, or the item is null or of another class. Callers then leave
// the row out, or show "None" or an empty value.
bool FXQDaPropertyItem::itemText(uint32_t id, FXString& out) const {
    const auto* i = dynamic_cast<const FXQDaBrowserItem*>(item_);
    return i && i->getText(id, out);
}

// --- FXQDaDiskProperty ---

FXString FXQDaDiskProperty::getTitle() {
    switch (kind()) {
        case FXQDaPage::DiskSpecial:
            return FXString(u"Special");
        case FXQDaPage::DiskGeometry:
            return FXString(u"Geometry");
        default:
            return FXQDaPropertyItem::getTitle();
    }
}

int32_t FXQDaDiskProperty::pictureNumber() {
    if (kind() == FXQDaPage::DiskSpecial || kind() == FXQDaPage::DiskGeometry) return 1;
    return FXQDaPropertyItem::pictureNumber();
}

void FXQDaDiskProperty::fill(FXWindow* parent) {
    if (kind() == FXQDaPage::DiskSpecial) {
        const std::pair<uint32_t, const char16_t*> texts[] = {
            {10, u"System name"}, {11, u"Model"}, {12, u"Interface"}};
        for (const auto& [id, label] : texts) {
            FXString t;
            // A text the item does not have leaves no row, instead of a label with nothing beside
            // it.
            if (itemText(id, t)) addRow(FXString(label), t);
        }
        const uint64_t type = Param(P::kDiskIfaceType);
        // The same three address values are shown under different names. Types 2 and 3 use
        // controller, channel and adapter, where a channel of 0 reads "Primary" and 1 "Secondary";
        // other non-zero types show plain bus, device and location numbers. Type 0 adds no address
        // rows.
        if (type == 2 || type == 3) {
            addRow(FXString(u"Controller"), Decimal(Param(P::kDiskIfaceHost)));
            addRow(FXString(u"Channel"),
                   Choice(u"{0,choice,0#Primary|0<Secondary}", Param(P::kDiskIfaceBus)));
            addRow(FXString(u"Adapter"),
                   Choice(u"{0,choice,0#Master|0<Slave}", Param(P::kDiskIfaceTarget)));
        } else if (type != 0) {
            addRow(FXString(u"Bus"), Decimal(Param(P::kDiskIfaceHost)));
            addRow(FXString(u"Device"), Decimal(Param(P::kDiskIfaceBus)));
            addRow(FXString(u"Location"), Decimal(Param(P::kDiskIfaceTarget)));
        }
    } else if (kind() == FXQDaPage::DiskGeometry) {
        addRow(FXString(u"Sectors per track"), Decimal(Param(P::kMaxSect)));
        // Heads and cylinders are numbered from 0, so the highest number plus one is the count:
        // 254 gives 255 heads. Sectors on a track are numbered from 1, so their highest number
        // already is the count.
        addRow(FXString(u"Heads"), Decimal(Param(P::kMaxHead) + 1));
        addRow(FXString(u"Cylinders"), Decimal(Param(P::kMaxCyl) + 1));
        auto disk = Processor::QueryFrom<DaProcessor::Disk>(FXQDaBrowser::objectOf(item()));
        // Multiplied as doubles, so a huge product loses precision instead of wrapping around.
        // Without a disk object the size is 0.
        const double bytes = disk ? double(disk->SectorCount()) * double(disk->SectorSize()) : 0.0;
        addRow(FXString(u"Total size"), FXString(Processor::FormatSize(bytes, 5, -1)));
    }
    FXQDaPropertyItem::fill(parent);
}

// --- FXQDaParitionProperty ---

FXString FXQDaParitionProperty::getTitle() {
    // Indexed by page kind, so the order must match the FXQDaPage values. The table has 12
    // entries, which means StructureErrors may not exceed 11; the null entry at 0 is kept out by
    // the test for k >= 1.
    static const char16_t* const kTitles[] = {
        nullptr,    u"Location",  u"Signature", u"File system",
        u"Special", u"Clusters",  u"Blocks",    u"File records",
        u"I-nodes", u"Statistic", u"Errors",    u"Partition structure errors"};
    const uint32_t k = kind();
    if (k >= 1 && k <= FXQDaPage::StructureErrors) return FXString(kTitles[k]);
    return FXQDaPropertyItem::getTitle();
}

int32_t FXQDaParitionProperty::pictureNumber() {
    const uint32_t k = kind();
    // This test has to precede the range test below, because FileSystem lies between Location and
    // Statistic and would get picture 1 there.
    if (k == FXQDaPage::FileSystem) return 2;
    if (k == FXQDaPage::Errors || k == FXQDaPage::StructureErrors) return 3;
    if (k >= FXQDaPage::Location && k <= FXQDaPage::Statistic) return 1;
    return FXQDaPropertyItem::pictureNumber();
}

// The cylinder, head and sector part is added only when the conversion has a result; otherwise the
// plain sector number stands alone.
FXString FXQDaParitionProperty::positionText(uint64_t sector) {
    FXString s = Decimal(sector);
    if (const auto chs = FXQDaTexts::sectorToChs(sector)) {
        s.append(u" (cyl. ");
        s += Decimal(chs->cylinder);
        s.append(u", head ");
        s += Decimal(chs->head);
        s.append(u", sec. ");
        s += Decimal(chs->sector);
        s.append(u")");
    }
    return s;
}

void FXQDaParitionProperty::fill(FXWindow* parent) {
    auto part = Processor::QueryFrom<DaProcessor::Partition>(FXQDaBrowser::objectOf(item()));
    const uint32_t fs = uint32_t(Param(P::kFs));
    // Falls back to 512 without a partition or with a sector size of 0. fillSpecial() divides by
    // this value, so it must not be 0.
    const uint64_t ss = part && part->SectorSize() ? part->SectorSize() : 512;
    switch (kind()) {
        case FXQDaPage::Location:
            fillLocation();
            break;
        case FXQDaPage::Signature:
            fillSignature();
            break;
        case FXQDaPage::FileSystem:
            fillFileSystem();
            break;
        case FXQDaPage::Special:
            fillSpecial(fs, ss);
            break;
        // Clusters and blocks are the same layer values under two titles, as are file records and
        // i-nodes below, so each pair shares a filler.
        case FXQDaPage::Clusters:
        case FXQDaPage::Blocks:
            fillBlocks(fs);
            break;
        case FXQDaPage::FileRecords:
        case FXQDaPage::Inodes:
            fillInodes(fs);
            break;
        case FXQDaPage::Statistic:
            fillStatistic(parent, fs);
            break;
        case FXQDaPage::Errors:
            fillErrors(parent);
            break;
        case FXQDaPage::StructureErrors:
            fillStructureErrors(parent);
            break;
        default:
            break;
    }
    FXQDaPropertyItem::fill(parent);
}

void FXQDaParitionProperty::fillLocation() {
    // Asks for a disk space rather than a partition, as a volume that is no partition also gets
    // this page.
    auto space = Processor::QueryFrom<DaProcessor::DiskSpace>(FXQDaBrowser::objectOf(item()));
    if (!space) return;
    const uint64_t first = space->FirstSector();
    const uint64_t count = space->SectorCount();
    addRow(FXString(u"First physical sector"), positionText(first));
    // With a first sector of 2048 and a count of 4096 the last is 6143. An empty space shows its
    // first sector, since subtracting 1 would name the sector before it, or wrap around at sector
    // 0.
    addRow(FXString(u"Last physical sector"), positionText(count ? first + count - 1 : first));
    addRow(FXString(u"Total physical sectors"), Decimal(count));
}

void FXQDaParitionProperty::fillSignature() {
    auto part = Processor::QueryFrom<DaProcessor::Partition>(FXQDaBrowser::objectOf(item()));
    const bool linuxComputer = Param(P::kComputerUserWord) == 3;
    // A missing text and an empty one both read "None".
    auto textOrNone = [&](uint32_t id) {
        FXString t;
        if (!itemText(id, t) || t.empty()) return FXString(u"None");
        return t;
    };
    // The Linux number is shown once: up here when the user word is 3, otherwise as the last row.
    if (linuxComputer) addRow(FXString(u"Linux Number"), textOrNone(31));
    addRow(FXString(u"Path (mount point)"), textOrNone(34));
    if (part) {
        addRow(FXString(linuxComputer ? u"" : u"Current letter"), Letter(part->Letter()));
        addRow(FXString(u"Win95 Original Letter"), Letter(part->LetterScheme2()));
        addRow(FXString(u"Win95OSR2/98/Me Letter"), Letter(part->LetterScheme3()));
    }
    addRow(FXString(u"WinNT4/2000/XP Number"), textOrNone(29));
    if (!linuxComputer) addRow(FXString(u"Linux Number"), textOrNone(31));
}

void FXQDaParitionProperty::fillFileSystem() {
    auto part = Processor::QueryFrom<DaProcessor::Partition>(FXQDaBrowser::objectOf(item()));
    const uint64_t ss = part && part->SectorSize() ? part->SectorSize() : 512;
    // Without a partition object or with a file system code of 0, the page is reduced to its Size
    // row.
    const bool details = part && part->FileSystem() != 0;
    if (details) {
        FXString t;
        itemText(18, t);
        addRow(FXString(u"File system"), t);
        FXString label;
        itemText(15, label);
        addRow(FXString(u"Volume label"), label);
        addRow(FXString(u"Serial number"), FXQDaTexts::serialNumberText());
    }
    const uint64_t sectors = Param(P::kFsSize);
    // kFsSize is in sectors: 2048 sectors of 512 bytes are shown as the size of 1,048,576 bytes.
    addRow(FXString(u"Size"), FXQDaSizeSectorsText(sectors * ss, sectors));
    if (details) {
        FXString useful;
        // XFS, Reiser4 and HPFS are read for their blocks only: their check
        // counts no file data, and "0 bytes" would claim an empty volume.
        const bool countsData =
            !IsOneOf(part->FileSystem(), {DaFs::kXfs, DaFs::kReiser4, DaFs::kHpfs});
        // With a check result the text is read afresh, since the item's own copy may date from
        // before the check. Without one, the row says "Calculating" as long as there is no file
        // system error and the view's check has not ended, and "unavailable" after that.
        if (Param(P::kCheck) != 0)
            useful = countsData ? FreshText(item(), 33) : FXString(kUnavailable);
        else
            useful =
                FXString(Param(P::kFsError) == 0 && !checkEnded() ? kCalculating : kUnavailable);
        addRow(FXString(u"Useful information"), useful);
    }
}

// The tests overlap, so a file system collects rows from several blocks. Code 9 gets the boot
// record, the FAT rows, the root size and the used root entries; 10 the same without the root
// size; 7 the boot record and the log file; 4 the journal and the options; 5 only the options.
void FXQDaParitionProperty::fillSpecial(uint32_t fs, uint64_t ss) {
    if (fs >= 7 && fs <= 10) {
        const uint64_t boot = Param(P::kBoot);
        addRow(FXString(u"Reserved (boot record):"), FXQDaSizeSectorsText(boot * ss, boot));
    }
    if (fs == 9 || fs == 10) {
        const uint64_t fat = Param(P::kFat);
        addRow(FXString(u"FAT size"), FXQDaSizeSectorsText(fat * ss, fat));
        addRow(FXString(u"FAT copies"), Decimal(Param(P::kFats)));
    }
    if (fs == 9) {
        const uint64_t root = Param(P::kRootEntries);
        // An entry of a FAT directory takes 32 bytes, so a root of 512 entries is 16,384 bytes.
        addRow(FXString(u"Root size"), FXQDaSizeCountText(root * 32, root));
    }
    if (fs == 9 || fs == 10) addRow(FXString(u"Used root entries"), Decimal(Param(P::kRootUsed)));
    if (IsOneOf(fs, {1, 2, 3, 4, 6, 7})) {
        // The layer counts the journal in file-system blocks.
        const uint64_t bytes = Param(P::kJournal) * Param(P::kBlock);
        // A journal of 8192 blocks of 4096 bytes is 33,554,432 bytes, or 65,536 sectors of 512.
        // The division drops a partial sector.
        addRow(FXString(fs == 7 ? u"Log file size" : u"Journal size"),
               FXQDaSizeSectorsText(bytes, bytes / ss));
    }
    if (fs == 4 || fs == 5) {
        // Of the option values read below, 2 alone shows as "On"; 0, 1 and the rest are mapped to
        // 0 and show as "Off".
        const char16_t* onOff = u"{0,choice,0#Off|0<On}";
        addRow(FXString(u"Sparse superblock"),
               Choice(onOff, Param(P::kOptExt2SparseSuper) == 2 ? 1 : 0));
        addRow(FXString(u"File types in folders"),
               Choice(onOff, Param(P::kOptExt2Filetype) == 2 ? 1 : 0));
        addRow(FXString(u"Files larger than 4G"),
               Choice(onOff, Param(P::kOptExt2LargeFile) == 2 ? 1 : 0));
    }
}

void FXQDaParitionProperty::fillBlocks(uint32_t fs) {
    // The layer answers the block size in bytes.
    const uint64_t block = Param(P::kBlock);
    addRow(FXString(u"Size"), FXQDaSizeText(block));
    const uint64_t blocks = Param(P::kBlocks);
    addRow(FXString(u"Total"), FXQDaSizeCountText(blocks * block, blocks));
    // The free count is limited to the file systems that have statistics, so code 8 shows its size
    // and total without it. Bad blocks get a row only when there are some.
    if (HasStatistics(fs)) {
        const uint64_t free = Param(P::kBlocksFree);
        addRow(FXString(u"Free"), FXQDaSizeCountText(free * block, free));
    }
    if (const uint64_t bad = Param(P::kBlocksBad))
        addRow(FXString(u"Bad"), FXQDaSizeCountText(bad * block, bad));
}

void FXQDaParitionProperty::fillInodes(uint32_t fs) {
    const uint64_t size = Param(P::kInode);
    addRow(FXString(u"Size"), FXQDaSizeText(size));
    const uint64_t total = Param(P::kInodes);
    addRow(FXString(u"Total"), FXQDaSizeCountText(total * size, total));
    const uint64_t free = Param(P::kInodesFree);
    addRow(FXString(u"Free"), FXQDaSizeCountText(free * size, free));
    // The last row applies to codes 4 and 5. It gives one number twice, as a formatted size and as
    // the exact byte count in brackets.
    if (fs == 4 || fs == 5) {
        const uint64_t per = Param(P::kInodeBytes);
        addRow(FXString(u"Space per i-node"), FXQDaSizeCountText(per, per));
    }
}

void FXQDaParitionProperty::fillStatistic(FXWindow* parent, uint32_t fs) {
    // A check word of 0 means nothing has been counted, so one line of text replaces the rows;
    // zeros would look like an empty volume.
    if (Param(P::kCheck) == 0) {
        setLine(parent,
                FXString(Param(P::kFsError) == 0 && !checkEnded() ? kCalculating : kUnavailable));
        return;
    }
    addRow(FXString(u"Files"), Decimal(Param(P::kFiles)));
    addRow(FXString(u"Folders"), Decimal(Param(P::kDirs)));
    // Codes 1 to 6 get every row, 7 stops after the hard links, and 9 and 10 show just files and
    // folders.
    if (fs >= 1 && fs <= 7) addRow(FXString(u"Hard links"), Decimal(Param(P::kLinksHard)));
    if (fs >= 1 && fs <= 6) {
        addRow(FXString(u"Symbolic links"), Decimal(Param(P::kLinksSym)));
        addRow(FXString(u"Block devices"), Decimal(Param(P::kDevsBlk)));
        addRow(FXString(u"Character devices"), Decimal(Param(P::kDevsChar)));
        addRow(FXString(u"Sockets"), Decimal(Param(P::kSockets)));
        addRow(FXString(u"FIFO count"), Decimal(Param(P::kFifos)));
    }
}

void FXQDaParitionProperty::fillErrors(FXWindow* parent) {
    // An error code takes precedence over the state of the check, so an error is shown even while
    // the check word is still 0.
    if (const uint64_t code = Param(P::kFsError)) {
        const std::u16string text = da_text(Param(P::kFsErrorText));
        // Wrapped in an error object so that the application can word the message in its own way;
        // without an application the layer's text is used as it is.
        Common::Error error(kFsErrorPlace, uint32_t(code), icu::UnicodeString(text.c_str()));
        FXQDaApp* app = FXQDaApp::instance();
        const FXString message = app ? app->getErrorText(error) : FXString(text.c_str());
        FXString line(u"File system error: ");
        line += message;
        setLine(parent, line);
        return;
    }
    // complete() marks the check as ended before it refills the page, which is what replaces the
    // waiting text here when the check word stays 0.
    setLine(parent, FXString(Param(P::kCheck) == 0 && !checkEnded() ? kCalculating
                                                                    : u"No errors were found."));
}

void FXQDaParitionProperty::fillStructureErrors(FXWindow* parent) {
    const uint64_t e = Param(P::kStructErrs);
    // Lines appear in the order of this table, not of the bits: a value of 0x6 gives "No table
    // signature" and then "Read error". Bits that are not listed add no line.
    const std::pair<uint64_t, const char16_t*> bits[] = {{0x1, u"Overlapping"},
                                                         {0x4, u"No table signature"},
                                                         {0x2, u"Read error"},
                                                         {0x8, u"Write error"}};
    for (const auto& [bit, text] : bits)
        if (e & bit) setLine(parent, FXString(text));
}

/*
 * Builds a wizard page with four radio buttons for the archive's compression level and a text
 * describing the chosen one. The buttons write through a data target into a level word the wizard
 * owns, and its command leads to refreshDescription. That shows a fixed text when an estimate is
 * switched off or a browser is absent; otherwise it sums the used bytes of the checked partitions,
 * calls estimateRate and then writeEstimate. These two are linked by the static Rates record: the
 * first stores a rate per level, the second reads it, so their order matters. The deflate timing
 * in the same record outlives the page and is reused by later pages.
 */
#include "products/imager/wizards/fxq_backup_compress_page.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "fox_supp/fxq_any_value.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/fxq_wizard_page_desc.h"
#include "processor/backup/backup_operation.h"
#include "processor/catalogue.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_objects.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "processor/nls/text_services.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/wizards/fxq_backup_place_browser.h"
#include "products/imager/wizards/fxq_option_page_kit.h"
#include "products/imager/wizards/wizard_texts.h"
#include "toolkit/fx_data_target.h"
#include "toolkit/fx_groupbox.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_radio_button.h"

namespace {

using P = FXQBackupCompressPage;

// The data target sends its command with the id LevelChanged, so this entry must match the id
// given to the target in init.
const FXMapEntry kCompressMap[] = {
    FXMAPFUNC(MsgCommand, P::LevelChanged, P, onCmdLevel),
};

using WizardTexts::Text;

// Shared by every page for the program's run.
struct Rates {
    // Input bytes per second, indexed by level. A 0 at Normal means there is no usable measurement
    // yet.
    double compression[4] = {};  // levels 1 to 3
    // Expected bytes per second at the location last estimated; estimateRate fills it and
    // writeEstimate reads it.
    double level[4] = {};
    uint32_t runs = 0;
};
Rates& TheRates() {
    static Rates rates;
    return rates;
}

// Archive bytes per used byte, indexed by level: 10,000,000,000 used bytes at High give
// 5,232,000,000.
constexpr double kSizeRatio[4] = {1.0, 0.5981, 0.5232, 0.5102};
constexpr double kSlowDriveRate = 18000.0;
constexpr double kStreamRate = 1048576.0;
constexpr int32_t kAutomaticUnit = 5;
constexpr int32_t kAutomaticDigits = -1;

// One deflate run over the sample at the codec's zlib level; 0 when zlib
// refuses.
double DeflateRate(const std::vector<Bytef>& input, std::vector<Bytef>& output, int zlibLevel) {
    // Zeroed so that the allocator fields are null, which makes zlib use its own allocation
    // functions.
    z_stream stream{};
    if (deflateInit(&stream, zlibLevel) != Z_OK) return 0.0;
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = uInt(input.size());
    stream.next_out = output.data();
    stream.avail_out = uInt(output.size());
    const auto start = std::chrono::steady_clock::now();
    // Z_STREAM_END means the whole sample was compressed, Z_OK that the output buffer filled up
    // first. Both count as a valid run; with other answers the rate stays 0.
    const int answer = deflate(&stream, Z_FINISH);
    double rate = 0.0;
    if (answer == Z_OK || answer == Z_STREAM_END) {
        // The rate counts input bytes, not output: 262144 bytes in 10 ms give 26,214,400 bytes per
        // second.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        // A run shorter than the clock's step leaves the write rate alone
        // to decide.
        rate = ms > 0 ? double(P::kSampleBytes) * 1000.0 / double(ms)
                      : std::numeric_limits<double>::infinity();
    }
    // Needed on the failure path of deflate too, since a successful deflateInit has allocated the
    // stream's state.
    deflateEnd(&stream);
    return rate;
}

// Decides whether writeEstimate considers a disc count, so it takes in optical kinds as well as
// floppies and removable drives.
bool IsRemovable(int32_t kind) {
    return kind == FXQFileKind::Floppy || kind == FXQFileKind::Removable ||
           kind == FXQFileKind::CdRom || kind == FXQFileKind::Recorder;
}

}  // namespace

FXIMPLEMENT(FXQBackupCompressPage, FXQWizardPage, kCompressMap,
            sizeof(kCompressMap) / sizeof(kCompressMap[0]))

void FXQBackupCompressPage::addToPage(FXQWizardPageDesc& desc, FXQFileBrowser* location,
                                      FXQBrowser* disks, uint32_t* level, uint32_t* noEstimate) {
    // The record holds bare pointers which the page keeps and dereferences later, so both browsers
    // and both words must outlive the page.
    OptionPageKit::Describe(desc, metaClassCell, new UserData(location, disks, level, noEstimate));
}

FXQBackupCompressPage::~FXQBackupCompressPage() {
    delete target_;
}

// A null record or one of another type clears all four pointers instead of keeping earlier ones.
// Call it before init, which connects the data target to level_ and decides about the switch from
// the browsers.
void FXQBackupCompressPage::setUserData(const Processor::RefPtr<Processor::RefObject>& data) {
    auto* d = dynamic_cast<UserData*>(data.Get());
    location_ = d ? d->locationBrowser : nullptr;
    disks_ = d ? d->diskBrowser : nullptr;
    level_ = d ? d->level : nullptr;
    noEstimate_ = d ? d->noEstimate : nullptr;
}

int32_t FXQBackupCompressPage::init(const FXQWizardPageInit& record) {
    if (!FXQWizardPage::init(record)) return 0;
    // Without anything to estimate from, the wizard's switch says so.
    if (!location_ && !disks_ && noEstimate_) *noEstimate_ = 1;
    FXVerticalFrame* body = OptionPageKit::Body(
        this, Text(279,
                   u"Select one of the compression levels below. The higher compression "
                   u"ratio, the less archive file size but the backup process can take "
                   u"longer."));
    // Owned by the page and deleted in its destructor; the buttons merely refer to it.
    target_ = new FXDataTarget(this, LevelChanged);
    if (level_) target_->connect(*level_);
    auto* inner = new FXVerticalFrame(body, 0x400, 0, 0, 0, 0, 40, 0, 10, 10, 0, 4);
    // The entries stand in level order, because the index becomes both the slot in buttons_ and
    // the value stored as the level. hintKey follows a numbering of its own: None has 4.
    const struct {
        uint32_t message;
        const char16_t* text;
        uint32_t hintKey;
        uint32_t hintMessage;
        const char16_t* hint;
    } choices[4] = {
        {722, u"N&one", 4, 2872,
         u"Select this item if you do not want to compress creating backup archive files."},
        {723, u"Nor&mal", 1, 2873,
         u"Select this item if you want the program to compress creating archives with normal "
         u"ratio."},
        {720, u"H&igh", 2, 2870,
         u"Select this item if you want the program to compress creating archives with high "
         u"ratio."},
        {721, u"Ma&ximum", 3, 2871,
         u"Select this item if you want the program to compress creating archives with maximum "
         u"ratio."},
    };
    for (uint32_t i = 0; i < 4; ++i) {
        // The option number tells the data target which value to store: OptionZero + 2 writes 2,
        // which is High.
        buttons_[i] =
            new FXRadioButton(inner, Text(choices[i].message, choices[i].text), target_,
                              FXDataTarget::OptionZero + i, 0x128000, 0, 0, 0, 0, 2, 2, 2, 2);
        addHelpText(choices[i].hintKey, buttons_[i], Text(choices[i].hintMessage, choices[i].hint));
    }
    const uint32_t level = level_ ? *level_ : None;
    // A stored level above 3 checks Maximum, but the wizard's word itself is left as it was.
    for (uint32_t i = 0; i < 4; ++i) buttons_[i]->setCheck(std::min(level, 3u) == i ? 1 : 0);
    description_ = OptionPageKit::DescriptionBox(body, 0x118C00);
    descriptionBox_ = dynamic_cast<FXGroupBox*>(description_->getParent());
    // Has to come after description_ is set, as refreshDescription returns at once without it.
    refreshDescription(-1);
    return 1;
}

FXWindow* FXQBackupCompressPage::focusWindow() const {
    // The current level's button; anything above High counts as Maximum.
    const uint32_t level = level_ ? std::min(*level_, 3u) : None;
    return buttons_[level];
}

// The data target has already stored the new level by now, so the refresh reads it from level_.
int32_t FXQBackupCompressPage::onCmdLevel(FXObject*, FXSelector, void*) {
    refreshDescription(-1);
    return 0;
}

void FXQBackupCompressPage::refreshDescription(int32_t) {
    if (!description_) return;
    const uint32_t level = level_ ? *level_ : None;
    // The switch is read on each refresh, so a change by the wizard takes effect the next time.
    // init sets it only when both browsers are absent; a single absent one is caught here.
    if ((noEstimate_ && *noEstimate_) || !location_ || !disks_) {
        switch (level) {
            case None:
                showDescription(Text(717,
                                     u"Backing up data is not compressed. Process takes "
                                     u"minimal time, but archive size is maximal."));
                break;
            case Normal:
                showDescription(Text(718,
                                     u"Recommended to most tasks. Archive size is 55 "
                                     u"percent less than initial data size (approx, real "
                                     u"value may vary) and the process takes minimal "
                                     u"time."));
                break;
            case High:
                showDescription(Text(715,
                                     u"Archive size is 60 percent less than initial data "
                                     u"size and the process takes 70% longer (approx, real "
                                     u"values may vary)."));
                break;
            // Takes Maximum and any larger value, matching the button that init checks.
            default:
                showDescription(Text(716,
                                     u"Archive size is 65 percent less than initial data "
                                     u"size and the process takes at least twice longer "
                                     u"(approx, real values may vary)."));
                break;
        }
        return;
    }
    double used = 0.0;
    // With nothing checked, the text shown before stays.
    if (!usedBytesOfChoice(used)) return;
    if (descriptionBox_) descriptionBox_->show();
    // Called for the rates it stores, not for its result: writeEstimate reads them from the shared
    // record.
    estimateRate(level);
    writeEstimate(level, used);
}

bool FXQBackupCompressPage::usedBytesOfChoice(double& used) const {
    // The source page marks its choice with check marks.
    const std::vector<FXQBrowserItem*> items = disks_->copySet(FXQBrowser::SetChecked);
    used = 0.0;
    for (FXQBrowserItem* item : items) {
        Processor::AutoRef<DaProcessor::Partition> part =
            Processor::QueryFrom<DaProcessor::Partition>(FXQDaBrowser::objectOf(item));
        // A partition of 100 GB with 40 GB free adds 60 GB. Checked items that are not partitions
        // add nothing.
        if (part) used += part->SizeBytes() - part->FreeBytes();
    }
    // Counts checked items, not partitions, so a choice without a partition still returns true
    // with 0 bytes.
    const bool any = !items.empty();
    for (FXQBrowserItem* item : items) delete item;
    return any;
}

double FXQBackupCompressPage::measureCompressionRate(uint32_t level) {
    Rates& r = TheRates();
    // Normal is derived from High below, so it is 0 exactly when High's run failed, and the next
    // call then measures again.
    if (r.compression[Normal] == 0.0) {
        ++r.runs;
        std::vector<Bytef> input(kSampleBytes), output(kSampleBytes);
        // Half the bytes random, half zero: about the ratio of real disks.
        std::minstd_rand random(1);
        // Steps by two and writes two bytes, which relies on kSampleBytes being even. The fixed
        // seed gives the same sample on each run.
        for (uint32_t i = 0; i < kSampleBytes; i += 2) {
            input[i] = Bytef(random() & 0xFF);
            input[i + 1] = 0;
        }
        for (uint32_t l : {uint32_t(High), uint32_t(Maximum)}) {
            const int zlibLevel = int(Tessarin::Backup::CompressionCodec(l)) - 2;
            r.compression[l] = DeflateRate(input, output, zlibLevel);
        }
        // Timing jitter could let the Maximum run finish sooner than the High one; the cap keeps
        // it from being rated faster.
        r.compression[Maximum] = std::min(r.compression[Maximum], r.compression[High]);
        // Normal is not timed but scaled: 20,000,000 at High gives 44,200,000. A 0 or an infinity
        // carries over unchanged.
        r.compression[Normal] = r.compression[High] * 2.21;
    }
    return level >= Normal && level <= Maximum ? r.compression[level] : 1.0;
}

double FXQBackupCompressPage::estimateRate(uint32_t level) {
    Rates& r = TheRates();
    const FXQBrowserItem* current = location_ ? location_->getCurrentItem() : nullptr;
    // Returns before anything is stored, so the rates of the previous estimate remain.
    if (!current) return 0.0;
    int32_t kind = FXQFileKind::LocalVolume;
    i_dir* folder = nullptr;
    uint32_t placeId = 0;
    // A backup place is looked up by its holder's id and keeps the kind LocalVolume, which leads
    // to the disk speed query below.
    if (auto* place = dynamic_cast<const FXQBackupPlaceItem*>(current)) {
        if (auto p = place->getPlace()) placeId = p->HolderId();
    } else if (const FXQFileBrowserItem* selected = location_->getSelectedItem()) {
        folder = selected->getDirectory();
        kind = folder ? selected->getDriveKind() : FXQFileKind::UnknownDrive;
    }
    double write = 0.0;
    if (kind == FXQFileKind::Floppy || kind == FXQFileKind::Removable) {
        // Here, as in the next branch, None gets the full write rate; the halving applies to disks
        // whose speed the layer reports.
        write = kSlowDriveRate;
        r.level[None] = write;
    } else if (kind >= FXQFileKind::NetworkDrive && kind <= FXQFileKind::OtherDrive) {
        // The test above is a range, so it depends on the order of the FXQFileKind values between
        // NetworkDrive and OtherDrive.
        write = kStreamRate;
        r.level[None] = write;
    } else {
        // Reading, not planning: nothing of it may reach the journal that
        // the wizard's commit replays.
        DaProcessor::BrowseScope browsing;
        // Restores the layer's selection when this block ends; the calls below change it in order
        // to ask about the target disk.
        DaProcessor::SelectionSaver saved;
        // Clears the old selection first. Without a folder or place id, the id then stays 0 and no
        // speed of an unrelated disk is read.
        da_set_param(DaParam::kId, 0);
        if (folder)
            da_set_param(DaParam::kFindDir, da_value(reinterpret_cast<uintptr_t>(folder)));
        else if (placeId)
            da_set_param(DaParam::kId, placeId);
        if (da_get_param(DaParam::kId) != 0) {
            // Refers to whatever is selected now, so it must be read before the saver goes out of
            // scope.
            write = double(uint32_t(da_get_param(DaParam::kDiskSpeed)));
            r.level[None] = write / 2.0;
        } else {
            // Nothing was found, so write is still 0 and the loop below sets the compressed levels
            // to 0 as well.
            r.level[None] = 0.0;
        }
    }
    // The slower of writing and compressing sets the pace: with 1,048,576 for the drive and
    // 30,000,000 for the codec the level gets 1,048,576. An infinite codec rate leaves the
    // drive's. The first pass may run the deflate measurement.
    for (uint32_t l = Normal; l <= Maximum; ++l)
        r.level[l] = std::min(write, measureCompressionRate(l));
    // A level above Maximum gets the bare write rate here, whereas writeEstimate treats it as
    // Maximum.
    const double answer = level <= Maximum ? r.level[level] : write;
    // A rate below 1 byte per second is not stored, so the parameter keeps its earlier value.
    if (uint64_t(answer) != 0) da_set_param(DaParam::kBackupSpeed, da_value(uint64_t(answer)));
    return answer;
}

// Uses the rates from the last estimateRate call, so call that first for the current location. The
// page must have been built by init, as the text goes to its description box.
void FXQBackupCompressPage::writeEstimate(uint32_t level, double usedBytes) {
    const uint32_t l = std::min(level, uint32_t(Maximum));
    const double size = usedBytes * kSizeRatio[l];
    const FXString sizeText(Processor::FormatSize(size, kAutomaticUnit, kAutomaticDigits));
    const double rate = TheRates().level[l];
    uint64_t seconds = 0;
    // Guards the division. Without a usable rate seconds stays 0, which durationText words as less
    // than 1 minute.
    if (uint64_t(rate) != 0) {
        da_set_param(DaParam::kBackupSpeed, da_value(uint64_t(rate)));
        // The rates count input bytes, so the time comes from the used bytes and not from the
        // archive size: 6,000,000,000 at 50,000,000 per second take 120 s.
        seconds = uint64_t(usedBytes / rate);
    }
    const AnyValue parts[] = {AnyValue(sizeText), AnyValue(durationText(seconds))};
    FXString text = AnyValue::formatMessage(
        Text(714,
             u"The estimated size of the backup archive is {0} and the estimated creation "
             u"time is {1} for the selected compression level. "),
        parts, 2);
    const FXQFileBrowserItem* selected = location_ ? location_->getSelectedItem() : nullptr;
    if (selected && IsRemovable(selected->getDriveKind())) {
        if (selected->isOptical()) {
            // Adding 1 before the cast cuts off the fraction counts a partly filled disc as one:
            // 1,500,000,000 bytes give 3.2, so 3 CDs, and 1.35, so 1 DVD.
            const double cds = size / kCdBytes + 1.0;
            const double dvds = size / kDvdBytes + 1.0;
            // False when the size is 0, and then no disc sentence is added.
            if (cds > 1.0) {
                const AnyValue counts[] = {AnyValue(uint64_t(cds)), AnyValue(uint64_t(dvds))};
                text += AnyValue::formatMessage(
                    Text(712, u"Estimated disk count is {0} for 650 MB CDs or {1} for 4 GB DVDs."),
                    counts, 2);
            }
        } else if (i_dir* folder = selected->getDirectory()) {
            // The count uses the medium's total size, not its free space, so it assumes whole
            // media for the archive.
            uint64_t total = 0, free = 0, available = 0;
            folder->GetSpace(&total, &free, &available);
            // A total still at 0 gives no size to divide by, so the sentence is left out.
            if (total > 0) {
                // An archive of 5,000,000,000 bytes on 2,000,000,000-byte media gives 3.5, shown
                // as 3.
                const double count = size / double(total) + 1.0;
                if (count > 1.0) {
                    const AnyValue counts[] = {AnyValue(uint64_t(count))};
                    text += AnyValue::formatMessage(Text(719, u"Estimated disk count is {0}."),
                                                    counts, 1);
                }
            }
        }
    }
    showDescription(text);
}

FXString FXQBackupCompressPage::durationText(uint64_t seconds) {
    if (seconds > 86400) return Text(3869, u"more than 1 day");
    if (seconds <= 59) return Text(3864, u"less than 1 min");
    // Packs the time as decimal digits hhmmss, so that rounding works on the digits a person
    // reads: 5025 s is 1 h 23 min 45 s and becomes 12345.
    uint64_t v = (seconds / 3600) * 10000 + (seconds / 60 % 60) * 100 + seconds % 60;
    // One leading digit is kept, two when the first is a 1.
    uint64_t d = 100;
    // Looks for the power of ten of the leading digit. From 60 seconds on v is at least 100, so q
    // is at least 1 when the loop stops; the largest v, 240000, stops it at d = 100000.
    for (int i = 0; i < 5; ++i) {
        const uint64_t q = v / d;
        if (q <= 9) {
            // Cuts off, never rounds up. 12345 has a leading 1 and becomes 12000, so 1 hour 20
            // minutes; 20304 becomes 20000, so 2 hours; 135 becomes 130, so 1 minute 30 seconds.
            v = q == 1 ? (v * 10 / d) * d / 10 : q * d;
            break;
        }
        d *= 10;
    }
    const struct {
        uint64_t value;
        uint32_t message;
        const char16_t* pattern;
    } parts[] = {
        {v / 10000, 3863, u"{0, choice, 0#|1#1 hour|1<{0} hours}"},
        {v / 100 % 100, 3868, u"{0, choice, 0#|1#1 minute|1<{0} minutes}"},
        {v % 100, 3870, u"{0, choice, 0#|1#1 second|1<{0} seconds}"},
    };
    FXString out;
    for (const auto& part : parts) {
        // Leaves out empty units. The leading digit survives the rounding, so at least one part
        // remains.
        if (part.value == 0) continue;
        const AnyValue arg[] = {AnyValue(uint32_t(part.value))};
        if (!out.empty()) out += FXString(u" ");
        out += AnyValue::formatMessage(Text(part.message, part.pattern), arg, 1);
    }
    return out;
}

// Counts attempts, including those where zlib failed.
uint32_t FXQBackupCompressPage::measurementRuns() {
    return TheRates().runs;
}

// Reads the stored value without starting a measurement. None gives 0 here, but 1 from
// measureCompressionRate.
double FXQBackupCompressPage::compressionRate(uint32_t level) {
    return level >= Normal && level <= Maximum ? TheRates().compression[level] : 0.0;
}

// Holds for the location of the last estimate by any page, and is 0 before the first.
double FXQBackupCompressPage::levelRate(uint32_t level) {
    return level <= Maximum ? TheRates().level[level] : 0.0;
}

double FXQBackupCompressPage::sizeRatio(uint32_t level) {
    return level <= Maximum ? kSizeRatio[level] : 0.0;
}

// Keeps a copy for descriptionText. description_ is not tested here, so callers must come after
// init has created it.
void FXQBackupCompressPage::showDescription(const FXString& text) {
    descriptionText_ = text;
    description_->setText(text);
}

/*
 * Shows a folder through the default preview and fills the note below it with figures measured in
 * the background. showItem picks the folder and hands a record to countSpace on a worker thread;
 * countSpace fills it and posts it back as a chore, and onSpace writes the note. The record
 * changes owner at each handover, and the giver lets go of it after the receiver has accepted it.
 * showItem starts with reset, so that an earlier count cannot write into the note of a new item.
 */
#include "fox_supp/fxq_file_dir_preview.h"

#include <unicode/unistr.h>

#include "fox_supp/fxq_any_value.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "processor/catalogue.h"
#include "processor/nls/text_services.h"
#include "toolkit/fx_label.h"

namespace {

constexpr uint32_t kSpaceText = 1630;
constexpr int32_t kAutomaticUnit = 5;
constexpr int32_t kAutomaticDigits = -1;

FXString Text(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return FXString(t && *t ? t : fallback);
}

FXString SizeText(uint64_t bytes) {
    return FXString(static_cast<const icu::UnicodeString&>(
        Processor::FormatSize(double(bytes), kAutomaticUnit, kAutomaticDigits)));
}

const FXMapEntry kDirPreviewMap[] = {
    FXMAPFUNC(MsgChore, FXQFileDirPreview::kSpaceChoreId, FXQFileDirPreview, onSpace),
};

}  // namespace

FXIMPLEMENT(FXQFileDirPreview, FXQFileDefaultPreview, kDirPreviewMap,
            sizeof(kDirPreviewMap) / sizeof(kDirPreviewMap[0]))

FXQFileDirPreview::FXQFileDirPreview(FXWindow* parent, FXQBrowser* browser, uint32_t options)
    : FXQFileDefaultPreview(parent, browser, options) {}

FXQFileDirPreview::~FXQFileDirPreview() {
    // The running count is cut loose before the labels go.
    reset();
}

FXQPreview* FXQFileDirPreview::create(FXWindow* parent, FXQBrowser* browser) {
    return new FXQFileDirPreview(parent, browser);
}

void FXQFileDirPreview::showItem(const FXQBrowserItem* item) {
    reset();
    shownAvailable_ = shownTotal_ = 0;
    // Declared out here because item and file may point at this folder until the method ends.
    std::unique_ptr<FXQFileBrowserItem> folder;
    const FXQFileBrowserItem* file = AsFileItem(item);
    if (file) {
        const FXQFileBrowserItem* target = file->getLinkTarget();
        const FXQFileBrowserItem* at = target ? target : file;
        i_dir* directory = at->getDirectory();
        // Existence is asked of the entry itself, the kind of its link target: a link to a regular
        // file is shown as the folder that holds the target.
        if ((!file->exists() || at->getKind() == FXQFileKind::Regular) && directory) {
            folder = std::make_unique<FXQFileBrowserItem>(directory);
            item = folder.get();
            file = folder.get();
        }
    }
    FXQFileDefaultPreview::showItem(item);
    FXLabel* note = noteLabel();
    FXQBrowser* browser = getBrowser();
    i_dir* directory = file ? file->getDirectory() : nullptr;
    if (browser && file && directory && browser->isVisible(item)) {
        auto record = std::make_unique<choreCalcData>();
        // The worker gets a directory of its own, since the item and its directory may be gone
        // while the count still runs.
        record->directory.reset(ReopenDirectory(directory));
        if (!record->directory) directory->ResetError();
        if (record->directory) {
            FXQThreadManager* manager = renew(this);
            // When start refuses, the record stays with the unique_ptr and is freed here.
            if (manager->start(&FXQFileDirPreview::countSpace, record.get())) record.release();
        }
    }
    if (note) note->setText(FXString(u" "));
}

void FXQFileDirPreview::countSpace(FXQThreadManager* manager, void* data) {
    // Takes ownership at once, so the record is freed on every way out unless postChore accepts
    // it.
    std::unique_ptr<choreCalcData> record(static_cast<choreCalcData*>(data));
    {
        // A share that asks for a logon must not prompt from here.
        FXQNoLogonPrompt quiet;
        // No result is tested here: a failure stays in the directory, where onSpace asks Succeeded
        // before it shows a figure.
        record->directory->GetSpace(&record->total, &record->free, &record->available);
    }
    if (manager->postChore(kSpaceChoreId, record.get())) record.release();
}

int32_t FXQFileDirPreview::onSpace(FXObject*, FXSelector, void* data) {
    auto* record = static_cast<choreCalcData*>(data);
    FXLabel* note = noteLabel();
    if (!note) return 1;
    if (record && record->directory && record->directory->Succeeded()) {
        const AnyValue args[2] = {AnyValue(SizeText(record->available)),
                                  AnyValue(SizeText(record->total))};
        note->setText(AnyValue::formatMessage(Text(kSpaceText, u"Free Space: {0}\nTotal Size: {1}"),
                                              args, 2));
        shownAvailable_ = record->available;
        shownTotal_ = record->total;
        note->show();
    } else {
        note->setText(FXString(u" "));
        shownAvailable_ = shownTotal_ = 0;
    }
    return 1;
}

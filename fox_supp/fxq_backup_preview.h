// What the file browser's preview tells of a backup archive: its comment,
// date and size, its volumes and whether a password protects it. The
// archive is opened through the multi-volume reader with a callback that
// asks for no other volume, read synchronously and never written.
//
// Everything in the text that comes from the archive (its comment, the
// path) goes into the mark-up protected, so a comment such as
// "<a href=exit>x</a>" shows literally. A UTF-16 comment of odd length
// shows its last byte as U+FFFD instead of dropping it; a BOCU-1 comment
// that does not decode shows what decodes followed by U+FFFD. Times in
// seconds become milliseconds in 64 bits (in 32 bits the product wraps for
// every date after January 1970).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fox_supp/fxq_file_preview.h"
#include "toolkit/fx_string.h"

class rio_dir;
class FXQTextView;

namespace FXQArchivePreview {

// Flags the preview gives the browser item.
enum : uint32_t { ItemNotArchive = 0x10000, ItemImage = 0x20000, ItemUnchecked = 0x40000 };

// The comment as a disk image stores it: UTF-16 (little-endian) after the
// bytes FF FE, else BOCU-1; both up to a zero.
std::u16string DecodeComment(const std::vector<uint8_t>& bytes);
int64_t Milliseconds(uint64_t seconds);

struct Description {
    FXString text;           // mark-up
    uint32_t itemFlag = 0;   // one of the flags above
    bool image = false;      // a disk image (its disks could be shown)
    bool unchecked = false;  // protected or damaged
    uint32_t volume = 0;     // 0 for an archive of one volume
};

// The archive named name in folder (path is what the text shows).
Description Describe(rio_dir* folder, const std::u16string& name, const std::u16string& path);

}  // namespace FXQArchivePreview

// The preview panel's page for a backup archive: the default preview of
// the file (its icon and name) and below it the description in a mark-up
// text view. The disks stored in an image are not shown here: the disk
// browser and its graph view belong to the disk-management layer above.
class FXQBackupFilePreview : public FXQFileDefaultPreview {
    FXDECLARE(FXQBackupFilePreview)
public:
    FXQBackupFilePreview(FXWindow* parent, FXQBrowser* browser, uint32_t options = kOptions);
    // The factory a file type of archives names.
    static FXQPreview* create(FXWindow* parent, FXQBrowser* browser);

    // An existing file of the file browser: its default preview, then what
    // its archive tells. Anything else leaves the preview as it is.
    void showItem(const FXQBrowserItem* item) override;
    // Shows the archive file of that folder; the same path twice reads the
    // archive once.
    void showArchive(rio_dir* folder, const std::u16string& name, const std::u16string& path);

    void layout() override;
    int32_t getDefaultHeight(int32_t width) override;

    FXQTextView* propertiesView() const { return properties_; }
    // What the archive told (not the window's shown state).
    const FXQArchivePreview::Description& described() const { return shown_; }
    const std::u16string& shownPath() const { return path_; }
    uint32_t readCount() const { return reads_; }

protected:
    FXQBackupFilePreview() = default;

private:
    FXQTextView* properties_ = nullptr;
    std::u16string path_;
    FXQArchivePreview::Description shown_;
    uint32_t reads_ = 0;
};

/*
 * Works out what kind of backup archive a file is and shows the result as marked-up text under the
 * file's title. showItem turns a browser item into folder, name and path, showArchive skips a path
 * it has already read, and Describe does the reading: it tries the file as a disk image, then as a
 * file archive, and otherwise reports that it is neither. The outcome is kept in shown_ and path_,
 * and layout and getDefaultHeight must agree on how title and text are stacked.
 */
#include "fox_supp/fxq_backup_preview.h"

#include <algorithm>
#include <memory>

#include "backup/callback.h"
#include "backup/file_writer/multi_volume_reader.h"
#include "fox_supp/fxq_any_value.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/fxq_text_view.h"
#include "processor/backup/file_archive.h"
#include "processor/catalogue.h"
#include "processor/errors_runtime.h"
#include "processor/nls/converter.h"
#include "processor/nls/date_format.h"
#include "processor/nls/size_format.h"
#include "resizer/backup/image_reader.h"
#include "toolkit/fx_label.h"

namespace FXQArchivePreview {
namespace {

// A catalogue message number with the built-in wording that Text falls back on when the catalogue
// has no text or an empty one.
struct Wording {
    uint32_t message;
    const char16_t* text;
};
// The numbers are positions in the array Described builds: 0 comment, 1 date, 2 size, 3 volume, 4
// path, 5 checked, 6 image. In a choice, 0# covers zero and 0< covers anything above it, so volume
// 0 gives "This is file archive." and volume 3 gives "This is volume 3 of multivolume file
// archive" with the path. Date and size appear only when value 5 is 1.
constexpr Wording kDescription{
    343,
    u"{3, choice, 0#This is {6, choice, 0#file|1#image} archive.\n|0<This is volume "
    u"<bold>{3}</bold> "
    u"of multivolume {6, choice, 0#file|1#image} archive <bold>{4}</bold>.\n\n}{0}\n\n{5, choice, "
    u"0#|0<Date: {1}\n}{5, choice, 0#|0<Size: {2}}"};
constexpr Wording kNotArchive{344, u"The selected file is not an Qorvane\u00A0Tessarin archive."};
constexpr Wording kNoComment{345, u"No description is available for this backup archive."};
constexpr Wording kNotLast{346,
                           u"This is not the last created volume of the backup archive. Please "
                           u"insert the last created volume to start working with this archive."};
constexpr Wording kProtected{347, u"The selected archive is password-protected."};

FXString Text(const Wording& w) {
    const char16_t* t = Processor::MessageText(w.message);
    return FXString(t && *t ? t : w.text);
}

// Whether the BOCU-1 bytes decode as a whole.
bool DecodesAll(Processor::ConverterICU& c, const uint8_t* bytes, size_t n,
                Processor::String& out) {
    // Emptied first because DecodeComment passes the same string again after a failed try, and a
    // leftover bogus state must not decide this one.
    out = Processor::String();
    c.ToUnicodeString(out, bytes, uint32_t(n));
    return !out.isBogus();
}

// Takes milliseconds and hands them to the formatter as a double through a pointer. Gives an empty
// string when no formatter can be created.
FXString FormatDate(int64_t ms) {
    std::unique_ptr<Processor::DateFormat> f(Processor::DateFormat::create(1));
    if (!f) return FXString();
    Processor::String out;
    const double value = double(ms);
    f->Format(out, &value);
    return FXString(static_cast<const icu::UnicodeString&>(out));
}

FXString FormatSize(int64_t bytes) {
    std::unique_ptr<Processor::SizeFormat> f(Processor::SizeFormat::create());
    if (!f) return FXString();
    Processor::String out;
    f->Format(out, double(bytes), f->PickUnit(double(bytes), 0), -1);
    return FXString(static_cast<const icu::UnicodeString&>(out));
}

FXString Described(const FXString& comment, const FXString& date, const FXString& size,
                   uint32_t volume, const std::u16string& path, bool checked, bool image) {
    // The order here is the numbering used in kDescription, and the count passed below must match
    // the array. The two flags become 0 or 1 because the choices compare numbers.
    const AnyValue values[] = {comment,
                               date,
                               size,
                               volume,
                               FXString(path.c_str()),
                               uint32_t(checked ? 1 : 0),
                               uint32_t(image ? 1 : 0)};
    return AnyValue::formatMarkup(Text(kDescription), values, 7);
}

FXString Warned(FXString text) {
    text.append(u"\n\n<bold>");
    // The catalogue's own text: mark-up of this program, not of the archive.
    text.appendString(Text(kProtected));
    text.append(u"</bold>");
    return text;
}

}  // namespace

int64_t Milliseconds(uint64_t seconds) {
    // Any 32-bit count of seconds fits many times over.
    return int64_t(seconds) * 1000;
}

std::u16string DecodeComment(const std::vector<uint8_t>& bytes) {
    std::u16string out;
    // For example FF FE 41 00 42 gives "A" and then U+FFFD for the lone 42. A lone zero byte at
    // the end adds nothing, as it is read as part of the terminator.
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        size_t i = 2;
        for (; i + 1 < bytes.size(); i += 2) {
            const char16_t u = char16_t(bytes[i] | (bytes[i + 1] << 8));
            if (!u) return out;
            out.push_back(u);
        }
        // A byte left over is half a unit: shown, not dropped.
        if (i < bytes.size() && bytes[i] != 0) out.push_back(u'\uFFFD');
        return out;
    }
    // Without a zero byte the text runs to the end of the data. An empty result makes Describe
    // show its wording for a missing comment.
    size_t n = 0;
    while (n < bytes.size() && bytes[n]) ++n;
    if (!n) return out;
    std::unique_ptr<Processor::ConverterICU> c(Processor::ConverterICU::create("BOCU-1"));
    // A lone U+FFFD tells that a comment exists but could not be read; an empty string would pass
    // for no comment at all.
    if (!c || !c->HasHandle()) return std::u16string(u"\uFFFD");
    Processor::String text;
    if (DecodesAll(*c, bytes.data(), n, text)) {
        out.assign(text.getBuffer(), size_t(text.length()));
        return out;
    }
    // What decodes, then a mark that the rest did not. The converter
    // substitutes bad bytes inside the text itself; what fails is a
    // sequence cut at the end, at most a few bytes long.
    for (size_t k = n; k-- > 0 && n - k <= 8;)
        if (DecodesAll(*c, bytes.data(), k, text)) {
            // The longest decodable beginning wins, since lengths are tried downwards from n - 1
            // to n - 8: for n = 20 that is 19 to 12 bytes.
            out.assign(text.getBuffer(), size_t(text.length()));
            break;
        }
    // Added whether or not a shorter piece decoded, so a damaged comment is not mistaken for a
    // complete one.
    out.push_back(u'\uFFFD');
    return out;
}

Description Describe(rio_dir* folder, const std::u16string& name, const std::u16string& path) {
    Description d;
    // The default answer: it stays in place on the last return, when neither kind of reader
    // accepts the file.
    d.text = Text(kNotArchive);
    Common::Error e;
    std::unique_ptr<backupmedia::MultiFileArchiveReader> reader =
        backupmedia::CreateMultiFileArchiveReader(
            folder, name.c_str(), std::make_unique<DummyMultiFileArchiveCallBack>(), e);
    if (!reader || e.Failed()) {
        // Only the text tells this case apart. The flag is the same as for a foreign file, which
        // also makes showArchive read the file again next time.
        if (e.Code() == Processor::Err::NotLastVolume) d.text = Text(kNotLast);
        d.itemFlag = ItemNotArchive;
        return d;
    }
    // A single volume is stored as 0, the value that selects the short "This is" wording.
    d.volume = reader->VolumeCount() > 1 ? reader->VolumeCount() : 0;
    // Asked now because the reader is given away below and the pointer is null from then on.
    const int64_t size = reader->GetSize();

    // Opens the archive a second time, since the first stream went to the image reader. It
    // captures by reference and so may be used only within this call; a failure gives null.
    auto reopen = [&]() -> std::unique_ptr<ri_file> {
        Common::Error again;
        std::unique_ptr<backupmedia::MultiFileArchiveReader> r =
            backupmedia::CreateMultiFileArchiveReader(
                folder, name.c_str(), std::make_unique<DummyMultiFileArchiveCallBack>(), again);
        if (!r || again.Failed()) return nullptr;
        return std::unique_ptr<ri_file>(r.release());
    };
    // A disk image? The image reader destroys the stream it does not take.
    std::unique_ptr<resizer::BackupImageReader> image;
    std::unique_ptr<DaProcessor::FileBackupReader> files;
    try {
        if (resizer::CreateBackupImageReader(std::unique_ptr<ri_file>(reader.release()), image)
                .Failed())
            image.reset();
    } catch (const Common::Error&) {
        // An exception here means only that the file is not taken as an image; the file archive is
        // tried next.
        image.reset();
    }
    if (!image) {
        DaProcessor::FileArchiveFactory* f = DaProcessor::GetFileArchiveFactory();
        std::unique_ptr<ri_file> stream = f ? reopen() : nullptr;
        if (stream) {
            try {
                files = f->CreateReader(stream);
            } catch (const Common::Error&) {
                // The same rule as for the image: a throw leaves no reader, and the function ends
                // with the default text.
                files.reset();
            }
        }
    }
    if (image) {
        d.image = true;
        bool checked = false;
        FXString comment, date;
        try {
            const std::vector<uint8_t>* bytes = image->GetArchiveComment();
            const std::u16string text = bytes ? DecodeComment(*bytes) : std::u16string();
            // Set before the password check, so a protected image still shows its comment, though
            // not its date.
            comment = text.empty() ? Text(kNoComment) : FXString(text.c_str());
            // Asked with no password at all: true means that the image opens without one.
            checked = image->CheckPassword(nullptr, 0);
            if (checked) date = FormatDate(Milliseconds(image->GetImageTime(0)));
        } catch (const Common::Error&) {
            // Covers a throw after the check passed too, for instance while reading the time, so
            // damaged data ends up marked the same way as a protected archive.
            checked = false;
        }
        d.text = Described(comment.empty() ? Text(kNoComment) : comment, date, FormatSize(size),
                           d.volume, path, checked, true);
        d.itemFlag = ItemImage;
        if (!checked) {
            d.unchecked = true;
            // An unchecked image loses both the image mark and its flag, so callers do not treat
            // its disks as readable. The text was already built with the image wording and keeps
            // it.
            d.image = false;
            d.text = Warned(d.text);
            d.itemFlag = ItemUnchecked;
        }
        return d;
    }
    if (files) {
        bool checked = false;
        FXString comment, date;
        try {
            checked = files->CheckPassword(nullptr, 0);
            // The count stays 0 without the password, so unlike an image a protected file archive
            // shows neither date nor comment.
            const uint32_t count = checked ? files->GetPitCount() : 0;
            if (count) {
                // Uses the count itself as the index, and passes the time on without Milliseconds,
                // unlike the image's time.
                date = FormatDate(int64_t(files->GetPitTime(int(count))));
                const Processor::String c = files->GetPitComment(int(count));
                if (c.length()) comment = FXString(static_cast<const icu::UnicodeString&>(c));
            }
        } catch (const Common::Error&) {
            checked = false;
        }
        d.text = Described(comment.empty() ? Text(kNoComment) : comment, date, FormatSize(size),
                           d.volume, path, checked, false);
        // When the check passes, itemFlag stays 0: a readable file archive carries none of the
        // flags.
        if (!checked) {
            d.unchecked = true;
            d.text = Warned(d.text);
            d.itemFlag = ItemUnchecked;
        }
        return d;
    }
    d.itemFlag = ItemNotArchive;
    return d;
}

}  // namespace FXQArchivePreview

FXIMPLEMENT(FXQBackupFilePreview, FXQFileDefaultPreview, nullptr, 0)

FXQBackupFilePreview::FXQBackupFilePreview(FXWindow* parent, FXQBrowser* browser, uint32_t options)
    : FXQFileDefaultPreview(parent, browser, options) {
    // The archive's own description takes the place of the type text and
    // of the note that a file has no properties.
    if (descriptionLabel()) descriptionLabel()->hide();
    if (noteLabel()) noteLabel()->hide();
    // On the base colour, as the preview itself.
    properties_ = new FXQTextView(this, nullptr, 0, TEXTVIEW_BASE_BACK);
}

FXQPreview* FXQBackupFilePreview::create(FXWindow* parent, FXQBrowser* browser) {
    return new FXQBackupFilePreview(parent, browser);
}

void FXQBackupFilePreview::showItem(const FXQBrowserItem* item) {
    const FXQFileBrowserItem* file = AsFileItem(item);
    // Returns before anything is touched, so the previous preview stays in view for folders and
    // missing files.
    if (!file || !file->exists() || !file->isRegularFile()) return;
    FXQFileDefaultPreview::showItem(item);
    // The title and its icon are the default preview's; the labels below
    // it stay hidden.
    if (descriptionLabel()) descriptionLabel()->hide();
    if (noteLabel()) noteLabel()->hide();
    auto* folder = dynamic_cast<rio_dir*>(file->getContainer());
    const FXString name = file->getName();
    const FXString full = file->getFullName();
    if (!folder) {
        // Forgetting the path lets the next archive be read even if it is the one shown before.
        path_.clear();
        shown_ = FXQArchivePreview::Description();
        shown_.itemFlag = FXQArchivePreview::ItemNotArchive;
        properties_->setText(FXString());
        recalc();
        return;
    }
    showArchive(folder, std::u16string(name.text(), size_t(name.length())),
                std::u16string(full.text(), size_t(full.length())));
}

void FXQBackupFilePreview::showArchive(rio_dir* folder, const std::u16string& name,
                                       const std::u16string& path) {
    // Compares the path only, so a file changed on disk under the same path is not read again
    // while it is the one shown.
    if (!path_.empty() && path_ == path) return;
    reads_ += 1;
    shown_ = FXQArchivePreview::Describe(folder, name, path);
    // A file that was not recognised leaves the path empty. Choosing it again then repeats the
    // read, which can succeed once the right volume has been inserted.
    path_ = shown_.itemFlag == FXQArchivePreview::ItemNotArchive ? std::u16string() : path;
    properties_->setText(shown_.text);
    recalc();
}

void FXQBackupFilePreview::layout() {
    // Only half the top padding is used; getDefaultHeight counts the same half, and the two must
    // change together.
    const int32_t left = paddingLeft_, top = paddingTop_ / 2;
    const int32_t width = std::max(0, getWidth() - paddingLeft_ - paddingRight_);
    int32_t y = top;
    if (FXLabel* title = titleLabel(); title && title->shown()) {
        const int32_t h = title->getDefaultHeight(width);
        title->position(left, y, width, h);
        y += h;
    }
    // The text gets what the title leaves, at least 0: with height 100, y = 30 and bottom padding
    // 4 it is 66 high.
    properties_->position(left, y, width, std::max(0, getHeight() - y - paddingBottom_));
    flags_ &= ~WINFLAG_DIRTY;
}

int32_t FXQBackupFilePreview::getDefaultHeight(int32_t width) {
    const int32_t inner = std::max(0, width - paddingLeft_ - paddingRight_);
    int32_t h = paddingTop_ / 2 + paddingBottom_;
    if (FXLabel* title = titleLabel(); title && title->shown()) h += title->getDefaultHeight(inner);
    return h + properties_->getDefaultHeight(inner);
}

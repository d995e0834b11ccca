/*
 * Supplies the items of the log tree (root, log file, message) and the iterator that turns a
 * file's events into messages. A file item works through its stub, which it loads when the
 * contents are asked for. The iterator opens the file for a pass, reads one event ahead and builds
 * a message when the current item is wanted. A message copies the event's fields and owns a clone
 * of its file item, so it can outlive the walk; with the event's offset and length it can read a
 * cut text again later.
 */
#include "products/imager/logview/fxq_log_browser_item.h"

#include <algorithm>
#include <memory>
#include <string>

#include "processor/resources/xml_file.h"
#include "products/imager/logview/fxq_log_texts.h"

FXIMPLEMENT(FXQLogBrowserItem, FXQBrowserItem, nullptr, 0)
FXIMPLEMENT(FXQLogBrowserRootItem, FXQLogBrowserItem, nullptr, 0)
FXIMPLEMENT(FXQLogBrowserFile, FXQLogBrowserItem, nullptr, 0)
FXIMPLEMENT(FXQLogBrowserMessage, FXQLogBrowserItem, nullptr, 0)

namespace {

// Numbers of messages without an "id"; GUI thread only.
uint32_t g_messageCounter = 1000;

template <class T>
int32_t order(T a, T b) {
    // Compares instead of subtracting, as a difference of unsigned values would wrap.
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// The number the next message will draw from the counter; asking does not use it up.
uint32_t LogMessages::peekCounter() {
    return g_messageCounter;
}

// --- base ---

bool FXQLogBrowserItem::getFieldText(uint32_t, FXString&) const {
    return false;
}

int32_t FXQLogBrowserItem::compareField(uint32_t, const FXQLogBrowserItem*) const {
    return 0;
}

const FXQLogBrowserItem* FXQLogBrowserItem::cast(const FXQBrowserItem* item) {
    // Gives null for null and for foreign items, so callers can pass what they have and test the
    // result.
    if (!item || !item->isMemberOf(FXQLogBrowserItem::metaClassCell)) return nullptr;
    return static_cast<const FXQLogBrowserItem*>(item);
}

// --- root ---

int32_t FXQLogBrowserRootItem::getRelation(const FXQBrowserItem* other) const {
    const FXQLogBrowserItem* log = cast(other);
    // 1 means the same item and 2 one below this, as in the file's getRelation(). What is not a
    // root gets 2 here, null and foreign items included.
    return log && log->isRoot() ? 1 : 2;
}

// --- file ---

FXQLogBrowserFile::FXQLogBrowserFile(i_dir* folder, i_dir::iterator* entry)
    : stub_(new FXQLogBrowserFileStub(folder, entry)) {}

FXString FXQLogBrowserFile::getName() const {
    return stub_ ? stub_->getName() : FXString();
}

uint32_t FXQLogBrowserFile::getNumber() const {
    return stub_ ? stub_->getFileNumber() : 0;
}

FXString FXQLogBrowserFile::getUuid() const {
    if (!stub_ || !stub_->load()) return FXString();
    return stub_->getUuid();
}

uint32_t FXQLogBrowserFile::status() const {
    if (!stub_) return LogStatus::None;
    // The result is not tested, because the status is wanted for a file that failed to load as
    // well.
    stub_->load();
    return stub_->getStatus();
}

bool FXQLogBrowserFile::getFieldText(uint32_t field, FXString& out) const {
    if (field != LogField::FileNameText || !stub_) return false;
    FXString text = LogTexts::fileNameText(stub_->getTime());
    if (text.empty()) return false;
    out = text;
    return true;
}

int32_t FXQLogBrowserFile::getRelation(const FXQBrowserItem* other) const {
    const FXQLogBrowserItem* log = cast(other);
    if (!log || !stub_) return 0;
    if (log->getType() == TypeFile) {
        const auto* file = static_cast<const FXQLogBrowserFile*>(log);
        if (!file->stub_) return 0;
        if (file->stub_.Get() == stub_.Get()) return 1;
        i_dir* mine = stub_->getFolder();
        i_dir* theirs = file->stub_->getFolder();
        // Folder and name make the identity; time and size do not count, so a rescan recognises a
        // file that has changed.
        if (!mine || !theirs || mine->CompareDirectory(theirs) != 0) return 0;
        return FXString::compare(stub_->getName(), file->stub_->getName()) == 0 ? 1 : 0;
    }
    if (log->getType() == TypeMessage) {
        const FXQLogBrowserItem* parent = log->getParent();
        return parent && isSameItem(parent) ? 2 : 0;
    }
    return 0;
}

bool FXQLogBrowserFile::saveTo(o_file* stream) const {
    if (!stub_ || !stream) return false;
    if (!stub_->load()) return false;
    std::unique_ptr<Processor::XmlDocument> document = stub_->readDocument();
    // True only when the document was read, its text was written and the stream reports no failure
    // afterwards.
    return document && Processor::XmlToText(*document, stream, 3) && !stream->Failed();
}

// --- message ---

namespace {

FXString WithMarker(const LogRead::CutText& message) {
    if (!message.cut) return FXString(message.text.c_str());
    FXString marker = LogTexts::cutMarker(message.fullBytes);
    std::u16string text = message.text;
    text.append(marker.text(), size_t(marker.length()));
    return FXString(text.c_str());
}

}  // namespace

FXQLogBrowserMessage::FXQLogBrowserMessage(const FXQLogBrowserFile& file,
                                           const LogRead::Event& event, uint64_t ordinal)
    : parent_(static_cast<FXQLogBrowserFile*>(file.clone())), ordinal_(ordinal) {
    // Drawn for events with an id too: if the first two messages have id 7 and no id, they get the
    // numbers 7 and 1001. An event without an id gets a new number each time an item is built for
    // it, so getRelation() matches it with copies of that item, not with one from another walk.
    uint32_t counter = g_messageCounter++;
    number_ = event.hasId ? event.id : counter;
    level_ = event.level;
    module_ = event.module;
    code_ = event.code;
    time_ = event.time;
    text_ = WithMarker(event.message);
    offset_ = event.offset;
    length_ = event.length;
    cut_ = event.message.cut;
}

FXString FXQLogBrowserMessage::readViewText() const {
    // A text that was not cut is complete already. The failures below fall back to the list text
    // as well, so the caller gets some text in each case.
    if (!cut_ || !parent_ || !parent_->stub()) return text_;
    std::unique_ptr<si_file> file = parent_->stub()->openForPass();
    if (!file) return text_;
    LogRead::FileSource source(file.get(), offset_, length_);
    LogRead::Event event;
    if (!LogRead::ReadEventAt(source, LogRead::kViewTextUnits, event)) return text_;
    // The place must still hold this event: its fields and the start of its
    // message as the list read them.
    const std::u16string listed(text_.text(), size_t(text_.length()));
    const std::u16string& read = event.message.text;
    // Limits the comparison to what a list text may hold, so the longer text read now does not
    // count as a difference.
    const size_t kept = std::min(read.size(), LogRead::kListTextUnits);
    // The id is compared only when the event has one; otherwise number_ came from the counter and
    // is not in the file.
    if (event.level != level_ || event.module != module_ || event.code != code_ ||
        event.time != time_ || (event.hasId && event.id != number_) ||
        listed.compare(0, kept, read, 0, kept) != 0)
        return text_;
    return WithMarker(event.message);
}

// The parent is cloned because the destructor deletes it; sharing the pointer would free it twice.
// The number is copied rather than drawn anew, so the copy counts as the same item. A new field
// has to be added to this list by hand.
FXQLogBrowserMessage::FXQLogBrowserMessage(const FXQLogBrowserMessage& other)
    : FXQLogBrowserItem(other),
      parent_(other.parent_ ? static_cast<FXQLogBrowserFile*>(other.parent_->clone()) : nullptr),
      number_(other.number_),
      level_(other.level_),
      module_(other.module_),
      code_(other.code_),
      time_(other.time_),
      text_(other.text_),
      offset_(other.offset_),
      length_(other.length_),
      ordinal_(other.ordinal_),
      cut_(other.cut_) {}

FXQLogBrowserMessage::~FXQLogBrowserMessage() {
    delete parent_;
}

bool FXQLogBrowserMessage::getFieldText(uint32_t field, FXString& out) const {
    switch (field) {
        case LogField::Number:
            out = FXString::fromUnsigned(number_);
            return true;
        case LogField::Module:
            out = FXString::fromUnsigned(module_);
            return true;
        case LogField::Code:
            out = LogTexts::codeText(module_, code_);
            return true;
        case LogField::Date:
            return LogTexts::formatTime(LogTexts::DateKind::ShortDate, time_, out);
        case LogField::Time:
            return LogTexts::formatTime(LogTexts::DateKind::MediumTime, time_, out);
        case LogField::DateTime:
            return LogTexts::formatTime(LogTexts::DateKind::LongDateMediumTime, time_, out);
        case LogField::Message:
        case LogField::Description:
            out = text_;
            return true;
        case LogField::MessageLine:
            out = LogTexts::messageLine(text_);
            return true;
        default:
            return false;
    }
}

int32_t FXQLogBrowserMessage::compareField(uint32_t field, const FXQLogBrowserItem* other) const {
    if (!other || !other->isMessage()) return 0;
    const auto* m = static_cast<const FXQLogBrowserMessage*>(other);
    switch (field) {
        case LogField::Number:
            return order(number_, m->number_);
        case LogField::Module:
            return order(module_, m->module_);
        case LogField::Code:
            return order(code_, m->code_);
        case LogField::Date:
        case LogField::Time:
            // Both columns sort by the full time, so sorting by time of day still keeps the days
            // apart.
            return order(time_, m->time_);
        case LogField::Message:
        case LogField::MessageLine: {
            int32_t c = FXString::compare(text_, m->text_);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        default:
            return 0;
    }
}

int32_t FXQLogBrowserMessage::getRelation(const FXQBrowserItem* other) const {
    const FXQLogBrowserItem* log = cast(other);
    if (!log || !log->isMessage() || !parent_) return 0;
    const auto* m = static_cast<const FXQLogBrowserMessage*>(log);
    return m->parent_ && parent_->isSameItem(m->parent_) && m->number_ == number_ ? 1 : 0;
}

// --- iterator ---

struct FXQLogBrowserFileIterator::Pass {
    Pass(std::unique_ptr<si_file> f, uint64_t offset)
        : file(std::move(f)), source(file.get(), offset), reader(source, LogRead::kListTextUnits) {}
    // The order of these members matters: they are initialised as declared, source needs file to
    // hold the moved pointer, and reader is built on source.
    std::unique_ptr<si_file> file;
    LogRead::FileSource source;
    LogRead::Reader reader;
    uint64_t count = 0;
};

FXQLogBrowserFileIterator::FXQLogBrowserFileIterator(const FXQLogBrowserFile* file)
    : FXQBrowserIterator(file, nullptr) {}

FXQLogBrowserFileIterator::FXQLogBrowserFileIterator(const FXQLogBrowserFile* file, uint64_t from)
    : FXQBrowserIterator(file, nullptr), from_(from) {}

const FXQLogBrowserFile* FXQLogBrowserFileIterator::file() const {
    return static_cast<const FXQLogBrowserFile*>(parent());
}

bool FXQLogBrowserFileIterator::firstOwn() {
    pass_.reset();
    atEvent_ = false;
    position_ = 0;
    const FXQLogBrowserFile* f = file();
    if (!f || !f->stub() || !f->stub()->load()) return false;
    FXQLogBrowserFileStub* stub = f->stub();
    uint64_t at = 0, offset = 0;
    std::string root;
    // A walk that starts further in begins at a checkpoint instead of the file's head. It yields
    // the index and offset of an event and the root string that resume() needs in place of open().
    if (from_ != 0 && !stub->checkpointBefore(from_, at, offset, root)) return false;
    std::unique_ptr<si_file> opened = stub->openForPass();
    if (!opened) return false;
    pass_ = std::make_shared<Pass>(std::move(opened), offset);
    pass_->count = stub->getEventCount();
    if (from_ == 0) {
        if (!pass_->reader.open()) return false;
    } else {
        pass_->reader.resume(root);
    }
    position_ = at;
    atEvent_ = position_ < pass_->count && pass_->reader.next(event_);
    // The events before the start are read, but make no items.
    while (atEvent_ && position_ < from_) {
        // If the checkpoint for from_ = 130 lies at event 100, events 100 to 129 are passed over
        // here and the walk stands at 130.
        ++position_;
        atEvent_ = position_ < pass_->count && pass_->reader.next(event_);
    }
    return hasOwnChild();
}

bool FXQLogBrowserFileIterator::hasOwnChild() {
    return atEvent_;
}

void FXQLogBrowserFileIterator::next() {
    if (walkingOwn() && atEvent_) {
        // atEvent_ is set only after pass_ was made, so pass_ can be used here. position_ moves
        // together with event_, as the message takes both.
        ++position_;
        // The file was judged whole by the load; a fault now (it changed
        // under the same size) ends the messages there.
        atEvent_ = position_ < pass_->count && pass_->reader.next(event_);
    }
    FXQBrowserIterator::next();
}

void FXQLogBrowserFileIterator::computeCurrent() {
    // The message is built when asked for, not while stepping, so events that are merely passed
    // over draw no number from the counter.
    if (walkingOwn() && atEvent_)
        cacheCurrent(new FXQLogBrowserMessage(*file(), event_, position_));
    else
        FXQBrowserIterator::computeCurrent();
}

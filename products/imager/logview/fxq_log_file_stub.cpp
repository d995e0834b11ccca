/*
 * Reads one log file in a single streaming pass and keeps a small summary of it: status, uuid,
 * event count, root name and the offset of one event in every 4096. load runs that pass under the
 * stub's lock. openForPass, checkpointBefore and readDocument build on its result and give null or
 * false until a load has found a root, and again after unload.
 */
#include "products/imager/logview/fxq_log_file_stub.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "file/file_object.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"
#include "products/imager/logview/fxq_log_reader.h"

namespace {

// Stubs are made on the GUI thread only.
uint32_t g_nextFileNumber = 0;

// Holds a stub's lock for a scope.
class StubLock {
public:
    explicit StubLock(const Processor::ProtectedObject& o) : o_(o) { o_.Lock(); }
    ~StubLock() { o_.Unlock(); }
    StubLock(const StubLock&) = delete;
    StubLock& operator=(const StubLock&) = delete;

private:
    const Processor::ProtectedObject& o_;
};

}  // namespace

FXQLogBrowserFileStub::FXQLogBrowserFileStub(i_dir* folder, i_dir::iterator* entry)
    : number_(g_nextFileNumber++) {
    if (folder) folder_.reset(folder->OpenDirectory(u"."));
    if (entry) {
        name_ = FXString(entry->GetName());
        time_ = entry->GetModificationTime();
        size_ = entry->GetSize();
    }
}

FXQLogBrowserFileStub::~FXQLogBrowserFileStub() = default;

bool FXQLogBrowserFileStub::load() {
    StubLock lock(*this);
    if (!loaded_) readFile();
    return hasRoot_;
}

// load calls this with the lock held. The results are reset before the first early return, so a
// file that cannot be read leaves status None and no events instead of an earlier load's values.
void FXQLogBrowserFileStub::readFile() {
    loaded_ = true;
    hasRoot_ = false;
    events_ = 0;
    checkpoints_.clear();
    idsRise_ = false;
    status_ = LogStatus::None;
    uuid_ = FXString();
    if (!folder_) return;
    std::unique_ptr<i_dir::iterator> entry(folder_->FindEntry(name_.text()));
    if (!entry) return;
    std::unique_ptr<si_file> file(folder_->OpenFileAt(entry.get(), false));
    time_ = entry->GetModificationTime();
    size_ = entry->GetSize();
    if (!file) return;
    // The messages are not kept: the pass only judges the file and counts.
    LogRead::FileSource source(file.get());
    LogRead::Reader reader(source, 0);
    if (!reader.open()) return;
    LogRead::Event event;
    uint64_t count = 0;
    uint32_t status = LogStatus::None;
    bool completed = false;
    bool rising = true;
    uint32_t lastId = 0;
    std::vector<uint64_t> checkpoints;
    while (reader.next(event)) {
        // The test comes before count goes up, so events 0, 4096, 8192 and so on are noted and
        // entry i belongs to event i * 4096, as checkpointBefore assumes.
        if (count % kCheckpointEvery == 0) checkpoints.push_back(event.offset);
        // Once false it stays false. The first event is not compared, so an id of 0 may open the
        // file; ids 3, 4, 4 fail at the third event.
        rising = rising && event.hasId && (count == 0 || event.id > lastId);
        lastId = event.id;
        ++count;
        // The status only climbs here: after an Error it is 3, and a later Warning leaves it
        // there.
        if (event.level == LogLevel::Warning && status < LogStatus::Warnings)
            status = LogStatus::Warnings;
        else if ((event.level == LogLevel::Error || event.level == LogLevel::Fatal) &&
                 status < LogStatus::Errors)
            status = LogStatus::Errors;
        // Only the last event's verdict counts.
        completed = event.level == LogLevel::Information && event.module == 1 && event.code == 1007;
    }
    // A document read only in part is no log: a truncated file shows
    // nothing rather than half its events with a wrong status.
    if (!reader.complete()) return;
    hasRoot_ = true;
    events_ = count;
    checkpoints_ = std::move(checkpoints);
    rootName_ = reader.rootName();
    idsRise_ = rising;
    const std::u16string& uuid = reader.uuid().text;
    uuid_ = FXString(uuid.c_str());
    // A completing last event wins over warnings and errors: a file with an Error in the middle
    // and that event at its end gets 5, not 3. Without events the status stays None.
    if (count != 0) status_ = completed ? LogStatus::Completed : status;
}

std::unique_ptr<si_file> FXQLogBrowserFileStub::openForPass() const {
    int64_t size = 0;
    {
        // The lock covers the values load and unload change; folder_ and name_ are set by the
        // constructor alone, so the folder lookup runs outside it.
        StubLock lock(*this);
        if (!hasRoot_ || !folder_) return nullptr;
        size = size_;
    }
    std::unique_ptr<i_dir::iterator> entry(folder_->FindEntry(name_.text()));
    if (!entry || entry->GetSize() != size) return nullptr;
    return std::unique_ptr<si_file>(folder_->OpenFileAt(entry.get(), false));
}

bool FXQLogBrowserFileStub::checkpointBefore(uint64_t ordinal, uint64_t& at, uint64_t& offset,
                                             std::string& rootName) const {
    StubLock lock(*this);
    if (!hasRoot_ || checkpoints_.empty()) return false;
    // An ordinal past the end is held to the last checkpoint. With 5000 events there are two, so
    // ordinal 4500 gives index 1 and at 4096, and ordinal 10000 gives index 2, cut to 1.
    const uint64_t index = std::min<uint64_t>(ordinal / kCheckpointEvery, checkpoints_.size() - 1);
    at = index * kCheckpointEvery;
    offset = checkpoints_[size_t(index)];
    rootName = rootName_;
    return true;
}

bool FXQLogBrowserFileStub::idsRise() const {
    StubLock lock(*this);
    return hasRoot_ && idsRise_;
}

uint64_t FXQLogBrowserFileStub::getEventCount() const {
    StubLock lock(*this);
    return events_;
}

std::unique_ptr<Processor::XmlDocument> FXQLogBrowserFileStub::readDocument() const {
    std::unique_ptr<si_file> file = openForPass();
    if (!file) return nullptr;
    auto document = std::make_unique<Processor::XmlDocument>();
    int32_t line = 0, column = 0;
    LogRead::FileSource source(file.get());
    if (!Processor::ParseXmlStream(*document, source, line, column) || !document->Root())
        return nullptr;
    return document;
}

// uuid_ and status_ are left as they were, so their getters go on giving the last load's values
// until the next load resets them.
void FXQLogBrowserFileStub::unload() {
    StubLock lock(*this);
    loaded_ = false;
    hasRoot_ = false;
    events_ = 0;
    checkpoints_.clear();
    checkpoints_.shrink_to_fit();
    idsRise_ = false;
}

FXString FXQLogBrowserFileStub::getUuid() const {
    StubLock lock(*this);
    return uuid_;
}

uint32_t FXQLogBrowserFileStub::getStatus() const {
    StubLock lock(*this);
    return status_;
}

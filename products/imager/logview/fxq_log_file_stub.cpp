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

// A log file read ahead in blocks: the reader asks for 1 KiB at a time,
// which unbuffered would be one system call per KiB of log. The block is
// part of the source (on the reading thread's stack): a heap block of this
// size per file would make the allocator sweep its free lists each time. The stub
// drops the file after the parse, so reading ahead of the reader is never
// seen. A read failure stays in the file's error state as the plain source
// keeps it.
class ReadAheadSource : public Processor::ByteSource {
public:
    explicit ReadAheadSource(i_file* file) : file_(file) {}

    uint32_t Read(void* buffer, uint32_t size) override {
        if (next_ == filled_) {
            next_ = filled_ = 0;
            if (file_->Failed()) return 0;
            uint32_t count = 0;
            file_->Read(buffer_.data(), kBlock, count);
            filled_ = count;
            if (count == 0) return 0;
        }
        uint32_t n = std::min(size, filled_ - next_);
        std::memcpy(buffer, buffer_.data() + next_, n);
        next_ += n;
        return n;
    }
    bool Failed() const override { return file_->Failed(); }
    void RecordError(const Common::Error& error) override {
        if (!file_->Failed()) file_->SetError(error);
    }

private:
    static constexpr uint32_t kBlock = 16 * 1024;
    i_file* file_;
    std::array<uint8_t, kBlock> buffer_;
    uint32_t next_ = 0;
    uint32_t filled_ = 0;
};

}  // namespace

int64_t LogAttributeSigned64(const Processor::XmlElement& element, const char* attribute,
                             int64_t fallback) {
    if (!element.HasAttribute(attribute)) return fallback;
    std::string text = element.GetAttributeNarrow(attribute);
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE) return 0;
    return int64_t(value);
}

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

std::shared_ptr<const Processor::XmlDocument> FXQLogBrowserFileStub::load() {
    StubLock lock(*this);
    if (!document_) readFile();
    if (!document_->Root()) return nullptr;
    return document_;
}

void FXQLogBrowserFileStub::readFile() {
    document_ = std::make_shared<Processor::XmlDocument>();
    status_ = LogStatus::None;
    uuid_ = FXString();
    if (!folder_) return;
    std::unique_ptr<i_dir::iterator> entry(folder_->FindEntry(name_.text()));
    if (!entry) return;
    std::unique_ptr<si_file> file(folder_->OpenFileAt(entry.get(), false));
    time_ = entry->GetModificationTime();
    size_ = entry->GetSize();
    if (file) {
        int32_t line = 0, column = 0;
        // A document read only in part is no log: a truncated file shows
        // nothing rather than half its events with a wrong status.
        ReadAheadSource source(file.get());
        if (!Processor::ParseXmlStream(*document_, source, line, column)) document_->Clear();
    }
    const Processor::XmlElement* root = document_->Root();
    if (!root) return;
    uuid_ = FXString(root->GetAttribute("uuid").c_str());
    if (root->children.empty()) return;
    const Processor::XmlElement& last = *root->children.back();
    if (last.GetAttributeUnsigned("level", 0) == LogLevel::Information &&
        last.GetAttributeUnsigned("module", 0) == 1 &&
        last.GetAttributeUnsigned("code", 0) == 1007) {
        status_ = LogStatus::Completed;
        return;
    }
    for (const auto& child : root->children) {
        uint32_t level = child->GetAttributeUnsigned("level", 0);
        if (level == LogLevel::Warning && status_ < LogStatus::Warnings)
            status_ = LogStatus::Warnings;
        else if ((level == LogLevel::Error || level == LogLevel::Fatal) &&
                 status_ < LogStatus::Errors)
            status_ = LogStatus::Errors;
    }
}

void FXQLogBrowserFileStub::unload() {
    StubLock lock(*this);
    document_.reset();
}

FXString FXQLogBrowserFileStub::getUuid() const {
    StubLock lock(*this);
    return uuid_;
}

uint32_t FXQLogBrowserFileStub::getStatus() const {
    StubLock lock(*this);
    return status_;
}

/*
 * Turns the record range of one archive entry into a plain input stream. OpenStoredFile stacks a
 * cache, a record reader and a DataReader on the archive, demands a file record at the front and
 * lets open_entry_data pick the stream. Reads then go down that stack, and errors are copied up at
 * each level.
 */
#include "archive/stored_file.h"

#include "processor/errors_runtime.h"

namespace Archive {
namespace {

// Reads a record that its reader owns.
class RecordView final : public i_file {
public:
    explicit RecordView(FileReader2* record) : record_(record) {}
    void Read(void* buffer, uint32_t size, uint32_t& count) override {
        record_->Read(buffer, size, count);
        if (record_->Failed()) SetError(record_->Error());
    }

private:
    FileReader2* record_;
};

// Owns the whole chain under one stored file.
class BackupStreamData final : public i_file {
public:
    explicit BackupStreamData(ri_file* archive) : cache_(archive) {}
    void Read(void* buffer, uint32_t size, uint32_t& count) override {
        inner_->Read(buffer, size, count);
        if (inner_->Failed()) SetError(inner_->Error());
    }

    // Each layer points at one declared above it. Destruction runs in reverse, so inner_ goes
    // first and cache_ last.
    CachedFile cache_;
    std::unique_ptr<ReaderImpl2> reader_;
    std::unique_ptr<DataReader> data_;
    std::unique_ptr<i_file> inner_;
};

}  // namespace

i_file* DataReader::NextElement(uint8_t& kind) {
    FileReader2* record = reader_->OpenNextRecord(kind);
    if (!record) {
        if (reader_->Failed()) SetError(reader_->Error());
        return nullptr;
    }
    // Null without an error set means the entry's data has ended; callers tell it from a failure
    // by Failed().
    if (kind >= RecordKind::LegacyPit) return nullptr;
    return new RecordView(record);
}

std::unique_ptr<i_file> OpenStoredFile(ri_file* archive, const Header::Item& item,
                                       Common::Error& error) {
    error.Reset();
    auto file = std::make_unique<BackupStreamData>(archive);
    file->reader_ =
        std::make_unique<ReaderImpl2>(&file->cache_, item.data_start, item.StoredLength());
    uint8_t kind = 0;
    if (!file->reader_->OpenNextRecord(kind) || kind != RecordKind::File) {
        error = file->reader_->Failed() ? file->reader_->Error()
                                        : Common::Error(COMMON_HERE, Processor::Err::Corrupted);
        // An item whose range ends before its first record lacks its file record, so this too
        // counts as corruption.
        if (error.Code() == Processor::Err::EndOfFile)
            error = Common::Error(COMMON_HERE, Processor::Err::Corrupted);
        return nullptr;
    }
    file->reader_->CloseRecord();
    file->data_ = std::make_unique<DataReader>(file->reader_.get());
    file->inner_.reset(open_entry_data(file->data_.get(), error));
    if (!file->inner_) return nullptr;
    return file;
}

}  // namespace Archive

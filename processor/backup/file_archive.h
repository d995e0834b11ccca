// The file-level archive as the archive locations and the place store see
// it: a builder made on a media writer, a reader made on a media reader,
// and the slot through which the file-level archive's library installs
// their makers. Until it is installed no file-level archive is made or
// read: writing asks for the image kind, and reading offers every stream
// to the image reader.
#pragma once

#include <cstdint>
#include <memory>

#include "file/file_object.h"
#include "processor/string.h"

namespace DaProcessor {

using PitHandle = uint64_t;

class FileBackupBuilder {
public:
    virtual ~FileBackupBuilder() = default;
    // Length 0: no password; false when refused.
    virtual bool SetPassword(const uint8_t* text, size_t length) = 0;
};

struct FileBackupSlot {
    int64_t timeMilliseconds = 0;
    uint8_t id[16] = {};
    uint32_t type = 0;  // 1 incremental, 2 differential, others full
    Processor::String description;
};

class FileBackupReader {
public:
    virtual ~FileBackupReader() = default;
    // Length 0: the empty password; false when refused.
    virtual bool CheckPassword(const uint8_t* text, size_t length) = 0;
    virtual uint32_t SlotCount() = 0;
    // Slots count from 1.
    virtual bool GetSlot(uint32_t slot, FileBackupSlot& out) = 0;
    // The handle of the pit with the identifier; 0 for none.
    virtual PitHandle FindPit(const uint8_t (&id)[16]) = 0;
};

class FileArchiveFactory {
public:
    virtual ~FileArchiveFactory() = default;
    // mode 0 a new archive, 1 incremental, 2 differential on the stream
    // (an appender's stream for 1 and 2). The stream is taken only when a
    // builder is made; otherwise it stays with the caller.
    virtual std::unique_ptr<FileBackupBuilder> CreateBuilder(std::unique_ptr<o_file>& media,
                                                             uint32_t mode) = 0;
    // A reader when the stream holds a readable file-level archive (the
    // stream is then taken), else none and the stream stays.
    virtual std::unique_ptr<FileBackupReader> CreateReader(std::unique_ptr<ri_file>& media) = 0;
};

// The installed makers (null: none). Not owned.
void SetFileArchiveFactory(FileArchiveFactory* factory);
FileArchiveFactory* GetFileArchiveFactory();

}  // namespace DaProcessor

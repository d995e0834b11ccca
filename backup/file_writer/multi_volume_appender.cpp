/*
 * Joins a volume reader and a volume writer into one file: reads, seeks and the size go to the
 * reader part, writes and commits to the writer part. Open must come first, since it loads the
 * existing set and then lets the writer part continue from it. Both parts report through the same
 * error state, which Control uses to choose between them. The factory gives the two parts separate
 * handles on one folder and hands out an appender after a successful Open.
 */
#include "backup/file_writer/multi_volume_appender.h"

#include <new>

namespace backupmedia {

using namespace Processor;

MultiFileArchiveAppender::MultiFileArchiveAppender(
    std::unique_ptr<rio_dir> directory, const std::u16string& name,
    std::unique_ptr<MultiFileArchiveCallBack> read_callback,
    std::unique_ptr<ExtendedFileSpace> space,
    std::unique_ptr<MultiFileArchiveCallBack> write_callback, bool same_medium)
    : MultiFileArchiveReader(std::move(directory), name, std::move(read_callback)),
      MultiFileArchiveWriter(std::move(space), name, std::move(write_callback), same_medium) {}

MultiFileArchiveAppender::~MultiFileArchiveAppender() = default;

void MultiFileArchiveAppender::Open() {
    MultiFileArchiveReader::Open();
    if (Succeeded()) ContinueFrom(*this);
}

void MultiFileArchiveAppender::Read(void* buffer, uint32_t length, uint32_t& count) {
    MultiFileArchiveReader::Read(buffer, length, count);
}

void MultiFileArchiveAppender::Write(const void* data, uint32_t length, uint32_t& written) {
    // Closes the volume files the reader part holds before the writer part works on; with an empty
    // cache this costs next to nothing.
    CloseVolumes();
    MultiFileArchiveWriter::Write(data, length, written);
}

void MultiFileArchiveAppender::Commit() {
    CloseVolumes();
    MultiFileArchiveWriter::Commit();
}

void MultiFileArchiveAppender::SetSize(int64_t) {
    RecordFirstError(COMMON_HERE, Err::NotSupported);
}

void MultiFileArchiveAppender::Control(control_message* message) {
    // An error held from before, such as the NotSupported that SetSize leaves, must not pass for
    // the reader part's answer to this message, or it would be cleared and the message forwarded.
    const bool held = Failed();
    MultiFileArchiveReader::Control(message);
    if (held || ErrorCode() != Err::NotSupported) return;
    ResetError();
    MultiFileArchiveWriter::Control(message);
}

std::unique_ptr<MultiFileArchiveAppender> CreateMultiFileArchiveAppender(
    rio_dir* root, const char16_t* path, std::unique_ptr<MultiFileArchiveCallBack> read_callback,
    std::unique_ptr<MultiFileArchiveCallBack> write_callback, bool same_medium,
    int64_t volume_limit, int64_t speed, Common::Error& error) {
    error.Reset();
    if (!root || !path) {
        error = Common::MakeErrorRecord(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    const char16_t* last = path;
    std::unique_ptr<rio_dir> folder(root->OpenPathDirectory(&last));
    if (!folder) {
        error = root->TakeError();
        if (!error) error = Common::MakeErrorRecord(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    // The file space owns and destroys its directory, while the reader part keeps the first
    // handle.
    std::unique_ptr<rio_dir> second(folder->OpenDirectory(u"."));
    if (!second) {
        error = Common::MakeErrorRecord(COMMON_HERE, Err::OutOfMemory);
        return nullptr;
    }
    std::unique_ptr<o_dir> writable(second.release());
    std::unique_ptr<ExtendedFileSpace> space =
        CreateFileSpace(std::move(writable), volume_limit, speed, &error);
    if (!space) return nullptr;
    std::unique_ptr<MultiFileArchiveAppender> appender(new (std::nothrow) MultiFileArchiveAppender(
        std::move(folder), std::u16string(last), std::move(read_callback), std::move(space),
        std::move(write_callback), same_medium));
    if (!appender) {
        error = Common::MakeErrorRecord(COMMON_HERE, Err::OutOfMemory);
        return nullptr;
    }
    appender->Open();
    if (appender->Failed()) {
        error = appender->TakeError();
        return nullptr;
    }
    return appender;
}

}  // namespace backupmedia

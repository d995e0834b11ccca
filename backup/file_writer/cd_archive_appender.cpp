/*
 * Builds an appender for an archive on a CD or DVD drive by joining the drive's directory in the
 * mount root to a writer made from the same device record. The mount root comes from a
 * process-wide provider slot that has to be filled first; while it is empty, creation fails with
 * OpenError. The steps run in the order directory, writer, appender, Open, and the first to fail
 * sets the error and returns null.
 */
#include "backup/file_writer/cd_archive_appender.h"

#include <atomic>
#include <new>

#include "backup/cdr_archive_writer.h"

namespace backupmedia {

using namespace Processor;

namespace {

std::atomic<MountRootProvider> g_mount_root{nullptr};

}  // namespace

MountRootProvider SetMountRootProvider(MountRootProvider provider) {
    return g_mount_root.exchange(provider);
}

rio_dir* GetMountRootDirectory() {
    // Loaded once, so the null test and the call use the same pointer even if the slot is
    // exchanged in between.
    const MountRootProvider provider = g_mount_root.load();
    return provider ? provider() : nullptr;
}

std::unique_ptr<MultiFileArchiveAppender> CreateCdArchiveAppender(
    const DeviceRecord& record, const std::u16string& name,
    std::unique_ptr<MultiFileArchiveCallBack> read_callback,
    std::unique_ptr<MultiFileArchiveCallBack> write_callback, bool same_medium,
    Common::Error& error) {
    error.Reset();
    // The node name field need not be terminated.
    std::u16string node;
    for (char16_t c : record.nodeName) {
        if (c == 0) break;
        node.push_back(c);
    }
    if (node.empty()) {
        error = Common::MakeErrorRecord(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    rio_dir* root = GetMountRootDirectory();
    std::unique_ptr<rio_dir> drive(root ? root->OpenDirectory(node.c_str()) : nullptr);
    if (!drive || drive->Failed()) {
        error = Common::MakeErrorRecord(COMMON_HERE, Err::OpenError);
        return nullptr;
    }
    std::unique_ptr<ExtendedFileSpace> space = CreateCdWriter(record);
    if (!space) {
        error = Common::MakeErrorRecord(COMMON_HERE, Err::OutOfMemory);
        return nullptr;
    }
    std::unique_ptr<MultiFileArchiveAppender> appender(new (std::nothrow) MultiFileArchiveAppender(
        std::move(drive), name, std::move(read_callback), std::move(space),
        std::move(write_callback), same_medium));
    if (!appender) {
        error = Common::MakeErrorRecord(COMMON_HERE, Err::OutOfMemory);
        return nullptr;
    }
    appender->Open();
    if (appender->Failed()) {
        // The error is moved out first, because the return destroys the appender that holds it.
        error = appender->TakeError();
        return nullptr;
    }
    return appender;
}

}  // namespace backupmedia

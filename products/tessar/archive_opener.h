// Opens an archive file with the program's volume questions and shows a
// disk image's contents as a computer of the disk-administration layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "resizer/backup/image_reader.h"

class FXQorvaneApp;
class rio_dir;

class ArchiveOpener {
public:
    explicit ArchiveOpener(FXQorvaneApp* app) : app_(app) {}
    ~ArchiveOpener() { close(); }
    ArchiveOpener(const ArchiveOpener&) = delete;
    ArchiveOpener& operator=(const ArchiveOpener&) = delete;

    // The archive at that path of the folder, its volumes asked for through
    // the program's question; false when it opens as no disk image.
    bool open(rio_dir* location, const std::u16string& path);
    // Closes what is open and holds the reader; attaches it when it takes
    // the empty password. False without a reader.
    bool setReader(std::unique_ptr<resizer::BackupImageReader> reader);
    // Opens the held reader as an archive computer once; false without one.
    bool attach();
    // Archives on a backup server are not opened here.
    bool openOnServer(const void*, rio_dir*, const std::u16string&) { return false; }
    void close();

    uint32_t computer() const { return computer_; }
    resizer::BackupImageReader* reader() const { return reader_.get(); }

private:
    uint32_t computer_ = 0;
    std::unique_ptr<resizer::BackupImageReader> reader_;
    FXQorvaneApp* app_;
};

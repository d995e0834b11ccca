// image_tool: images disks and partitions into an archive file, restores
// them, and lists what an archive holds, through the system's image engine.
//
//   image_tool backup ARCHIVE DISK START:SIZE...
//       the disk's own sectors (every sector outside the given partitions)
//       and each partition [START, START + SIZE) as an image stream: the
//       used blocks of an ext2 or ext3 file system, every sector of any
//       other;
//   image_tool restore ARCHIVE TARGET [START:SIZE...]
//       the saved disk sectors back at their numbers, then each stream onto
//       the placement given for it (in stream order) or its recorded one;
//   image_tool list ARCHIVE
//       the images, disks and partitions of an image archive, or the pits
//       of a file-level archive with their folders and files (sizes);
//   image_tool append ARCHIVE DISK START:SIZE... [--full|--differential]
//       another backup of the partitions (incremental unless told):
//       chunks unchanged since the base are not stored again;
//   image_tool restore ... [--image N] restores image N (from 0), else
//       the last one; every check runs before the first write, so a
//       refused restore leaves the target as it was;
//   image_tool verify ARCHIVE
//       reads and decodes every stored chunk from the end of the archive to
//       its start, writing nothing;
//
// A file that goes on past its archive's last complete end (a cut file, an
// interrupted append) opens at that end: list and verify say which images
// remain and that the bytes after them were ignored, verify fails, and
// restore takes only an image named with --image. A backup writes its
// archive under a temporary name beside it and renames it over the path
// only when complete, so a failed or killed one keeps the old archive.
//   image_tool script SCRIPT.xml... [--disk IMAGE]...
//       runs scripts (backup, restore or check tasks, file-level or image,
//       and install_drivers) as one batch in the order given; the images
//       are the disks of the layer (see script_command.h);
//
// Options: --codec N (0 store, 1 fast, 2-11 zlib levels 0-9), --chunk BYTES,
// --chunks-in-flight N (restore: the chunk buffers held at once, at least 6;
// by default as many as fit 40 MiB),
// --password-file FILE (the password is never taken from the command line).
// Ctrl-C cancels between chunks. The exit status is 0 on success, 1 when an
// operation failed (a listing of a cut archive too) and 2 for a wrong
// command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backup/file_writer/multi_volume_reader.h"
#include "file/posix_dir.h"
#include "file/posix_file.h"
#include "processor/backup/file_archive.h"
#include "processor/backup/file_imager/file_imager.h"
#include "processor/backup/operation_common.h"
#include "processor/string.h"
#include "products/image_tool/device_file.h"
#include "products/image_tool/file_archive_list.h"
#include "products/image_tool/script_command.h"
#include "resizer/backup/image_appender.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_reader.h"
#include "resizer/backup/image_verify.h"
#include "resizer/fs_operation.h"
#include "resizer/fsnone/no_fs_processor.h"
#include "resizer/registry/register_processors.h"

namespace {

using namespace resizer;

std::atomic<uint8_t> g_cancel{0};

extern "C" void OnInterrupt(int) {
    g_cancel.store(1);
}

struct Placement {
    uint64_t start = 0;
    uint64_t size = 0;
};

struct Options {
    std::string command;
    std::vector<std::string> paths;
    std::vector<Placement> placements;
    uint32_t codec = 1;
    uint32_t chunk = 256 * 1024;
    std::string password;
    bool havePassword = false;
    uint32_t type = 2;            // append: 0 full, 1 differential, 2 incremental
    int64_t image = -1;           // restore: which image (counted from 0; -1 the last)
    uint32_t chunksInFlight = 0;  // restore: 0 the default
};

std::string Text(const Common::Error& e) {
    std::string out;
    e.Describe().toUTF8String(out);
    char code[16];
    std::snprintf(code, sizeof code, " (0x%X)", e.Code());
    return out + code;
}

bool ParseNumber(const std::string& s, uint64_t& out) {
    if (s.empty() || s.size() > 19) return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + uint64_t(c - '0');
    }
    return true;
}

bool ParsePlacement(const std::string& s, Placement& p) {
    const size_t colon = s.find(':');
    return colon != std::string::npos && ParseNumber(s.substr(0, colon), p.start) &&
           ParseNumber(s.substr(colon + 1), p.size) && p.size > 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: image_tool backup ARCHIVE DISK START:SIZE... [--codec N] [--chunk BYTES]"
                 " [--password-file FILE]\n"
                 "       image_tool restore ARCHIVE TARGET [START:SIZE...] [--chunks-in-flight N]"
                 " [--password-file FILE]\n"
                 "       image_tool list ARCHIVE [--password-file FILE]\n"
                 "       image_tool verify ARCHIVE [--password-file FILE]\n"
                 "       image_tool append ARCHIVE DISK START:SIZE... [--full|--differential]"
                 " [--codec N] [--chunk BYTES] [--password-file FILE]\n"
                 "       image_tool script SCRIPT.xml... [--disk IMAGE]...\n");
    return 2;
}

bool ParseArguments(int argc, char** argv, Options& o) {
    if (argc < 3) return false;
    o.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        uint64_t n = 0;
        if ((a == "--codec" || a == "--chunk" || a == "--password-file" || a == "--image" ||
             a == "--chunks-in-flight") &&
            i + 1 >= argc)
            return false;
        if (a == "--full") {
            o.type = 0;
        } else if (a == "--differential") {
            o.type = 1;
        } else if (a == "--image") {
            if (!ParseNumber(argv[++i], n) || n > UINT32_MAX) return false;
            o.image = int64_t(n);
        } else if (a == "--codec") {
            if (!ParseNumber(argv[++i], n) || n > 11) return false;
            o.codec = uint32_t(n);
        } else if (a == "--chunk") {
            if (!ParseNumber(argv[++i], n) || n < 512 || n > (16u << 20)) return false;
            o.chunk = uint32_t(n);
        } else if (a == "--chunks-in-flight") {
            if (!ParseNumber(argv[++i], n) || n == 0 || n > 4096) return false;
            o.chunksInFlight = uint32_t(n);
        } else if (a == "--password-file") {
            std::ifstream f(argv[++i], std::ios::binary);
            if (!f) return false;
            std::getline(f, o.password);
            o.havePassword = true;
        } else if (a.find(':') != std::string::npos) {
            Placement p;
            if (!ParsePlacement(a, p)) return false;
            o.placements.push_back(p);
        } else {
            o.paths.push_back(a);
        }
    }
    return true;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The sectors of the disk outside every partition.
std::vector<SectorRange> OwnSectors(const DeviceFile& disk, std::vector<Placement> parts) {
    std::sort(parts.begin(), parts.end(),
              [](const Placement& a, const Placement& b) { return a.start < b.start; });
    std::vector<SectorRange> own;
    uint64_t at = 0;
    for (const Placement& p : parts) {
        if (p.start > at) own.push_back({at, p.start - at});
        at = std::max(at, p.start + p.size);
    }
    if (at < disk.SectorCount()) own.push_back({at, disk.SectorCount() - at});
    return own;
}

// A new archive file. A regular file is written under a temporary name in
// the same folder and renamed over the path only when complete and
// flushed, so that a failed, cancelled or killed backup never costs the
// archive that was there (a kill leaves only the temporary file). Any
// other kind of file at the path (a device) is written in place.
class ArchiveFile {
public:
    explicit ArchiveFile(std::string path) : path_(std::move(path)) {}
    ~ArchiveFile() {
        if (syncFd_ >= 0) ::close(syncFd_);
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
    }
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    bool Open() {
        struct stat st {};
        const bool exists = ::stat(path_.c_str(), &st) == 0;
        if (exists && !S_ISREG(st.st_mode)) {
            fd_ = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        } else {
            replaces_ = exists;
            const size_t slash = path_.rfind('/');
            const std::string folder = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
            const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
            std::string pattern = folder + "." + name + ".partial-XXXXXX";
            std::vector<char> buffer(pattern.begin(), pattern.end());
            buffer.push_back('\0');
            fd_ = ::mkostemp(buffer.data(), O_CLOEXEC);
            if (fd_ >= 0) {
                temporary_ = buffer.data();
                ::fchmod(fd_, exists ? (st.st_mode & 07777) : 0644);
            }
        }
        if (fd_ < 0) return false;
        syncFd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        return syncFd_ >= 0;
    }
    // The descriptor the writer owns from now on.
    int Take() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    bool Replaces() const { return replaces_; }
    // Flushes the written archive and puts it in place.
    bool Finish() {
        if (::fsync(syncFd_) != 0) return false;
        if (temporary_.empty()) return true;
        if (::rename(temporary_.c_str(), path_.c_str()) != 0) return false;
        temporary_.clear();
        // The new name lasts too.
        const size_t slash = path_.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool synced = dir >= 0 && ::fsync(dir) == 0;
        if (dir >= 0) ::close(dir);
        return synced;
    }

private:
    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    int syncFd_ = -1;
    bool replaces_ = false;
};

int Backup(const Options& o) {
    if (o.paths.size() != 2 || o.placements.empty()) return Usage();
    DeviceFile disk(o.paths[1], false);
    if (!disk.Ok()) {
        std::fprintf(stderr, "%s: cannot be opened\n", o.paths[1].c_str());
        return 1;
    }
    for (const Placement& p : o.placements) {
        if (p.start >= disk.SectorCount() || p.size > disk.SectorCount() - p.start) {
            std::fprintf(stderr, "partition %" PRIu64 ":%" PRIu64 " lies outside the disk\n",
                         p.start, p.size);
            return 1;
        }
    }
    ArchiveFile out(o.paths[0]);
    if (!out.Open()) {
        std::fprintf(stderr, "%s: cannot be created\n", o.paths[0].c_str());
        return 1;
    }
    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<BackupImageBuilder> builder;
    Common::Error e = CreateBackupImageBuilder(std::make_unique<posix_file>(out.Take()), builder);
    if (e.Failed()) {
        std::fprintf(stderr, "the archive cannot be written: %s\n", Text(e).c_str());
        return 1;
    }
    BuilderParameters p;
    builder->GetParameters(p);
    p.codec = o.codec;
    p.chunkSize = o.chunk;
    // The builder's default type: chunk hashes are stored, so that later
    // incremental and differential images can be based on this one.
    builder->SetParameters(p);
    if (o.havePassword)
        builder->SetPassword(reinterpret_cast<const uint8_t*>(o.password.data()),
                             o.password.size());
    // Stored as the backup operation stores its description, so that every
    // reader of the archive (this tool's list too) decodes it alike.
    builder->SetComment(
        Tessarin::EncodeDescription(Processor::String::FromUtf8("image_tool backup")).c_str());
    DiskRecord record;
    record.number = 1;
    record.sectorCount = disk.SectorCount();
    record.sectorsPerTrack = disk.GetGeometry().sectors_per_track;
    record.headsMinusOne = disk.GetGeometry().max_head;
    record.sectorSize = disk.SectorSize();
    const std::vector<SectorRange> own = OwnSectors(disk, o.placements);
    uint64_t own_count = 0;
    for (const SectorRange& r : own) own_count += r.count;
    e = builder->BackUpDisk(record, disk, own.data(), own.size(), &g_cancel, {}, false);
    if (!e.Failed()) e = builder->AddValueItem(2);
    std::printf("disk %s: %" PRIu64 " sectors, %" PRIu64 " of its own sectors saved\n",
                o.paths[1].c_str(), disk.SectorCount(), own_count);
    for (size_t i = 0; i < o.placements.size() && !e.Failed(); ++i) {
        VolumeInfo v;
        v.disk = &disk;
        v.sectorSize = disk.SectorSize();
        v.firstSector = o.placements[i].start;
        v.partitionSectors = o.placements[i].size;
        v.cancelFlag = &g_cancel;
        // The file system decides what is imaged: the used blocks of one a
        // processor knows, every sector of any other.
        v.allowedTypes = 0xFFE;
        RecognizeFileSystem(v);
        v.allowedTypes = 0;
        PartitionRecord part;
        part.mainTable = true;
        const auto t = std::chrono::steady_clock::now();
        e = builder->BackUpPlainVolume(v, part, {}, false);
        if (!e.Failed())
            std::printf("partition %zu at %" PRIu64 ", %" PRIu64
                        " sectors, file-system type %u: imaged in %.2f s\n",
                        i + 1, v.firstSector, v.partitionSectors, v.type, Seconds(t));
    }
    // A failed or cancelled backup writes no item list and no trailer.
    const Common::Error closed = builder->Close();
    builder.reset();
    if (e.Failed() || closed.Failed()) {
        std::fprintf(stderr, "backup failed: %s%s\n", Text(e.Failed() ? e : closed).c_str(),
                     out.Replaces() ? "; the archive there before is as it was" : "");
        return 1;
    }
    if (!out.Finish()) {
        std::fprintf(stderr, "%s: the written archive could not be flushed or put in place%s\n",
                     o.paths[0].c_str(),
                     out.Replaces() ? "; the archive there before is as it was" : "");
        return 1;
    }
    std::printf("archive %s written in %.2f s\n", o.paths[0].c_str(), Seconds(started));
    return 0;
}

// The archive's stream: through its volume frame when the file is a volume
// of one (the programs write archives that way, split or not), else the
// file itself.
std::unique_ptr<ri_file> OpenArchiveStream(const std::string& path) {
    const std::filesystem::path p(path);
    posix_dir root(p.has_parent_path() ? p.parent_path().string() : std::string("."));
    std::u16string name = Processor::String::FromUtf8(p.filename().string()).ToU16();
    uint32_t volume = 0;
    if (!backupmedia::ProbeArchiveVolume(&root, name, volume).Failed()) {
        Common::Error e;
        std::unique_ptr<ri_file> framed =
            backupmedia::CreateMultiFileArchiveReader(&root, name.c_str(), nullptr, e);
        if (framed) return framed;
        std::fprintf(stderr, "%s: its volumes cannot be read: %s\n", path.c_str(), Text(e).c_str());
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "%s: cannot be opened\n", path.c_str());
        return nullptr;
    }
    return std::make_unique<posix_file>(fd);
}

std::unique_ptr<BackupImageReader> OpenArchive(const Options& o) {
    std::unique_ptr<ri_file> stream = OpenArchiveStream(o.paths[0]);
    if (!stream) return nullptr;
    std::unique_ptr<BackupImageReader> reader;
    Common::Error e = CreateBackupImageReader(std::move(stream), reader);
    if (e.Failed()) {
        std::fprintf(stderr, "%s: not a readable archive: %s\n", o.paths[0].c_str(),
                     Text(e).c_str());
        return nullptr;
    }
    const std::string& pw = o.password;
    if (!reader->CheckPassword(reinterpret_cast<const uint8_t*>(pw.data()), pw.size())) {
        std::fprintf(stderr, "%s: %s\n", o.paths[0].c_str(),
                     o.havePassword ? "wrong password" : "the archive is protected by a password");
        return nullptr;
    }
    return reader;
}

int List(const Options& o) {
    if (o.paths.size() != 1) return Usage();
    const off_t size = [&] {
        const int fd = ::open(o.paths[0].c_str(), O_RDONLY | O_CLOEXEC);
        const off_t s = fd < 0 ? 0 : ::lseek(fd, 0, SEEK_END);
        if (fd >= 0) ::close(fd);
        return s;
    }();
    // A file-level archive is another container than an image archive:
    // it is offered to the file-level reader first, and only a stream that
    // reader does not take goes on to the image reader.
    {
        std::unique_ptr<ri_file> stream = OpenArchiveStream(o.paths[0]);
        if (!stream) return 1;
        // The archive's bytes over all its volumes (an appended pit may
        // lie in a volume of its own).
        const int64_t bytes = stream->GetSize();
        stream->ResetError();
        std::unique_ptr<DaProcessor::FileBackupReader> files =
            DaProcessor::CreateFileBackupReader(stream);
        if (files) {
            const std::string& pw = o.password;
            if (!files->CheckPassword(reinterpret_cast<const uint8_t*>(pw.data()), pw.size())) {
                std::fprintf(
                    stderr, "%s: %s\n", o.paths[0].c_str(),
                    o.havePassword ? "wrong password" : "the archive is protected by a password");
                return 1;
            }
            return ImageTool::ListFileArchive(*files, o.paths[0],
                                              bytes > 0 ? uint64_t(bytes) : uint64_t(size));
        }
    }
    std::unique_ptr<BackupImageReader> reader = OpenArchive(o);
    if (!reader) return 1;
    int status = 0;
    std::printf("archive %s: %lld bytes, %u items\n", o.paths[0].c_str(), (long long)size,
                reader->GetItemCount());
    // A cut archive is listed as far as it goes, but the listing does not
    // succeed: a script must not take it for a whole archive.
    if (ArchiveEndRecovered(*reader)) {
        std::printf("  not the whole file: %s\n", RecoveredEndReport(*reader).c_str());
        status = 1;
    }
    // The comment is stored encoded (as the backup operation writes it)
    // and need not end in a zero.
    if (const std::vector<uint8_t>* c = reader->GetArchiveComment())
        std::printf("  comment: %s\n",
                    ImageTool::ShownText(Tessarin::DecodeDescription(*c)).c_str());
    for (uint32_t i = 0; i < reader->GetItemCount(); ++i) {
        try {
            switch (reader->GetItemKind(i)) {
                case 1: {
                    const time_t t = time_t(reader->GetImageTime(i));
                    char when[64] = "?";
                    struct tm utc {};
                    if (gmtime_r(&t, &utc)) std::strftime(when, sizeof when, "%F %T UTC", &utc);
                    std::printf("  %u image: type %u, made %s\n", i, reader->GetImageType(i), when);
                    break;
                }
                case 2: {
                    DiskRecord d;
                    reader->GetDiskInfo(i, d);
                    auto s = reader->OpenDiskStream(i);
                    uint64_t saved = 0;
                    for (uint32_t c = 0; c < s->ChunkCount(); ++c) {
                        s->LoadChunk(c);
                        saved += s->Records();
                    }
                    std::printf("  %u disk %u: %" PRIu64
                                " sectors of %u bytes, %u heads of %u sectors, %" PRIu64
                                " saved in %u chunks\n",
                                i, d.number, d.sectorCount, d.sectorSize,
                                unsigned(d.headsMinusOne) + 1, unsigned(d.sectorsPerTrack), saved,
                                s->ChunkCount());
                    break;
                }
                case 3: {
                    uint32_t value = 0;
                    reader->GetItemValue(i, value);
                    std::printf("  %u computer kind %u\n", i, value);
                    break;
                }
                case 4: {
                    VolumeInfo v;
                    PartitionRecord p;
                    reader->GetStreamInfo(i, v, p);
                    auto s = reader->OpenStream(i);
                    uint32_t stored = 0;
                    uint64_t bytes = 0;
                    const ImageStream& st = s->Stream();
                    for (uint32_t c = 0; c < st.GetChunkCount(); ++c) {
                        stored += st.GetChunkSize(c) != 0;
                        bytes += st.GetChunkSize(c);
                    }
                    std::printf("  %u partition at %" PRIu64 ", %" PRIu64
                                " sectors, file-system type %u: %u of %u chunks stored (%" PRIu64
                                " bytes, %u sectors a chunk)\n",
                                i, v.firstSector, v.partitionSectors, v.type, stored,
                                st.GetChunkCount(), bytes,
                                st.GetUnitsPerChunk() * st.GetSectorsPerUnit());
                    if (v.error.Failed())
                        std::printf("    (imaged sector by sector: %s)\n", Text(v.error).c_str());
                    break;
                }
                default:
                    std::printf("  %u unknown item\n", i);
            }
        } catch (const Common::Error& e) {
            std::printf("  %u cannot be read: %s\n", i, Text(e).c_str());
            status = 1;
        }
    }
    return status;
}

// Adds a backup of the partitions to the archive. A failed append cuts the
// archive back to its old end.
int Append(const Options& o) {
    if (o.paths.size() != 2 || o.placements.empty()) return Usage();
    DeviceFile disk(o.paths[1], false);
    if (!disk.Ok()) {
        std::fprintf(stderr, "%s: cannot be opened\n", o.paths[1].c_str());
        return 1;
    }
    for (const Placement& p : o.placements) {
        if (p.start >= disk.SectorCount() || p.size > disk.SectorCount() - p.start) {
            std::fprintf(stderr, "partition %" PRIu64 ":%" PRIu64 " lies outside the disk\n",
                         p.start, p.size);
            return 1;
        }
    }
    const int fd = ::open(o.paths[0].c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "%s: cannot be opened for writing\n", o.paths[0].c_str());
        return 1;
    }
    // Separate open files: the reader seeks, and the writer only ever
    // appends, so no old byte can be overwritten.
    const int read_fd = ::open(o.paths[0].c_str(), O_RDONLY | O_CLOEXEC);
    const int write_fd = ::open(o.paths[0].c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (read_fd < 0 || write_fd < 0) {
        std::fprintf(stderr, "%s: cannot be opened for writing\n", o.paths[0].c_str());
        return 1;
    }
    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<BackupImageAppender> appender;
    Common::Error e = CreateBackupImageAppender(std::make_unique<posix_file>(read_fd),
                                                std::make_unique<posix_file>(write_fd), appender);
    if (e.Failed()) {
        std::fprintf(stderr, "%s: not a readable archive: %s\n", o.paths[0].c_str(),
                     Text(e).c_str());
        ::close(fd);
        return 1;
    }
    const uint64_t old_size = appender->OldSize();
    if (appender->DroppedUnfinished())
        std::printf("archive %s: the bytes of an unfinished backup behind its end were dropped\n",
                    o.paths[0].c_str());
    if (o.havePassword &&
        !appender->SetPassword(reinterpret_cast<const uint8_t*>(o.password.data()),
                               o.password.size())) {
        std::fprintf(stderr, "%s: wrong password\n", o.paths[0].c_str());
        ::close(fd);
        return 1;
    }
    BuilderParameters p;
    appender->GetParameters(p);
    p.codec = o.codec;
    p.chunkSize = o.chunk;
    p.type = o.type;
    appender->SetParameters(p);
    std::vector<VolumeInfo> volumes;
    std::vector<PartitionRecord> parts;
    for (const Placement& place : o.placements) {
        VolumeInfo v;
        v.disk = &disk;
        v.sectorSize = disk.SectorSize();
        v.firstSector = place.start;
        v.partitionSectors = place.size;
        v.cancelFlag = &g_cancel;
        v.allowedTypes = 0xFFE;
        RecognizeFileSystem(v);
        v.allowedTypes = 0;
        // The base is chosen by the volume's identity as its file system's
        // summary gives it (the superblock's fields, without a walk over
        // the metadata). The backup analyses what it reads and uses the
        // base only when that analysis names the same volume, so a summary
        // that names no base costs the whole analysis here, and one that
        // names a wrong one costs the base, never data.
        PartitionRecord part;
        part.mainTable = true;
        auto select = [&](VolumeInfo& analysed) {
            part.notAligned = analysed.type == kFsNone || analysed.error.Failed();
            // A volume its processor refuses is stored sector by sector,
            // as one without a file system, and named so by its images.
            if (part.notAligned) analysed.type = kFsNone;
            return appender->SelectBases(analysed, part);
        };
        VolumeInfo analysed = v;
        ReadFileSystemSummary(analysed);
        if (!select(analysed) && o.type != 0) {
            analysed = v;
            AnalyseVolume(analysed);
            select(analysed);
        }
        volumes.push_back(v);
        parts.push_back(part);
    }
    e = appender->PrepareBases();
    // The disk's own sectors are small and saved whole, so that each image
    // restores a complete disk.
    DiskRecord record;
    record.number = 1;
    record.sectorCount = disk.SectorCount();
    record.sectorsPerTrack = disk.GetGeometry().sectors_per_track;
    record.headsMinusOne = disk.GetGeometry().max_head;
    record.sectorSize = disk.SectorSize();
    const std::vector<SectorRange> own = OwnSectors(disk, o.placements);
    if (!e.Failed())
        e = appender->BackUpDisk(record, disk, own.data(), own.size(), &g_cancel, {}, false);
    if (!e.Failed()) e = appender->AddValueItem(2);
    for (size_t i = 0; i < volumes.size() && !e.Failed(); ++i) {
        const auto t = std::chrono::steady_clock::now();
        PartitionRecord part = parts[i];
        part.notAligned = false;
        e = appender->BackUpPlainVolume(volumes[i], part, {}, false);
        if (!e.Failed())
            std::printf("partition %zu at %" PRIu64 ", %" PRIu64 " sectors: imaged in %.2f s\n",
                        i + 1, volumes[i].firstSector, volumes[i].partitionSectors, Seconds(t));
    }
    const Common::Error closed = e.Failed() ? Common::Error() : appender->Close();
    appender.reset();
    if (e.Failed() || closed.Failed()) {
        // Nothing old was overwritten: cutting the new bytes away restores
        // the old end exactly.
        const bool cut = ::ftruncate(fd, off_t(old_size)) == 0 && ::fsync(fd) == 0;
        std::fprintf(stderr, "append failed: %s%s\n", Text(e.Failed() ? e : closed).c_str(),
                     cut ? "; the archive is as it was" : "");
        ::close(fd);
        return 1;
    }
    bool synced = true;
    while (synced && ::fsync(fd) != 0) synced = errno == EINTR;
    const int why = errno;
    ::close(fd);
    if (!synced) {
        std::fprintf(stderr, "%s: the written data could not be flushed (%s)\n", o.paths[0].c_str(),
                     std::strerror(why));
        return 1;
    }
    std::printf("archive %s: %s image appended in %.2f s\n", o.paths[0].c_str(),
                o.type == 0   ? "a full"
                : o.type == 1 ? "a differential"
                              : "an incremental",
                Seconds(started));
    return 0;
}

// Reads and decodes every stored chunk; writes nothing.
int Verify(const Options& o) {
    if (o.paths.size() != 1) return Usage();
    std::unique_ptr<BackupImageReader> reader = OpenArchive(o);
    if (!reader) return 1;
    auto* imp = dynamic_cast<BackupImageReaderImp*>(reader.get());
    if (!imp) return 1;
    const auto started = std::chrono::steady_clock::now();
    const Common::Error e = CheckImages(*imp, &g_cancel, {});
    if (e.Failed()) {
        std::fprintf(stderr, "%s: verification failed: %s\n", o.paths[0].c_str(), Text(e).c_str());
        return 1;
    }
    std::printf("archive %s verified in %.2f s\n", o.paths[0].c_str(), Seconds(started));
    return 0;
}

int Restore(const Options& o) {
    if (o.paths.size() != 2) return Usage();
    std::unique_ptr<BackupImageReader> reader = OpenArchive(o);
    if (!reader) return 1;
    DeviceFile target(o.paths[1], true);
    if (!target.Ok()) {
        std::fprintf(stderr, "%s: cannot be opened for writing\n", o.paths[1].c_str());
        return 1;
    }
    const auto started = std::chrono::steady_clock::now();
    size_t stream = 0;
    // The items of one image: from its image item to the next.
    uint32_t images = 0;
    for (uint32_t i = 0; i < reader->GetItemCount(); ++i) images += reader->GetItemKind(i) == 1;
    // The last image of a file that goes on past its last complete end is
    // not the last one written: only an image named by number is taken.
    if (o.image < 0 && ArchiveEndRecovered(*reader)) {
        std::fprintf(stderr, "%s: not restored: %s; name the image to restore with --image N\n",
                     o.paths[0].c_str(), RecoveredEndReport(*reader).c_str());
        return 1;
    }
    const int64_t chosen = o.image >= 0 ? o.image : int64_t(images) - 1;
    if (images > 0 && chosen >= int64_t(images)) {
        std::fprintf(stderr, "%s: the archive holds %u images\n", o.paths[0].c_str(), images);
        return 1;
    }
    // The items of the chosen image, each stream with its placement.
    struct Step {
        uint32_t item = 0;
        uint32_t kind = 0;
        VolumeInfo place;
    };
    std::vector<Step> steps;
    int64_t image = -1;
    try {
        for (uint32_t i = 0; i < reader->GetItemCount(); ++i) {
            const uint32_t kind = reader->GetItemKind(i);
            if (kind == 1) ++image;
            if (images > 0 && image != chosen) continue;
            if (kind != 2 && kind != 4) continue;
            // A disk whose partitions cover every sector (a volume from
            // sector 0 to the end) has no sectors of its own saved.
            if (kind == 2 && !reader->DiskSectorsSaved(i)) {
                DiskRecord d;
                const Common::Error e = reader->GetDiskInfo(i, d);
                if (e.Failed()) throw e;
                std::printf("disk %u: no sectors of its own were saved\n", d.number);
                continue;
            }
            Step step;
            step.item = i;
            step.kind = kind;
            if (kind == 4) {
                VolumeInfo v;
                PartitionRecord p;
                reader->GetStreamInfo(i, v, p);
                step.place.disk = &target;
                step.place.sectorSize = target.SectorSize();
                step.place.firstSector = v.firstSector;
                step.place.partitionSectors = v.partitionSectors;
                if (stream < o.placements.size()) {
                    step.place.firstSector = o.placements[stream].start;
                    step.place.partitionSectors = o.placements[stream].size;
                }
                ++stream;
                step.place.cancelFlag = &g_cancel;
            }
            steps.push_back(step);
        }
    } catch (const Common::Error& x) {
        std::fprintf(stderr, "%s: the items cannot be read: %s\n", o.paths[0].c_str(),
                     Text(x).c_str());
        return 1;
    }
    FormatParameters parameters;
    parameters.chunksInFlight = o.chunksInFlight;
    // Every check of every item runs before the first write: a refused
    // restore leaves the target as it was.
    for (const Step& step : steps) {
        Common::Error e;
        try {
            e = step.kind == 2 ? reader->CheckDiskSectorsTarget(step.item, target)
                               : reader->CheckStreamTarget(step.item, step.place, parameters);
        } catch (const Common::Error& x) {
            e = x;
        }
        if (e.Failed()) {
            std::fprintf(stderr, "restore of item %u refused, nothing was written: %s\n", step.item,
                         Text(e).c_str());
            return 1;
        }
    }
    for (Step& step : steps) {
        Common::Error e;
        try {
            if (step.kind == 2) {
                DiskRecord d;
                reader->GetDiskInfo(step.item, d);
                e = reader->RestoreDiskSectors(step.item, target, &g_cancel, {});
                if (!e.Failed()) std::printf("disk %u: its own sectors restored\n", d.number);
            } else {
                const auto t = std::chrono::steady_clock::now();
                e = reader->RestoreStream(step.item, step.place, parameters);
                if (!e.Failed())
                    std::printf("partition restored at %" PRIu64 ", %" PRIu64
                                " sectors, in %.2f s\n",
                                step.place.firstSector, step.place.partitionSectors, Seconds(t));
            }
        } catch (const Common::Error& x) {
            e = x;
        }
        if (e.Failed()) {
            std::fprintf(stderr, "restore of item %u failed: %s\n", step.item, Text(e).c_str());
            return 1;
        }
    }
    if (!target.Sync()) {
        std::fprintf(stderr, "%s: the written data could not be flushed (%s)\n", o.paths[1].c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::printf("restored onto %s in %.2f s\n", o.paths[1].c_str(), Seconds(started));
    return 0;
}

// image_tool script SCRIPT... [--disk IMAGE]...
int Script(int argc, char** argv) {
    ImageTool::ScriptRun run;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--disk") {
            if (i + 1 >= argc) return Usage();
            run.disks.push_back(argv[++i]);
        } else if (!a.empty() && a[0] != '-') {
            run.scripts.push_back(a);
        } else {
            return Usage();
        }
    }
    if (run.scripts.empty()) return Usage();
    std::signal(SIGINT, OnInterrupt);
    ImageTool::SetInterrupt(&g_cancel);
    return ImageTool::RunArchiveScript(run);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "script") return Script(argc, argv);
    Options o;
    if (!ParseArguments(argc, argv, o)) return Usage();
    std::signal(SIGINT, OnInterrupt);
    // Every processor a program of the system registers; every volume none
    // of them takes is copied sector by sector by the whole-volume one.
    RegisterNoFSProcessor();
    RegisterProcessors();
    RegisterLinuxProcessors();
    if (o.command == "backup") return Backup(o);
    if (o.command == "restore") return Restore(o);
    if (o.command == "list") return List(o);
    if (o.command == "verify") return Verify(o);
    if (o.command == "append") return Append(o);
    return Usage();
}

// kestrel-split: puts an archive file into numbered volume files of at
// most SIZE bytes each, through the archive's own multi-volume writer, so
// that they can be burnt onto several discs:
//
//   kestrel-split ARCHIVE FOLDER SIZE
//
// ARCHIVE is a plain archive file or an archive kept as volume files (as
// the backup tasks write it): the archive stream is what is split. The
// volumes bear the archive's file name with their number before its
// extension. The status is 0 when every volume was written, 1 otherwise.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/file_writer/multi_volume_reader.h"
#include "backup/file_writer/multi_volume_writer.h"
#include "backup/file_writer/volume_format.h"
#include "file/posix_dir.h"
#include "file/posix_file.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kestrel-split ARCHIVE FOLDER SIZE\n");
        return 1;
    }
    char* end = nullptr;
    const long long limit = std::strtoll(argv[3], &end, 10);
    if (!end || *end || limit < 4096) {
        std::fprintf(stderr, "kestrel-split: SIZE must be a number of bytes from 4096 on\n");
        return 1;
    }
    const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        std::perror(argv[1]);
        return 1;
    }
    const std::filesystem::path path = std::filesystem::absolute(argv[1]);
    const std::string name = path.filename().string();
    std::u16string base(name.begin(), name.end());
    // The stream: the volume set when the file starts as a volume does.
    uint8_t head[backupmedia::kVolumeHeaderSize] = {};
    backupmedia::VolumeHeader header;
    const bool volumes = ::pread(in, head, sizeof head, 0) == ssize_t(sizeof head) &&
                         header.Decode(head, sizeof head);
    std::unique_ptr<ri_file> source;
    if (volumes) {
        ::close(in);
        auto reader = std::make_unique<backupmedia::MultiFileArchiveReader>(
            std::make_unique<posix_dir>(path.parent_path().string()), base, nullptr);
        reader->Open();
        if (reader->Failed()) {
            std::fprintf(stderr, "kestrel-split: %s does not read as volumes (0x%X)\n", argv[1],
                         reader->ErrorCode());
            return 1;
        }
        source = std::move(reader);
    } else {
        source = std::make_unique<posix_file>(in);
    }
    posix_dir folder(argv[2]);
    Common::Error error;
    std::unique_ptr<backupmedia::MultiFileArchiveWriter> writer =
        backupmedia::CreateMultiFileArchiveWriter(&folder, base.c_str(), nullptr, true, limit, 0,
                                                  &error);
    if (!writer) {
        std::fprintf(stderr, "kestrel-split: cannot begin the volumes in %s (0x%X)\n", argv[2],
                     error.Code());
        return 1;
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        uint32_t n = 0;
        source->Read(buffer.data(), uint32_t(buffer.size()), n);
        if (source->Failed()) {
            std::fprintf(stderr, "kestrel-split: reading %s failed (0x%X)\n", argv[1],
                         source->ErrorCode());
            return 1;
        }
        if (n == 0) break;
        uint32_t written = 0;
        writer->Write(buffer.data(), uint32_t(n), written);
        if (writer->Failed() || written != uint32_t(n)) {
            std::fprintf(stderr, "kestrel-split: writing a volume failed (0x%X)\n",
                         writer->ErrorCode());
            return 1;
        }
    }
    writer->Commit();
    if (writer->Failed()) {
        std::fprintf(stderr, "kestrel-split: finishing the volumes failed (0x%X)\n",
                     writer->ErrorCode());
        return 1;
    }
    return 0;
}

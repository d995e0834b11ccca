// A file-level archive as the tool's listing reads it: the container, its
// pits and the tree of each, walked to the end. What must hold: nothing
// crashes, hangs or grows without bound, whatever the bytes say.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "file/posix_file.h"
#include "processor/backup/file_imager/file_imager.h"
#include "products/image_tool/file_archive_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The listing goes to stdout: the fuzzer's own output stays readable.
    static FILE* const quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    const int fd = ::memfd_create("archive", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size && ::write(fd, data, size) != ssize_t(size)) {
        ::close(fd);
        return 0;
    }
    ::lseek(fd, 0, SEEK_SET);
    std::unique_ptr<ri_file> stream = std::make_unique<posix_file>(fd);
    std::unique_ptr<DaProcessor::FileBackupReader> reader =
        DaProcessor::CreateFileBackupReader(stream);
    if (reader && reader->CheckPassword(nullptr, 0))
        ImageTool::ListFileArchive(*reader, "archive", size);
    return 0;
}

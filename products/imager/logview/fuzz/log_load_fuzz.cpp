// A log file as the log viewer meets it in a log folder: the input is the
// file; it is loaded, given its status and its messages read with every
// field text.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "file/posix_dir.h"
#include "products/imager/logview/fxq_log_browser_item.h"

namespace {

// Kept to the end of the process (the clean-up at exit still reads it).
const std::string& folderPath() {
    static const std::string* path = [] {
        char pattern[] = "/tmp/log_load_fuzz.XXXXXX";
        const char* made = mkdtemp(pattern);
        auto* p = new std::string(made ? made : "/tmp");
        if (made)
            std::atexit([] {
                std::remove((folderPath() + "/input.log").c_str());
                rmdir(folderPath().c_str());
            });
        return p;
    }();
    return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = folderPath() + "/input.log";
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return 0;
    size_t written = std::fwrite(data, 1, size, out);
    std::fclose(out);
    if (written != size) return 0;
    posix_dir dir(folderPath());
    std::unique_ptr<i_dir::iterator> entry(dir.FindEntry(u"input.log"));
    if (!entry) return 0;
    FXQLogBrowserFile item(&dir, entry.get());
    (void)item.status();
    (void)item.getUuid();
    FXQLogBrowserFileIterator it(&item);
    it.first();
    for (; it.hasMore(); it.next()) {
        const FXQLogBrowserItem* message = FXQLogBrowserItem::cast(it.current());
        if (!message) break;
        for (uint32_t field = 0; field <= LogField::Description; ++field) {
            FXString text;
            (void)message->getFieldText(field, text);
        }
    }
    return 0;
}

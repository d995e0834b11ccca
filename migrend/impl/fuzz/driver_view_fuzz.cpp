// A driver disk's description (an INF, or a txtsetup.oem when the first
// byte is odd) read from a folder that also holds a few driver files, and
// every driver's folder view walked and opened as the installation copies
// it. What must hold: nothing crashes or hangs, and nothing beside or above
// the driver's folder is ever reached: files of every name the views list
// lie in the two folders above it, and none of them is ever read.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "file/posix_dir.h"
#include "file/target_path.h"
#include "migrend/impl/driver_source_dir.h"
#include "migrend/impl/drivers.h"

using namespace Migrend;
namespace fs = std::filesystem;

namespace {

constexpr char kSecret[] = "SECRET";
constexpr int kMaxDepth = 6;
constexpr int kMaxEntries = 400;

const fs::path& Root() {
    static const fs::path* const root = [] {
        const char* dir = std::getenv("TMPDIR");
        auto* r = new fs::path(std::string(dir && *dir ? dir : "/tmp") + "/fuzz-view-" +
                               std::to_string(::getpid()));
        std::atexit([] { fs::remove_all(Root()); });
        return r;
    }();
    return *root;
}

void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? char(c) : '?');
    return out;
}

std::string ReadAll(ri_file* file) {
    std::string out;
    char buffer[4096];
    for (int i = 0; i < 64; ++i) {
        uint32_t count = 0;
        file->Read(buffer, sizeof buffer, count);
        if (file->Failed() || count == 0) break;
        out.append(buffer, count);
    }
    return out;
}

// Lists (and, when open is set, opens) every view below this one.
void Walk(i_dir* view, int depth, int& entries, bool open, std::set<std::u16string>& names) {
    std::unique_ptr<i_dir::iterator> it(view->Iterate());
    for (; it && it->Succeeded() && entries < kMaxEntries; it->Next()) {
        ++entries;
        const std::u16string name = it->GetName();
        names.insert(name);
        if (it->GetType() >= FileType::Directory) {
            if (depth >= kMaxDepth) continue;
            std::unique_ptr<i_dir> sub(view->OpenDirectory(name.c_str()));
            if (sub) Walk(sub.get(), depth + 1, entries, open, names);
        } else if (open) {
            std::unique_ptr<si_file> file(view->OpenFile(name.c_str(), false));
            auto* readable = dynamic_cast<ri_file*>(file.get());
            if (readable && ReadAll(readable) == kSecret) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const fs::path& root = Root();
    const fs::path up = root / "up";
    const fs::path folder = up / "drv";
    fs::remove_all(root);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    Write(folder / ((data[0] & 1) ? "txtsetup.oem" : "DRV.INF"), text);
    for (const char* name : {"a.sys", "i386/ahci.sys", "i386/drivers/b.sys", "disk1"})
        Write(folder / name, "driver file");

    posix_dir local(folder.string());
    Processor::AutoRef<DriverList> list = EnumDrivers(&local);
    if (!list) return 0;
    for (uint32_t i = 0; i < list->GetCount() && i < 8; ++i) {
        Processor::AutoRef<Driver> driver = list->GetAt(i);
        if (!driver) continue;
        auto sources = driver->GetSources({});
        ri_dir* view = sources ? sources->GetAt(0) : nullptr;
        if (!view) continue;
        std::set<std::u16string> names;
        int entries = 0;
        Walk(view, 0, entries, false, names);
        // Every listed name, planted where a view that climbs would find it.
        for (const std::u16string& name : names) {
            if (!TargetPath::IsPlainComponent(name)) continue;
            for (const fs::path& beside : {root, up}) {
                const fs::path planted = beside / Narrow(name);
                if (!fs::exists(planted)) Write(planted, kSecret);
            }
        }
        entries = 0;
        Walk(view, 0, entries, true, names);
        // Names that climb, asked of the root view directly.
        for (const char16_t* climb : {u"..", u"i386\\..\\..", u"i386/../.."}) {
            std::unique_ptr<i_dir> sub(view->OpenDirectory(climb));
            if (sub) std::abort();
        }
    }
    return 0;
}

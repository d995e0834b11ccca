/*
 * Prints a file-level archive to stdout as plain text, pit by pit. ListFileArchive writes a
 * heading for each pit, opens its contents and hands the root folder to a Walk, which recurses
 * depth first and prints a folder's line before what lies in it. Failures are printed in place and
 * travel up as false, ending as status 1, while the remaining pits are still listed.
 */
#include "products/image_tool/file_archive_list.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <memory>

#include "file/dir.h"
#include "processor/backup/file_archive.h"
#include "processor/string.h"

namespace ImageTool {

std::string ShownText(const Processor::String& text) {
    std::string out = text.ToUtf8();
    // Without the cast, a platform with signed char would see UTF-8 bytes from 0x80 up as
    // negative, and so below 0x20, and turn every non-ASCII letter into '?'.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

namespace {

std::string Shown(const Processor::String& text) {
    return ShownText(text);
}

const char* KindName(int kind) {
    switch (kind) {
        case DaProcessor::FilePitKind::Full:
            return "full";
        case DaProcessor::FilePitKind::Incremental:
            return "incremental";
        case DaProcessor::FilePitKind::Differential:
            return "differential";
        default:
            return "of unknown kind";
    }
}

// One object serves one pit: the recursion shares its entry count, so the limit covers the whole
// tree and not each folder.
class Walk {
public:
    // False when something could not be read (already reported).
    bool Folder(i_dir* folder, const std::string& path, uint32_t depth) {
        // The pit's root is depth 0, so a folder at depth 256 is still listed and one at 257 is
        // refused.
        if (depth > kMaxListDepth) {
            std::printf("    (not listed: %s lies deeper than %u folders)\n", path.c_str(),
                        kMaxListDepth);
            return false;
        }
        std::unique_ptr<i_dir::iterator> it(folder->Iterate());
        if (!it) {
            std::printf("    (cannot be read: %s)\n", path.c_str());
            return false;
        }
        bool whole = true;
        for (; it->Succeeded(); it->Next()) {
            // Entries without a name count too, as the check comes before the name is read.
            if (++entries_ > kMaxListEntries) {
                std::printf("    (not listed: more than %" PRIu64 " entries)\n", kMaxListEntries);
                return false;
            }
            const char16_t* raw = it->GetName();
            if (!raw) continue;
            const std::string name = Shown(Processor::String(raw));
            // The volume top "/" is a folder of the pit like any other; it
            // is not doubled as a separator.
            const std::string child = path == "/" || name == "/" ? path + name : path + "/" + name;
            const uint32_t type = it->GetType();
            if (type >= FileType::Directory) {
                std::printf("    folder\t%s\n", child.c_str());
                std::unique_ptr<i_dir> sub(folder->OpenDirectoryAt(it.get()));
                if (!sub || sub->Failed()) {
                    folder->ResetError();
                    std::printf("    (cannot be opened: %s)\n", child.c_str());
                    whole = false;
                    continue;
                }
                // The call stands left of && so that it runs even when an earlier sibling has
                // already made whole false.
                whole = Folder(sub.get(), child, depth + 1) && whole;
            } else if (type == FileType::SymLink) {
                std::printf("    link\t%s\n", child.c_str());
            } else {
                std::printf("    file\t%" PRId64 "\t%s\n", it->GetSize(), child.c_str());
            }
        }
        return whole;
    }

private:
    uint64_t entries_ = 0;
};

}  // namespace

int ListFileArchive(DaProcessor::FileBackupReader& reader, const std::string& path,
                    uint64_t file_size) {
    const uint32_t pits = reader.GetPitCount();
    std::printf("archive %s: %" PRIu64 " bytes, file-level, %u pits\n", path.c_str(), file_size,
                pits);
    int status = 0;
    // Pits are numbered from 1, so the last one equals the count.
    for (uint32_t pit = 1; pit <= pits; ++pit) {
        // The pit time is divided down to whole seconds: 1500 becomes 1.
        const time_t t = time_t(reader.GetPitTime(int(pit)) / 1000);
        char when[64] = "?";
        struct tm utc {};
        if (gmtime_r(&t, &utc)) std::strftime(when, sizeof when, "%F %T UTC", &utc);
        std::printf("  pit %u: %s, made %s, comment \"%s\"\n", pit,
                    KindName(reader.GetPitKind(int(pit))), when,
                    Shown(reader.GetPitComment(int(pit))).c_str());
        std::unique_ptr<i_dir> contents(reader.OpenPitContents(int(pit)));
        if (!contents) {
            std::printf("    (its contents cannot be read)\n");
            status = 1;
            continue;
        }
        // A new Walk for each pit starts the entry count at zero again.
        Walk walk;
        if (!walk.Folder(contents.get(), "", 0)) status = 1;
    }
    return status;
}

}  // namespace ImageTool

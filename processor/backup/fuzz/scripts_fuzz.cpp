// The archive scripts over any XML: a backup and a restore script read the
// tree into fresh operations (over an empty folder and a layer with no
// disks), then write them back; nothing may crash or read out of bounds.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backup/file_writer/cd_archive_appender.h"
#include "file/posix_dir.h"
#include "processor/backup/archive_scripts.h"
#include "processor/diskadm/da_api.h"
#include "processor/xml.h"
#include "processor/xml_reader.h"
#include "processor/xml_stream.h"

namespace {

// An empty folder every relative or absolute archive path resolves in.
std::string Folder() {
    static const std::string path = [] {
        char t[] = "/tmp/scripts_fuzz.XXXXXX";
        const char* made = ::mkdtemp(t);
        return std::string(made ? made : "/nonexistent");
    }();
    return path;
}

std::unique_ptr<rio_dir> Provider() {
    return std::make_unique<posix_dir>(Folder());
}

// The mount root the paths of a `files` element resolve in: the same
// folder, holding one file and one folder.
rio_dir* MountRoot() {
    static posix_dir* root = [] {
        ::mkdir((Folder() + "/d").c_str(), 0700);
        if (FILE* f = ::fopen((Folder() + "/d/f").c_str(), "w")) ::fclose(f);
        return new posix_dir(Folder());
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool layer = [] {
        // No disk and no local computer: a script can never reach one.
        da_use_emulated_images({});
        da_init(DaInit::kJournal | DaInit::kNoLocal);
        backupmedia::SetMountRootProvider(&MountRoot);
        return true;
    }();
    (void)layer;
    Processor::XmlDocument doc;
    Processor::MemoryByteSource source(data, size);
    int32_t line = 0, column = 0;
    if (!Processor::ParseXmlStream(doc, source, line, column) || !doc.Root()) return 0;
    {
        auto* backup = new Tessarin::Backup(Provider);
        Processor::AutoRef<DaProcessor::Operation> keep(
            static_cast<DaProcessor::Operation*>(backup));
        DaProcessor::BackupScript script(*backup);
        script.Parse(*doc.Root());
        if (backup->SplitSize() <= 0 || backup->Rotation() == UINT32_MAX) std::abort();
        Processor::XmlElement out("script");
        Processor::XMLScript writer(&script);
        writer.Write(out);
    }
    {
        auto* restore = new Tessarin::Restore(Provider);
        Processor::AutoRef<DaProcessor::Operation> keep(
            static_cast<DaProcessor::Operation*>(restore));
        DaProcessor::RestoreScript script(*restore);
        script.Parse(*doc.Root());
        Processor::XmlElement out("script");
        Processor::XMLScript writer(&script);
        writer.Write(out);
    }
    return 0;
}

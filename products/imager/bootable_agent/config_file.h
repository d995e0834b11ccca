// One XML file of the agent's own in the product's storage folder (default
// options, notification settings): loaded on first use and saved as a
// whole. The file's name is a setting's value, with a default.
//
// Rules:
// - Nothing is thrown: a missing or unparsable file is no root (a parse
//   failure is the trace 118 of the script module with the file's name,
//   column and line); a write failure is the trace 119 and a false answer.
// - A save writes a new file beside the old one and renames it over the
//   old only once it is complete and synced, so a failed save (a full
//   disk) leaves the old file as it was. The files may hold a scrambled
//   password: they are written owner-only (processor/secret_file.h).
#pragma once

#include <memory>
#include <string>

#include "file/dir.h"
#include "processor/interface_ids.h"
#include "processor/object.h"
#include "processor/xml.h"

namespace Tessarin {

class Config : public virtual Processor::Interface {
    PROCESSOR_INTERFACE(Config, Processor::IID::TessarinConfig)
public:
    // The document's root, loading the file on first use; null when the
    // file is missing or does not parse.
    virtual Processor::XmlElement* Root() = 0;
    // A copy of the element becomes the document's root, and the file is
    // written; false (traced) when it could not be.
    virtual bool Save(const Processor::XmlElement& root) = 0;
};

class ConfigImpl final : public Config {
    PROCESSOR_IMPLEMENTS(Config)
public:
    // The file named by the setting key (fallback_name when it is not set)
    // in folder; an empty folder means the storage folder.
    ConfigImpl(const char* setting_key, const std::string& fallback_name,
               const std::string& folder = {});

    Processor::XmlElement* Root() override;
    bool Save(const Processor::XmlElement& root) override;
    // The file's full path; empty when the storage folder could not be
    // opened (then nothing is read and every save fails).
    const std::string& Path() const noexcept { return path_; }

private:
    std::string folder_, name_, path_;
    std::unique_ptr<Processor::XmlDocument> document_;
};

// The storage folder's native path (maker's name, storage folder name),
// where the agent's settings files lie; empty when it cannot be opened.
std::string AgentStorageFolderPath();

// Replaces name in the folder with the bytes through
// Processor::WriteSecretFile (owner only, never wider than the old file,
// atomic); false, with name untouched, when any step fails or the folder is
// not one of the machine's own file system.
bool ReplaceFileIn(rio_dir& folder, const std::u16string& name, const std::string& bytes);

}  // namespace Tessarin

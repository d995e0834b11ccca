// The Flitback preparation as an operation of a batch: which archive (file
// name and number) and which of its volumes, written and read through its
// key/value script. Its check step finds and opens the archive as the
// preparation does; its run only announces itself, since the preparation
// runs in the program's Flitback mode.
//
// Script keys: "file" and "index" (attributes of the script's element) and
// one child element "volume" per volume, whose text is the archive index.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "processor/batch/batch.h"
#include "processor/batch/script.h"
#include "processor/interface_ids.h"
#include "processor/string.h"

namespace resizer {
class BackupImageReader;
}

namespace Flitback {

// Trace module and codes of the operation's run.
constexpr uint32_t kOperationTraceModule = 100;
constexpr uint32_t kOperationStartCode = 137;
constexpr uint32_t kOperationFailureCode = 139;
constexpr uint32_t kOperationWeight = 50;
// Catalogue messages of the operation: its name and the two trace texts of
// its run.
constexpr uint32_t kNameMessage = 4311;
constexpr uint32_t kStartedMessage = 1486;
constexpr uint32_t kFailedMessage = 1475;
// The setting that names the switch's element, and its value in this build.
constexpr char kOffSetting[] = "section_flitback_off";
constexpr char kOffElement[] = "flitback_off";

class FlitbackOperation : public virtual Processor::Operation {
    PROCESSOR_INTERFACE(FlitbackOperation, Processor::IID::TessarinFlitbackOperation,
                        Processor::Operation)
public:
    virtual void SetFirstParameter(uint32_t value) = 0;
    virtual void SetIndex(int32_t index) = 0;
    virtual int32_t GetIndex() = 0;
    virtual void SetPitWord(uint32_t word) = 0;
    virtual uint32_t GetPitWord() = 0;
    virtual void SetImageReader(resizer::BackupImageReader* reader) = 0;
    virtual resizer::BackupImageReader* GetImageReader() = 0;
    virtual void SetHolder(uint32_t holder) = 0;
    virtual uint32_t GetHolder() = 0;
    virtual void SetPitId(const uint8_t (&id)[16]) = 0;
    virtual void GetPitId(uint8_t (&id)[16]) = 0;
    virtual void SetFile(const Processor::String& file) = 0;
    virtual Processor::String GetFile() = 0;
    virtual void SetVolumes(const std::vector<int32_t>& volumes) = 0;
    virtual void GetVolumes(std::vector<int32_t>& out) = 0;
    virtual void AddVolume(int32_t volume) = 0;
    virtual std::vector<int32_t>& Volumes() = 0;
};

Processor::AutoRef<FlitbackOperation> CreateFlitbackOperation(uint32_t first_parameter);

class FlitbackScript : public Processor::PairProcessor {
public:
    explicit FlitbackScript(const Processor::AutoRef<FlitbackOperation>& op) : op_(op) {}
    // "index" and "volume" texts are read as decimal numbers (0 without
    // digits); a number that does not fit 32 bits is refused (2) rather
    // than wrapped into another archive.
    int ProcessPair(const Processor::XmlElement& element, const std::string& key,
                    const Processor::String& value) override;
    bool Unparse(Processor::BaseScript& writer) override;

private:
    Processor::AutoRef<FlitbackOperation> op_;
};

// False when "/etc/config" (through the platform root) holds at its top
// level an element named by the setting "section_flitback_off"
// ("flitback_off"); true otherwise, also when the file is missing or is no
// XML. Read once per process.
bool FlitbackEnabled();
// Forgets the remembered answer (for the tests of the switch).
void ForgetFlitbackEnabled();

}  // namespace Flitback

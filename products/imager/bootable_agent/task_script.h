// The agent's task script: a "batch" element (description, priority and
// stages of backup, restore, check, disk-administration, boot-time
// recovery and driver-installation operations) turned into a runnable
// batch, and written back in the same form.
//
// Rules:
// - Every operation is added to its stage before its element is read, so
//   the stages keep their operations in document order.
// - An operation that cannot be made (a backup included) is traced and
//   fails the reading (2); the caller must then run nothing: the batch
//   read so far is incomplete.
// - A version-1 script (no version, or 1.x) may hold a bare "backup" in
//   place of a stage; with version 2 a bare backup is not used.
// - Writing gives back the stages with their descriptions and the
//   operations in order; a command added to the batch by other means is
//   written by its kind (backup, restore, check, boot-time recovery
//   activation, disk-administration operation), and one of a kind the
//   script cannot name (driver installation included) fails the writing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "processor/batch/batch.h"
#include "processor/batch/script.h"
#include "processor/batch/script_description.h"
#include "processor/object.h"

namespace Tessarin {

// An install-drivers operation with the script that reads and writes it.
struct InstallDriversParts {
    Processor::AutoRef<Processor::Operation> operation;
    std::unique_ptr<Processor::Script> script;
};
// Makes the parts for an "install_drivers" element; empty parts: the
// operation cannot be made. Installed by the program that has the driver
// installation; none by default.
using InstallDriversMaker = std::function<InstallDriversParts()>;
void SetInstallDriversMaker(InstallDriversMaker maker);

// Makes the operations of a run over the run's commit object.
class BatchInitializer : public Processor::RefObject {
public:
    explicit BatchInitializer(Processor::AutoRef<Processor::Interface> commit)
        : commit_(std::move(commit)) {}
    // The context the batch and its operations run in (the commit object).
    Processor::AutoRef<Processor::Interface> OperationContext() const { return commit_; }

private:
    Processor::AutoRef<Processor::Interface> commit_;
};

class ScriptImpl : public Processor::XMLScript, public Processor::Description {
public:
    enum class Kind { kBackup, kRestore, kCheck, kDiskOperation, kActivation, kInstallDrivers };

    explicit ScriptImpl(Processor::RefPtr<BatchInitializer> initializer);
    ~ScriptImpl() override;

    // Reads the task's "batch" element (the script and its description
    // both see it): 1 read, 2 failed (traced).
    int Read(const Processor::XmlElement& batch);
    int Parse(const Processor::XmlElement& element) override;
    // Writes the batch into root: the version (2.0), identifier, display
    // name and description, then the commands.
    bool WriteTask(Processor::XmlElement& root);

    const Processor::AutoRef<Processor::Batch>& GetBatch() const { return batch_; }
    // The version reading found (1.0 until a version was read).
    uint32_t ReadMajor() const { return Major() ? Major() : 1; }

    // The stage script's hooks: records an operation read, with the script
    // that writes it back.
    void Remember(const Processor::AutoRef<Processor::Operation>& op, Kind kind,
                  std::shared_ptr<Processor::Script> writer);
    const Processor::RefPtr<BatchInitializer>& Initializer() const { return initializer_; }

private:
    bool WriteCommands(const Processor::AutoRef<Processor::BatchStatement>& statement);
    // The script that writes a command this script did not read; null for
    // a kind it cannot name.
    static std::unique_ptr<Processor::Script> WriterOf(
        const Processor::AutoRef<Processor::Interface>& command, Kind& kind);

    Processor::RefPtr<BatchInitializer> initializer_;
    Processor::AutoRef<Processor::Batch> batch_;
    Processor::DescriptionScript description_script_;
    struct Known {
        Processor::AutoRef<Processor::Operation> operation;
        Kind kind;
        std::shared_ptr<Processor::Script> writer;
    };
    std::map<const void*, Known> known_;  // by the operation's Operation face
};

// One stage's content.
class StageScriptImpl : public Processor::PairProcessor {
public:
    StageScriptImpl(ScriptImpl& script, Processor::AutoRef<Processor::BatchStage> stage)
        : script_(script), stage_(std::move(stage)) {}
    int Parse(const Processor::XmlElement& element) override;
    // "description" names the stage.
    int ProcessPair(const Processor::XmlElement& element, const std::string& key,
                    const Processor::String& value) override;

private:
    ScriptImpl& script_;
    Processor::AutoRef<Processor::BatchStage> stage_;
};

}  // namespace Tessarin

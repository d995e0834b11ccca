/*
 * Reads a task's XML into a batch of stages and operations, and writes that batch back as XML.
 * Reading goes down in two levels: the batch reader opens a stage for each stage element, and a
 * stage reader makes the operations and lets each one's own script read its element. Each
 * operation read is remembered together with that script, so writing can hand the element back to
 * the object that read it. Writing walks the batch's commands recursively and falls back on the
 * command's type for those it did not read. A failure travels upward as Reported when reading and
 * as false when writing, leaving a partial batch or a partial element tree behind.
 */
#include "products/imager/bootable_agent/task_script.h"

#include <mutex>
#include <utility>

#include "processor/backup/archive_scripts.h"
#include "processor/backup/backup_operation.h"
#include "processor/backup/check_operation.h"
#include "processor/backup/restore_operation.h"
#include "processor/batch/script_argv.h"
#include "processor/diskadm/da_native_batch.h"
#include "processor/diskadm/da_operation.h"
#include "processor/trace.h"
#include "products/imager/bootable_agent/priority_script.h"
#include "recovery/activation/activate_operation.h"

namespace Tessarin {

namespace {

using Processor::AutoRef;
using Processor::String;
using Processor::XmlElement;
using Processor::ParseResult::Done;
using Processor::ParseResult::Reported;

// Guards only the maker below; the stage reader copies the maker out under this lock and calls the
// copy after releasing it.
std::mutex g_install_mutex;
InstallDriversMaker g_install_maker;

// The failure of an operation that cannot be made.
int Unable(const char16_t* what) {
    // The text is traced here, so callers just pass Reported up without tracing it again.
    Processor::ScriptTrace(5, 11, 0, String(u"Internal error: {0}"), {String(what)});
    return Reported;
}

// The operation's own script reads the element inside an XML script.
int ReadWith(Processor::Script& script, const XmlElement& element) {
    Processor::XMLScript holder(&script);
    return holder.Parse(element);
}

// One object can be held through several interfaces whose addresses differ, so the Operation
// interface is asked for first and its address serves as the key. Remember and WriteCommands then
// agree on the key whichever interface they start from. An object that is no Operation gives null,
// which matches no remembered entry.
const void* FaceOf(Processor::Interface* object) {
    AutoRef<Processor::Operation> op = Processor::QueryFrom<Processor::Operation>(object);
    return op ? static_cast<const void*>(op.Get()) : nullptr;
}

}  // namespace

void SetInstallDriversMaker(InstallDriversMaker maker) {
    std::lock_guard<std::mutex> hold(g_install_mutex);
    g_install_maker = std::move(maker);
}

// The batch is built from the member initializer_, not from the parameter, which has been moved
// from by then. This relies on initializer_ being declared before batch_. Without an initializer
// the batch gets an empty context.
ScriptImpl::ScriptImpl(Processor::RefPtr<BatchInitializer> initializer)
    : initializer_(std::move(initializer)),
      batch_(Processor::CreateBatch(initializer_ ? initializer_->OperationContext()
                                                 : AutoRef<Processor::Interface>())),
      description_script_(*this) {}

ScriptImpl::~ScriptImpl() = default;

int ScriptImpl::Read(const XmlElement& batch) {
    Processor::ArgvScript set(std::vector<Processor::Script*>{this, &description_script_});
    // Anything but Reported counts as read, so the caller sees just two outcomes.
    return set.Parse(batch) == Reported ? Reported : Done;
}

// Handles the batch element by offering each child first to the description script, then to the
// priority script if it is named so, and last to this method again, which picks out the stages.
// Elements it does not know are passed over as Done.
int ScriptImpl::Parse(const XmlElement& element) {
    if (element.name == "batch") {
        for (const auto& child : element.children) {
            if (!child) continue;
            int r = description_script_.Parse(*child);
            if (r != Done) return r;
            if (child->name == "priority") {
                Processor::PriorityScript priority;
                r = priority.Parse(*child);
                if (r != Done) return r;
                batch_->SetPriority(priority.GetPriority());
            }
            if (Parse(*child) == Reported) return Reported;
        }
        return Done;
    }
    // A stage element has no branch of its own in the stage reader, so its children are walked
    // there; a bare backup matches the backup branch at once. In a version-1 script a backup
    // directly under the batch thus becomes one unnamed stage holding one operation. In version 2
    // it falls through to the Done below.
    if (element.name == "stage" || (element.name == "backup" && ReadMajor() == 1)) {
        AutoRef<Processor::BatchStage> stage = Processor::CreateBatchStage(
            initializer_ ? initializer_->OperationContext() : AutoRef<Processor::Interface>());
        batch_->AppendCommand(AutoRef<Processor::BatchCommand>(stage));
        StageScriptImpl reader(*this, stage);
        return ReadWith(reader, element) == Reported ? Reported : Done;
    }
    return Done;
}

// The entry holds a counted reference, so the address used as key cannot be reused by another
// object while the entry exists. It also keeps alive the operation that the writer was built over.
void ScriptImpl::Remember(const AutoRef<Processor::Operation>& op, Kind kind,
                          std::shared_ptr<Processor::Script> writer) {
    known_[FaceOf(op.Get())] = Known{op, kind, std::move(writer)};
}

bool ScriptImpl::WriteTask(XmlElement& root) {
    // Set before Write, which puts the version into the root along with the other base fields.
    SetVersion(2, 0);
    if (!Write(root)) return false;
    // Write gave the base element; the description and commands follow.
    if (!description_script_.Unparse(*this)) return false;
    return WriteCommands(AutoRef<Processor::BatchStatement>(batch_));
}

// Tries each command as a stage, then as a remembered operation, then as a nested statement, and
// last by its type. A stage named "Nightly" with one backup becomes a stage element holding a
// description "Nightly" and then a backup element. The order matters: a stage is itself a
// statement, so in the nested case its commands would lose their stage element.
bool ScriptImpl::WriteCommands(const AutoRef<Processor::BatchStatement>& statement) {
    std::unique_ptr<Processor::InterfaceIterator> it = statement->GetCommands();
    for (; it && it->HasCurrent(); it->StepForward()) {
        AutoRef<Processor::Interface> command = it->Current();
        if (AutoRef<Processor::BatchStage> stage =
                Processor::QueryFrom<Processor::BatchStage>(command.Get())) {
            XmlElement* e = OpenElement("stage");
            if (!e) return false;
            const String name = stage->GetName();
            if (!name.isEmpty()) {
                XmlElement* d = OpenElement("description");
                SetValue(d, "", name);
                CloseElement(d, false);
            }
            if (!WriteCommands(AutoRef<Processor::BatchStatement>(stage))) return false;
            CloseElement(e, false);
            continue;
        }
        // Indexed by Kind, so the order must follow that enumeration: kDiskOperation is 3 and
        // gives "da_batch". The names must also be those the stage reader accepts, or a written
        // task would not read back.
        static const char* const kNames[] = {"backup",   "restore",      "check",
                                             "da_batch", "activate_qlz", "install_drivers"};
        auto known = known_.find(FaceOf(command.Get()));
        if (known != known_.end()) {
            if (!WriteChild(kNames[int(known->second.kind)], *known->second.writer)) return false;
            continue;
        }
        // A nested statement that is not a stage gets no element of its own; its commands are
        // written straight into the enclosing one.
        if (AutoRef<Processor::BatchStatement> inner =
                Processor::QueryFrom<Processor::BatchStatement>(command.Get())) {
            if (!WriteCommands(inner)) return false;
            continue;
        }
        // A command put into the batch by other means than this script's
        // reading is written by its kind.
        Kind kind{};
        std::unique_ptr<Processor::Script> writer = WriterOf(command, kind);
        if (!writer) return false;  // a command of a kind the script cannot name
        if (!WriteChild(kNames[int(kind)], *writer)) return false;
    }
    return true;
}

// Sets kind only when it returns a writer. The archive scripts take the operation by plain
// reference, so the caller's command must stay held for as long as the writer is used.
std::unique_ptr<Processor::Script> ScriptImpl::WriterOf(
    const AutoRef<Processor::Interface>& command, Kind& kind) {
    // Asked in this order: a backup is also a disk-administration
    // operation, so the archive kinds come before it.
    AutoRef<Processor::Operation> op = Processor::QueryFrom<Processor::Operation>(command.Get());
    if (op) {
        if (auto* backup = dynamic_cast<Backup*>(op.Get())) {
            kind = Kind::kBackup;
            return std::make_unique<DaProcessor::BackupScript>(*backup);
        }
        if (auto* restore = dynamic_cast<Restore*>(op.Get())) {
            kind = Kind::kRestore;
            return std::make_unique<DaProcessor::RestoreScript>(*restore);
        }
        if (auto* check = dynamic_cast<CheckArchive*>(op.Get())) {
            kind = Kind::kCheck;
            return std::make_unique<DaProcessor::ArchiveOperaionScript>(*check, *check);
        }
    }
    if (AutoRef<Recovery::ActivateQLZOperation> activation =
            Processor::QueryFrom<Recovery::ActivateQLZOperation>(command.Get())) {
        kind = Kind::kActivation;
        return std::make_unique<Recovery::ActivateQLZScript>(activation);
    }
    if (AutoRef<DaProcessor::DaNativeBatch> disk =
            Processor::QueryFrom<DaProcessor::DaNativeBatch>(command.Get())) {
        kind = Kind::kDiskOperation;
        return std::make_unique<DaProcessor::DaBatchScript>(disk);
    }
    return nullptr;
}

// Each known name makes an operation, the script that reads it and its kind; the common tail then
// adds, remembers and reads it. A new operation needs a branch here, a Kind, an entry in the name
// table of WriteCommands and, if it can enter the batch by other means, a case in WriterOf.
int StageScriptImpl::Parse(const XmlElement& element) {
    using Kind = ScriptImpl::Kind;
    const std::string& name = element.name;
    AutoRef<Processor::Operation> op;
    std::shared_ptr<Processor::Script> script;
    Kind kind{};
    if (name == "backup") {
        auto* backup = new Backup;
        op = AutoRef<Processor::Operation>(static_cast<DaProcessor::Operation*>(backup));
        script = std::make_shared<DaProcessor::BackupScript>(*backup);
        kind = Kind::kBackup;
    } else if (name == "restore") {
        auto* restore = new Restore;
        op = AutoRef<Processor::Operation>(static_cast<DaProcessor::Operation*>(restore));
        script = std::make_shared<DaProcessor::RestoreScript>(*restore);
        kind = Kind::kRestore;
    } else if (name == "check") {
        auto* check = new CheckArchive;
        op = AutoRef<Processor::Operation>(static_cast<DaProcessor::Operation*>(check));
        script = std::make_shared<DaProcessor::ArchiveOperaionScript>(*check, *check);
        kind = Kind::kCheck;
    } else if (name == "da_batch") {
        auto* disk = new DaProcessor::OperationImpl;
        // Two counted handles to one object: the script works through the DaNativeBatch interface,
        // the stage through the Operation one.
        AutoRef<DaProcessor::DaNativeBatch> batch(static_cast<DaProcessor::DaNativeBatch*>(disk));
        op = AutoRef<Processor::Operation>(static_cast<DaProcessor::Operation*>(disk));
        script = std::make_shared<DaProcessor::DaBatchScript>(batch);
        kind = Kind::kDiskOperation;
    } else if (name == "activate_qlz") {
        AutoRef<Recovery::ActivateQLZOperation> activation = Recovery::CreateActivateQLZOperation();
        if (!activation) return Unable(u"Unable to perform activate QLZ operation.");
        op = AutoRef<Processor::Operation>(activation);
        script = std::make_shared<Recovery::ActivateQLZScript>(activation);
        kind = Kind::kActivation;
    } else if (name == "install_drivers") {
        InstallDriversMaker maker;
        {
            // Only the copy is made under the lock, so a maker that itself calls
            // SetInstallDriversMaker does not deadlock.
            std::lock_guard<std::mutex> hold(g_install_mutex);
            maker = g_install_maker;
        }
        InstallDriversParts parts = maker ? maker() : InstallDriversParts{};
        if (!parts.operation || !parts.script)
            return Unable(u"Unable to perform driver installation operation.");
        op = parts.operation;
        // Ownership becomes shared because the script is kept as the writer and is still needed
        // below for reading.
        script = std::shared_ptr<Processor::Script>(std::move(parts.script));
        kind = Kind::kInstallDrivers;
    } else {
        // Unknown elements: their pairs here, their children as if they
        // stood in this stage.
        return PairProcessor::Parse(element);
    }
    if (!op || !script) {
        // Covers just the first four kinds, indexes 0 to 3; activation and driver installation
        // have already returned with their own texts if they could not be made.
        static const char16_t* const kTexts[] = {
            u"Unable to perform backup operation.", u"Unable to perform restore operation.",
            u"Unable to perform check operation.", u"Unable to perform disk operation."};
        return Unable(kTexts[int(kind)]);
    }
    stage_->AppendOperation(op);
    // Remembered before reading, with the same script object that reads next, so what it takes
    // from the element is there when it later writes.
    script_.Remember(op, kind, script);
    return ReadWith(*script, element);
}

int StageScriptImpl::ProcessPair(const XmlElement& element, const std::string&,
                                 const String& value) {
    // Goes by the element's name and ignores the key. WriteCommands writes the stage's name in
    // this same element, so it survives a round trip.
    if (element.name != "description") return Processor::PairResult::NotMine;
    stage_->SetName(value);
    return Processor::PairResult::Used;
}

}  // namespace Tessarin

// The operation that installs the boot-time recovery: the zone settings
// file and the recovery kit (recovery/wakemend), then the zone's boot code
// and the boot disk's record pointing at it (recovery/bootcode), over the
// disk-administration layer. The hidden-zone wizards and the agent's
// "activate_qlz" step run it in a batch, written and read through its
// key/value script.
//
// Rules:
// - Nothing is written to a disk after a check has failed: the zone's lock,
//   the boot disk (BIOS number 0x80), the zone's boot sector and the
//   record's 32-bit sector are all checked before the boot sector is
//   written, and a refused lock fails the run ("Failed to write the boot
//   sector.") instead of reporting success without boot code.
// - The zone's lock is released on every path.
// - A cancel is looked at before each disk write: after it nothing more is
//   written and the run answers 2 with neither the success nor the failure
//   trace.
// - A run without the OEM flag works in the Lockzone (type 0xBC, label
//   "QORVANE LZ") only, never in a service partition that is a place too;
//   with the OEM flag the zone is the first FAT partition whose label begins
//   with "QORVANE SVC".
// - Password, question and answer never reach a trace.
#pragma once

#include <cstdint>
#include <functional>

#include "file/dir.h"
#include "processor/diskadm/da_callback.h"
#include "processor/diskadm/da_operation.h"
#include "recovery/wakemend/activation_script.h"

namespace Recovery {

// Trace module and codes of the activation.
constexpr uint32_t kActivationTraceModule = 100;
constexpr uint32_t kActivationStartCode = 124;
constexpr uint32_t kActivationSuccessCode = 125;
constexpr uint32_t kActivationFailureCode = 126;
// The error report a callback receives for a failed step.
constexpr uint32_t kActivationErrorReport = 0x80000011;
// The batch weight of the operation.
constexpr uint32_t kActivationWeight = 50;

// The operation texts.
enum class ActivationText { kDescription, kStart, kSuccess, kFailure };
Processor::String ActivationTextFor(ActivationText which, uint32_t flags);

class ActivateQLZOperation : public virtual Processor::Operation {
    PROCESSOR_INTERFACE(ActivateQLZOperation, Processor::IID::TessarinActivateQLZOperation,
                        Processor::Operation)
public:
    virtual uint32_t GetFlags() = 0;
    virtual void SetFlags(uint32_t flags) = 0;
    virtual void SetCallback(DaProcessor::CallbackHandler* callback) = 0;
    virtual Processor::String GetSource() = 0;
    virtual void SetSource(const Processor::String& s) = 0;
    virtual Processor::String GetPasswordHeld() = 0;
    virtual void SetPasswordHeld(const Processor::String& s) = 0;
    virtual Processor::String GetPassword() = 0;
    virtual void SetPassword(const Processor::String& s) = 0;
    virtual Processor::String GetQuestionHeld() = 0;
    virtual void SetQuestionHeld(const Processor::String& s) = 0;
    virtual Processor::String GetQuestion() = 0;
    virtual void SetQuestion(const Processor::String& s) = 0;
    virtual Processor::String GetAnswerHeld() = 0;
    virtual void SetAnswerHeld(const Processor::String& s) = 0;
    virtual Processor::String GetAnswer() = 0;
    virtual void SetAnswer(const Processor::String& s) = 0;
    // The request itself, for the key/value script.
    virtual ActivationRequest& Request() = 0;
    // True when an optical drive of the drive list holds the whole kit.
    virtual bool RecoveryFilesOnMedium() = 0;
    // True when the kit is on a medium, or else when the Lockzone exists
    // and holds every file of the installed kit.
    virtual bool RecoveryFilesAvailable() = 0;
    // Runs the installation: 0 success, 1 failure, 2 cancelled.
    virtual uint32_t Execute(const Processor::AutoRef<Processor::Progress>& progress) = 0;
};

// Where the kit discs are looked for: the mount manager's drive list by
// default. A test gives its own (null: no disc).
using DriveListSource = std::function<i_dir*()>;
void SetActivationDriveList(DriveListSource source);

Processor::AutoRef<ActivateQLZOperation> CreateActivateQLZOperation();

// True when the partition that the boot disk's stored boot-manager record
// points at already carries that boot manager's loader files ("trimvex.sys"
// and "trimvex/bootsect.sys" or "trimvex/x.bin"). The activation then keeps
// the record; the wizards ask first, as older builds of that manager cannot
// start the recovery. Walks the current computer's holders.
bool LoaderAlreadyOnSystem();

// The operation's key/value script.
class ActivateQLZScript : public ActivationScript {
public:
    explicit ActivateQLZScript(const Processor::AutoRef<ActivateQLZOperation>& op)
        : ActivationScript(op->Request()), op_(op) {}

private:
    Processor::AutoRef<ActivateQLZOperation> op_;
};

}  // namespace Recovery

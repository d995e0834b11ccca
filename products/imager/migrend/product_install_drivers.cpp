/*
 * Connects the install-drivers operation to the disk model. Three plain functions for detecting
 * systems, opening a volume and releasing it are registered as hooks, which
 * CreateProductInstallDriversOp does before it makes an operation. Prepare and Describe first turn
 * the partitions marked restored into targets, then hand over to the base class. The script class
 * translates targets between partition numbers and identifier texts. The disk model keeps one
 * current selection, so code that walks it or looks something up holds a SelectionSaver meanwhile.
 */
#include "products/imager/migrend/product_install_drivers.h"

#include <atomic>
#include <memory>

#include "file/filesys/probe/driver_probe.h"
#include "migrend/impl/errors_migrend.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "processor/trace_message.h"
#include "products/ordo/cfg_os/os_detect.h"
#include "storage/volume_local_dir.h"

namespace Tessarin {
namespace {

namespace P = DaParam;

void Detect(uint64_t partition, std::vector<Migrend::DetectedSystem>& out) {
    out.clear();
    std::vector<ordo::detected_os> found;
    ordo::DetectOperatingSystemsOfHolder(da_value(partition), found);
    for (const ordo::detected_os& os : found) {
        Migrend::DetectedSystem system;
        system.name = os.name;
        system.system_partition = uint64_t(os.system_partition);
        system.system_root = os.system_root;
        system.kind = os.os_type;
        out.push_back(std::move(system));
    }
}

std::unique_ptr<rio_dir> Open(uint64_t partition) {
    // The volume opener takes 32 bits, so a larger number is refused rather than cut: 0x100000001
    // would otherwise open volume 1.
    if (partition == 0 || partition > UINT32_MAX) return nullptr;
    std::unique_ptr<i_dir> opened(
        GetVolumeLocalDir(FileSys::kAnyDriverOpener, uint32_t(partition), false));
    // Only a folder object that also offers the rio_dir interface is accepted; any other is
    // deleted by the unique_ptr on return. Ownership moves after the cast has succeeded, so there
    // is one owner at each step.
    auto* writable = dynamic_cast<rio_dir*>(opened.get());
    if (!writable) return nullptr;
    opened.release();
    return std::unique_ptr<rio_dir>(writable);
}

Common::Error Close(uint64_t partition) {
    // Open refuses the same numbers, so there is nothing to release and a default Error is
    // returned.
    if (partition == 0 || partition > UINT32_MAX) return Common::Error();
    return ReleaseVolumeLocalDriver(uint32_t(partition));
}

bool IsTrue(const std::u16string& value) {
    std::u16string text;
    // Folds ASCII letters only, so "TRUE" and "On" count as true, while "yes", an empty text or "
    // true" with its space count as false.
    for (char16_t c : value) text += (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c;
    return text == u"1" || text == u"on" || text == u"true";
}

}  // namespace

void InstallPartitionAccess() {
    Migrend::SetSystemDetector(&Detect);
    Migrend::SetPartitionFolderOpener(&Open);
    Migrend::SetPartitionFolderCloser(&Close);
}

bool ProductInstallDriversOp::SelectRestoredPartitions() {
    // Outside the mode, or without the disk model, the targets are left untouched.
    if (!previously_restored_ || !da_is_initialized()) return false;
    std::vector<uint64_t> restored;
    {
        // The walk below moves the current computer, disk and object; the block ends the saver's
        // life before the targets are set.
        DaProcessor::SelectionSaver saved;
        // The machine's computer: the local one, or the emulated computer
        // of disk images that stands in for it (image_tool, the tests).
        // An archive's computer holds nothing restored.
        const bool machine =
            da_get_param(P::kComputerLocal) != 0 || da_get_param(P::kComputerEmulated) != 0;
        if (!machine) da_set_param(P::kComputerLocal, 0);
        // With no computer current even now, emulated numbers 1 to 63 are tried and the first that
        // yields one is kept.
        if (!machine && da_get_param(P::kComputer) == 0)
            for (uint32_t id = 1; id < 64; ++id) {
                da_set_param(P::kComputerEmulated, id);
                if (da_get_param(P::kComputer) != 0) break;
            }
        da_get_param(P::kError);
        if (da_get_param(P::kComputer) != 0) {
            // Zero puts the walk before the first disk; each kDiskNext then steps on, and a
            // current disk of 0 ends it. The bound of 4096 ends the loop even if that 0 never
            // comes.
            da_set_param(P::kCurDisk, 0);
            for (uint32_t disks = 0; disks < 4096; ++disks) {
                da_set_param(P::kDiskNext, 0);
                if (da_get_param(P::kCurDisk) == 0) break;
                // Clears the current object so that the inner walk starts at the beginning of this
                // disk; a holder of 0 marks its end.
                da_set_param(P::kId, 0);
                for (uint32_t guard = 0; guard < 100000; ++guard) {
                    da_set_param(P::kNextDisk, 0);
                    if (da_get_param(P::kHolder) == 0) break;
                    if (da_get_param(P::kIsPartition) != 0 && da_get_param(P::kRestored) != 0)
                        restored.push_back(uint64_t(da_get_param(P::kId)));
                }
            }
        }
        da_get_param(P::kError);
    }
    // An empty result must not reach SetTargetPartitions, which would replace the targets set
    // earlier.
    if (restored.empty()) return false;
    SetTargetPartitions(restored);
    return true;
}

bool ProductInstallDriversOp::Prepare(const Processor::AutoRef<Processor::Progress>& progress) {
    // The result is not needed: on false the base class prepares with whatever targets are already
    // set.
    SelectRestoredPartitions();
    return Migrend::InstallDriversOperation::Prepare(progress);
}

int32_t ProductInstallDriversOp::Describe(Processor::String& text) {
    const bool selected = SelectRestoredPartitions();
    const int32_t length = Migrend::InstallDriversOperation::Describe(text);
    // The targets were filled in for the text only, so they are emptied again; Prepare reads the
    // restored marks afresh.
    if (selected) SetTargetPartitions({});
    return length;
}

Processor::AutoRef<Processor::Operation> CreateProductInstallDriversOp(
    ProductInstallDriversOp** op) {
    InstallPartitionAccess();
    auto* made = new ProductInstallDriversOp();
    // The reference takes hold of the object before anything else is done with it. The pointer
    // handed out through op carries no reference, so it is good only while the returned one or a
    // copy lives.
    Processor::AutoRef<Processor::Operation> ref(made);
    // The override adds MsDrivers only when it is called, so a new operation needs this call; the
    // options it already has are kept.
    made->SetSearchOptions(made->GetSearchOptions() | Migrend::SearchOption::MsDrivers);
    if (op) *op = made;
    return ref;
}

uint32_t PartitionByIdText(const Processor::String& text) {
    if (text.isEmpty() || !da_is_initialized()) return 0;
    DaProcessor::SelectionSaver saved;
    // Reads off an earlier error, so that the check after the lookup speaks of this lookup.
    da_get_param(P::kError);
    da_set_param(P::kStrid, da_make_text(std::u16string(text.getBuffer(), size_t(text.length()))));
    if (da_get_param(P::kError) != 0) return 0;
    // An identifier may select something other than a partition, which counts as not found.
    if (!da_get_param(P::kHolder) || !da_get_param(P::kIsPartition)) return 0;
    return uint32_t(da_get_param(P::kId));
}

int InstDriversScript::Parse(const Processor::XmlElement& element) {
    if (element.name == "targets") return ReadTargets(element);
    return Migrend::InstallDriversOpScript::Parse(element);
}

int InstDriversScript::ReadTargets(const Processor::XmlElement& element) {
    bool restored = false;
    for (const auto& [name, value] : element.attributes)
        if (name == "previously_restored") restored = IsTrue(value);
    // Set even when the attribute is absent, which turns the mode off. In the mode, the child
    // elements are not read at all.
    product_.SetPreviouslyRestored(restored);
    if (restored) return Processor::ParseResult::Done;
    std::vector<uint64_t> partitions;
    for (const auto& child : element.children) {
        if (!child) continue;
        Processor::String strid;
        // The child's element name is not checked; one without "strid" gives an empty text, which
        // finds no partition and fails the element.
        for (const auto& [name, value] : child->attributes)
            if (name == "strid") strid = Processor::String(value.data(), int32_t(value.size()));
        const uint32_t id = PartitionByIdText(strid);
        if (!id) {
            const Processor::Variant arg = Processor::Variant::FromString(strid);
            Processor::TraceMessage(
                4, 1, 1004, Processor::String(u"Can not find a partition with the path {0}."), &arg,
                1);
            // Leaves before SetTargetPartitions, so one unknown identifier among several keeps the
            // earlier target list whole.
            return Processor::ParseResult::Reported;
        }
        partitions.push_back(id);
    }
    return product_.SetTargetPartitions(partitions) ? Processor::ParseResult::Done
                                                    : Processor::ParseResult::Reported;
}

bool InstDriversScript::WriteTargets(Processor::BaseScript& writer) {
    Processor::XmlElement* targets = writer.OpenElement("targets");
    if (!targets) return false;
    writer.SetValue(targets, "previously_restored",
                    Processor::String(product_.GetPreviouslyRestored() ? u"true" : u"false"));
    std::vector<uint64_t> partitions;
    if (!product_.GetTargetPartitions(partitions)) {
        partitions.clear();
        // A folder target is written by its display name, which a reader
        // looks up as a partition identifier.
        std::shared_ptr<rio_dir> root;
        std::u16string windows, name;
        // A root that was filled in counts as a folder target even when the call returns false.
        const bool folder = product_.GetTargetFolder(root, windows, name, nullptr) || root;
        if (folder && !name.empty()) {
            Processor::XmlElement* target = writer.OpenElement("target");
            if (!target) return false;
            writer.SetValue(target, "strid", Processor::String(name.c_str()));
            writer.CloseElement(target, false);
            writer.CloseElement(targets, false);
            return true;
        }
        // Without any target the element stays empty: a stored task is
        // saved again as it was read (the operation itself refuses to run
        // without a target).
        writer.CloseElement(targets, false);
        return true;
    }
    bool ok = true;
    if (da_is_initialized()) {
        DaProcessor::SelectionSaver saved;
        for (uint64_t id : partitions) {
            da_set_param(P::kId, da_value(id));
            const da_value t = da_get_param(P::kStrid);
            if (!t) {
                // A partition without an identifier text is passed over and the others are still
                // written, but the result becomes false.
                ok = false;
                continue;
            }
            Processor::XmlElement* target = writer.OpenElement("target");
            if (!target) return false;
            writer.SetValue(target, "strid", Processor::String(da_text(t).c_str()));
            // The text belongs to the caller and is freed once the writer has its String.
            da_free_text(t);
            writer.CloseElement(target, false);
        }
        da_get_param(P::kError);
    } else if (!partitions.empty()) {
        // Without the disk model, numbers cannot be turned into identifier texts; an empty list
        // still succeeds.
        ok = false;
    }
    writer.CloseElement(targets, false);
    return ok;
}

bool InstDriversScript::Unparse(Processor::BaseScript& writer) {
    // Targets come first, and if they fail the base script writes nothing.
    return WriteTargets(writer) && Migrend::InstallDriversOpScript::Unparse(writer);
}

}  // namespace Tessarin

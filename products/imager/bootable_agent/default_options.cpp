/*
 * Stores the default options of restore and backup as XML by running the operations' own scripts
 * over a Config. Loading hands the file's root to a script that parses it into the operation;
 * saving lets a script write into a fresh two-level tree, which replaces the file's former
 * content. Each class holds one Config, so a load after a save works on the tree already in
 * memory.
 */
#include "products/imager/bootable_agent/default_options.h"

#include <memory>

#include "processor/backup/archive_scripts.h"
#include "processor/backup/backup_operation.h"
#include "products/imager/bootable_agent/priority_script.h"

namespace Tessarin {

namespace {

// The options the script writes, under root/child, saved through config.
bool SaveUnder(Config& config, const char* root_name, const char* child_name,
               Processor::Script& script) {
    Processor::XmlElement root(root_name);
    Processor::XmlElement* child =
        root.AppendChild(std::make_unique<Processor::XmlElement>(child_name));
    // The writer fills the child in place; the root owns it, so the pointer stays good until the
    // save below.
    Processor::XMLScript writer(&script);
    // A writer that cannot list everything (a backup's sources without a
    // disk layer) still wrote the options it has; those are the defaults.
    writer.Write(*child);
    return config.Save(root);
}

}  // namespace

RestoreDefaultsImpl::RestoreDefaultsImpl(const std::string& folder)
    : config_(new ConfigImpl("restoresupp-config-file", "restoresupp.config", folder)) {}

bool RestoreDefaultsImpl::Load(Processor::Script* processor) {
    Processor::XmlElement* root = config_->Root();
    if (!root) return false;
    // Without a processor the answer only tells that a root was found; with one, any result but
    // Reported counts as success.
    return !processor || processor->Parse(*root) != Processor::ParseResult::Reported;
}

bool RestoreDefaultsImpl::Save(Processor::Script& processor) {
    return SaveUnder(*config_, "Restore-default-options", "restore", processor);
}

BackupDefaultsImpl::BackupDefaultsImpl(const std::string& folder)
    : config_(new ConfigImpl("backupsupp-config-file", "backupsupp.config", folder)) {}

bool BackupDefaultsImpl::Load(Backup* backup, BackupOptionRecord* record) {
    // Cleared before the file is looked at, so verify is false even when nothing is stored;
    // priority then keeps the caller's value.
    if (record) record->verify = false;
    Processor::XmlElement* root = config_->Root();
    if (!root) return false;
    if (backup) {
        DaProcessor::BackupScript script(*backup);
        script.Parse(*root);
    }
    if (record)
        for (const auto& child : root->children) {
            if (!child || child->name != "additional") continue;
            // Only the exact text "true" switches it on; "1" reads as false.
            record->verify = child->GetAttribute("verify") == u"true";
            // A new script for each element, so no priority carries over from an earlier one.
            Processor::PriorityScript priority;
            priority.Parse(*child);
            record->priority = priority.GetPriority();
        }
    return true;
}

bool BackupDefaultsImpl::Save(Backup& backup) {
    DaProcessor::BackupScript script(backup);
    return SaveUnder(*config_, "Backup-default-options", "backup", script);
}

}  // namespace Tessarin

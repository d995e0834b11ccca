// Default options of the agent's backup and restore operations, kept in
// "backupsupp.config" and "restoresupp.config" of the storage folder (the
// settings "backupsupp-config-file" and "restoresupp-config-file" rename
// them). Nothing is thrown: no file means no defaults (load answers false).
#pragma once

#include <cstdint>
#include <string>

#include "processor/batch/script.h"
#include "processor/interface_ids.h"
#include "processor/object.h"
#include "products/imager/bootable_agent/config_file.h"

namespace Tessarin {

class Backup;

// What the backup defaults give beside the backup's own options.
struct BackupOptionRecord {
    bool verify = false;
    int32_t priority = 1;  // the priority script's values
};

class RestoreDefaults : public virtual Processor::Interface {
    PROCESSOR_INTERFACE(RestoreDefaults, Processor::IID::TessarinRestoreDefaults)
public:
    // The stored options parsed by the processor (none: only whether there
    // are any); false without stored options or when the processor reports
    // a failure.
    virtual bool Load(Processor::Script* processor) = 0;
    // The processor's options written under "Restore-default-options" /
    // "restore"; false when they could not be saved.
    virtual bool Save(Processor::Script& processor) = 0;
};

class BackupDefaults : public virtual Processor::Interface {
    PROCESSOR_INTERFACE(BackupDefaults, Processor::IID::TessarinBackupDefaults)
public:
    // The stored options applied to the backup (when given) and to the
    // record (when given: its verify flag is cleared first, then each
    // "additional" element sets verify and priority, the last one winning);
    // false without stored options.
    virtual bool Load(Backup* backup, BackupOptionRecord* record) = 0;
    // The backup's options written under "Backup-default-options" /
    // "backup" ("additional" is not written); false when they could not be
    // saved.
    virtual bool Save(Backup& backup) = 0;
};

class RestoreDefaultsImpl final : public virtual RestoreDefaults {
    PROCESSOR_IMPLEMENTS(RestoreDefaults)
public:
    // folder: where the file lies; empty means the storage folder.
    explicit RestoreDefaultsImpl(const std::string& folder = {});
    bool Load(Processor::Script* processor) override;
    bool Save(Processor::Script& processor) override;

private:
    Processor::AutoRef<Config> config_;
};

class BackupDefaultsImpl final : public virtual BackupDefaults {
    PROCESSOR_IMPLEMENTS(BackupDefaults)
public:
    explicit BackupDefaultsImpl(const std::string& folder = {});
    bool Load(Backup* backup, BackupOptionRecord* record) override;
    bool Save(Backup& backup) override;

private:
    Processor::AutoRef<Config> config_;
};

}  // namespace Tessarin

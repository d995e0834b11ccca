// The offline view of a restored Windows system's SYSTEM hive for the early
// start: its current control set, the services and filters the preparation
// registers, the paging value, and the reads the boot file set is built
// from.
//
// Reads only open keys: looking at a hive never changes it, and a "Current"
// that names a missing control set leaves no control set (and no new key).
// Keys are created only where a write follows. Every edit reports what the
// writes gave and ends with the hive's commit, whose failure is the edit's:
// true means the change is in the file.
#pragma once

#include <cstdint>
#include <vector>

#include "processor/object.h"
#include "processor/reg_key.h"
#include "processor/string.h"
#include "processor/variant.h"
#include "recovery/flitback/multi_sz.h"
#include "registry/file_reg_key.h"

namespace Flitback {

struct ServiceInfo {
    int32_t Start = 4;
    int32_t ErrorControl = 1;
    uint32_t Type = 1;
    MultiSz DependOnService;
    MultiSz DependOnGroup;
    Processor::String ImagePath;
    Processor::String ObjectName;
};

struct ServiceParameter {
    Processor::String name;
    Processor::Variant value;
};

class ServiceEnumerator : public Processor::RefObject {
public:
    // The root of a hive opened read-only or writable (edits need the
    // latter); null gives an enumerator without a control set.
    explicit ServiceEnumerator(Processor::AutoRef<Registry::FileRegKey> root);

    bool HasControlSet() const { return bool(control_set_); }
    const Processor::AutoRef<Processor::RegKey>& ControlSet() const { return control_set_; }
    const Processor::AutoRef<Registry::FileRegKey>& Root() const { return root_; }

    // Setup\SystemPartition when it is a string.
    bool GetSystemPartition(Processor::String& out) const;
    // Control\Session Manager\Memory Management\DisablePagingExecutive is
    // a DWORD other than 0.
    bool GetDisablePagingExecutive() const;
    // Writes it as the DWORD 1.
    bool SetDisablePagingExecutive();
    // Puts `driver` at the head of UpperFilters of every class whose
    // "Class" is "Volume" (exactly); a class whose UpperFilters is of
    // another type than a multi-string is left alone. The outputs are the
    // last such class's name and its old list. True when the last class
    // reached holds the driver now.
    bool AddVolumeUpperFilter(const Processor::String& driver, Processor::String& class_name,
                              MultiSz& old_filters);
    // Registers a service unless its key exists (then nothing changes and
    // the answer is true).
    bool CreateService(const Processor::String& name, const Processor::String& group,
                       const ServiceInfo& info, const std::vector<ServiceParameter>& parameters);

    // Reads of one service key (nothing for null): Start (-1 when missing
    // or not a DWORD), DependOnService, DependOnGroup, ImagePath as stored.
    static void ReadServiceInfo(Processor::RegKey* key, ServiceInfo& info);
    // Control set's "Services", opened only.
    Processor::AutoRef<Processor::RegKey> OpenServices() const;
    // Opens path below the control set; null when missing.
    Processor::AutoRef<Processor::RegKey> OpenInControlSet(const Processor::String& path) const;

    // A value's string, empty unless REG_SZ or REG_EXPAND_SZ.
    static Processor::String StringValue(Processor::RegKey* key, const Processor::String& name);
    // A multi-string value; empty unless REG_MULTI_SZ.
    static MultiSz MultiValue(Processor::RegKey* key, const Processor::String& name);

private:
    bool Commit();

    Processor::AutoRef<Registry::FileRegKey> root_;
    Processor::AutoRef<Processor::RegKey> control_set_;
};

}  // namespace Flitback

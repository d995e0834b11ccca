#include "recovery/flitback/service_enumerator.h"

#include <cstdio>

#include "processor/byte_order.h"

namespace Flitback {

using Processor::AutoRef;
using Processor::RegKey;
using Processor::String;
using Processor::Variant;

namespace {

constexpr uint32_t kExpandString = 1;
constexpr uint32_t kMultiString = 2;

bool IsDword(const Variant& v) {
    return v.Type() == Variant::TULong || v.Type() == Variant::TLong;
}
int32_t DwordOf(const Variant& v) {
    return v.Type() == Variant::TULong ? int32_t(v.AsULong()) : v.AsLong();
}

}  // namespace

ServiceEnumerator::ServiceEnumerator(AutoRef<Registry::FileRegKey> root) : root_(std::move(root)) {
    if (!root_) return;
    AutoRef<RegKey> select = root_->OpenKey("Select");
    if (!select) return;
    AutoRef<Processor::RegValue> current = select->Value("Current");
    if (!current) return;
    Variant v = current->Get();
    int64_t n = 0;
    switch (v.Type()) {
        case Variant::TLong:
            n = v.AsLong();
            break;
        case Variant::TULong:
            n = v.AsULong();
            break;
        case Variant::TLong64:
            n = v.AsLong64();
            break;
        case Variant::TULong64:
            n = v.AsULong64() > 999 ? 0 : int64_t(v.AsULong64());
            break;
        case Variant::TDouble:
            n = v.AsDouble() >= 1 && v.AsDouble() <= 999 ? int64_t(v.AsDouble()) : 0;
            break;
        default:
            return;
    }
    // Control sets are numbered 001 to 999.
    if (n < 1 || n > 999) return;
    char name[16];
    std::snprintf(name, sizeof name, "ControlSet%03d", int(n));
    control_set_ = root_->OpenKey(name);
}

AutoRef<RegKey> ServiceEnumerator::OpenInControlSet(const String& path) const {
    if (!control_set_) return {};
    return control_set_->OpenKey(path);
}

AutoRef<RegKey> ServiceEnumerator::OpenServices() const {
    return OpenInControlSet("Services");
}

String ServiceEnumerator::StringValue(RegKey* key, const String& name) {
    if (!key) return String();
    AutoRef<Processor::RegValue> value = key->Value(name);
    if (!value) return String();
    Variant v = value->Get();
    return v.Type() == Variant::TString ? v.AsString() : String();
}

MultiSz ServiceEnumerator::MultiValue(RegKey* key, const String& name) {
    if (!key) return MultiSz();
    AutoRef<Processor::TypedRegValue> value = key->TypedValue(name);
    if (!value) return MultiSz();
    uint32_t kind = 0;
    Variant v = value->GetTyped(kind);
    if (kind != kMultiString || v.Type() != Variant::TBinary) return MultiSz();
    return MultiSz(v.AsBinary());
}

bool ServiceEnumerator::Commit() {
    return root_ && root_->Commit();
}

bool ServiceEnumerator::GetSystemPartition(String& out) const {
    out = String();
    if (!root_) return false;
    AutoRef<RegKey> setup = root_->OpenKey("Setup");
    if (!setup) return false;
    AutoRef<Processor::RegValue> value = setup->Value("SystemPartition");
    if (!value) return false;
    Variant v = value->Get();
    if (v.Type() != Variant::TString) return false;
    out = v.AsString();
    return true;
}

bool ServiceEnumerator::GetDisablePagingExecutive() const {
    AutoRef<RegKey> key = OpenInControlSet("Control\\Session Manager\\Memory Management");
    if (!key) return false;
    AutoRef<Processor::RegValue> value = key->Value("DisablePagingExecutive");
    if (!value) return false;
    Variant v = value->Get();
    return IsDword(v) && DwordOf(v) != 0;
}

bool ServiceEnumerator::SetDisablePagingExecutive() {
    if (!control_set_) return false;
    AutoRef<RegKey> key = control_set_->CreateKey("Control\\Session Manager\\Memory Management");
    if (!key) return false;
    AutoRef<Processor::RegValue> value = key->Value("DisablePagingExecutive");
    if (!value || !value->Set(Variant::FromULong(1))) return false;
    return Commit();
}

bool ServiceEnumerator::AddVolumeUpperFilter(const String& driver, String& class_name,
                                             MultiSz& old_filters) {
    AutoRef<RegKey> classes = OpenInControlSet("Control\\Class");
    if (!classes) return false;
    bool result = false;
    bool wrote = false;
    std::unique_ptr<RegKey::SubkeyIterator> it = classes->Subkeys();
    for (; it && it->HasCurrent(); it->StepForward()) {
        AutoRef<RegKey> cls = it->CurrentKey();
        if (!cls) continue;
        AutoRef<Processor::RegValue> type = cls->Value("Class");
        if (!type) continue;
        Variant t = type->Get();
        if (t.Type() != Variant::TString || t.AsString() != String("Volume")) continue;
        AutoRef<Processor::TypedRegValue> filters = cls->TypedValue("UpperFilters");
        if (!filters) continue;
        uint32_t kind = 0;
        Variant old = filters->GetTyped(kind);
        MultiSz old_list;
        if (old.Type() == Variant::TBinary && kind == kMultiString)
            old_list = MultiSz(old.AsBinary());
        else if (old.Type() != Variant::TEmpty)
            continue;
        class_name = cls->Name();
        old_filters = old_list;
        if (old_list.Contains(driver)) {
            result = true;
            continue;
        }
        MultiSz list(driver);
        list.AppendAll(old_list);
        result = filters->SetTyped(kMultiString, Variant::FromBinary(list.ToBinary()));
        wrote = wrote || result;
    }
    if (wrote && !Commit()) return false;
    return result;
}

bool ServiceEnumerator::CreateService(const String& name, const String& group,
                                      const ServiceInfo& info,
                                      const std::vector<ServiceParameter>& parameters) {
    if (!control_set_) return false;
    if (AutoRef<RegKey> services = OpenServices())
        if (services->OpenKey(name)) return true;
    AutoRef<RegKey> services = control_set_->CreateKey("Services");
    if (!services) return false;
    AutoRef<RegKey> key = services->CreateKey(name);
    if (!key) return false;
    auto set = [&](const char* value_name, const Variant& v) {
        AutoRef<Processor::RegValue> value = key->Value(value_name);
        return value && value->Set(v);
    };
    if (!set("Start", Variant::FromULong(uint32_t(info.Start)))) return false;
    if (!set("Type", Variant::FromULong(info.Type))) return false;
    if (!set("ErrorControl", Variant::FromULong(uint32_t(info.ErrorControl)))) return false;
    if (!group.isEmpty() && !set("Group", Variant::FromString(group))) return false;
    if (!info.ImagePath.isEmpty()) {
        const int32_t n = info.ImagePath.length();
        Processor::BinaryRef bytes(new Processor::Binary(uint32_t(n) * 2 + 2));
        for (int32_t i = 0; i < n; ++i)
            Processor::Bytes::PutLe16(bytes->data + 2 * i, info.ImagePath.charAt(i));
        Processor::Bytes::PutLe16(bytes->data + 2 * n, 0);
        AutoRef<Processor::TypedRegValue> value = key->TypedValue("ImagePath");
        if (!value || !value->SetTyped(kExpandString, Variant::FromBinary(bytes))) return false;
    }
    if (!info.ObjectName.isEmpty() && !set("ObjectName", Variant::FromString(info.ObjectName)))
        return false;
    AutoRef<RegKey> params = key->CreateKey("Parameters");
    if (!params) return false;
    for (const ServiceParameter& p : parameters) {
        AutoRef<Processor::RegValue> value = params->Value(p.name);
        if (!value || !value->Set(p.value)) return false;
    }
    return Commit();
}

void ServiceEnumerator::ReadServiceInfo(RegKey* key, ServiceInfo& info) {
    if (!key) return;
    info.Start = -1;
    if (AutoRef<Processor::RegValue> start = key->Value("Start")) {
        Variant v = start->Get();
        if (IsDword(v)) info.Start = DwordOf(v);
    }
    info.DependOnService = MultiValue(key, "DependOnService");
    info.DependOnGroup = MultiValue(key, "DependOnGroup");
    info.ImagePath = StringValue(key, "ImagePath");
}

}  // namespace Flitback

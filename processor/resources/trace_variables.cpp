/*
 * Turns an index into an environment variable and reads, sets or exports it, working out a default
 * on each call when the variable is unset or empty. Names, bounds checks and access all rest on
 * the one table kNames.
 */
#include "processor/resources/trace_variables.h"

#include "processor/catalogue.h"
#include "processor/process_identity.h"
#include "processor/resources/storage_folder.h"
#include "processor/utilities_env.h"

namespace Processor {
namespace {

// The order has to match the TraceVar constants, which index this table: StorageDir is 3, the
// fourth name.
constexpr const char16_t* kNames[] = {u"ENV_TRACE_PRODUCT_NAME", u"ENV_TRACE_TASK_GUID",
                                      u"ENV_TRACE_PROCESS_GUID", u"ENV_TRACE_STORAGE_DIR"};
constexpr uint32_t kCount = sizeof kNames / sizeof kNames[0];

}  // namespace

String TraceVariableName(uint32_t index) {
    return index < kCount ? String(kNames[index]) : String();
}

String TraceVariableDefault(uint32_t index) {
    switch (index) {
        case TraceVar::ProductName:
            return MessageString(Msg::ProductDisplayName);
        case TraceVar::ProcessGuid:
            return GetProcessGuid();
        case TraceVar::StorageDir: {
            String name = StorageDirName();
            return name.isEmpty() ? MessageString(Msg::ProductShortName) : name;
        }
        // TaskGuid has no default and ends up here together with unknown indexes.
        default:
            return String();
    }
}

String TraceVariable(uint32_t index) {
    if (index >= kCount) return String();
    String value = GetEnvW(kNames[index]);
    return value.isEmpty() ? TraceVariableDefault(index) : value;
}

// An unknown index is ignored without notice. An empty value reads back through TraceVariable as
// the default, not as empty.
void SetTraceVariable(uint32_t index, const String& value) {
    if (index >= kCount) return;
    SetEnvW(kNames[index], value.ToU16());
}

void ExportTraceVariables() {
    // Takes the default and not the current value, so a name inherited from a parent process is
    // overwritten.
    SetTraceVariable(TraceVar::ProductName, TraceVariableDefault(TraceVar::ProductName));
    SetTraceVariable(TraceVar::ProcessGuid, TraceVariableDefault(TraceVar::ProcessGuid));
    // A storage folder moved by path stays moved for the children.
    if (StorageFolderOverride().isEmpty())
        SetTraceVariable(TraceVar::StorageDir, TraceVariableDefault(TraceVar::StorageDir));
}

}  // namespace Processor

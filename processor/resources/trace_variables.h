// The four trace variables: environment variables that name the product,
// task, process and storage folder a log belongs to, read with defaults.
//
//   0 "ENV_TRACE_PRODUCT_NAME"  default: the product's display name
//   1 "ENV_TRACE_TASK_GUID"     default: empty
//   2 "ENV_TRACE_PROCESS_GUID"  default: the process identifier
//   3 "ENV_TRACE_STORAGE_DIR"   default: the setting "storage_dir_name", else
//                               the product's short name. An absolute path
//                               here moves the storage folder under that
//                               folder (in place of "/etc" and the home
//                               folder), for users without root and tests.
#pragma once

#include <cstdint>

#include "processor/string.h"

namespace Processor {

namespace TraceVar {
constexpr uint32_t ProductName = 0;
constexpr uint32_t TaskGuid = 1;
constexpr uint32_t ProcessGuid = 2;
constexpr uint32_t StorageDir = 3;
}  // namespace TraceVar

// Empty for an unknown index.
String TraceVariableName(uint32_t index);
String TraceVariableDefault(uint32_t index);
// The variable's value; its default when it is unset or empty.
String TraceVariable(uint32_t index);
void SetTraceVariable(uint32_t index, const String& value);
// Sets variables 0, 2 and 3 to their defaults (so that child processes log
// under the same identity); the task is left as it is.
void ExportTraceVariables();

}  // namespace Processor

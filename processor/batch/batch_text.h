// Catalogue texts of batches, formatted with their arguments.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "processor/string.h"
#include "processor/variant.h"

namespace Processor {

String FormatCatalogue(uint32_t entry, std::initializer_list<Variant> args);

// "Stage k of n" inside the stage title block with the stage's name.
String StageTitleText(uint32_t index, uint32_t count, const String& name);

// "Operation k of n" with the command's description.
String OperationTitleText(uint32_t index, uint32_t count, const String& description);

}  // namespace Processor

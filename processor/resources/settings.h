// The program's settings: its XML resource ("tessar.xml" for tessar), whose
// root holds, among the GUI's own elements, "string" elements with a "name"
// (the key) and a text (the value).
#pragma once

#include <optional>
#include <string>

#include "processor/xml.h"

namespace Processor {

// The parsed settings document, read on first use and kept until the
// process ends; null when there is no settings file or it does not parse.
const XmlDocument* Settings();
// The text of the first "string" element of the settings root whose "name"
// is the key (exact comparison); none without a settings document or such
// an element.
std::optional<std::u16string> ReadSetting(const char* key);
// The root element's attribute of that name, or none.
std::optional<std::u16string> ReadRootAttribute(const char* key);

namespace detail {
// Forgets the settings document (tests only).
void ResetSettingsForTests();
}  // namespace detail

}  // namespace Processor

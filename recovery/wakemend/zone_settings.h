// The zone settings file of the boot-time recovery: in the zone's root,
// named kPlaceInfoFileName, three lines (password, question, answer), each
// one text of the encoding converter, U+000A between them, UTF-16
// little-endian without byte-order mark or terminator; the place reader
// (processor/backup/places.h) reads it back. An empty password gives an empty
// file: a zone without password.
//
// Rules:
// - The password equal to kKeepZonePassword keeps the file as it is (made
//   empty when it is missing).
// - A new content replaces the old file only once it is whole on the zone
//   (recovery/wakemend/replace_file.h): a failed write keeps the old
//   password.
// - The texts go nowhere else: no trace, no log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/dir.h"
#include "processor/string.h"

namespace Recovery {

// The marker that keeps the stored password; it is the file's name too.
inline constexpr char16_t kKeepZonePassword[] = u"0A0E3358_F664_0014_E2E1_51B88208A6D3";

enum class ZoneSettingsResult {
    kWritten,    // the file holds the new texts, or was kept
    kNotOpened,  // the file could neither be found nor made
    kNotWritten  // the new texts could not be written; the old file stays
};

// The file's bytes for the three texts (empty for an empty password).
std::vector<uint8_t> ZoneSettingsBytes(const Processor::String& password,
                                       const Processor::String& question,
                                       const Processor::String& answer);

ZoneSettingsResult WriteZoneSettings(rio_dir* root, const std::u16string& name,
                                     const Processor::String& password,
                                     const Processor::String& question,
                                     const Processor::String& answer);

}  // namespace Recovery

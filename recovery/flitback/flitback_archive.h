// The archive a Flitback preparation starts from: found by name and number
// among the archives of the machine's first archive place (the Lockzone),
// opened through the hidden-zone location, and held open with its image
// reader while the preparation reads it.
#pragma once

#include <cstdint>
#include <memory>

#include "processor/diskadm/da_api.h"
#include "processor/string.h"

namespace resizer {
class BackupImageReader;
}
namespace Tessarin {
class TsImageArchive;
}

namespace Flitback {

// Results of the opening (the preparation's exit codes 2 to 7).
namespace ArchiveResult {
constexpr uint32_t kOpened = 0;
constexpr uint32_t kNoHolder = 2;       // no place, or its holder has no id
constexpr uint32_t kNoLocation = 3;     // the hidden-zone location could not be set
constexpr uint32_t kNoDirectory = 4;    // the place has no readable folder
constexpr uint32_t kNoArchive = 5;      // no archive of that name and number
constexpr uint32_t kOpenCheck = 6;      // the archive opened, but not whole
constexpr uint32_t kNoImageReader = 7;  // the archive holds no sector image
}  // namespace ArchiveResult

// The archive name of a file text: the part after its first backslash,
// the whole text without one.
Processor::String ArchiveNameOf(const Processor::String& file);

class FlitbackArchive {
public:
    FlitbackArchive();
    ~FlitbackArchive();
    FlitbackArchive(const FlitbackArchive&) = delete;
    FlitbackArchive& operator=(const FlitbackArchive&) = delete;

    // Opens the archive of that file text and number: the number counts the
    // points in time of the archive of that name from 1, oldest first.
    // An archive is opened only when one matches: without a match nothing
    // is opened (the location would otherwise fall back on some other
    // archive of the place).
    uint32_t Open(const Processor::String& file, int32_t index);

    // The holder of the archive's place, the matched pit and its word (the
    // pit's kind), the image reader (null until opened).
    uint32_t Holder() const { return holder_; }
    // The computer of that holder: the machine the preparation restores.
    da_value Machine() const { return machine_; }
    const uint8_t (&PitId() const)[16] { return pit_id_; }
    uint32_t PitWord() const { return pit_word_; }
    resizer::BackupImageReader* Reader() const { return reader_; }
    Tessarin::TsImageArchive* Archive() const { return archive_.get(); }

private:
    std::unique_ptr<Tessarin::TsImageArchive> archive_;
    uint32_t holder_ = 0;
    da_value machine_ = 0;
    uint8_t pit_id_[16] = {};
    uint32_t pit_word_ = 0;
    resizer::BackupImageReader* reader_ = nullptr;
};

}  // namespace Flitback

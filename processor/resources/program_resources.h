// The program's own resources: its message catalogue, loaded before main,
// and its settings file. A program names them once, at namespace scope in
// one of its source files:
//
//   PROCESSOR_PROGRAM_RESOURCES("tessar", Resources::kTessarMessageCount);
//
// which loads "tessar.msg" during static initialisation (a catalogue that is
// missing, damaged or of another count stops the program before main) and
// makes "tessar.xml" the settings file.
#pragma once

#include <cstdint>
#include <string>

namespace Processor {

// Loads the catalogue resource into the message table; false (with the
// reason) when it is missing, damaged or has another message count.
bool OpenMessageCatalogue(const char* name, uint32_t expected_count, std::string* reason = nullptr);

// Names the program's resources ("tessar": "tessar.msg", "tessar.xml"),
// and the name given ("" before).
void SetProgramResourceName(const char* program);
std::string ProgramResourceName();

// The seed of the scrambling key table from the program's settings: the
// setting "scramble-key-seed", a 32-bit number in decimal or with "0x" in
// hexadecimal. False (the default seed stays) without the setting or when
// it is not such a number. Peers that read the program's stored tasks must
// be given the same seed.
bool ScrambleKeySeedFromSettings(uint32_t& seed);

// The static initialiser behind PROCESSOR_PROGRAM_RESOURCES: loads the
// catalogue and ends the program at once when that fails; makes the
// settings the source of the scrambling key table's seed.
class ProgramResources {
public:
    ProgramResources(const char* program, uint32_t message_count);
};

}  // namespace Processor

// Early in static initialisation, right after the object collector, so that
// every later initialiser can use the messages.
#define PROCESSOR_PROGRAM_RESOURCES(program, count)                   \
    static ::Processor::ProgramResources processor_program_resources_ \
        __attribute__((init_priority(110))) (program, count)

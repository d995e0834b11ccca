// The Flitback job: the archive named by the start request found and opened
// in the machine's first archive place, the driver images and the boot file
// list read from the program's resources, then the installer run over
// them. Its number is the process's result: 0 success, 2 to 7 from opening
// the archive, 8 a setting naming a member is empty, 9 a member is
// missing, 10 a member cannot be read, 31 the request cannot be followed,
// else the installer's code.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "processor/string.h"

namespace Flitback {

namespace JobResult {
constexpr uint32_t kFailureFlag = 1;
constexpr uint32_t kNoSetting = 8;
constexpr uint32_t kNoMember = 9;
constexpr uint32_t kMemberUnread = 10;
// The request's index or volume list holds a number past 32 bits: nothing
// is looked for or written (past the installer's own numbers).
constexpr uint32_t kBadRequest = 31;
}  // namespace JobResult

// The setting keys that name the four members.
extern const char* const kMemberSettings[4];

struct FlitbackJobRequest {
    int32_t index = 0;
    std::string file;  // as the command line gives it
    std::vector<int32_t> volumes;
    std::function<void(uint32_t percent)> progress;
    std::function<void(const Processor::String& text, uint32_t code)> error;
    // The program's settings and resources; tests give their own.
    std::function<std::optional<std::u16string>(const char* key)> setting;
    // 0 with the member's bytes, kNoMember or kMemberUnread.
    std::function<uint32_t(const std::string& name, std::vector<uint8_t>& bytes)> member;
};

// The program's own settings and resources.
std::optional<std::u16string> ProgramSetting(const char* key);
uint32_t ProgramMember(const std::string& name, std::vector<uint8_t>& bytes);

uint32_t RunFlitbackJob(const FlitbackJobRequest& request);

}  // namespace Flitback

#include "processor/resources/program_resources.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "processor/catalogue.h"
#include "processor/resources/resources.h"

namespace Processor {
namespace {

// Plain storage, usable during static initialisation in any order.
std::mutex g_name_lock;
char g_program[64] = "";

}  // namespace

bool OpenMessageCatalogue(const char* name, uint32_t expected_count, std::string* reason) {
    std::vector<uint8_t> bytes;
    if (!ReadResource(name, bytes)) {
        if (reason) *reason = "catalogue not found or unreadable";
        return false;
    }
    return LoadMessageCatalogue(bytes.data(), bytes.size(), expected_count, reason);
}

void SetProgramResourceName(const char* program) {
    std::lock_guard<std::mutex> hold(g_name_lock);
    std::snprintf(g_program, sizeof g_program, "%s", program ? program : "");
}

std::string ProgramResourceName() {
    std::lock_guard<std::mutex> hold(g_name_lock);
    return g_program;
}

ProgramResources::ProgramResources(const char* program, uint32_t message_count) {
    SetProgramResourceName(program);
    std::string name = std::string(program) + ".msg";
    std::string reason;
    if (!OpenMessageCatalogue(name.c_str(), message_count, &reason)) {
        // Nothing can be shown without the texts.
        std::fprintf(stderr, "%s: %s\n", name.c_str(), reason.c_str());
        std::abort();
    }
}

}  // namespace Processor

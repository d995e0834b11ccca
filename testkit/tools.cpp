/*
 * Looks up outside programs and runs them for the tests. The lookup result becomes a reason text,
 * and that reason becomes a skip or a failure of the running test, with a false return telling the
 * caller to leave. The run helpers pass through one call that fixes the locale, and they do not
 * check beforehand that the tool exists.
 */
#include "testkit/tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace TestSupport {

std::string FindTool(const std::string& name) {
    // A name with a slash is taken as a path and never searched for on PATH.
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // With "/usr/bin:/bin" (13 characters) start goes 0, 9, 14, and 14 ends the loop. Empty
    // entries are passed over, not read as the current folder.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::string();
}

bool HaveTool(const std::string& name) {
    return !FindTool(name).empty();
}

std::string MissingTool(const std::string& name) {
    return HaveTool(name) ? std::string() : name + " is not installed";
}

// GTEST_SKIP returns from this function only, so the calling test must return by itself.
void Skip(const std::string& why) {
    GTEST_SKIP() << why;
}

bool RequireTool(const std::string& name) {
    const std::string why = MissingTool(name);
    if (why.empty()) return true;
    // The CI's run of the unit label hides the outside tools: a test that
    // asks for one there carries the wrong label.
    const char* hidden = getenv("TESTKIT_TOOLS_HIDDEN");
    if (hidden && *hidden == '1')
        ADD_FAILURE() << why << ": a test that needs it belongs to a fixture on the "
                      << "INTEGRATION list of its test binary";
    else
        Skip(why);
    return false;
}

bool RequireTools(const std::vector<std::string>& names) {
    // Stops at the first missing tool, so only that one is reported.
    for (const std::string& n : names)
        if (!RequireTool(n)) return false;
    return true;
}

bool IsRoot() {
    return geteuid() == 0;
}

Platform::RunResult RunTool(const std::vector<std::string>& argv) {
    return RunTool(argv, std::string());
}

Platform::RunResult RunTool(const std::vector<std::string>& argv, const std::string& input) {
    Platform::RunOptions options;
    options.redirect_program = false;
    // The C locale keeps tool messages and number formats the same on each machine.
    options.env = {"LANG=C", "LC_ALL=C"};
    // Holds a pointer, so the input must live until Run returns; an empty input counts as none
    // given.
    if (!input.empty()) options.input = &input;
    return Platform::Run(argv, options);
}

int ToolStatus(const std::vector<std::string>& argv, const std::string& input) {
    const Platform::RunResult r = RunTool(argv, input);
    // -1 keeps a tool that never started apart from one that ran and exited with 0.
    return r.started ? r.status : -1;
}

}  // namespace TestSupport

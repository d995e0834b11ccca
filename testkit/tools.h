// Outside tools of the tests, and the one way a test that needs a tool,
// root or loop devices says so: it skips, naming what is missing.
#pragma once

#include <string>
#include <vector>

#include "processor/platform.h"

namespace TestSupport {

// The full path of an executable found on PATH; empty when there is none.
std::string FindTool(const std::string& name);
bool HaveTool(const std::string& name);
// Empty when the tool is on PATH, else the reason, naming the tool.
std::string MissingTool(const std::string& name);

// Marks the running test skipped, naming the tool, when it is not on PATH;
// answers whether it is there. With TESTKIT_TOOLS_HIDDEN=1 (the CI's run of
// the unit label without outside tools) a missing tool fails the test
// instead: a test that needs one must carry the integration label. Called in a fixture's SetUp the
// test body does not run; in a body, return when it answers false (REQUIRE_TOOL).
bool RequireTool(const std::string& name);
// The same for several tools: the first missing one is named.
bool RequireTools(const std::vector<std::string>& names);
// Marks the running test skipped with the reason given.
void Skip(const std::string& why);

bool IsRoot();

// Runs a tool by name in the C locale, never through a shell; `started` is
// false when it could not be run.
Platform::RunResult RunTool(const std::vector<std::string>& argv);
// The same with a text on its standard input.
Platform::RunResult RunTool(const std::vector<std::string>& argv, const std::string& input);
// Only the exit status: -1 when the tool could not be started.
int ToolStatus(const std::vector<std::string>& argv, const std::string& input = {});

}  // namespace TestSupport

// In a test body: skips and leaves the body when the tool is missing.
#define REQUIRE_TOOL(name)                             \
    do {                                               \
        if (!::TestSupport::RequireTool(name)) return; \
    } while (0)

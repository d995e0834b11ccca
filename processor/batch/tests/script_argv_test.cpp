// Argument scripts: which pairs each command line gives, and when a refused
// pair stops the processing.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "processor/batch/script_argv.h"
#include "processor/tests/script_test_util.h"

using namespace Processor;
using ScriptTest::U8;

namespace {

// Records the attribute pair of every submission ("key=value"); refuses
// the keys listed.
class Pairs : public PairProcessor {
public:
    int ProcessPair(const XmlElement& e, const std::string& key, const String& value) override {
        if (!e.HasAttribute(key) || e.GetAttribute(key) != value.ToU16())
            return PairResult::NotMine;
        seen.push_back(key + "=" + U8(value));
        return refuse.count(key) ? PairResult::Malformed : PairResult::Used;
    }
    std::vector<std::string> seen;
    std::set<std::string> refuse;
};

struct ArgvRun {
    bool ok;
    std::vector<std::string> pairs;
    std::vector<std::string> trace;
};

ArgvRun Process(std::vector<const char*> args, std::set<std::string> refuse = {}) {
    ScriptTest::TraceCapture trace;
    Pairs pairs;
    pairs.refuse = std::move(refuse);
    ArgvScript script(&pairs);
    args.insert(args.begin(), "program");
    bool ok = ArgvScriptProcessor(script, int(args.size()), args.data());
    return {ok, pairs.seen, trace.Take()};
}

TEST(ArgvScript, ArgumentsBecomePairs) {
    struct Case {
        std::vector<const char*> args;
        std::vector<std::string> pairs;
    } cases[] = {
        {{}, {}},
        {{"/script:/etc/config"}, {"script=/etc/config"}},
        {{"/mount:", "x"}, {"mount=x"}},
        {{"--verbose"}, {"verbose="}},
        {{"-a:"}, {"a="}},
        {{"/a:", "/b"}, {"a=", "b="}},
        {{"/a:", "/b:c", "/d"}, {"a=", "b=c", "d="}},
        {{"plain"}, {"=plain"}},
        {{"/path:c:/x"}, {"path=c:/x"}},
        {{"/v:\"quoted value\""}, {"v=quoted value"}},
        {{"/v:\"open"}, {"v=ope"}},
        {{"/v:\""}, {"v="}},
        {{"/name:", "\"two words\""}, {"name=two words"}},
        {{"/k:dé"}, {"k=dé"}},
    };
    for (const Case& c : cases) {
        ArgvRun r = Process(c.args);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.pairs, c.pairs) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_TRUE(r.trace.empty());
    }
}

TEST(ArgvScript, RefusedPairsAndWhetherTheyStop) {
    struct Case {
        std::vector<const char*> args;
        bool ok;
        std::vector<std::string> pairs;
    } cases[] = {
        // A refused key:value option stops at once.
        {{"/bad:1", "/after"}, false, {"bad=1"}},
        // A refused flag or plain argument is reported and processing goes on.
        {{"/bad", "/after"}, true, {"bad=", "after="}},
        {{"/bad:", "x", "/after"}, true, {"bad=x", "after="}},
        // A refused pending key at the end stops.
        {{"/after", "/bad:"}, false, {"after=", "bad="}},
    };
    for (const Case& c : cases) {
        ArgvRun r = Process(c.args, {"bad"});
        EXPECT_EQ(r.ok, c.ok) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.pairs, c.pairs) << c.args[0] << " " << c.args[1];
        ASSERT_FALSE(r.trace.empty());
        // The pair walk names the nameless element, then the submission names
        // the pair.
        EXPECT_EQ(r.trace.back().substr(0, 34), "3/1/100 Failed to process pair bad")
            << r.trace.back();
    }
}

// A handler that overrides Parse and answers 0 stops a flag or a plain
// argument.
TEST(ArgvScript, UnreportedFailureStops) {
    struct Zero : Script {
        int calls = 0;
        int Parse(const XmlElement&) override {
            ++calls;
            return ParseResult::Failed;
        }
    } zero;
    ArgvScript script(&zero);
    const char* args[] = {"program", "/flag", "/other"};
    EXPECT_FALSE(ArgvScriptProcessor(script, 3, args));
    EXPECT_EQ(zero.calls, 1);
    // A key:value option stops only on a reported failure.
    const char* values[] = {"program", "/k:v", "/k2:w"};
    zero.calls = 0;
    EXPECT_TRUE(ArgvScriptProcessor(script, 3, values));
    EXPECT_EQ(zero.calls, 2);
}

}  // namespace

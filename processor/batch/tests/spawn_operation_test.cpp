// The child-process operation with real programs: the test's own probe
// (its argument vector, its descriptors, a grandchild) and the basic
// utilities (cat, printf, sleep, true, false; the shell builtins among them
// by their path, since a unit run's PATH may not have them). Arguments reach the program
// unchanged, with no shell between; output arrives in reads of at most 1024
// bytes; a stop ends the program's whole process group.
#include "processor/batch/spawn_operation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "processor/platform.h"
#include "processor/tests/script_test_util.h"
#include "testkit/temp_dir.h"

namespace {

using namespace Processor;
using ScriptTest::TraceCapture;
using ScriptTest::U8;

// Starts programs through the operation and checks the result, the traces, the collected output
// and whether the processes are gone. A test builds an operation around a Collector, sets its
// options and performs it; where the run does not wait, the test goes on beside the living child
// and later stops it or drops the operation. Output can arrive on another thread meanwhile, so the
// Collector is declared before the operation and outlives it. Tests that look at a living child's
// output use its locked getter, and read its fields directly only after the run has ended.
const std::string kProbe = SPAWN_PROBE;

// Gathers output and error text separately. The callback may run while a test polls for text, so
// both sides take the mutex.
class Collector : public virtual SpawnOperationCallback {
    PROCESSOR_IMPLEMENTS(SpawnOperationCallback)
public:
    void Output(const String& text, bool from_error) override {
        std::lock_guard<std::mutex> lock(mutex);
        (from_error ? err : out) += text.ToU16();
        // One entry for each callback of standard output, so a test can check how large the single
        // reads were; error output is not counted.
        if (!from_error) sizes.push_back(size_t(text.length()));
    }
    // Returns a copy made under the lock, so it can be called while the child is still writing.
    std::string Out() {
        std::lock_guard<std::mutex> lock(mutex);
        return U8(out);
    }
    std::mutex mutex;
    std::u16string out, err;
    std::vector<size_t> sizes;
};

// The arguments are those after the program name; the command itself is not repeated among them.
AutoRef<SpawnOperation> Make(Collector& c, const std::string& command,
                             const std::vector<std::string>& args = {}) {
    AutoRef<SpawnOperation> op = CreateSpawnOperation(&c);
    op->SetCommand(String::FromUtf8(command));
    for (const std::string& a : args) op->AddArgument(String::FromUtf8(a));
    return op;
}

// Runs with an empty progress reference, so nothing outside the operation can ask it to cancel
// through one.
uint32_t RunOp(const AutoRef<SpawnOperation>& op) {
    return op->Perform(AutoRef<Progress>());
}

bool Alive(pid_t pid) {
    // A zombie waiting for its reaper counts as gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The stat line reads like "42 (a) b) S 1", where the name in brackets may itself hold
    // brackets or blanks. The last ")" is at index 8 here, so the state letter is at index 10.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Polls every 10 milliseconds, as a process that is not a child of this one cannot be waited for.
bool GoneWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Alive(pid)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool Contains(const std::vector<std::string>& events, const std::string& text) {
    for (const std::string& e : events)
        if (e == text) return true;
    return false;
}

}  // namespace

TEST(SpawnOperation, ExitStatusDecidesUnlessSkipped) {
    struct Case {
        std::vector<std::string> argv;
        bool skip;
        uint32_t result;
        std::string event;  // expected among the traces; empty: none of 1024
    };
    const Case cases[] = {
        {{kProbe, "exit", "3"}, false, 1, "4/1/1024 Child process has exited with code 3"},
        {{kProbe, "exit", "3"}, true, 0, ""},
        {{"/bin/true"}, false, 0, "2/1/1024 Child process has exited with code 0"},
        {{"/bin/false"}, false, 1, "4/1/1024 Child process has exited with code 1"},
        {{kProbe, "exit", "255"}, false, 1, "4/1/1024 Child process has exited with code 255"},
    };
    // For these programs the result is 1 on a nonzero status, not the status itself: 3 and 255
    // both give 1. With the skip option the same status 3 gives 0 and leaves no event 1024,
    // whatever its level.
    for (const Case& c : cases) {
        TraceCapture traces;
        Collector out;
        AutoRef<SpawnOperation> op =
            Make(out, c.argv[0], std::vector<std::string>(c.argv.begin() + 1, c.argv.end()));
        op->SetSkipResult(c.skip);
        EXPECT_EQ(RunOp(op), c.result) << c.argv.back();
        const std::vector<std::string> events = traces.Take();
        if (c.event.empty()) {
            for (const std::string& e : events)
                EXPECT_EQ(e.find("/1/1024 "), std::string::npos) << e;
        } else {
            EXPECT_TRUE(Contains(events, c.event)) << c.event;
        }
    }
}

TEST(SpawnOperation, AProgramThatCannotStartFailsEvenWithSkipResult) {
    TestSupport::TempDir dir;
    const std::string not_executable = dir.Write("plain", "#!/bin/sh\nexit 0\n");
    struct Case {
        std::string command;
        std::string folder;
    } const cases[] = {
        {"no-such-program-here", ""},
        {"/nonexistent/program", ""},
        {not_executable, ""},
        {"/bin/true", dir.File("missing-folder")},
    };
    // The skip option covers the exit status only. A program that never started has none, so an
    // unknown name, a file that cannot be run or a missing working folder still gives 1.
    for (const Case& c : cases) {
        TraceCapture traces;
        Collector out;
        AutoRef<SpawnOperation> op = Make(out, c.command);
        op->SetSkipResult(true);
        if (!c.folder.empty()) op->SetWorkingDirectory(String::FromUtf8(c.folder));
        EXPECT_EQ(RunOp(op), 1u) << c.command;
        bool reported = false;
        // Compares the beginning only, since the rest of the message may differ with the cause.
        for (const std::string& e : traces.Take())
            reported = reported || e.rfind("4/1/1015 Failed to run a child process.", 0) == 0;
        EXPECT_TRUE(reported) << c.command;
    }
}

TEST(SpawnOperation, OutputArrivesInReadsOfAtMost1024Characters) {
    Collector out;
    AutoRef<SpawnOperation> op = Make(out, kProbe, {"bytes", "3000"});
    ASSERT_EQ(RunOp(op), 0u);
    EXPECT_EQ(out.out, std::u16string(3000, u'x'));
    // Two full reads carry 2048 characters, so 3000 need at least three. A pipe may return less
    // than asked for, so there can be more.
    EXPECT_GE(out.sizes.size(), 3u);
    for (size_t n : out.sizes) EXPECT_LE(n, 1024u);
}

TEST(SpawnOperation, EachByteBecomesOneCharacter) {
    Collector out;
    // printf turns the octal escape into the single byte 0xE9.
    AutoRef<SpawnOperation> op = Make(out, "/usr/bin/printf", {"a\\351b"});
    ASSERT_EQ(RunOp(op), 0u);
    // The byte 0xE9 alone is not valid UTF-8, yet it arrives as U+00E9: each byte value is taken
    // as the character number.
    EXPECT_EQ(out.out, std::u16string(u"a\u00e9b"));
}

// Without a callback and without waiting, the output is the caller's to
// read; with a callback, or in a run that waits, a reader takes it.
TEST(SpawnOperation, OutputWithoutACallbackIsReadByTheCaller) {
    AutoRef<SpawnOperation> op = CreateSpawnOperation(nullptr);
    op->SetCommand(String(u"/usr/bin/printf"));
    op->AddArgument(String(u"abc\\351defgh"));
    op->SetWaitForEnd(false);
    ASSERT_EQ(RunOp(op), 0u);
    std::u16string got;
    String piece;
    // A true answer with an empty piece marks the end of the output, while a false one means there
    // is nothing for the caller to read from. The nine characters need at least three pieces of up
    // to four.
    for (;;) {
        ASSERT_TRUE(op->ReadOutput(piece, 4));
        EXPECT_LE(piece.length(), 4);
        if (piece.isEmpty()) break;
        got += piece.ToU16();
    }
    EXPECT_EQ(got, std::u16string(u"abc\u00e9defgh"));
    // Stopping with false lets the program end by itself, which is why the status is 0 and not
    // that of a signal.
    op->Stop(false);
    EXPECT_EQ(op->GetExitStatus(), 0);
    EXPECT_FALSE(op->ReadOutput(piece, 4)) << "the output is closed after the stop";

    struct Case {
        const char* what;
        bool callback, wait;
    };
    const Case taken[] = {{"a callback, no wait", true, false},
                          {"no callback, waiting", false, true}};
    for (const Case& c : taken) {
        Collector out;
        AutoRef<SpawnOperation> other = CreateSpawnOperation(c.callback ? &out : nullptr);
        // More than a pipe holds: a run that waits must drain it.
        other->SetCommand(String::FromUtf8(kProbe));
        other->AddArgument(String(u"bytes"));
        other->AddArgument(String(u"200000"));
        other->SetWaitForEnd(c.wait);
        ASSERT_EQ(RunOp(other), 0u) << c.what;
        // The operation's own reader has taken the output in both cases, so the caller is refused.
        EXPECT_FALSE(other->ReadOutput(piece, 4)) << c.what;
        other->Stop(false);
        EXPECT_EQ(other->GetExitStatus(), 0) << c.what;
        if (c.callback) {
            // Counted after the stop, which must not return before the reader has delivered
            // everything the program wrote.
            EXPECT_EQ(out.out.size(), 200000u) << c.what;
        }
    }
}

TEST(SpawnOperation, InputWrittenComesBackThroughCat) {
    Collector out;
    AutoRef<SpawnOperation> op = Make(out, "cat");
    op->SetWaitForEnd(false);
    ASSERT_EQ(RunOp(op), 0u);
    // The low 8 bits of each unit.
    EXPECT_TRUE(op->WriteInput(String(u"line one\n\u00e9\n")));
    // cat ends when its input does, so this lets it finish with status 0 before the stop; later
    // writes are refused.
    op->CloseInput();
    EXPECT_FALSE(op->WriteInput(String(u"after the end")));
    op->Stop(false);
    EXPECT_EQ(out.out, std::u16string(u"line one\n\u00e9\n"));
    EXPECT_EQ(op->GetExitStatus(), 0);
}

TEST(SpawnOperation, StandardErrorIsToldApart) {
    Collector out;
    AutoRef<SpawnOperation> op = Make(out, "cat", {"/nonexistent/file"});
    EXPECT_EQ(RunOp(op), 1u);
    EXPECT_TRUE(out.out.empty());
    // Looks for the path alone, because the wording around it depends on the system and its
    // language.
    EXPECT_NE(U8(out.err).find("/nonexistent/file"), std::string::npos) << U8(out.err);
}

// Every argument reaches the program as one word, exactly as given: no
// shell splits, expands or runs anything of it.
TEST(SpawnOperation, ArgumentsReachTheProgramUnchanged) {
    TestSupport::TempDir dir;
    const std::vector<std::string> cases = {
        "a; touch X",   "$(touch X)", "`touch X`", "a|b",        "\"two words\" three",
        "a && touch X", "> X",        "x'y\"z",    "with blank", "*",
        "$HOME",        "",           "-",         "\\",         "line\nbreak",
    };
    for (const std::string& arg : cases) {
        Collector out;
        AutoRef<SpawnOperation> op = Make(out, kProbe, {"args", arg});
        // The working folder is where a "touch X" would leave its file if a shell ever saw the
        // argument, so the check for X below has a known place to look.
        op->SetWorkingDirectory(String::FromUtf8(dir.Path()));
        ASSERT_EQ(RunOp(op), 0u) << arg;
        // The probe's brackets show where each argument starts and ends: the empty one must come
        // back as "[]", and a split one would give several lines.
        EXPECT_EQ(out.Out(), "[" + arg + "]\n");
        EXPECT_FALSE(std::filesystem::exists(dir.File("X"))) << arg;
    }
    // A program whose own path holds blanks and quotes.
    const std::string folder = dir.File("a folder 'with' \"quotes\"");
    std::filesystem::create_directories(folder);
    // The program's own name also holds a command, so the path must be taken as one word just like
    // the arguments.
    const std::string copy = folder + "/probe; touch X";
    std::filesystem::copy_file(kProbe, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    Collector out;
    AutoRef<SpawnOperation> op = Make(out, copy, {"args", "one", "two three"});
    op->SetWorkingDirectory(String::FromUtf8(dir.Path()));
    ASSERT_EQ(RunOp(op), 0u);
    EXPECT_EQ(out.Out(), "[one]\n[two three]\n");
    EXPECT_FALSE(std::filesystem::exists(dir.File("X")));
}

TEST(SpawnOperation, TheChildRunsInItsWorkingFolder) {
    TestSupport::TempDir dir;
    const std::string folder = dir.File("work folder");
    std::filesystem::create_directories(folder);
    Collector out;
    AutoRef<SpawnOperation> op = Make(out, kProbe, {"cwd"});
    op->SetWorkingDirectory(String::FromUtf8(folder));
    ASSERT_EQ(RunOp(op), 0u);
    // getcwd gives a path without symbolic links, so the expected folder is resolved the same way
    // in case the temporary folder lies behind one.
    EXPECT_EQ(out.Out(), std::filesystem::canonical(folder).string() + "\n");
}

TEST(SpawnOperation, TheChildSeesOnlyItsStandardDescriptors) {
    // A listening socket and an open file that is not close-on-exec: the
    // kind of descriptor an agent holds (its port, a disk).
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const int file = ::open("/proc/self/stat", O_RDONLY);
    ASSERT_GE(file, 0);
    for (bool terminal : {false, true}) {
        Collector out;
        AutoRef<SpawnOperation> op = Make(out, kProbe, {"fds"});
        op->SetTerminalMode(terminal);
        ASSERT_EQ(RunOp(op), 0u);
        // The probe leaves out the descriptor it reads the folder with, so 0, 1 and 2 are what
        // remains. In terminal mode the terminal turns each line feed into a carriage return and a
        // line feed.
        EXPECT_EQ(out.Out(), terminal ? "0\r\n1\r\n2\r\n" : "0\n1\n2\n");
    }
    ::close(file);
    ::close(listener);
}

TEST(SpawnOperation, TerminalModeGivesAPseudoTerminal) {
    for (bool terminal : {false, true}) {
        Collector out;
        AutoRef<SpawnOperation> op = Make(out, kProbe, {"tty"});
        op->SetTerminalMode(terminal);
        ASSERT_EQ(RunOp(op), 0u);
        EXPECT_EQ(out.Out(), terminal ? "tty 1 1\r\n" : "tty 0 0\n");
    }
}

TEST(SpawnOperation, WithoutWaitingTheRunReturnsAndDestroyingEndsTheChild) {
    Collector out;
    AutoRef<SpawnOperation> op = Make(out, "sleep", {"600"});
    op->SetWaitForEnd(false);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunOp(op), 0u);
    // The program sleeps for 600 seconds, so coming back within five shows that the run did not
    // wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    const pid_t pid = op->GetProcessId();
    ASSERT_GT(pid, 0);
    // Signal 0 is not delivered; the call only tells whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);
    // Drops the last reference, so the destructor has to end the child.
    op = AutoRef<SpawnOperation>();
    // An ended child that nobody has waited for still answers signal 0, so the failure here shows
    // it was reaped as well.
    EXPECT_NE(::kill(pid, 0), 0) << "the child was ended and reaped";
}

TEST(SpawnOperation, CancelEndsTheProgramAndWhatItStarted) {
    Collector out;
    AutoRef<SpawnOperation> op = Make(out, kProbe, {"grandchild"});
    op->SetWaitForEnd(false);
    ASSERT_EQ(RunOp(op), 0u);
    const pid_t child = op->GetProcessId();
    pid_t grandchild = 0;
    // Waits up to 500 times 10 milliseconds, five seconds, for the id. The line must be complete,
    // or the first digits of a longer number could be taken for the whole.
    for (int i = 0; i < 500 && !grandchild; ++i) {
        const std::string text = out.Out();
        if (text.find('\n') != std::string::npos) grandchild = std::stoi(text);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(Alive(child));
    EXPECT_TRUE(Alive(grandchild));
    op->Cancel();
    EXPECT_NE(::kill(child, 0), 0);
    // The child is gone once Cancel returns, but the grandchild is reaped by another process, so
    // it is given time and a zombie counts as gone.
    EXPECT_TRUE(GoneWithin(grandchild, std::chrono::seconds(5)));
    EXPECT_EQ(op->GetExitStatus(), -1) << "ended by a signal";
}

TEST(SpawnOperation, AProgramThatIgnoresTerminationIsKilledAfterTheGrace) {
    Collector out;
    AutoRef<SpawnOperation> op = Make(out, kProbe, {"ignore-term"});
    op->SetWaitForEnd(false);
    ASSERT_EQ(RunOp(op), 0u);
    // Without waiting for "ready" the signal could arrive before the program ignores it; it would
    // then end at once and the grace would not be seen.
    for (int i = 0; i < 500 && out.Out().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(out.Out(), "ready\n");
    const pid_t child = op->GetProcessId();
    const auto start = std::chrono::steady_clock::now();
    op->Stop(true);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(::kill(child, 0), 0);
    // The lower bound shows that the program was given its grace before the kill; the upper one is
    // wide to allow for a slow machine.
    EXPECT_GE(took, std::chrono::milliseconds(4500));
    EXPECT_LT(took, std::chrono::seconds(30));
}

TEST(SpawnOperation, ACancelFromAnotherThreadEndsAWaitingRun) {
    Collector out;
    AutoRef<SpawnOperation> op = Make(out, "sleep", {"600"});
    uint32_t result = 0;
    // The result is written on this thread and read only after the join, so it needs no lock.
    std::thread runner([&] { result = RunOp(op); });
    pid_t pid = 0;
    // A process id other than zero shows that the child has started, so the cancel meets a running
    // program and not one still to come.
    for (int i = 0; i < 500 && !(pid = op->GetProcessId()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(pid, 0);
    const auto start = std::chrono::steady_clock::now();
    op->Cancel();
    runner.join();
    // Four seconds is less than the grace measured in the test before, so sleep must have ended at
    // the first signal without waiting for the kill.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(result, 1u);
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST(SpawnOperation, ALinkGoesToTheOpenerAndIsNeverRun) {
    // Static, so that the opener below can use it without capturing anything.
    static std::vector<std::string> opened;
    TestSupport::TempDir dir;
    const std::string mark = dir.File("ran");
    for (const char* link : {"http://example.invalid/a", "mailto:someone@example.invalid",
                             "file:///tmp/x", "execute://touch", "manual.pdf"}) {
        {
            TraceCapture traces;
            Collector out;
            // No opener is set yet, so each link must fail with event 1026. That holds for
            // "manual.pdf" as well, which has no scheme in front.
            AutoRef<SpawnOperation> op = Make(out, link, {mark});
            EXPECT_EQ(RunOp(op), 1u) << "no opener installed: " << link;
            bool traced = false;
            for (const std::string& e : traces.Take())
                traced = traced || e.rfind("4/1/1026 ", 0) == 0;
            EXPECT_TRUE(traced) << link;
        }
        opened.clear();
        // The opener receives the link and its arguments unchanged, and its true answer becomes
        // the result 0.
        SetLinkOpener([](const String& l, const std::vector<String>& args) {
            opened.push_back(l.ToUtf8() + " " + (args.empty() ? "" : args[0].ToUtf8()));
            return true;
        });
        Collector out;
        AutoRef<SpawnOperation> op = Make(out, link, {mark});
        EXPECT_EQ(RunOp(op), 0u);
        // The opener is shared by the whole process. Left in place, it would answer the first half
        // of the next pass, which expects none.
        SetLinkOpener(nullptr);
        EXPECT_EQ(opened, std::vector<std::string>{std::string(link) + " " + mark});
        EXPECT_FALSE(std::filesystem::exists(mark));
    }
}

TEST(SpawnOperation, ProgramsAreFoundUnderThePlatformRoot) {
    TestSupport::TempDir root;
    std::filesystem::create_directories(root.File("bin"));
    std::filesystem::copy_file(kProbe, root.File("bin/stand-in"));
    std::filesystem::create_directories(root.File("usr/sbin"));
    std::filesystem::copy_file(kProbe, root.File("usr/sbin/found-on-path"));
    const char* old_path = getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    // The folders of PATH are looked up below the root. The first does not exist there, so the
    // search must go on to the second to find the program.
    setenv("PATH", "/usr/local/bin:/usr/sbin", 1);
    Platform::SetRoot(root.Path());
    Collector a, b;
    AutoRef<SpawnOperation> by_path = Make(a, "/bin/stand-in", {"args", "x"});
    const uint32_t by_path_result = RunOp(by_path);
    AutoRef<SpawnOperation> by_name = Make(b, "found-on-path", {"args", "y"});
    const uint32_t by_name_result = RunOp(by_name);
    // The root and PATH hold for the whole process, so they are put back before the results are
    // checked.
    Platform::SetRoot("");
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(by_path_result, 0u);
    EXPECT_EQ(a.Out(), "[x]\n");
    EXPECT_EQ(by_name_result, 0u);
    EXPECT_EQ(b.Out(), "[y]\n");
}

TEST(SpawnOperation, DetachedStartAnswersTheExitStatus) {
    EXPECT_EQ(RunAndWait({"/bin/true"}), 0);
    EXPECT_EQ(RunAndWait({"/bin/false"}), 1);
    EXPECT_EQ(RunAndWait({kProbe, "exit", "7"}), 7);
    // A program that cannot be started and an empty argument list both give -1, which no exit
    // status can be mistaken for, as those run from 0 to 255.
    EXPECT_EQ(RunAndWait({"/nonexistent/program"}), -1);
    EXPECT_EQ(RunAndWait({}), -1);
    // Its output goes nowhere: nothing of this process is handed over.
    const pid_t pid = RunDetached({kProbe, "fds"});
    ASSERT_GT(pid, 0);
    // The detached child is still a child of this process, so waiting for it both fetches its
    // status and reaps it.
    EXPECT_EQ(WaitForExit(pid), 0);
}

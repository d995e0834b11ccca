// NDAS registration through the stand-in administration program and module
// loader, installed under a platform root of the test's own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "network/ndas.h"
#include "processor/platform.h"
#include "testkit/temp_dir.h"

// A forked child's heap holds what earlier tests of this process left; the
// leak check at its exit would judge those, not the child.
namespace {
// Each child sets this right after fork. The test process keeps its own false copy, so its leak
// check still runs.
bool g_forked_child = false;
}
// LeakSanitizer looks this hook up by its plain name, so it needs C linkage and has to stand
// outside the unnamed namespaces. A nonzero result turns the leak check at exit off.
extern "C" int __lsan_is_turned_off() {
    return g_forked_child ? 1 : 0;
}

namespace {

namespace fs = std::filesystem;

const char* const kId = "ABCDE-FGHIJ-KLMNO-PQRST";
const char* const kKey = "SECRETKEY7";

// A missing file reads as an empty string, because a failed open puts no characters into the
// stream. Calls() can therefore be used before anything has run.
std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A last line without a line feed still counts, so "a\nb" and "a\nb\n" both give two entries.
// Empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

class Ndas : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"/bin", "/sbin", "/standin", "/proc"})
            fs::create_directories(root() + d);
        fs::create_symlink(STANDIN_NDASADMIN, root() + "/bin/ndasadmin");
        fs::create_symlink(STANDIN_INSMOD, root() + "/sbin/insmod");
        // One device a line, identifier before key. The third carries the extra word noslot: it
        // registers but gets no slot file, which the test of failed additions relies on.
        std::ofstream(root() + "/standin/network") << kId << " " << kKey << "\n"
                                                   << "OTHER-DEVICE-00000-0001 KEY2\n"
                                                   << "NOSLT-DEVICE-00000-0002 KEY3 noslot\n";
        Platform::SetRoot(root());
    }
    // Runs while tmp still exists, so Platform has let go of this test's directory before the
    // member is destroyed.
    void TearDown() override { Platform::SetRoot(""); }

    const std::string& root() const { return tmp.Path(); }
    // The whole log since SetUp, oldest call first. It only grows, so tests compare its size
    // before and after a step to learn whether that step ran anything.
    std::vector<std::string> Calls() { return Lines(Read(root() + "/standin/calls")); }
    std::string Device(const std::string& name) { return root() + "/proc/ndas/devices/" + name; }
    // Before the first registration the devices directory may not exist. The error code keeps the
    // iterator's constructor from throwing, the loop is skipped and the count is 0.
    size_t DeviceCount() {
        std::error_code ec;
        size_t n = 0;
        for (auto it = fs::directory_iterator(root() + "/proc/ndas/devices", ec);
             !ec && it != fs::directory_iterator(); ++it)
            ++n;
        return n;
    }

    TestSupport::TempDir tmp;
};

// Device numbers start at 0 while the slots in the expected commands start at 1: nd0 is enabled
// with -s 1 and nd1 with -s 2. The access letter in the command is also what the device's enabled
// file must hold.
TEST_F(Ndas, AddsWithAndWithoutKeyInEitherMode) {
    struct Case {
        const char* id;
        const char* key;
        int32_t mode;
        const char* register_call;
        const char* enable_call;
        const char* access;
    };
    const Case cases[] = {
        {kId, "", ::Ndas::kReadOnly, "ndasadmin register ABCDE-FGHIJ-KLMNO-PQRST -n nd0",
         "ndasadmin enable -s 1 -o r", "r"},
        {"OTHER-DEVICE-00000-0001", "KEY2", ::Ndas::kReadWrite,
         "ndasadmin register OTHER-DEVICE-00000-0001 -n nd1 -k -", "ndasadmin enable -s 2 -o w",
         "w"},
    };
    NdasRegistry registry;
    EXPECT_TRUE(registry.HasNoDevices());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        size_t before = Calls().size();
        ASSERT_EQ(registry.AddDevice(c.id, c.key, c.mode), ::Ndas::kAdded);
        std::vector<std::string> calls = Calls();
        // Drops what earlier additions logged. The first addition also logs the module loading and
        // the service start, so only the last two calls are compared.
        calls.erase(calls.begin(), calls.begin() + long(before));
        // Has to end the test when it fails, since size() - 2 would wrap around on a shorter list.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2], c.register_call);
        EXPECT_EQ(calls.back(), c.enable_call);
        // Numbers grow with each addition, so the last entry is the device just added.
        const NdasDevice& d = *registry.Devices().rbegin()->second;
        EXPECT_EQ(Read(Device(d.LocalName()) + "/enabled"), std::string(c.access) + "\n");
        EXPECT_TRUE(d.IsRegistered() && d.IsEnabled());
    }
    EXPECT_FALSE(registry.HasNoDevices());
    // Loaded once, in order, then the service started.
    std::vector<std::string> calls = Calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              (std::vector<std::string>{"insmod ndas_sal", "insmod ndas_core", "insmod ndas_block",
                                        "ndasadmin start"}));
    EXPECT_EQ(Read(root() + "/proc/modules"), "ndas_sal\nndas_core\nndas_block\n");
    // The key reached the program (the stand-in checked it) but no command
    // line.
    EXPECT_EQ(Read(root() + "/standin/calls").find("KEY2"), std::string::npos);
}

// The identifier alone decides. The second call differs in both key and mode, yet it changes
// neither the log nor the device that is already there.
TEST_F(Ndas, TheSameIdentifierTwiceRunsNothing) {
    NdasRegistry registry;
    ASSERT_EQ(registry.AddDevice(kId, kKey, ::Ndas::kReadWrite), ::Ndas::kAdded);
    size_t calls = Calls().size();
    EXPECT_EQ(registry.AddDevice(kId, "", ::Ndas::kReadOnly), ::Ndas::kAlreadyAdded);
    EXPECT_EQ(Calls().size(), calls);
    EXPECT_EQ(registry.Devices().size(), 1u);
    EXPECT_EQ(Read(root() + "/standin/calls").find(kKey), std::string::npos);
}

// A number is used up by each attempt, whether it works or not. The six failures take 0 to 5, so
// the device added at the end becomes nd6.
TEST_F(Ndas, FailedAdditionsAreUndoneAndUseANumber) {
    // Each fails at another step; the registration that worked is undone.
    struct Case {
        const char* id;
        const char* key;
        int32_t mode;
        bool registered;  // whether the registration worked and was undone
    };
    const Case cases[] = {
        {"NOSLT-DEVICE-00000-0002", "", ::Ndas::kReadOnly, true},  // no slot file
        {kId, "", ::Ndas::kReadWrite, true},                       // writing needs the key
        {kId, "WRONG", ::Ndas::kReadWrite, false},                 // refused key
        {"NOT-ON-THE-NETWORK", "", ::Ndas::kReadOnly, false},
        {"-n", "", ::Ndas::kReadOnly, false},  // no option word reaches the program
        {kId, "two\nlines", ::Ndas::kReadWrite, false},
    };
    NdasRegistry registry;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Read before the attempt, because the undo command names the device by the number the
        // attempt is about to take.
        int32_t number = registry.NextNumber();
        size_t before = Calls().size();
        EXPECT_EQ(registry.AddDevice(c.id, c.key, c.mode), ::Ndas::kFailed);
        EXPECT_EQ(registry.NextNumber(), number + 1);
        EXPECT_TRUE(registry.HasNoDevices());
        EXPECT_EQ(DeviceCount(), 0u);
        std::vector<std::string> calls = Calls();
        std::string undo = "ndasadmin unregister -n nd" + std::to_string(number);
        // Compares two truth values: the last call is this number's unregister exactly when the
        // registration had worked. A refused registration must not be followed by an unregister.
        EXPECT_EQ(!calls.empty() && calls.back() == undo, c.registered);
        // The earlier cases have already loaded the modules and started the service, so an
        // unchanged log size means that this attempt ran no command at all.
        if (c.id[0] == '-') {
            EXPECT_EQ(calls.size(), before);
        }
    }
    // The next device gets the following number.
    int32_t number = registry.NextNumber();
    ASSERT_EQ(registry.AddDevice(kId, kKey, ::Ndas::kReadWrite), ::Ndas::kAdded);
    EXPECT_EQ(registry.Devices().begin()->first, number);
    EXPECT_EQ(registry.Devices().begin()->second->LocalName(), "nd" + std::to_string(number));
}

// The inner scope ends the registry's life, and its destructor does the release. The devices are
// then looked for in the file tree, which outlives the registry.
TEST_F(Ndas, ReleaseDisablesAndUnregistersEveryDevice) {
    {
        NdasRegistry registry;
        ASSERT_EQ(registry.AddDevice(kId, kKey, ::Ndas::kReadWrite), ::Ndas::kAdded);
        ASSERT_EQ(registry.AddDevice("OTHER-DEVICE-00000-0001", "", ::Ndas::kReadOnly),
                  ::Ndas::kAdded);
        EXPECT_EQ(DeviceCount(), 2u);
    }
    EXPECT_EQ(DeviceCount(), 0u);
    std::vector<std::string> calls = Calls();
    ASSERT_GE(calls.size(), 4u);
    // Devices go in the order of their numbers, each disabled before it is unregistered. Disabling
    // goes by slot, unregistering by name, so nd1 appears as slot 2 and then as nd1.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
              (std::vector<std::string>{"ndasadmin disable -s 1", "ndasadmin unregister -n nd0",
                                        "ndasadmin disable -s 2", "ndasadmin unregister -n nd1"}));
}

// The free functions work on a registry that lives as long as the process, so its release can only
// be seen by letting a process end. The child does that, and the parent checks the file tree both
// share.
TEST_F(Ndas, TheProcessReleasesItsDevicesAtExit) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        g_forked_child = true;
        // The exit status is the child's only report, since a failed expectation in it would not
        // reach the parent's results. The order matters: the registry must be empty before the
        // addition and hold one device after it.
        bool ok = NdasHasNoDevices() && NdasAddDevice(kId, kKey, ::Ndas::kReadWrite) == 0 &&
                  !NdasHasNoDevices() && DeviceCount() == 1;
        std::exit(ok ? 0 : 3);  // runs the release at exit
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status, so this must hold before WEXITSTATUS means
    // anything.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(DeviceCount(), 0u);
    EXPECT_EQ(Calls().back(), "ndasadmin unregister -n nd0");
}

// ReadSlot takes the first blank-separated word if it consists of digits alone: "  12 extra words"
// gives 12, while "12a" and "-o w" give nothing. A number of 39 digits is refused too, not
// shortened.
TEST_F(Ndas, SlotIsTheFirstWordWhenItIsANumber) {
    struct Case {
        const char* file;  // null: no slot file
        const char* slot;
    };
    const Case cases[] = {
        {nullptr, ""},
        {"3\n", "3"},
        {"  12 extra words\n", "12"},
        {"", ""},
        {"-o w\n", ""},
        {"12a\n", ""},
        {"123456789012345678901234567890123456789\n", ""},
    };
    NdasRegistry registry;
    // Built directly instead of through AddDevice, so nothing is registered and the test can write
    // the slot file itself. The number 7 gives the name nd7.
    NdasDevice device(registry, kId, "", 7);
    EXPECT_EQ(device.LocalName(), "nd7");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(none)");
        // Clears the previous case's slot file, which a case without a file would otherwise read.
        fs::remove_all(Device("nd7"));
        if (c.file) {
            fs::create_directories(Device("nd7"));
            std::ofstream(Device("nd7") + "/slots") << c.file;
        }
        // The old value shows that ReadSlot empties its argument when it finds no slot, rather
        // than leaving it alone.
        std::string slot = "stale";
        device.ReadSlot(slot);
        EXPECT_EQ(slot, c.slot);
    }
    // Without a slot nothing is enabled and nothing runs.
    fs::remove_all(Device("nd7"));
    EXPECT_FALSE(device.Enable(::Ndas::kReadOnly));
    EXPECT_TRUE(Calls().empty());
}

// The child inherits a copy of the registry that lists nd0, but the device belongs to the parent.
// ReleaseAll in the child must empty the list without running a command, or the parent would lose
// a device it still uses.
TEST_F(Ndas, AForkedChildLeavesItsParentsDevices) {
    NdasRegistry registry;
    ASSERT_EQ(registry.AddDevice(kId, kKey, ::Ndas::kReadWrite), ::Ndas::kAdded);
    size_t calls = Calls().size();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        g_forked_child = true;
        registry.ReleaseAll();
        // Leaves without running exit handlers, so the explicit ReleaseAll is the only release the
        // parent's checks can judge.
        _exit(registry.HasNoDevices() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Calls().size(), calls);
    EXPECT_EQ(Read(Device("nd0") + "/enabled"), "w\n");
}

TEST_F(Ndas, ModulesAndAMissingProgram) {
    NdasRegistry registry;
    // The modules do not load: the service does not start, and the next
    // call tries again.
    std::ofstream(root() + "/standin/insmod.fail") << "1";
    EXPECT_FALSE(registry.LoadModules());
    // AddDevice loads the modules itself, so it fails for the same reason as the direct call
    // before it.
    EXPECT_EQ(registry.AddDevice(kId, "", ::Ndas::kReadOnly), ::Ndas::kFailed);
    fs::remove(root() + "/standin/insmod.fail");
    EXPECT_TRUE(registry.LoadModules());
    size_t calls = Calls().size();
    EXPECT_TRUE(registry.LoadModules());  // loaded once
    EXPECT_EQ(Calls().size(), calls);
    // A started service answers 255, which counts as started.
    EXPECT_EQ(NdasAdmin({"start"}), 255);
    // This registry has loaded nothing itself, so its LoadModules meets a service that is already
    // running.
    NdasRegistry second;
    EXPECT_TRUE(second.LoadModules());

    fs::remove(root() + "/bin/ndasadmin");
    EXPECT_EQ(NdasAdmin({"start"}), ::Ndas::kCannotExecute);
    // The first registry has loaded already and would run nothing more, so it takes a fresh one to
    // meet the missing program.
    NdasRegistry without;
    EXPECT_FALSE(without.LoadModules());
    EXPECT_EQ(without.AddDevice(kId, "", ::Ndas::kReadOnly), ::Ndas::kFailed);
}

}  // namespace

namespace {

// A registry that went on to a new machine (a stand-in root of its own, its
// service never started) loads the modules there again and numbers from 0
// after Reset, and its devices were released on the old machine first.
TEST_F(Ndas, AResetRegistryStartsTheNextMachineAsAFreshProcess) {
    NdasRegistry registry;
    ASSERT_EQ(registry.AddDevice(kId, kKey, ::Ndas::kReadWrite), ::Ndas::kAdded);
    EXPECT_EQ(registry.AddDevice("NOT-ON-THE-NETWORK", "", ::Ndas::kReadOnly), ::Ndas::kFailed);
    // The addition took number 0 and the failure number 1.
    ASSERT_EQ(registry.NextNumber(), 2);
    // Has to come before the root is changed: the release commands act on whichever root is set
    // when they run.
    registry.Reset();
    EXPECT_TRUE(registry.HasNoDevices());
    EXPECT_EQ(DeviceCount(), 0u) << "released on the machine it was added on";
    EXPECT_EQ(registry.NextNumber(), 0);

    // Gets the same layout as SetUp makes, but with one known device and an empty log.
    TestSupport::TempDir other;
    for (const char* d : {"/bin", "/sbin", "/standin", "/proc"})
        fs::create_directories(other.Path() + d);
    fs::create_symlink(STANDIN_NDASADMIN, other.Path() + "/bin/ndasadmin");
    fs::create_symlink(STANDIN_INSMOD, other.Path() + "/sbin/insmod");
    std::ofstream(other.Path() + "/standin/network") << kId << " " << kKey << "\n";
    Platform::SetRoot(other.Path());
    ASSERT_EQ(registry.AddDevice(kId, kKey, ::Ndas::kReadWrite), ::Ndas::kAdded);
    EXPECT_EQ(registry.Devices().begin()->second->LocalName(), "nd0");
    EXPECT_TRUE(fs::exists(other.Path() + "/proc/ndas/devices/nd0/slots"));
    const std::vector<std::string> calls = Lines(Read(other.Path() + "/standin/calls"));
    // The registry had already started the service under the first root, so finding the call in
    // this log shows that Reset made it forget that.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "ndasadmin start"), calls.end())
        << "the new machine's service was started";
    // Empties the registry while the second root still exists. Being declared later, other is
    // destroyed before registry, whose destructor then has no device left to release.
    registry.Reset();
    EXPECT_EQ(std::distance(fs::directory_iterator(other.Path() + "/proc/ndas/devices"),
                            fs::directory_iterator()),
              0);
}

}  // namespace

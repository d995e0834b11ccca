// tessar as a user starts it, on the framebuffer stand-in over a disk
// image: scripted clicks run the verbs of the page links, the pictures
// are compared with references that were looked at, and the disk image
// is judged untouched by cmp.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "processor/backup/places.h"
#include "processor/platform.h"
#include "products/imager/wizards/hidden_zone/tests/zone_info_file.h"
#include "products/tessar/tests/tessar_pictures.h"
#include "recovery/flitback/tests/windows_disk.h"
#include "recovery/wakemend/recovery_kit.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stand-in's line about its archive read.
struct ArchiveReadResult {
    bool said = false;
    unsigned long long bytes = 0, size = 0;
    unsigned error = 0;
    int cancel = -1;
};

ArchiveReadResult ArchiveReadOf(const std::string& out) {
    ArchiveReadResult r;
    const size_t at = out.find("archive read ");
    r.said = at != std::string::npos &&
             std::sscanf(out.c_str() + at, "archive read %llu of %llu bytes, error 0x%x, cancel %d",
                         &r.bytes, &r.size, &r.error, &r.cancel) == 4;
    return r;
}

class TessarStandinIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"sfdisk", "cmp"})) return;
        // A disk with one partition, as the program's disk.
        disk_ = dir_.File("disk.img");
        ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "16M", disk_}), 0);
        ASSERT_EQ(TestSupport::ToolStatus({"sfdisk", "-q", disk_}, "label: dos\n,,83\n"), 0);
        ASSERT_EQ(TestSupport::ToolStatus({"cp", disk_, dir_.File("before.img")}), 0);
    }
    Platform::RunResult run(const std::string& script, std::vector<std::string> more = {}) {
        std::vector<std::string> argv{program_, loop_ ? "--loop" : "--disk", disk_, "--shots",
                                      dir_.File("shots")};
        if (!script.empty()) {
            argv.push_back("--script");
            argv.push_back(dir_.Write("script.txt", script));
        }
        argv.insert(argv.end(), more.begin(), more.end());
        Platform::RunOptions options;
        options.redirect_program = false;
        return Platform::Run(argv, options);
    }
    // From now on the program runs with stand-in driver images in place of
    // the placeholders of its resource archive, which Flitback refuses: a
    // link to the program in a folder of the test's own (a copy where no
    // link can be made), beside a copy of its archive whose three driver
    // members zip replaced.
    void useTestDrivers() {
        if (!TestSupport::RequireTool("zip")) return;
        const std::string folder = dir_.File("program");
        const std::string drivers = dir_.File("drivers");
        ASSERT_EQ(TestSupport::ToolStatus({"mkdir", "-p", folder, drivers}), 0);
        const std::string program = folder + "/tessar-standin";
        if (::link(TESSAR_STANDIN, program.c_str()) != 0) {
            ASSERT_EQ(TestSupport::ToolStatus({"cp", TESSAR_STANDIN, program}), 0);
        }
        ASSERT_EQ(
            TestSupport::ToolStatus({"cp", std::string(TESSAR_STANDIN) + ".dat", program + ".dat"}),
            0);
        std::vector<std::string> argv = {"zip", "-q", "-j", "-X", program + ".dat"};
        for (const auto& [name, bytes] : testDrivers()) {
            std::ofstream(drivers + "/" + name, std::ios::binary) << bytes;
            argv.push_back(drivers + "/" + name);
        }
        ASSERT_EQ(TestSupport::ToolStatus(argv), 0);
        program_ = program;
    }
    static std::vector<std::pair<std::string, std::string>> testDrivers() {
        return {{"flitdrv.sys", "driver for 2000 and later"},
                {"flitdrnt.sys", "driver for NT 4"},
                {"flitdr64.sys", "driver for 64-bit Windows"}};
    }
    void expectUntouched() {
        EXPECT_EQ(TestSupport::ToolStatus({"cmp", disk_, dir_.File("before.img")}), 0)
            << "the disk image was written";
    }
    // The picture matches its reference byte for byte (the encoder is
    // deterministic); a new picture is left in the shots folder to look at.
    void expectPicture(const std::string& name) {
        TessarPictures::ExpectMatchesReference(dir_.File("shots/" + name + ".png"), name);
    }
    // A partition in front and, up to the last whole cylinder of the
    // layer's geometry (16 heads, 63 sectors), a Lockzone whose settings
    // ask for the password "Secret" (none without `password`: the zone has
    // no settings file then); the image is kept as "before.img". With
    // `ext3` the partition in front holds an ext3 file system.
    static constexpr uint64_t kZoneLayoutEnd = 327600;
    void makeZoneDisk(bool ext3 = false, bool password = true) {
        constexpr uint64_t kZoneStart = 162 * 1008, kLayoutEnd = kZoneLayoutEnd;
        ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "160M", disk_}), 0);
        ASSERT_EQ(TestSupport::ToolStatus(
                      {"sfdisk", "-q", disk_},
                      "label: dos\nstart=63, size=" + std::to_string(kZoneStart - 63) +
                          ", type=83\nstart=" + std::to_string(kZoneStart) +
                          ", size=" + std::to_string(kLayoutEnd - kZoneStart) + ", type=bc\n"),
                  0);
        ASSERT_EQ(TestSupport::ToolStatus({"mkfs.vfat", "-F", "32", "-s", "1", "-n", "QORVANE LZ",
                                           "--offset", std::to_string(kZoneStart), disk_,
                                           std::to_string((kLayoutEnd - kZoneStart) / 2)}),
                  0);
        if (ext3) {
            ASSERT_EQ(TestSupport::ToolStatus({"mkfs.ext3", "-q", "-F", "-b", "1024", "-I", "128",
                                               "-E", "offset=" + std::to_string(63 * 512), disk_,
                                               std::to_string((kZoneStart - 63) / 2)}),
                      0);
        }
        if (!password) {
            ASSERT_EQ(TestSupport::ToolStatus({"cp", disk_, dir_.File("before.img")}), 0);
            return;
        }
        const std::string info = dir_.File("info");
        std::ofstream(info, std::ios::binary | std::ios::trunc)
            << ZoneInfoFile::Bytes({u"Secret", u"Which floor?", u"Thirteen"});
        Platform::RunOptions o;
        o.redirect_program = false;
        o.env = {"MTOOLS_SKIP_CHECK=1"};
        ASSERT_EQ(Platform::Run(
                      {"mcopy", "-o", "-i", disk_ + "@@" + std::to_string(kZoneStart * 512), info,
                       "::/" + Processor::String(DaProcessor::kPlaceInfoFileName).ToUtf8()},
                      o)
                      .status,
                  0);
        ASSERT_EQ(TestSupport::ToolStatus({"cp", disk_, dir_.File("before.img")}), 0);
    }
    TestSupport::TempDir dir_;
    std::string program_ = TESSAR_STANDIN;
    std::string disk_;
    bool loop_ = false;  // the image as a loop device of the local computer
};

// A link of the page text goes to a category page (the task bar follows
// the page), the task bar's link comes back, and the Exit link ends the
// program with status 0.
TEST_F(TessarStandinIntegration, LinksSwitchPagesAndExitEndsWithStatusZero) {
    const Platform::RunResult r =
        run("snap main\n"
            "click 405 338\n"  // Manage Backup Archives
            "wait idle\n"
            "snap archives\n"
            "click 147 259\n"  // the task bar's Backup and Recovery
            "wait idle\n"
            "snap back_main\n"
            "click 337 402\n");  // Exit
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("exit status 0"), std::string::npos) << r.out;
    for (const char* name : {"main", "archives", "back_main"}) expectPicture(name);
    expectUntouched();
}

// The keyboard's place on the main page shows: Tab goes to the side
// panel's link, which stays readable and is framed, then onto the page's
// text, where each Tab frames the next link (the links are plain text in
// the page's mark-up, which gave them no rectangle: Tab passed them by and
// nothing showed), and Return runs the framed link's verb.
TEST_F(TessarStandinIntegration, TabFramesTheFocusedLinkAndReturnRunsIt) {
    if (disk_.empty()) return;
    const Platform::RunResult r =
        run("wait idle\n"
            "key Tab\nwait idle\n"
            "snap focus_side_link\n"
            "key Tab\nwait idle\n"
            "snap focus_first_link\n"
            "key Tab\nwait idle\n"
            "snap focus_second_link\n"
            "key Return\n"  // Recovery
            "wait title Restore Data Wizard 30000\nwait idle\n"
            "key Escape\nwait idle\n"
            "click 337 386\n");  // Exit
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char* name : {"focus_side_link", "focus_first_link", "focus_second_link"})
        expectPicture(name);
    expectUntouched();
}

// Help -> About reaches the About box by mouse: a click on the title then
// on the entry, and a drag from the title onto the entry; the box closes with Return and Exit still
// ends the program with status 0. The shell runs modal: its menu panes, owned by it but not inside
// it, must still take the pointer and the keys.
TEST_F(TessarStandinIntegration, HelpAboutOpensTheAboutBoxByAClickAndByADrag) {
    const char* byMouse = "click 337 386\n";               // the Exit link
    const char* byKeys = "key Alt+o\nwait idle\nkey x\n";  // Operations -> Exit
    const struct {
        const char* name;
        const char* opens;
        const char* exits;
        bool picture;  // the box as the first way shows it, kept
    } ways[] = {
        {"click title, click entry", "click 257 53\nwait idle\nclick 287 93\n", byMouse, true},
        {"drag onto entry", "drag 257 53 287 93\n", byMouse, false},
        // The menu titles' hot keys: Alt+H opens Help, A its About entry;
        // after the box the shell's menus still take their keys.
        {"Alt+H then A", "key Alt+h\nwait idle\nkey a\n", byKeys, false},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.name);
        const Platform::RunResult r = run(std::string(w.opens) +
                                          "wait title Tessar\n"
                                          "wait idle\n"
                                          "snap about\n"
                                          "key Return\n"
                                          "wait idle\n" +
                                          w.exits);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (w.picture) expectPicture("about");
        expectUntouched();
    }
}

// The help window covers the screen; each way of closing it gives the main
// page back (Escape and Alt+F4, the picture of the main page itself; its
// frame's close and minimize buttons, which the shell's loop let take no
// input before), and F1 opens it again each time.
TEST_F(TessarStandinIntegration, TheHelpWindowClosesByEveryWayItOffers) {
    const struct {
        const char* name;
        const char* closes;
        const char* picture;  // the screen once it is closed
        const char* again;    // the help window opened again (the pointer where it was)
    } ways[] = {
        {"Escape", "key Escape\n", "main", "help_again"},
        {"Alt+F4", "key Alt+F4\n", "main", "help_again"},
        {"the close button", "click 783 13\n", "help_closed", "help_after_close"},
        {"the minimize button", "click 736 13\n", "help_minimized", "help_after_minimize"},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.name);
        const Platform::RunResult r =
            run(std::string("wait idle\nkey F1\nwait idle\nsnap help\n") + w.closes +
                "wait idle\nsnap " + w.picture + "\nkey F1\nwait idle\nsnap again\n" +
                "key Escape\nwait idle\n"
                "key Alt+o\nwait idle\nkey x\n");
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        expectPicture("help");
        expectPicture(w.picture);
        ASSERT_EQ(std::rename(dir_.File("shots/again.png").c_str(),
                              dir_.File(std::string("shots/") + w.again + ".png").c_str()),
                  0);
        expectPicture(w.again);
        expectUntouched();
    }
}

// Tools -> Options (by its hot keys) shows the network adapters; the page of
// the one card (from the stand-in's /proc/net/dev) takes fixed addresses.
// OK hands them to the network layer, which runs the helper's "bound" step
// with them; a wrong mask keeps the dialog open over its message, and
// Cancel then applies nothing. The helper stand-in writes down how it was
// called.
TEST_F(TessarStandinIntegration, OptionsOkAppliesWhatThePageHoldsAndCancelNothing) {
    const std::string log = dir_.File("helper.log");
    const std::string helper =
        dir_.Write("qsamba",
                   "#!/bin/sh\n"
                   "echo \"$*\" >> '" +
                       log +
                       "'\n"
                       "env | grep -E '^(ip|subnet|router|interface)=' >> '" +
                       log + "'\n");
    ASSERT_EQ(TestSupport::ToolStatus({"chmod", "+x", helper}), 0);
    const std::string netdev =
        dir_.Write("netdev",
                   "Inter-|   Receive                |  Transmit\n"
                   " face |bytes    packets errs drop|bytes    packets errs drop\n"
                   "  eth9: 100 1 0 0 0 0 0 0 200 2 0 0 0 0 0 0\n");
    const std::string open =
        "key Alt+t\nwait idle\nkey o\nwait title Options\n"
        "click 171 217\nwait idle\n"  // the card's entry
        "snap options_interface\n"
        "click 342 300\nwait idle\n"  // Auto configuration off
        "click 560 348\nwait idle\ntype 10.0.0.5\nwait idle\n"
        "click 560 426\nwait idle\ntype 10.0.0.1\nwait idle\n"
        "click 560 374\nwait idle\n";
    const struct {
        const char* name;
        const char* rest;
        bool applied;
        size_t clients;  // how often the card's DHCP client was started
    } cases[] = {
        {"OK", "type 255.255.255.0\nwait idle\nclick 532 542\nwait idle\n", true, 1},
        {"wrong mask, then Cancel",
         "type 255.255.255.300\nwait idle\nclick 532 542\nwait title Error\n"
         "key Return\nwait title Options\nclick 625 542\nwait idle\n",
         false, 1},
        // Automatic configuration again: the wrong mask is not looked at,
        // and the card's client is started anew.
        {"wrong mask, then automatic",
         "type 255.255.255.300\nwait idle\nclick 342 300\nwait idle\nclick 532 542\nwait idle\n",
         false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(log.c_str());
        const Platform::RunResult r =
            run(open + c.rest + "click 337 386\n",  // Exit
                {"--root-file", netdev + "=/proc/net/dev", "--root-file", helper + "=/bin/qsamba"});
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::string called = ReadAll(log);
        // The card's client was started when the dialog read the settings
        // (and again when automatic configuration was applied).
        size_t clients = 0;
        for (size_t at = called.find("dhcp -b -i eth9"); at != std::string::npos;
             at = called.find("dhcp -b -i eth9", at + 1))
            ++clients;
        EXPECT_EQ(clients, c.clients) << called;
        if (c.applied) {
            for (const char* line : {"bound\n", "ip=10.0.0.5\n", "subnet=255.255.255.0\n",
                                     "router=10.0.0.1\n", "interface=eth9\n"})
                EXPECT_NE(called.find(line), std::string::npos) << line << " in " << called;
        } else {
            EXPECT_EQ(called.find("bound"), std::string::npos) << called;
        }
        expectPicture("options_interface");
        expectUntouched();
    }
}

// The Options dialog against a real DHCP server: dnsmasq in a network
// namespace of its own, joined to the program's namespace by a veth pair
// whose end there is eth0, the network helper stand-in running busybox's
// DHCP client. Automatic configuration, applied with OK, takes a lease
// from the server, and the card holds the leased address; fixed addresses
// typed in then replace it, with their default route (read back with ip).
TEST_F(TessarStandinIntegration, OptionsConfigureACardAgainstARealDhcpServer) {
    if (!TestSupport::IsRoot()) return TestSupport::Skip("network namespaces need root");
    if (!TestSupport::RequireTools({"ip", "dnsmasq", "busybox"})) return;
    auto ip = [](std::vector<std::string> args) {
        args.insert(args.begin(), "ip");
        return TestSupport::ToolStatus(args);
    };
    // This process and what it starts get a network namespace of their own.
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
    const std::string ns = "tessar-dhcp-" + std::to_string(::getpid());
    ASSERT_EQ(ip({"link", "set", "lo", "up"}), 0);
    ASSERT_EQ(ip({"netns", "add", ns}), 0);
    struct NsBack {
        std::string ns;
        pid_t server = -1;
        ~NsBack() {
            if (server > 0) {
                ::kill(server, SIGTERM);
                ::waitpid(server, nullptr, 0);
            }
            StopClientsOfThisNamespace();
            TestSupport::ToolStatus({"ip", "netns", "del", ns});
        }
        // The program leaves the card's DHCP client running in the
        // background, as it should on the recovery medium; here it would
        // outlive the test in a namespace nobody uses.
        static void StopClientsOfThisNamespace() {
            char own[64] = {0};
            if (::readlink("/proc/self/ns/net", own, sizeof(own) - 1) <= 0) return;
            DIR* proc = ::opendir("/proc");
            if (!proc) return;
            while (const dirent* e = ::readdir(proc)) {
                const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
                if (pid <= 0 || pid == ::getpid()) continue;
                const std::string at = std::string("/proc/") + e->d_name;
                char net[64] = {0};
                if (::readlink((at + "/ns/net").c_str(), net, sizeof(net) - 1) <= 0 ||
                    std::strcmp(net, own) != 0)
                    continue;
                std::ifstream in(at + "/cmdline", std::ios::binary);
                std::string line((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
                if (line.rfind(std::string("busybox\0udhcpc", 14), 0) == 0) ::kill(pid, SIGTERM);
            }
            ::closedir(proc);
        }
    } back{ns};
    // A fixed hardware address, so that the page's picture stays the same.
    ASSERT_EQ(ip({"link", "add", "eth0", "address", "02:00:00:77:00:05", "type", "veth", "peer",
                  "name", "srv0"}),
              0);
    ASSERT_EQ(ip({"link", "set", "srv0", "netns", ns}), 0);
    ASSERT_EQ(ip({"-n", ns, "addr", "add", "10.77.0.1/24", "dev", "srv0"}), 0);
    ASSERT_EQ(ip({"-n", ns, "link", "set", "srv0", "up"}), 0);
    ASSERT_EQ(ip({"link", "set", "eth0", "up"}), 0);
    const std::string leases = dir_.File("leases");
    back.server = ::fork();
    if (back.server == 0) {
        // Into the server's network namespace only (not a mount namespace
        // of its own, which would keep other tests' mounts alive).
        const int net = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (net < 0 || ::setns(net, CLONE_NEWNET) != 0) ::_exit(126);
        const std::string leaseFile = "--dhcp-leasefile=" + leases;
        ::execlp("dnsmasq", "dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts",
                 "--port=0", "--interface=srv0", "--bind-interfaces",
                 "--dhcp-range=10.77.0.50,10.77.0.60,255.255.255.0,1h", "--dhcp-authoritative",
                 "--dhcp-broadcast", "--user=root", leaseFile.c_str(), nullptr);
        ::_exit(127);
    }
    ASSERT_GT(back.server, 0);
    const std::string netdev = dir_.Write(
        "netdev", "Inter-| header\n face | header\n  eth0: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
    const std::string pidPlace = dir_.Write("pid", "");
    const std::vector<std::string> root{"--root-file", netdev + "=/proc/net/dev",
                                        "--root-file", std::string(STANDIN_QSAMBA) + "=/bin/qsamba",
                                        "--root-file", pidPlace + "=/var/run/placeholder"};
    // Reading the settings starts the card's client, which waits for its
    // lease before the dialog opens; the fields then hold what was leased,
    // so the fixed addresses are typed over them.
    const std::string open =
        "key Alt+t\nwait idle\nkey o\nwait title Options 60000\n"
        "click 171 217\nwait idle\n";  // the card's entry
    {
        SCOPED_TRACE("automatic configuration");
        // The page, before OK, shows the lease the card took while the
        // settings were read: "DHCP: Used", the address, mask and gateway.
        const Platform::RunResult r =
            run(open + "snap options_leased_card\nclick 532 542\nwait idle\nclick 337 386\n",
                root);  // OK, Exit
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        expectPicture("options_leased_card");
        const std::string lease = ReadAll(leases);
        const size_t at = lease.find(" 10.77.0.");
        ASSERT_NE(at, std::string::npos) << "no lease was given: " << lease;
        const std::string address = lease.substr(at + 1, lease.find(' ', at + 1) - at - 1);
        // The server hands the fixed hardware address the same lease every
        // time: the one the picture shows.
        EXPECT_EQ(address, "10.77.0.50") << lease;
        const std::string shown =
            TestSupport::RunTool({"ip", "-4", "addr", "show", "dev", "eth0"}).out;
        EXPECT_NE(shown.find("inet " + address + "/24"), std::string::npos) << shown;
    }
    {
        // A real card's page has its media type row: the fields sit lower
        // than on a card the stand-in only lists.
        SCOPED_TRACE("fixed addresses");
        const Platform::RunResult r =
            run(open +
                    "click 342 316\nwait idle\n"  // Auto configuration off
                    "click 560 364\nwait idle\nkey Ctrl+a\ntype 10.77.0.5\nwait idle\n"
                    "click 560 390\nwait idle\nkey Ctrl+a\ntype 255.255.255.0\nwait idle\n"
                    "click 560 442\nwait idle\nkey Ctrl+a\ntype 10.77.0.9\nwait idle\n"
                    "snap options_real_card\n"
                    "click 532 542\nwait idle\nclick 337 386\n",  // OK, Exit
                root);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        expectPicture("options_real_card");
        const std::string shown =
            TestSupport::RunTool({"ip", "-4", "addr", "show", "dev", "eth0"}).out;
        EXPECT_NE(shown.find("inet 10.77.0.5/24"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("inet 10.77.0.5"), shown.find("inet "))
            << "another address is left: " << shown;
        const std::string route =
            TestSupport::RunTool({"ip", "-4", "route", "show", "default"}).out;
        EXPECT_NE(route.find("default via 10.77.0.9 dev eth0"), std::string::npos) << route;
    }
    expectUntouched();
}

// A two-volume archive made by image_tool, read from start to end while
// the window runs: with its first volume away the program asks for it
// (Retry with it still away asks again), Cancel ends the read with the
// cancel error and every later cancel query of the program says yes; the
// volume put back while it is asked for, Retry reads on to the end; with
// both volumes there the whole stream is read and nothing is asked.
TEST_F(TessarStandinIntegration, AMissingVolumeIsAskedForAndCancelEndsTheRead) {
    const std::string tree = dir_.File("tree");
    ASSERT_EQ(TestSupport::ToolStatus({"mkdir", "-p", tree}), 0);
    ASSERT_EQ(TestSupport::ToolStatus(
                  {"sh", "-c", "head -c 1500000 /dev/urandom > \"$0\"", tree + "/big.bin"}),
              0);
    const std::string archive = dir_.File("files.tib");
    const std::string script =
        dir_.Write("backup.xml", "<?xml version=\"1.0\"?>\n<backup><files><include>" + tree +
                                     "</include></files><archive><file>" + archive +
                                     "</file></archive><options split=\"1048576\"/></backup>\n");
    ASSERT_EQ(TestSupport::ToolStatus({IMAGE_TOOL, "script", script}), 0);
    const std::string first = dir_.File("files1.tib"), last = dir_.File("files2.tib");
    ASSERT_EQ(TestSupport::ToolStatus({"test", "-f", last}), 0) << "no second volume";
    ASSERT_EQ(TestSupport::ToolStatus({"mv", first, dir_.File("away.tib")}), 0);
    {
        SCOPED_TRACE("first volume away");
        const Platform::RunResult r =
            run("wait title Information\nsnap volume_question\n"
                "click 349 345\nwait idle\nwait title Information\n"  // Retry: asked again
                "click 449 345\nwait idle\n"                          // Cancel
                "click 337 386\n",
                {"--read-archive", last});
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const ArchiveReadResult got = ArchiveReadOf(r.out);
        ASSERT_TRUE(got.said) << r.out;
        EXPECT_EQ(got.bytes, 0u);
        EXPECT_GT(got.size, 1048576u) << "the stream spans both volumes";
        EXPECT_EQ(got.error, 0x4000fu);
        EXPECT_EQ(got.cancel, 1);
        expectPicture("volume_question");
    }
    {
        // The same question at 640x480 with 256 colours, Cancel by its key.
        SCOPED_TRACE("first volume away, the small mode");
        const Platform::RunResult r =
            run("wait title Information\nwait idle\nsnap volume_question_640\n"
                "key Escape\nwait idle\nkey Alt+o\nwait idle\nkey x\n",
                {"--read-archive", last, "--mode", "640x480x8"});
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const ArchiveReadResult got = ArchiveReadOf(r.out);
        ASSERT_TRUE(got.said) << r.out;
        EXPECT_EQ(got.error, 0x4000fu);
        EXPECT_EQ(got.cancel, 1);
        expectPicture("volume_question_640");
    }
    {
        // Retry once the volume is back in its place reads the whole
        // stream, and nothing counts as cancelled.
        SCOPED_TRACE("the first volume put back, then Retry");
        const Platform::RunResult r =
            run("wait title Information\nrename " + dir_.File("away.tib") + " " + first +
                    "\nclick 349 345\nwait idle\nclick 337 386\n",
                {"--read-archive", last});
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const ArchiveReadResult got = ArchiveReadOf(r.out);
        ASSERT_TRUE(got.said) << r.out;
        EXPECT_GT(got.size, 1048576u);
        EXPECT_EQ(got.bytes, got.size) << "the whole stream was read after Retry";
        EXPECT_EQ(got.error, 0u);
        EXPECT_EQ(got.cancel, 0);
    }
    {
        SCOPED_TRACE("both volumes there");
        const Platform::RunResult r = run("wait idle\nclick 337 386\n", {"--read-archive", last});
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const ArchiveReadResult got = ArchiveReadOf(r.out);
        ASSERT_TRUE(got.said) << r.out;
        EXPECT_GT(got.size, 1048576u);
        EXPECT_EQ(got.bytes, got.size) << "the whole stream was read";
        EXPECT_EQ(got.error, 0u);
        EXPECT_EQ(got.cancel, 0);
    }
    expectUntouched();
}

// Options by keys alone, at both screen modes, on a machine without a
// network card: the dialog shows the network item by itself; Escape closes
// it and the shell's menus take their keys again (Alt+O, X is Exit).
TEST_F(TessarStandinIntegration, OptionsByKeysAtBothModesAndTheMenusAfterwards) {
    for (const char* mode : {"800x600x16", "640x480x8"}) {
        SCOPED_TRACE(mode);
        const std::string picture = std::string("options_") + (mode[0] == '8' ? "800" : "640");
        const Platform::RunResult r =
            run("key Alt+t\nwait idle\nkey o\nwait title Options\n"
                "snap " +
                    picture +
                    "\nkey Escape\nwait idle\n"
                    "key Alt+o\nwait idle\nkey x\n",
                {"--mode", mode});
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        expectPicture(picture);
        expectUntouched();
    }
}

// The Tools menu reaches every wizard that no page link names: each entry's
// hot key opens its wizard on the welcome page, Escape closes it, and the
// menus still take their keys; the disk is only read.
TEST_F(TessarStandinIntegration, TheToolsMenuOpensTheZoneAndDiskWizards) {
    const struct {
        const char* key;
        const char* title;
    } entries[] = {
        {"l", "Manage Qorvane Lockzone Wizard"},
        {"w", "Activate Qorvane Wakemend"},
        {"c", "Disk Clone Wizard"},
        {"a", "Add New Disk Wizard"},
    };
    std::string script = "key Alt+t\nwait idle\nsnap tools_menu\nkey Escape\nwait idle\n";
    for (const auto& e : entries)
        script += std::string("key Alt+t\nwait idle\nkey ") + e.key + "\nwait title " + e.title +
                  " 20000\nwait idle\nkey Escape\nwait idle\n";
    const Platform::RunResult r = run(script + "key Alt+o\nwait idle\nkey x\n");
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectPicture("tools_menu");
    expectUntouched();
}

// At 640x480 with 256 colours the window takes the whole screen: the main
// page, the About box by the Help menu's keys, and the archives page by its
// link, which the task bar's link leaves again; Exit by the menu's keys.
TEST_F(TessarStandinIntegration, ThePagesAndTheAboutBoxAtTheSmallMode) {
    const Platform::RunResult r =
        run("snap main_640\n"
            "key Alt+h\nwait idle\nkey a\nwait title Tessar\nwait idle\nsnap about_640\n"
            "key Return\nwait idle\n"
            "click 355 330\nwait idle\nsnap archives_640\n"   // Manage Backup Archives
            "click 100 243\nwait idle\nsnap back_main_640\n"  // Backup and Recovery
            "key Alt+o\nwait idle\nkey x\n",
            {"--mode", "640x480x8"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char* name : {"main_640", "about_640", "archives_640", "back_main_640"})
        expectPicture(name);
    expectUntouched();
}

// A click on a page link remakes the page and the window that had the keys
// goes with it: the menus still open by Alt and their keys (the keys once
// went to the root window, which takes no input under the modal shell).
TEST_F(TessarStandinIntegration, MenusOpenByKeysAfterAPageLinkWasClicked) {
    const Platform::RunResult r =
        run("click 405 338\nwait idle\nclick 147 259\nwait idle\n"
            "key Alt+t\nwait idle\nkey o\nwait title Options\nkey Escape\nwait idle\n"
            "key Alt+o\nwait idle\nkey x\n");
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectUntouched();
}

// The Validate link of the archives page runs the check-image wizard over
// the shell: its welcome page, Next to the archive selection (no network
// logon page in the shell's own wizard), Escape closes it, and the shell's
// menus still take their keys.
TEST_F(TessarStandinIntegration, ValidateOpensTheCheckWizardAndEscapeClosesIt) {
    const Platform::RunResult r =
        run("click 405 338\nwait idle\n"  // Manage Backup Archives
            "click 400 273\n"             // Validate Backup Archive
            "wait title Backup Archive Validation Wizard 30000\nwait idle\n"
            "snap check_welcome\n"
            "key Alt+n\nwait idle\n"
            "snap check_location\n"
            "key Escape\nwait idle\n"
            "key Alt+o\nwait idle\nkey x\n");
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char* name : {"check_welcome", "check_location"}) expectPicture(name);
    expectUntouched();
}

// The check-image wizard at work: a disk of sfdisk and mke2fs is archived by
// a backup script of the image tool into the folder the stand-in shows as
// the computer's files; the wizard picks the archive by a click, goes to
// its summary and proceeds. The sound archive is reported checked; the same
// archive with one byte flipped in its middle is reported corrupted. Neither
// run writes the program's disk.
TEST_F(TessarStandinIntegration, ValidateChecksAnArchiveAndFindsAFlippedByte) {
    if (!TestSupport::RequireTools({"mke2fs", "truncate"})) return;
    const std::string source = dir_.File("source.img");
    const std::string tree = dir_.File("tree");
    ASSERT_EQ(TestSupport::ToolStatus({"mkdir", "-p", tree, dir_.File("files")}), 0);
    ASSERT_EQ(TestSupport::ToolStatus(
                  {"sh", "-c", "head -c 200000 /dev/urandom > \"$0\"", tree + "/big.bin"}),
              0);
    ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "16M", source}), 0);
    ASSERT_EQ(
        TestSupport::ToolStatus({"sfdisk", "-q", source}, "label: dos\nstart=2048, type=83\n"), 0);
    ASSERT_EQ(TestSupport::ToolStatus({"mke2fs", "-q", "-F", "-t", "ext2", "-d", tree, "-E",
                                       "offset=1048576", source, "14M"}),
              0);
    const std::string archive = dir_.File("files/backup.qar");
    const std::string script = dir_.Write(
        "backup.xml", "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/><archive><file>" +
                          archive + "</file></archive></backup>\n");
    ASSERT_EQ(TestSupport::ToolStatus({IMAGE_TOOL, "script", script, "--disk", source}), 0);
    const std::string sound = ReadAll(archive);
    ASSERT_GT(sound.size(), 100000u);
    const struct {
        const char* name;
        bool flip;
        const char* box;
        const char* picture;
    } cases[] = {
        {"sound", false, "Information", "check_sound"},
        {"one byte flipped", true, "Error", "check_corrupted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = sound;
        if (c.flip) bytes[bytes.size() / 2] ^= 0x5A;
        std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
        const Platform::RunResult r =
            run(std::string("click 405 338\nwait idle\nclick 400 273\n"
                            "wait title Backup Archive Validation Wizard 30000\nwait idle\n"
                            "key Alt+n\nwait idle\n"
                            // The page with its tree filled; the picture's
                            // time also lets a refresh of the rows pass
                            // before the click.
                            "snap check_page\nwait idle\n"
                            "click 190 194\nwait idle\n"  // the archive in the tree
                            "snap check_chosen\n"
                            "key Alt+n\nwait idle\n"  // the summary
                            "key Alt+p\nwait title ") +
                    c.box + " 30000\nsnap " + c.picture +
                    "\nkey Return\nwait idle\nkey Alt+o\nwait idle\nkey x\n",
                {"--files", dir_.File("files")});
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        for (const char* name : {"check_page", "check_chosen", c.picture}) expectPicture(name);
        expectUntouched();
    }
}

TEST_F(TessarStandinIntegration, RefusedStartsEndWithOneAndWriteNothing) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"index without file", {"--cmdline", "quiet /index:2"}, "/file:"},
        {"index past 32 bits", {"--cmdline", " /index:4294967298 /file:\\a"}, "32 bits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Platform::RunResult r = run("", c.args);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        expectUntouched();
    }
}

// The Flitback mode on a disk with a Lockzone: it ends with the job's
// number after its error box, and before anything is written when the
// zone holds no archive of that name and number (5), a volume of the list
// does not fit 32 bits (31), the driver images of
// the resource archive are the build's placeholders (30) or, with driver
// images, the archive's disk holds no Windows (4). A failure of the
// installer (30, 4) is shown in a box of its own with its text before the
// outcome's box; the job's own (5) has the outcome's box alone. The
// archive is image_tool's of the disk itself.
TEST_F(TessarStandinIntegration, FlitbackModeEndsWithTheJobsNumberAndWritesNothing) {
    if (disk_.empty()) return;
    if (!TestSupport::RequireTools({"mkfs.vfat", "mcopy"})) return;
    constexpr uint64_t kZoneStart = 36864, kZoneSectors = 131072;
    ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "160M", disk_}), 0);
    ASSERT_EQ(TestSupport::ToolStatus({"sfdisk", "-q", disk_},
                                      "label: dos\n2048,32768,6\n" + std::to_string(kZoneStart) +
                                          "," + std::to_string(kZoneSectors) + ",bc\n"),
              0);
    ASSERT_EQ(TestSupport::ToolStatus(
                  {"mkfs.vfat", "-F", "16", "--offset", "2048", disk_, std::to_string(32768 / 2)}),
              0);
    ASSERT_EQ(TestSupport::ToolStatus({"mkfs.vfat", "-F", "32", "-s", "1", "-n", "QORVANE LZ",
                                       "--offset", std::to_string(kZoneStart), disk_,
                                       std::to_string(kZoneSectors / 2)}),
              0);
    const std::string zone = disk_ + "@@" + std::to_string(kZoneStart * 512);
    // installer: the picture of the installer's box, "" for one without a
    // picture, none when the installer reports nothing. The program's own
    // arguments follow the kernel command line's.
    auto expectRun = [&](const std::string& cmdline, int status, const char* picture,
                         const char* installer = nullptr,
                         const std::vector<std::string>& arguments = {}) {
        SCOPED_TRACE(cmdline);
        ASSERT_EQ(TestSupport::ToolStatus({"cp", disk_, dir_.File("before.img")}), 0);
        std::string script;
        if (installer)
            script = std::string("wait title Error 60000\n") +
                     (*installer ? "snap " + std::string(installer) + "\n" : "") +
                     "key Return\nwait idle\n";
        script += std::string("wait title Error 60000\n") +
                  (picture ? "snap " + std::string(picture) + "\n" : "") + "key Return\n";
        std::vector<std::string> more{"--cmdline", cmdline};
        more.insert(more.end(), arguments.begin(), arguments.end());
        const Platform::RunResult r = run(script, more);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, status) << r.out << r.err;
        EXPECT_EQ(r.err.find("tessar-standin: script"), std::string::npos)
            << "the boxes were not those expected: " << r.err;
        if (installer && *installer) expectPicture(installer);
        if (picture) expectPicture(picture);
        expectUntouched();
    };
    expectRun("ro quiet /index:1 /file:\\AAA.TSB", 5, "flitback_failed");
    const std::string archive = dir_.File("AAA.TSB");
    const std::string script = dir_.Write(
        "backup.xml", "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/><archive><file>" +
                          archive + "</file></archive></backup>\n");
    ASSERT_EQ(TestSupport::ToolStatus({IMAGE_TOOL, "script", script, "--disk", disk_}), 0);
    ASSERT_EQ(TestSupport::ToolStatus({"mcopy", "-i", zone, archive, "::AAA.TSB"}), 0);
    expectRun("ro quiet /index:2 /file:\\AAA.TSB", 5, nullptr);
    // A volume past 32 bits names none: the request is refused before the
    // archive is looked at, never read as the empty list that restores all.
    expectRun("ro quiet /index:1 /file:\\AAA.TSB /volumes:1,4294967298", 31, nullptr);
    // The same list as the program's argument, the kernel command line
    // giving none.
    expectRun("ro quiet /index:1 /file:\\AAA.TSB", 31, nullptr, nullptr, {"/volumes:1,4294967298"});
    expectRun("ro quiet /index:1 /file:\\AAA.TSB /volumes:1", 30, nullptr, "");
    useTestDrivers();
    if (HasFatalFailure() || program_ == TESSAR_STANDIN) return;
    expectRun("ro quiet /index:1 /file:\\AAA.TSB /volumes:1", 4, "flitback_failed",
              "flitback_no_system");
}

// The Flitback mode restores a lost Windows partition from the Lockzone's
// archive and ends with 0 after the information box: the entry is back,
// the zone is as it was, and the restored volume holds the driver the
// resources carry (an x86 ntdll: the one for 2000 and later; stand-in
// images here, since the build's placeholders are refused) with
// its service in the restored registry and boot.ini cut to its first
// entry. With "/volumes:" naming the Windows partition alone the zone's
// value is 0 either way; without it the zone is left out by its being in
// the way. Either way the zone's entry is not made, and the installer
// says so in an error box before it goes on.
TEST_F(TessarStandinIntegration, FlitbackModeRestoresTheLostWindowsPartition) {
    if (disk_.empty()) return;
    if (!TestSupport::IsRoot() || ::access("/dev/fuse", R_OK | W_OK) != 0)
        return TestSupport::Skip("mounting ntfs-3g needs root and /dev/fuse");
    if (!TestSupport::RequireTools(FlitbackTest::WindowsDiskTools())) return;
    useTestDrivers();
    if (HasFatalFailure() || program_ == TESSAR_STANDIN) return;
    for (const char* cmdline :
         {"ro quiet /index:1 /file:\\AAA.TSB", "ro quiet /index:1 /file:\\AAA.TSB /volumes:2"}) {
        SCOPED_TRACE(cmdline);
        FlitbackTest::WindowsDisk windows(dir_, IMAGE_TOOL);
        windows.Make();
        ASSERT_TRUE(windows.ready);
        disk_ = windows.img;
        const std::string before = ReadAll(disk_);
        // The image's own zone partition lies over the machine's zone: its
        // entry is not made, which the installer reports in a box of its
        // own and goes on. The job stops once the window shows 35 % (the
        // first read pass done) for its picture, then goes on.
        const Platform::RunResult r =
            run("wait title Error 120000\nsnap flitback_zone_kept\nkey Return\n"
                "stopped flitback_progress 120000\nrelease\n"
                "wait title Information 120000\nsnap flitback_done\nkey Return\n",
                {"--hold-at", "35", "--cmdline", cmdline});
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        expectPicture("flitback_zone_kept");
        expectPicture("flitback_progress");
        expectPicture("flitback_done");
        const std::string after = ReadAll(disk_);
        using FlitbackTest::Slice;
        EXPECT_TRUE(Slice(after, FlitbackTest::kZoneStart, FlitbackTest::kZoneSectors) ==
                    Slice(before, FlitbackTest::kZoneStart, FlitbackTest::kZoneSectors))
            << "the zone holding the archive stays as it was";
        const std::string table = windows.Tool({"sfdisk", "-d", disk_});
        EXPECT_NE(table.find("start=        2048, size=       98304, type=7, bootable"),
                  std::string::npos)
            << table;
        const std::string now = dir_.File("now.img");
        std::ofstream(now, std::ios::binary)
            << Slice(after, FlitbackTest::kWinStart, FlitbackTest::kWinSectors);
        EXPECT_EQ(windows.Tool({"ntfscat", now, "/WINDOWS/system32/drivers/FLITDRV.SYS"}),
                  testDrivers()[0].second);
        EXPECT_EQ(windows.Tool({"ntfscat", now, "/boot.ini"}), FlitbackTest::kEditedBootIni);
        std::ofstream(dir_.File("system"), std::ios::binary)
            << windows.Tool({"ntfscat", now, "/WINDOWS/system32/config/system"});
        const std::string svc = "\\ControlSet001\\Services\\flitdrv";
        EXPECT_EQ(windows.Tool({"hivexget", dir_.File("system"), svc, "Group"}), "Filter\n");
        EXPECT_EQ(windows.Tool({"hivexget", dir_.File("system"), svc + "\\Parameters", "Volume0"}),
                  "0\n");
        EXPECT_EQ(windows.Tool({"hivexget", dir_.File("system"), svc + "\\Parameters",
                                "SourcePartitionImageNumber"}),
                  "2\n");
    }
}

// "/delete_hidden" opens the hidden-zone wizard instead of the shell: on a
// disk whose Lockzone has a password, the password page comes first and
// keeps the person there on a wrong password; the right one opens the
// removal's redistribution page (the action pages are left out, the
// resize page is no step of a removal), and Cancel ends the program with
// the disk as it was.
TEST_F(TessarStandinIntegration, DeleteHiddenAsksTheZonesPasswordFirst) {
    if (disk_.empty()) return;
    if (!TestSupport::RequireTools({"mkfs.vfat", "mcopy"})) return;
    makeZoneDisk();
    if (HasFatalFailure()) return;
    const Platform::RunResult r =
        run("wait title Manage Qorvane Lockzone Wizard 30000\nwait idle\n"
            "snap delete_hidden_password\n"
            "click 362 191\nwait idle\ntype Wrong\nkey Alt+n\nwait idle\n"
            "snap delete_hidden_wrong\n"
            // The box's OK leaves the page with the text picked: typing
            // replaces it.
            "key Return\nwait idle\ntype Secret\nkey Alt+n\nwait idle\n"
            "snap delete_hidden_opened\n"
            "click 630 551\n",  // Cancel: the program ends
            {"/delete_hidden"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("exit status 0"), std::string::npos) << r.out;
    for (const char* name :
         {"delete_hidden_password", "delete_hidden_wrong", "delete_hidden_opened"})
        expectPicture(name);
    expectUntouched();
}

// "/delete_hidden" searches the local computer, here a loop device of the
// image as the machine's only disk. Without a Lockzone the program ends
// with 0, opens no window and writes nothing. With one, the wizard asks
// for the zone's password (when it has one), then for the partitions that
// take its room (the ext3 partition in front), sums the removal up, and
// Proceed removes the zone: the ext3 partition fills the disk up to the
// zone's end and its file system is sound.
TEST_F(TessarStandinIntegration, DeleteHiddenSearchesTheMachinesOwnDisks) {
    if (disk_.empty()) return;
    if (!TestSupport::IsRoot() || ::access("/dev/loop-control", R_OK | W_OK) != 0)
        return TestSupport::Skip("loop devices need root and /dev/loop-control");
    if (!TestSupport::RequireTools(
            {"losetup", "blockdev", "mkfs.vfat", "mkfs.ext3", "mcopy", "e2fsck"}))
        return;
    loop_ = true;
    auto leftAttached = [&] { return Platform::Run({"losetup", "-j", disk_}).out; };
    {
        SCOPED_TRACE("without a Lockzone");
        const Platform::RunResult r = run("snap no_window\n", {"/delete_hidden"});
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("exit status 0"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("picture"), std::string::npos) << "a window was shown: " << r.out;
        EXPECT_NE(r.err.find("ended without a window"), std::string::npos) << r.err;
        expectUntouched();
        EXPECT_EQ(leftAttached(), "") << "the loop device was left attached";
    }
    const struct {
        const char* name;
        bool password;
        const char* script;
        std::vector<const char*> pictures;
    } cases[] = {
        {"a Lockzone with a password",
         true,
         "wait title Manage Qorvane Lockzone Wizard 30000\nwait idle\n"
         "snap delete_hidden_password\n"
         "click 362 191\nwait idle\ntype Secret\nkey Alt+n\nwait idle\n"
         "click 400 354\nwait idle\n"  // the ext3 partition's row
         "snap delete_hidden_redistribute\n"
         "key Alt+n\nwait idle\n"
         "snap delete_hidden_summary\n"
         "click 550 551\n"  // Proceed
         "wait title Information 120000\nsnap delete_hidden_result\nkey Return\n",
         {"delete_hidden_password", "delete_hidden_redistribute", "delete_hidden_summary",
          "delete_hidden_result"}},
        // Without a password the redistribution page comes first.
        {"a Lockzone without a password",
         false,
         "wait title Manage Qorvane Lockzone Wizard 30000\nwait idle\n"
         "click 400 354\nwait idle\nkey Alt+n\nwait idle\n"
         "click 550 551\n"
         "wait title Information 120000\nkey Return\n",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeZoneDisk(true, c.password);
        if (HasFatalFailure()) return;
        const Platform::RunResult r = run(c.script, {"/delete_hidden"});
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        for (const char* name : c.pictures) expectPicture(name);
        EXPECT_EQ(leftAttached(), "") << "the loop device was left attached";
        const Platform::RunResult table = Platform::Run({"sfdisk", "-d", disk_});
        ASSERT_EQ(table.status, 0) << table.err;
        EXPECT_EQ(table.out.find("type=bc"), std::string::npos) << "the zone is still there\n"
                                                                << table.out;
        uint64_t start = 0, size = 0;
        const size_t line = table.out.find(disk_ + "1 : start=");
        ASSERT_NE(line, std::string::npos) << table.out;
        ASSERT_EQ(std::sscanf(table.out.c_str() + line + disk_.size() + 1,
                              " : start= %" SCNu64 ", size= %" SCNu64, &start, &size),
                  2)
            << table.out;
        EXPECT_EQ(start, 63u);
        // The machine's disk has 255 heads of 63 sectors: the partition
        // ends on the last whole cylinder of the zone's room.
        EXPECT_EQ(start + size, kZoneLayoutEnd / 16065 * 16065)
            << "the ext3 partition did not take the zone's room";
        EXPECT_EQ(table.out.find(disk_ + "2"), std::string::npos) << table.out;
        const std::string part = dir_.File("part.img");
        ASSERT_EQ(TestSupport::ToolStatus({"dd", "if=" + disk_, "of=" + part, "bs=512", "skip=63",
                                           "count=" + std::to_string(size), "status=none"}),
                  0);
        const Platform::RunResult fsck = Platform::Run({"e2fsck", "-fn", part});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    }
}
// Tools > Activate Qorvane Wakemend on a disk whose Lockzone holds the
// boot-time kit (no password: the choice comes after the welcome page).
// "Do not activate" only prepares the zone: the result says so, and the
// master boot record is as it was (cmp); "Activate" says it was activated
// and the record holds the zone's boot entry. Once the result said
// "activated" after "Do not activate".
TEST_F(TessarStandinIntegration, TheActivateWizardSaysWhatItDidToTheBootRecord) {
    if (disk_.empty()) return;
    if (!TestSupport::RequireTools({"mkfs.vfat", "mcopy", "mmd"})) return;
    const struct {
        const char* name;
        const char* choice;  // the keys on the choice page
        const char* picture;
        bool recordWritten;
    } cases[] = {
        {"do not activate", "key Alt+d\nwait idle\n", "zone_prepared_result", false},
        {"activate", "", "zone_activated_result", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeZoneDisk(false, false);
        if (HasFatalFailure()) return;
        // The kit's files in the zone, as an installed zone holds them.
        const std::string zone = disk_ + "@@" + std::to_string(162 * 1008 * 512);
        Platform::RunOptions o;
        o.redirect_program = false;
        o.env = {"MTOOLS_SKIP_CHECK=1"};
        ASSERT_EQ(Platform::Run({"mmd", "-i", zone, "::f11"}, o).status, 0);
        for (const Recovery::KitFile& k : Recovery::kKitFiles) {
            const std::string name = Processor::String(k.target).ToUtf8();
            const std::string file = dir_.Write(name, "kit file " + name + "\n");
            ASSERT_EQ(Platform::Run({"mcopy", "-o", "-i", zone, file,
                                     (k.in_menu_folder ? "::f11/" : "::") + name},
                                    o)
                          .status,
                      0);
        }
        ASSERT_EQ(TestSupport::ToolStatus({"cp", disk_, dir_.File("before.img")}), 0);
        const Platform::RunResult r = run(std::string("key Alt+t\nwait idle\nkey w\n"
                                                      "wait title Activate Qorvane Wakemend 20000\n"
                                                      "wait idle\nkey Alt+n\nwait idle\n") +
                                          c.choice +
                                          "key Alt+n\nwait idle\n"  // the summary
                                          "key Alt+p\nwait title Information 60000\nwait idle\n"
                                          "move 0 0\nwait idle\nsnap " +
                                          c.picture +
                                          "\nkey Return\nwait idle\n"
                                          "key Alt+o\nwait idle\nkey x\n");
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        expectPicture(c.picture);
        const int record =
            TestSupport::ToolStatus({"cmp", "-s", "-n", "512", disk_, dir_.File("before.img")});
        if (c.recordWritten)
            EXPECT_EQ(record, 1) << "the boot record was not written";
        else
            EXPECT_EQ(record, 0) << "the boot record was written";
        const Platform::RunResult table = Platform::Run({"sfdisk", "-d", disk_});
        EXPECT_NE(table.out.find("type=bc"), std::string::npos) << table.out;
    }
}

TEST_F(TessarStandinIntegration, AScriptThatLeavesTheWindowOpenFails) {
    const Platform::RunResult r = run("wait idle\n");
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("left the window open"), std::string::npos) << r.err;
}

// The program itself on a machine without a screen: a clear message and
// status 1 (the toolkit would otherwise stop the process with an abort).
TEST(TessarProgram, WithoutAScreenEndsWithOneAndSaysWhy) {
    if (::access("/dev/fb0", F_OK) == 0) GTEST_SKIP() << "this machine has a framebuffer";
    Platform::RunOptions options;
    options.redirect_program = false;
    const Platform::RunResult r = Platform::Run({TESSAR_PROGRAM}, options);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("no framebuffer"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// The Backup link opens the create-image wizard over the shell; Cancel
// closes it, the shell is as before and the disk is not written.
TEST_F(TessarStandinIntegration, BackupLinkOpensTheCreateImageWizard) {
    if (disk_.empty()) return;
    const Platform::RunResult r =
        run("click 350 258\n"  // Backup
            "wait idle\n"
            "snap create_welcome\n"
            "key Escape\n"
            "wait idle\n"
            "click 337 386\n");  // Exit
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("exit status 0"), std::string::npos) << r.out;
    expectPicture("create_welcome");
    expectUntouched();
}

}  // namespace

namespace {

// The disk's partition table as sfdisk dumps it, without the file's name.
std::string Table(const std::string& disk) {
    std::string t = TestSupport::RunTool({"sfdisk", "-d", disk}).out;
    for (size_t at; (at = t.find(disk)) != std::string::npos;) t.replace(at, disk.size(), "D");
    return t;
}

// A folder to put on a disk: a note with `note` in it, a letter in a
// folder and 300,000 random bytes beside it; the files folder is made too.
std::string MakeTree(TestSupport::TempDir& dir, const std::string& note) {
    const std::string tree = dir.File("tree");
    EXPECT_EQ(TestSupport::ToolStatus({"mkdir", "-p", tree + "/docs", dir.File("files")}), 0);
    std::ofstream(tree + "/note.txt") << note << "\n";
    std::ofstream(tree + "/docs/letter.txt") << "a letter in a folder\n";
    EXPECT_EQ(TestSupport::ToolStatus(
                  {"sh", "-c", "head -c 300000 /dev/urandom > \"$0\"", tree + "/docs/big.bin"}),
              0);
    return tree;
}

// The create-image wizard from the Backup link to its summary: `ticks` on
// the partition page, its Next and `afterNext` (what that Next may ask),
// the files folder and the file `name` on the location page, then Next
// over the password, compression and comment pages.
std::string BackupWizardToSummary(const std::string& ticks, const std::string& name,
                                  const std::string& afterNext = "wait idle\n") {
    return "click 350 258\n"  // Backup
           "wait title Create Backup Wizard 30000\nwait idle\n"
           "key Alt+n\nwait idle\n" +
           ticks + "key Alt+n\n" + afterNext +
           "click 150 181\nwait idle\n"   // the files folder
           "double 430 483\nwait idle\n"  // the file name field
           "key Ctrl+a\ntype " +
           name +
           "\nwait idle\n"
           "key Alt+n\nwait idle\nkey Alt+n\nwait idle\n"
           "key Alt+n\nwait idle\nkey Alt+n\nwait idle\n";
}

// `disk` made anew: `diskSectors` long, one partition of type 83 at
// `start` holding ext3 with `tree`; `header` goes into sfdisk's input
// after the label line, `flags` after the partition's type.
void MakeExt3Disk(const std::string& disk, uint64_t diskSectors, uint64_t start, uint64_t sectors,
                  const std::string& tree, const std::string& header = "",
                  const std::string& flags = "") {
    ASSERT_EQ(TestSupport::ToolStatus({"rm", "-f", disk}), 0);
    ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", std::to_string(diskSectors * 512), disk}),
              0);
    ASSERT_EQ(TestSupport::ToolStatus({"sfdisk", "-q", disk},
                                      "label: dos\n" + header + "start=" + std::to_string(start) +
                                          ", size=" + std::to_string(sectors) + ", type=83" +
                                          flags + "\n"),
              0);
    // 128-byte inodes: the layer's ext reader takes larger ones for damaged.
    ASSERT_EQ(TestSupport::ToolStatus({"mke2fs", "-q", "-F", "-t", "ext3", "-I", "128", "-d", tree,
                                       "-E", "offset=" + std::to_string(start * 512), disk,
                                       std::to_string(sectors / 2) + "k"}),
              0);
}

// The sectors [start, start + count) of `disk` hold an ext3 file system
// that e2fsck passes and whose files debugfs copies out equal to `tree`.
void ExpectExt3Tree(TestSupport::TempDir& dir, const std::string& disk, uint64_t start,
                    uint64_t count, const std::string& tree) {
    const std::string part = dir.File("part.img");
    ASSERT_EQ(TestSupport::ToolStatus({"dd", "if=" + disk, "of=" + part, "bs=512",
                                       "skip=" + std::to_string(start),
                                       "count=" + std::to_string(count), "status=none"}),
              0);
    const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", part});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    const std::string out = dir.File("out");
    ASSERT_EQ(TestSupport::ToolStatus({"rm", "-rf", out}), 0);
    ASSERT_EQ(TestSupport::ToolStatus({"mkdir", "-p", out}), 0);
    ASSERT_EQ(TestSupport::RunTool({"debugfs", "-R", "rdump / " + out, part}).status, 0);
    ASSERT_EQ(TestSupport::ToolStatus({"rm", "-rf", out + "/lost+found"}), 0);
    const Platform::RunResult diff = TestSupport::RunTool({"diff", "-r", tree, out});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
}

// The Backup link's wizard over the program's own disk (an ext3 partition
// made by mke2fs -d): the partition ticked in the list (the page takes its
// disk with it), a name typed into the files folder, Next (no password) to
// the summary and Proceed. The archive it leaves is listed, verified and restored by the
// image tool onto a blank disk whose table sfdisk dumps as the original's
// and whose partition e2fsck passes and debugfs copies out as the tree; the
// check wizard of the same program then reports it sound. The program's
// disk is never written.
TEST_F(TessarStandinIntegration, BackupLinkMakesAnArchiveThatRestores) {
    if (disk_.empty()) return;
    if (!TestSupport::RequireTools({"mke2fs", "e2fsck", "debugfs", "diff"})) return;
    constexpr uint64_t kStart = 2048, kSectors = 30720;
    const std::string tree = MakeTree(dir_, "backed up by tessar");
    MakeExt3Disk(disk_, kStart + kSectors, kStart, kSectors, tree);
    ASSERT_EQ(TestSupport::ToolStatus({"cp", disk_, dir_.File("before.img")}), 0);
    const Platform::RunResult r =
        run("click 350 258\n"  // Backup
            "wait title Create Backup Wizard 30000\nwait idle\n"
            "key Alt+n\nwait idle\n"
            "click 131 376\nwait idle\n"  // the partition's check box
            "snap create_partitions\n"
            "key Alt+n\nwait idle\n"
            "click 150 181\nwait idle\n"   // the files folder
            "double 430 483\nwait idle\n"  // the file name field
            "key Ctrl+a\ntype example.qar\nwait idle\n"
            "snap create_location\n"
            "key Alt+n\nwait idle\n"  // the password, left empty
            "key Alt+n\nwait idle\n"  // compression
            "key Alt+n\nwait idle\n"  // comment
            "key Alt+n\nwait idle\n"  // the summary
            "key Alt+p\nwait title Information 60000\n"
            "snap create_done\n"
            "key Return\nwait idle\n"
            "click 337 386\n",  // Exit
            {"--files", dir_.File("files")});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char* name : {"create_partitions", "create_location", "create_done"})
        expectPicture(name);
    expectUntouched();

    // The program's archive as it lies, in its volume frame.
    const std::string image = dir_.File("files/example.qar");
    const Platform::RunResult listed = TestSupport::RunTool({IMAGE_TOOL, "list", image});
    EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
    EXPECT_NE(listed.out.find("partition at " + std::to_string(kStart) + ", " +
                              std::to_string(kSectors) + " sectors"),
              std::string::npos)
        << listed.out;
    const Platform::RunResult verified = TestSupport::RunTool({IMAGE_TOOL, "verify", image});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    const std::string blank = dir_.File("blank.img");
    ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "16M", blank}), 0);
    const Platform::RunResult restored =
        TestSupport::RunTool({IMAGE_TOOL, "restore", image, blank});
    ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
    EXPECT_EQ(Table(blank), Table(disk_)) << "the whole disk's table comes back";
    ExpectExt3Tree(dir_, blank, kStart, kSectors, tree);

    // The same program's check wizard takes the archive it made.
    const Platform::RunResult checked =
        run("click 405 338\nwait idle\nclick 400 273\n"
            "wait title Backup Archive Validation Wizard 30000\nwait idle\n"
            "key Alt+n\nwait idle\nwait idle\n"
            "click 190 194\nwait idle\n"  // the archive in the tree
            "key Alt+n\nwait idle\n"
            "key Alt+p\nwait title Information 30000\nsnap create_checked\n"
            "key Return\nwait idle\nkey Alt+o\nwait idle\nkey x\n",
            {"--files", dir_.File("files")});
    ASSERT_TRUE(checked.started);
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    expectPicture("create_checked");
    expectUntouched();
}

// Escape pressed right after Proceed (sent with it, so that the key reaches
// the wizard itself, not the progress window, where Escape rightly asks
// whether to cancel): the wizard's buttons are locked while its operation
// runs, so the key neither ends the dialog under the running backup nor
// leaves the GUI thread spinning while the job waits for it (which froze
// the program for good). The backup runs to its end, its box comes, and the
// archive verifies.
TEST_F(TessarStandinIntegration, EscapeRightAfterProceedNeitherFreezesNorEndsTheBackup) {
    if (disk_.empty()) return;
    if (!TestSupport::RequireTools({"mke2fs"})) return;
    constexpr uint64_t kStart = 2048, kSectors = 30720;
    const std::string tree = MakeTree(dir_, "escape after proceed");
    MakeExt3Disk(disk_, kStart + kSectors, kStart, kSectors, tree);
    ASSERT_EQ(TestSupport::ToolStatus({"cp", disk_, dir_.File("before.img")}), 0);
    const Platform::RunResult r =
        run(BackupWizardToSummary("click 131 376\nwait idle\n", "example.qar") +
                "key Alt+p Escape\n"
                "wait title Information 60000\n"
                "key Return\nwait idle\n"
                "click 337 386\n",  // Exit
            {"--files", dir_.File("files")});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const Platform::RunResult verified =
        TestSupport::RunTool({IMAGE_TOOL, "verify", dir_.File("files/example.qar")});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    expectUntouched();
}

// Keys typed ahead in the partition list: the first partition ticked by a
// click, then Down, Space, Down, Space as one burst, before any chore ran.
// Each key acts on the row the key before moved to, so all three are
// ticked and the archive holds all three partitions (before, the list's
// current row followed only by a chore: the burst unticked and ticked the
// first row again and the archive held one partition).
TEST_F(TessarStandinIntegration, KeysTypedAheadInThePartitionListTickEveryRow) {
    if (disk_.empty()) return;
    if (!TestSupport::RequireTools({"mke2fs"})) return;
    constexpr uint64_t kSectors = 30720;
    const uint64_t starts[] = {2048, 34816, 67584};
    ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "64M", disk_}), 0);
    std::string table = "label: dos\n";
    for (uint64_t start : starts)
        table +=
            "start=" + std::to_string(start) + ", size=" + std::to_string(kSectors) + ", type=83\n";
    ASSERT_EQ(TestSupport::ToolStatus({"sfdisk", "-q", disk_}, table), 0);
    for (uint64_t start : starts)
        ASSERT_EQ(TestSupport::ToolStatus({"mke2fs", "-q", "-F", "-t", "ext3", "-I", "128", "-E",
                                           "offset=" + std::to_string(start * 512), disk_,
                                           std::to_string(kSectors / 2) + "k"}),
                  0);
    ASSERT_EQ(TestSupport::ToolStatus({"cp", disk_, dir_.File("before.img")}), 0);
    ASSERT_EQ(::mkdir(dir_.File("files").c_str(), 0755), 0);
    const Platform::RunResult r =
        run(BackupWizardToSummary("click 131 339\nwait idle\n"  // the first partition's check box
                                  "key Down space Down space\nwait idle\n",
                                  "burst.qar") +
                "key Alt+p\nwait title Information 60000\n"
                "key Return\nwait idle\n"
                "click 337 386\n",  // Exit
            {"--files", dir_.File("files")});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const Platform::RunResult listed =
        TestSupport::RunTool({IMAGE_TOOL, "list", dir_.File("files/burst.qar")});
    EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
    for (uint64_t start : starts)
        EXPECT_NE(listed.out.find("partition at " + std::to_string(start) + ", " +
                                  std::to_string(kSectors) + " sectors"),
                  std::string::npos)
            << "the partition at " << start << " is missing:\n"
            << listed.out;
    expectUntouched();
}

// A healthy ext3 of a version the processors do not read (Debian's mke2fs
// gives 256-byte inodes) is not called damaged: the wizard names the
// partition with its label and says it is imaged sector by sector, and what
// that means; Yes goes on, and the archive gives the partition back whole.
TEST_F(TessarStandinIntegration, AFileSystemOfAnotherVersionIsNamedAndImagedWhole) {
    if (disk_.empty()) return;
    if (!TestSupport::RequireTools({"mke2fs", "e2fsck"})) return;
    constexpr uint64_t kStart = 2048, kSectors = 30720;
    ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "16M", disk_}), 0);
    ASSERT_EQ(TestSupport::ToolStatus({"sfdisk", "-q", disk_},
                                      "label: dos\nstart=2048, size=30720, type=83\n"),
              0);
    ASSERT_EQ(TestSupport::ToolStatus({"mke2fs", "-q", "-F", "-t", "ext3", "-I", "256", "-L",
                                       "mydata", "-E", "offset=" + std::to_string(kStart * 512),
                                       disk_, std::to_string(kSectors / 2) + "k"}),
              0);
    ASSERT_EQ(TestSupport::ToolStatus({"cp", disk_, dir_.File("before.img")}), 0);
    ASSERT_EQ(::mkdir(dir_.File("files").c_str(), 0755), 0);
    const Platform::RunResult r =
        run(BackupWizardToSummary("click 131 376\nwait idle\n", "whole.qar",
                                  "wait title Warning!\n"
                                  "snap whole_copy_question\n"
                                  "key Alt+y\nwait idle\n") +
                "key Alt+p\nwait title Information 60000\n"
                "key Return\nwait idle\n"
                "click 337 386\n",  // Exit
            {"--files", dir_.File("files")});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectPicture("whole_copy_question");
    expectUntouched();
    const std::string image = dir_.File("files/whole.qar");
    const Platform::RunResult listed = TestSupport::RunTool({IMAGE_TOOL, "list", image});
    EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
    EXPECT_NE(listed.out.find("imaged sector by sector"), std::string::npos) << listed.out;
    const std::string blank = dir_.File("blank.img");
    ASSERT_EQ(TestSupport::ToolStatus({"truncate", "-s", "16M", blank}), 0);
    const Platform::RunResult restored =
        TestSupport::RunTool({IMAGE_TOOL, "restore", image, blank});
    ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
    EXPECT_EQ(TestSupport::ToolStatus({"cmp", disk_, blank}), 0)
        << "the restored disk differs from the source";
    const std::string part = dir_.File("part.img");
    ASSERT_EQ(TestSupport::ToolStatus({"dd", "if=" + blank, "of=" + part, "bs=512",
                                       "skip=" + std::to_string(kStart),
                                       "count=" + std::to_string(kSectors), "status=none"}),
              0);
    EXPECT_EQ(TestSupport::ToolStatus({"e2fsck", "-fn", part}), 0);
}

// The lines the stand-in's "summary" command printed.
std::vector<std::string> SummaryLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("tessar-standin: summary |", 0) == 0) lines.push_back(line.substr(25));
    return lines;
}

// The lines the stand-in's "box" command printed: the shown box's title
// first, then its text, a line each.
std::vector<std::string> BoxLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("tessar-standin: box title |", 0) == 0)
            lines.push_back("title " + line.substr(27, line.size() - 28));
        else if (line.rfind("tessar-standin: box |", 0) == 0)
            lines.push_back(line.substr(21));
    }
    return lines;
}

// A backup into a folder whose file system has no room for the archive (a
// 64 KiB tmpfs holding one note): the run fails, and the wizard's last box
// says what the run reported, the full disk and that nothing was made or
// changed there, not "completed with errors"; the folder holds its note
// alone, byte for byte, and the program's disk is never written. (The box
// names the test's own folder: its text is judged, not its picture.)
TEST_F(TessarStandinIntegration, AFailedBackupEndsWithTheCauseTheRunReported) {
    if (disk_.empty()) return;
    if (!TestSupport::RequireTools({"mke2fs", "mount", "umount"})) return;
    if (!TestSupport::IsRoot()) return TestSupport::Skip("mounting the small folder needs root");
    constexpr uint64_t kStart = 2048, kSectors = 30720;
    const std::string tree = MakeTree(dir_, "too big for the folder");
    MakeExt3Disk(disk_, kStart + kSectors, kStart, kSectors, tree);
    ASSERT_EQ(TestSupport::ToolStatus({"cp", disk_, dir_.File("before.img")}), 0);
    const std::string files = dir_.File("files");
    ASSERT_EQ(TestSupport::ToolStatus({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", files}),
              0);
    struct Unmount {
        std::string path;
        ~Unmount() { TestSupport::ToolStatus({"umount", path}); }
    } unmount{files};
    std::ofstream(files + "/notes.txt") << "kept as it was\n";
    const Platform::RunResult r =
        run(BackupWizardToSummary("click 131 376\nwait idle\n", "full.qar") +
                "key Alt+p\nwait title Error 60000\n"
                "box\n"
                "key Return\nwait idle\n"
                "click 337 386\n",  // Exit
            {"--files", files});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> box = BoxLines(r.out);
    ASSERT_EQ(box.size(), 3u) << r.out;
    EXPECT_EQ(box[0], "title Error");
    EXPECT_EQ(box[1], "Failed to write data to the archive file: no space left on the disk of " +
                          files + "/full.qar. ");
    EXPECT_EQ(box[2], "No archive was made; the files already there were left as they were. ");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(files))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(ReadAll(files + "/notes.txt"), "kept as it was\n");
    expectUntouched();
}

// The location page proposes "MyBackup.qar" from a worker; here its answer
// is held back (--late-proposal) until the script lets it go and waits for
// it to reach the page. A path typed into the name field meanwhile stays,
// and the archive is written there (image_tool verifies it) with nothing
// at the proposed name; without typing, the late proposal is the archive's
// name. Once the late answer replaced what the person had typed.
TEST_F(TessarStandinIntegration, ALateNameProposalNeverReplacesATypedPath) {
    if (disk_.empty()) return;
    if (!TestSupport::RequireTools({"mke2fs"})) return;
    constexpr uint64_t kStart = 2048, kSectors = 30720;
    const std::string tree = MakeTree(dir_, "backed up under a typed name");
    MakeExt3Disk(disk_, kStart + kSectors, kStart, kSectors, tree);
    ASSERT_EQ(TestSupport::ToolStatus({"cp", disk_, dir_.File("before.img")}), 0);
    const struct {
        const char* name;
        const char* typing;  // while the proposal is held
        const char* archive;
        const char* absent;
    } cases[] = {
        {"a path typed", "double 430 483\nwait idle\nkey Ctrl+a\ntype keep/mine.qar\nwait idle\n",
         "keep/mine.qar", "MyBackup.qar"},
        {"nothing typed", "", "MyBackup.qar", "keep/mine.qar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string files = dir_.File("files");
        ASSERT_EQ(TestSupport::ToolStatus({"rm", "-rf", files}), 0);
        ASSERT_EQ(TestSupport::ToolStatus({"mkdir", "-p", files + "/keep"}), 0);
        const Platform::RunResult r =
            run(std::string("click 350 258\n"  // Backup
                            "wait title Create Backup Wizard 30000\nwait idle\n"
                            "key Alt+n\nwait idle\n"
                            "click 131 376\nwait idle\n"  // the partition's check box
                            "key Alt+n\nproposal held 30000\nwait idle\n") +
                    c.typing +
                    "proposal release 30000\nwait idle\n"
                    "key Alt+n\nwait idle\n"  // the password, left empty
                    "key Alt+n\nwait idle\n"  // compression
                    "key Alt+n\nwait idle\n"  // comment
                    "key Alt+n\nwait idle\n"  // the summary
                    "key Alt+p\nwait title Information 60000\n"
                    "key Return\nwait idle\n"
                    "click 337 386\n",  // Exit
                {"--files", files, "--late-proposal"});
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        expectUntouched();
        const std::string image = files + "/" + c.archive;
        ASSERT_EQ(::access(image.c_str(), F_OK), 0) << "no archive at " << c.archive;
        const Platform::RunResult verified = TestSupport::RunTool({IMAGE_TOOL, "verify", image});
        EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
        EXPECT_NE(::access((files + "/" + c.absent).c_str(), F_OK), 0)
            << "an archive was written at " << c.absent;
    }
}

// The whole road a user takes, through the program alone: the Backup link's
// wizard archives the disk (its active ext3 partition ticked takes the disk
// with it), then the same program started over a blank disk of the same
// size restores the archive's whole disk onto it through the Recovery link's
// wizard: the archive in the tree, the disk's head in the archive's graph,
// the blank disk's head as the target, the summary, Proceed. The blank disk
// then has the source's table (sfdisk -d, the active flag with it), its
// partition passes e2fsck and holds the tree (debugfs rdump, diff -r), and
// the two images are equal byte for byte: both were made from zeros, and
// what the source holds outside its used blocks is zeros too.
TEST_F(TessarStandinIntegration, BackupAndRecoveryLinksGiveTheDiskBackOntoABlankDisk) {
    if (disk_.empty()) return;
    if (!TestSupport::RequireTools({"mke2fs", "e2fsck", "debugfs", "diff", "truncate"})) return;
    constexpr uint64_t kStart = 2048, kSectors = 30720, kDiskSectors = 65536;
    const std::string tree = MakeTree(dir_, "backed up and restored by tessar");
    MakeExt3Disk(disk_, kDiskSectors, kStart, kSectors, tree, "label-id: 0x5eed0047\n",
                 ", bootable");
    ASSERT_EQ(TestSupport::ToolStatus({"cp", disk_, dir_.File("before.img")}), 0);
    const std::string source = disk_;
    const Platform::RunResult backup =
        run("click 350 258\n"  // Backup
            "wait title Create Backup Wizard 30000\nwait idle\n"
            "key Alt+n\nwait idle\n"
            "click 131 376\nwait idle\n"  // the partition's check box
            "key Alt+n\nwait idle\n"
            "click 150 181\nwait idle\n"   // the files folder
            "double 430 483\nwait idle\n"  // the file name field
            "key Ctrl+a\ntype whole.qar\nwait idle\n"
            "key Alt+n\nwait idle\n"  // the password, left empty
            "key Alt+n\nwait idle\n"  // compression
            "key Alt+n\nwait idle\n"  // comment
            "key Alt+n\nwait idle\n"  // the summary
            "key Alt+p\nwait title Information 60000\n"
            "key Return\nwait idle\n"
            "click 337 386\n",  // Exit
            {"--files", dir_.File("files")});
    ASSERT_TRUE(backup.started);
    ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
    expectUntouched();

    disk_ = dir_.File("blank.img");
    ASSERT_EQ(
        TestSupport::ToolStatus({"truncate", "-s", std::to_string(kDiskSectors * 512), disk_}), 0);
    const Platform::RunResult restore =
        run("click 358 274\n"  // Recovery
            "wait title Restore Data Wizard 30000\nwait idle\n"
            "key Alt+n\nwait idle\nwait idle\n"
            "click 180 194\nwait idle\n"  // the archive in the tree
            "key Alt+n\nwait idle\n"
            "click 140 195\nwait idle\n"  // the archived disk's head
            "key Alt+n\nwait idle\n"
            "click 140 236\nwait idle\n"  // the blank disk's head
            "key Alt+n\nwait idle\n"
            "key Alt+n\nwait idle\n"  // no further item
            "summary\n"
            "key Alt+p\nwait title Information 60000\n"
            "snap restore_disk_done\n"
            "key Return\nwait idle\n"
            "click 337 386\n",  // Exit
            {"--files", dir_.File("files")});
    ASSERT_TRUE(restore.started);
    EXPECT_EQ(restore.status, 0) << restore.out << restore.err;
    // The summary names the test's own folder: its text is judged.
    EXPECT_EQ(
        SummaryLines(restore.out),
        (std::vector<std::string>{
            "Disk Partition Recovery from Archive",
            "From file: \"" + dir_.File("files/whole.qar") + "\"",
            "The archive is not protected by a password.", "",
            "Operation 1 of 1: restore Disk 1 (32 MB): all partitions", "    onto Disk 1 (32 MB)",
            "    Disk 1 (32 MB) holds no partitions; all of it is written."}));
    expectPicture("restore_disk_done");

    EXPECT_EQ(Table(disk_), Table(source)) << "the table comes back, its active flag with it";
    ExpectExt3Tree(dir_, disk_, kStart, kSectors, tree);
    EXPECT_EQ(TestSupport::ToolStatus({"cmp", disk_, source}), 0) << "the disk differs";
}

// A backup protected by a password, restored whole onto a disk that holds
// a partition of its own: the backup's summary names the compression and
// the protection; the restore's says in a person's words what is written
// where (the archive's disk with its size, the machine's disk with its),
// that the archive is protected, and plainly that all data on the target
// disk will be overwritten, which the run then does: the target's table is
// the source's (sfdisk -d), its old ext2 is gone and the restored ext3
// passes e2fsck and holds the tree. The summaries name the archive by the
// test's own folder: their texts are judged, not their pictures.
TEST_F(TessarStandinIntegration, TheSummariesSayWhatIsWrittenWhereAndWhatIsOverwritten) {
    if (disk_.empty()) return;
    if (!TestSupport::RequireTools({"mke2fs", "mkfs.ext2", "e2fsck", "debugfs", "diff"})) return;
    constexpr uint64_t kStart = 2048, kSectors = 30720, kDiskSectors = 65536;
    const std::string tree = MakeTree(dir_, "protected and restored over a disk in use");
    MakeExt3Disk(disk_, kDiskSectors, kStart, kSectors, tree, "label-id: 0x5eed0048\n");
    ASSERT_EQ(TestSupport::ToolStatus({"cp", disk_, dir_.File("before.img")}), 0);
    const std::string source = disk_;
    const Platform::RunResult backup =
        run("click 350 258\n"  // Backup
            "wait title Create Backup Wizard 30000\nwait idle\n"
            "key Alt+n\nwait idle\n"
            "click 131 376\nwait idle\n"  // the partition's check box
            "key Alt+n\nwait idle\n"
            "click 150 181\nwait idle\n"   // the files folder
            "double 430 483\nwait idle\n"  // the file name field
            "key Ctrl+a\ntype protected.qar\nwait idle\n"
            "key Alt+n\nwait idle\n"
            // The password, typed into both fields.
            "click 377 226\nwait idle\ntype Pa55word\nwait idle\n"
            "click 377 252\nwait idle\ntype Pa55word\nwait idle\n"
            "key Alt+n\nwait idle\n"  // compression
            "key Alt+n\nwait idle\n"  // comment
            "key Alt+n\nwait idle\n"  // the summary
            "summary\n"
            "key Alt+p\nwait title Information 60000\n"
            "key Return\nwait idle\n"
            "click 337 386\n",  // Exit
            {"--files", dir_.File("files")});
    ASSERT_TRUE(backup.started);
    ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
    EXPECT_EQ(
        SummaryLines(backup.out),
        (std::vector<std::string>{"Operation 1 of 1", "Create Full Backup Archive",
                                  "Disk 1: Image disk 1, 32 MB", dir_.File("files/protected.qar"),
                                  "Compression: normal", "Protected by a password"}));
    expectUntouched();

    // The target: a disk twice the size with an ext2 partition of its own.
    disk_ = dir_.File("in-use.img");
    ASSERT_EQ(
        TestSupport::ToolStatus({"truncate", "-s", std::to_string(2 * kDiskSectors * 512), disk_}),
        0);
    ASSERT_EQ(TestSupport::ToolStatus({"sfdisk", "-q", disk_},
                                      "label: dos\nstart=2048, size=60000, type=83\n"),
              0);
    ASSERT_EQ(TestSupport::ToolStatus({"mkfs.ext2", "-q", "-F", "-L", "olddata", "-E",
                                       "offset=" + std::to_string(2048 * 512), disk_, "30000k"}),
              0);
    const Platform::RunResult restore =
        run("click 358 274\n"  // Recovery
            "wait title Restore Data Wizard 30000\nwait idle\n"
            "key Alt+n\nwait idle\nwait idle\n"
            "click 180 194\nwait idle\n"  // the archive in the tree
            "key Alt+n\nwait idle\n"
            "click 363 207\nwait idle\ntype Pa55word\nwait idle\n"  // its password
            "key Alt+n\nwait idle\n"
            "click 140 195\nwait idle\n"  // the archived disk's head
            "key Alt+n\nwait idle\n"
            "click 140 236\nwait idle\n"  // the disk in use
            "key Alt+n\nwait idle\n"
            "click 180 236\nwait idle\n"  // yes, its partitions go
            "key Alt+n\nwait idle\n"
            "key Alt+n\nwait idle\n"  // no further item
            "summary\n"
            "key Alt+p\nwait title Information 60000\n"
            "key Return\nwait idle\n"
            "click 337 386\n",  // Exit
            {"--files", dir_.File("files")});
    ASSERT_TRUE(restore.started);
    EXPECT_EQ(restore.status, 0) << restore.out << restore.err;
    EXPECT_EQ(SummaryLines(restore.out),
              (std::vector<std::string>{"Disk Partition Recovery from Archive",
                                        "From file: \"" + dir_.File("files/protected.qar") + "\"",
                                        "The archive is protected by a password.", "",
                                        "Operation 1 of 1: restore Disk 1 (32 MB): all partitions",
                                        "    onto Disk 1 (64 MB)",
                                        "    All data on Disk 1 (64 MB) will be overwritten."}));
    EXPECT_EQ(Table(disk_), Table(source)) << "the target's table is the archive's";
    ExpectExt3Tree(dir_, disk_, kStart, kSectors, tree);
}

}  // namespace

namespace {

// The Recovery link's wizard over the program's own disk: an ext3 partition
// (mke2fs -d) and free space behind it. The partition's archive, made by the
// image tool's backup script into the files folder, is picked in the tree,
// its partition in the archive's disk graph and the free space on the
// machine's, and Proceed restores it there. The new partition is judged by
// sfdisk, e2fsck and debugfs against the tree; the archived partition and
// everything outside the new one stay byte for byte as they were.
TEST_F(TessarStandinIntegration, RecoveryLinkRestoresAPartitionOntoTheFreeSpace) {
    if (disk_.empty()) return;
    if (!TestSupport::RequireTools({"mke2fs", "e2fsck", "debugfs", "diff", "truncate"})) return;
    constexpr uint64_t kStart = 2048, kSectors = 16384, kDiskSectors = 65536;
    const std::string tree = MakeTree(dir_, "restored by tessar");
    MakeExt3Disk(disk_, kDiskSectors, kStart, kSectors, tree, "label-id: 0x5eed0046\n");
    const std::string script =
        dir_.Write("backup.xml",
                   "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/><archive>"
                   "<file>" +
                       dir_.File("files/disk.qar") + "</file></archive></backup>\n");
    ASSERT_EQ(TestSupport::ToolStatus({IMAGE_TOOL, "script", script, "--disk", disk_}), 0);
    const std::vector<uint8_t> before = TestSupport::ReadFile(disk_);

    const Platform::RunResult r =
        run("click 358 274\n"  // Recovery
            "wait title Restore Data Wizard 30000\nwait idle\n"
            "key Alt+n\nwait idle\nwait idle\n"
            "click 180 194\nwait idle\n"  // the archive in the tree
            "snap restore_chosen\n"
            "key Alt+n\nwait idle\n"
            "click 220 200\nwait idle\n"  // the archive's partition
            "snap restore_source\n"
            "key Alt+n\nwait idle\n"
            "click 400 235\nwait idle\n"  // the free space behind the partition
            "snap restore_target\n"
            "key Alt+n\nwait idle\n"
            "snap restore_type\n"
            "key Alt+n\nwait idle\n"  // its kind, as proposed
            "snap restore_size\n"
            "key Alt+n\nwait idle\n"  // its size and place, as proposed
            "key Alt+n\nwait idle\n"  // no further item
            "summary\n"
            "key Alt+p\nwait title Information 60000\n"
            "snap restore_done\n"
            "key Return\nwait idle\n"
            "click 337 386\n",  // Exit
            {"--files", dir_.File("files")});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The source page is kept as a picture but not compared: its graph's
    // height differs by a few pixels between builds of different speed
    // (the sanitizer build lays it out taller), which the other pages do
    // not show; the restored disk below judges the choice made there.
    for (const char* name :
         {"restore_chosen", "restore_target", "restore_type", "restore_size", "restore_done"})
        expectPicture(name);
    // The summary names the test's own folder: its text is judged. The new
    // partition's size is the one planned on the size page, which the table
    // below shows.
    EXPECT_EQ(SummaryLines(r.out),
              (std::vector<std::string>{
                  "Disk Partition Recovery from Archive",
                  "From file: \"" + dir_.File("files/disk.qar") + "\"",
                  "The archive is not protected by a password.", "",
                  "Operation 1 of 1: restore partition 1-1 (Ext3, 8 MB) of the archive's Disk 1",
                  "    onto Disk 1, into its unallocated space of 22.36 MB, as a new partition of "
                  "14.52 MB",
                  "    No partition on Disk 1 is overwritten."}));

    const std::vector<TestSupport::DumpEntry> entries = TestSupport::SfdiskEntries(disk_);
    ASSERT_EQ(entries.size(), 2u) << Table(disk_);
    EXPECT_EQ(entries[0].start, kStart);
    EXPECT_EQ(entries[0].size, kSectors);
    const TestSupport::DumpEntry& made = entries[1];
    EXPECT_EQ(made.type, 0x83u);
    EXPECT_GE(made.start, kStart + kSectors) << Table(disk_);
    // At least the source's size: the layer ends a placed partition at a
    // cylinder end, as it places every new one.
    EXPECT_GE(made.size, kSectors) << Table(disk_);
    ASSERT_LE(made.start + made.size, kDiskSectors) << Table(disk_);
    ExpectExt3Tree(dir_, disk_, made.start, made.size, tree);

    // Only the table's sector and the new partition were written.
    const std::vector<uint8_t> after = TestSupport::ReadFile(disk_);
    ASSERT_EQ(after.size(), before.size());
    std::vector<uint64_t> changed;
    for (uint64_t s = 0; s < after.size() / 512; ++s)
        if (std::memcmp(&after[s * 512], &before[s * 512], 512) != 0 &&
            (s < made.start || s >= made.start + made.size))
            changed.push_back(s);
    const std::vector<uint64_t> table = {0};
    EXPECT_EQ(changed, table) << "sectors written outside the new partition";
}

}  // namespace

namespace {

// The Backup link's wizard backs up files: files and folders chosen on the
// welcome page, a folder of the files root ticked by its check box in the
// source tree, the starting exclusion masks kept, the archive named in the
// files folder beside it, Proceed. The image tool's file restore brings the
// folder back equal (diff -r) to it less its *.tmp and *.bak files; the
// program's disk is never written.
TEST_F(TessarStandinIntegration, FilesBackupRestoresTheTickedFolderLessTheMaskedFiles) {
    if (disk_.empty()) return;
    if (!TestSupport::RequireTools({"mke2fs", "diff"})) return;
    // A file system on the program's disk, as a machine has.
    ASSERT_EQ(TestSupport::ToolStatus({"mke2fs", "-q", "-F", "-t", "ext3", "-I", "128", "-E",
                                       "offset=" + std::to_string(2048 * 512), disk_, "8000k"}),
              0);
    ASSERT_EQ(TestSupport::ToolStatus({"cp", disk_, dir_.File("before.img")}), 0);
    const std::string data = dir_.File("files/data");
    ASSERT_EQ(TestSupport::ToolStatus({"mkdir", "-p", data + "/docs/old", data + "/empty"}), 0);
    std::ofstream(data + "/report.txt") << "a report\n";
    std::ofstream(data + "/scratch.tmp") << "scratch\n";
    std::ofstream(data + "/docs/letter.txt") << "a letter\n";
    std::ofstream(data + "/docs/letter.bak") << "an older letter\n";
    std::ofstream(data + "/docs/old/draft.tmp") << "autosave\n";
    ASSERT_EQ(TestSupport::ToolStatus(
                  {"sh", "-c", "head -c 300000 /dev/urandom > \"$0\"", data + "/docs/old/big.bin"}),
              0);
    const Platform::RunResult r =
        run("click 350 258\n"  // Backup
            "wait title Create Backup Wizard 30000\nwait idle\n"
            "click 175 187\nwait idle\n"  // Files and folders
            "key Alt+n\nwait idle\nwait idle\n"
            "snap files_source\n"
            "click 143 162\nwait idle\n"  // the folder's check box
            "snap files_ticked\n"
            "key Alt+n\nwait idle\n"
            "snap files_exclusion\n"
            "key Alt+n\nwait idle\n"
            "click 150 181\nwait idle\n"   // the files folder
            "double 430 483\nwait idle\n"  // the file name field
            "key Ctrl+a\ntype files.qar\nwait idle\n"
            "snap files_location\n"
            "key Alt+n\nwait idle\n"  // the password, left empty
            "key Alt+n\nwait idle\n"  // options
            "key Alt+n\nwait idle\n"  // comment
            "key Alt+n\nwait idle\n"  // the summary
            "key Alt+p\nwait title Information 60000\n"
            "snap files_done\n"
            "key Return\nwait idle\n"
            "click 337 386\n",  // Exit
            {"--files", dir_.File("files")});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char* name : {"files_source", "files_ticked", "files_exclusion", "files_done"})
        expectPicture(name);
    expectUntouched();

    const std::string into = dir_.File("restored");
    const std::string script = dir_.Write(
        "restore.xml", "<?xml version=\"1.0\"?>\n<restore><archive><file>" +
                           dir_.File("files/files.qar") + "</file></archive><destination>" + into +
                           "</destination><file_restoring overwrite_new=\"always\"/>"
                           "</restore>\n");
    const Platform::RunResult restored = TestSupport::RunTool({IMAGE_TOOL, "script", script});
    ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
    const std::string want = dir_.File("want");
    ASSERT_EQ(TestSupport::ToolStatus({"cp", "-a", data, want}), 0);
    ASSERT_EQ(TestSupport::ToolStatus({"rm", want + "/scratch.tmp", want + "/docs/letter.bak",
                                       want + "/docs/old/draft.tmp"}),
              0);
    const std::string found =
        TestSupport::RunTool({"find", into, "-name", "report.txt", "-printf", "%h"}).out;
    ASSERT_FALSE(found.empty()) << "nothing restored under " << into;
    const Platform::RunResult diff = TestSupport::RunTool({"diff", "-r", want, found});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
}

}  // namespace

namespace {

// The Recovery link's wizard over a file archive of a folder (image_tool's
// backup script) in the files folder: a new place, the files folder's
// "out", and in the archive's tree the folder's levels opened by their
// expanders and two of its four items unticked by their boxes, the top
// "/" left ticked. The summary (printed by the stand-in) lists exactly
// the folder and the file left ticked, and exactly they are restored
// (diff -r), into "out" itself: from the level they were ticked at. Once
// the summary showed "/" for such a choice.
TEST_F(TessarStandinIntegration, RestoreFilesListsAndRestoresExactlyWhatIsTicked) {
    if (disk_.empty()) return;
    if (!TestSupport::RequireTools({"diff"})) return;
    const std::string tree = dir_.File("ftree"), files = dir_.File("files");
    for (const std::string& d : {tree + "/docs", tree + "/pics", files + "/out"})
        ASSERT_EQ(TestSupport::ToolStatus({"mkdir", "-p", d}), 0);
    dir_.Write("ftree/top.txt", "the top file\n");
    dir_.Write("ftree/other.txt", "not ticked\n");
    dir_.Write("ftree/docs/a.txt", "a letter\n");
    dir_.Write("ftree/pics/p.raw", "a picture\n");
    const std::string script =
        dir_.Write("files.xml", "<?xml version=\"1.0\"?>\n<backup><files><include>" + tree +
                                    "</include></files><archive><file>" + files +
                                    "/files.qar</file></archive></backup>\n");
    const Platform::RunResult made = TestSupport::RunTool({IMAGE_TOOL, "script", script});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    // The tree's rows: "/" below the archive's row, one level further in
    // (18 pixels) and one row lower (20) for each folder of the path.
    std::vector<std::string> levels;
    for (size_t at = 1; at < tree.size();) {
        const size_t end = tree.find('/', at);
        levels.push_back(tree.substr(at, end == std::string::npos ? end : end - at));
        at = end == std::string::npos ? tree.size() : end + 1;
    }
    std::string open;
    for (size_t i = 0; i <= levels.size(); ++i)  // "/" and every folder of the path
        open += "click " + std::to_string(129 + 18 * i) + " " + std::to_string(175 + 20 * i) +
                "\nwait idle\n";
    // The folder's items: docs, pics, other.txt, top.txt; pics and
    // other.txt are unticked.
    const size_t first = levels.size() + 1;
    std::string untick;
    for (size_t row : {first + 1, first + 2})
        untick += "click " + std::to_string(143 + 18 * first) + " " +
                  std::to_string(175 + 20 * row) + "\nwait idle\n";
    const Platform::RunResult r =
        run("click 358 274\n"  // Recovery
            "wait title Restore Data Wizard 30000\nwait idle\n"
            "key Alt+n\nwait idle\n"
            "click 185 214\nwait idle\n"  // the archive
            "key Alt+n\nwait idle\n"
            "key Alt+w\nwait idle\n"  // a new place
            "key Alt+n\nwait idle\n"
            "click 170 198\nwait idle\n"  // out
            "key Alt+n\nwait idle\n" +
                open + untick +
                "key Alt+n\nwait idle\n"  // options
                "key Alt+n\nwait idle\n"  // mode
                "key Alt+n\nwait idle\n"  // the summary
                "summary\n"
                "key Alt+p\nwait title Information 60000\n"
                "key Return\nwait idle\n"
                "click 337 386\n",  // Exit
            {"--files", files});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectUntouched();
    std::vector<std::string> listed;
    for (size_t at = r.out.find("summary |  "); at != std::string::npos;
         at = r.out.find("summary |  ", at + 1)) {
        const size_t from = at + std::strlen("summary |  ");
        listed.push_back(r.out.substr(from, r.out.find('\n', from) - from));
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{tree + "/docs", tree + "/top.txt"})) << r.out;
    const std::string want = dir_.File("want");
    ASSERT_EQ(TestSupport::ToolStatus({"mkdir", "-p", want}), 0);
    ASSERT_EQ(TestSupport::ToolStatus({"cp", "-r", tree + "/docs", tree + "/top.txt", want}), 0);
    const Platform::RunResult diff = TestSupport::RunTool({"diff", "-r", want, files + "/out"});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
}

// Operations > Backup Task: the wizard over the program's own disk (an
// ext3 partition made by mke2fs -d) ends with Finish, which stores the task
// where the file dialog names it and writes no archive; xmllint reads the
// task. Operations > Run Task then loads it from the file dialog into the
// pages, and Proceed leaves the archive that the image tool verifies. The
// program's disk is never written.
TEST_F(TessarStandinIntegration, ABackupTaskIsStoredAndRunFromTheOperationsMenu) {
    if (disk_.empty()) return;
    if (!TestSupport::RequireTools({"mke2fs"})) return;
    const std::string tree = dir_.File("tree");
    ASSERT_EQ(TestSupport::ToolStatus({"mkdir", "-p", tree, dir_.File("files")}), 0);
    std::ofstream(tree + "/note.txt") << "backed up by a stored task\n";
    ASSERT_EQ(TestSupport::ToolStatus({"mke2fs", "-q", "-F", "-t", "ext3", "-I", "128", "-d", tree,
                                       "-E", "offset=1048576", disk_, "15360k"}),
              0);
    ASSERT_EQ(TestSupport::ToolStatus({"cp", disk_, dir_.File("before.img")}), 0);
    const std::string task = dir_.File("files/task.xml");
    // The file dialog's name field, typed over once the dialog settled.
    // The whole path: a bare name counts only once the dialog has opened
    // its starting folder, which a loaded machine may not have done yet.
    // The keys wait for the double click to be taken: keyboard and mouse
    // are two devices, and a loaded run read the first keys before the
    // clicks had put the focus in the field.
    const std::string name =
        "wait title Select File 30000\nwait idle\nwait idle\nwait idle\n"
        "double 380 451\nwait idle\nkey Ctrl+a\ntype " +
        task +
        "\nwait idle\n"
        // the label: the field's completion list closes
        "click 195 451\nwait idle\n";
    // The save dialog lists its folder on a worker: on a loaded machine a
    // run may click OK before the dialog took the typed path, and the task
    // is not stored. Such a run writes nothing; it is made again, three
    // times at most, and the last run is judged.
    const std::string storing =
        "key Alt+o\nwait idle\nkey t\n"  // Backup Task...
        "wait title Create Backup Wizard 30000\nwait idle\n"
        "key Alt+n\nwait idle\n"
        "click 131 376\nwait idle\n"  // the partition's check box
        "key Alt+n\nwait idle\n"
        "click 150 181\nwait idle\n"   // the files folder
        "double 430 483\nwait idle\n"  // the file name field
        "key Ctrl+a\ntype task.qar\nwait idle\n"
        "key Alt+n\nwait idle\n"  // the password, left empty
        "key Alt+n\nwait idle\n"  // compression
        "key Alt+n\nwait idle\n"  // comment
        "key Alt+n\nwait idle\n"  // the summary
        "key Alt+f\n" +
        name +
        "click 604 451\nwait title Information 30000\nwait idle\n"
        "key Return\nwait idle\n"
        "click 337 386\n";  // Exit
    Platform::RunResult stored;
    for (int attempt = 0; attempt < 3; ++attempt) {
        stored = run(storing, {"--files", dir_.File("files")});
        if (!stored.started || std::filesystem::exists(task)) break;
    }
    ASSERT_TRUE(stored.started);
    EXPECT_EQ(stored.status, 0) << stored.out << stored.err;
    expectUntouched();
    ASSERT_TRUE(std::filesystem::exists(task)) << stored.out;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("files/task.qar"))) << "the task ran";
    if (TestSupport::HaveTool("xmllint")) {
        EXPECT_EQ(TestSupport::RunTool({"xmllint", "--noout", task}).status, 0) << ReadAll(task);
    }

    const Platform::RunResult ran =
        run("key Alt+o\nwait idle\nkey n\n"  // Run Task...
            "wait title Select File 30000\nwait idle\nwait idle\n"
            "click 229 190\nwait idle\n"  // the task in the tree
            "snap task_open\n"
            "click 604 451\n"
            "wait title Create Backup Wizard 30000\nwait idle\n"
            "key Alt+n\nwait idle\n"  // the welcome page
            "key Alt+n\nwait idle\n"  // the partition, as loaded
            "key Alt+n\nwait idle\n"  // the location, as loaded
            "key Alt+n\nwait idle\n"  // the password, left empty
            "key Alt+n\nwait idle\n"  // compression
            "key Alt+n\nwait idle\n"  // comment
            "key Alt+p\nwait title Information 60000\nwait idle\n"
            "key Return\nwait idle\n"
            "click 337 386\n",
            {"--files", dir_.File("files")});
    ASSERT_TRUE(ran.started);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    // "task_open" is kept as a picture but not compared: the dialog's tree
    // is filled on a worker, and on a loaded 32-bit run the picture was now
    // and then taken a moment before the row's selection was drawn; the
    // archive the loaded task leaves is what judges the choice made there.
    expectUntouched();
    const std::string image = dir_.File("files/task.qar");
    ASSERT_TRUE(std::filesystem::exists(image)) << ran.out;
    const Platform::RunResult verified = TestSupport::RunTool({IMAGE_TOOL, "verify", image});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
}

}  // namespace

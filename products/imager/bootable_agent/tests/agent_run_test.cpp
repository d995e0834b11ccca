// The agent's run end to end: a task read from a configuration file, run
// over a real commit object while the agent's server serves a peer that
// speaks the protocol from its wire layout; the archive is judged by the
// archive tool's check in a process of its own.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backup/file_writer/cd_archive_appender.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/posix_dir.h"
#include "file/time_zone_flag.h"
#include "processor/backup/backup_file/file_backup_process.h"
#include "processor/backup/file_imager/file_imager.h"
#include "processor/binary.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "processor/network/protocol.h"
#include "processor/network/tests/peer.h"
#include "processor/secret_file.h"
#include "products/imager/bootable_agent/agent_run.h"
#include "products/imager/bootable_agent/task_browser.h"
#include "products/imager/bootable_agent/tests/secret_log.h"
#include "storage/emulated.h"
#include "storage/stddisk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

namespace fs = std::filesystem;
using PeerKit::Bytes;
using PeerKit::Get32;
using PeerKit::Peer;

constexpr const char* kSession = "5f0c3a2e-1b7d-4c9a-8e21-6d4b0f9a7c13";

rio_dir* MachineRoot() {
    static posix_dir root("/");
    return &root;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string Random(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(g());
    return s;
}

// A port nobody listens on (bound once by the system's choice, then freed).
uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

Bytes ProgressRequest() {
    return PeerKit::MakePacket(PeerKit::kProgressRequest, PeerKit::Words({0, 0xFFFFFFFFu}));
}
Bytes CancelRequest() {
    return PeerKit::MakePacket(PeerKit::kCancel, PeerKit::Words({1}));
}

std::string SessionOf(const Bytes& identity) {
    if (identity.size() < Network::Packet::kIdentitySize) return {};
    std::string s(identity.begin() + 8, identity.begin() + 8 + Network::Packet::kSessionTextSize);
    return s.substr(0, s.find('\0'));
}

// The UTF-16 title record of a report.
std::u16string TitleOf(const Bytes& report) {
    size_t at = Network::Report::kFixedSize;
    while (at + 8 <= report.size()) {
        const uint32_t type = Get32(report, at), length = Get32(report, at + 4);
        if (length < 8 || at + length > report.size()) break;
        if (type == Network::Report::kTitleRecord) {
            std::u16string out;
            for (size_t i = at + 8; i + 1 < at + length; i += 2)
                if (report[i] || report[i + 1]) out += char16_t(report[i] | (report[i + 1] << 8));
            return out;
        }
        at += length;
    }
    return {};
}

// A drive that gives its sectors at a set rate, as a slow one does, so
// that a run lasts long enough to be followed: each read waits until the
// bytes read before it at that rate are due (one read at a time).
class PacedDisk final : public Fdisk::SimpleDisk {
public:
    PacedDisk(const std::string& image, uint64_t bytes_per_second)
        : inner_(image), rate_(bytes_per_second) {
        SetUp(inner_.SectorSize(), inner_.LastSector(), inner_.GetGeometry());
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        if (op == kRead && count) {
            std::lock_guard<std::mutex> one(mutex_);
            const auto now = std::chrono::steady_clock::now();
            if (due_ < now) due_ = now;
            due_ += std::chrono::microseconds(count * SectorSize() * 1000000 / rate_);
            std::this_thread::sleep_until(due_);
            return inner_.IoOp(op, first, buffer, count);
        }
        return inner_.IoOp(op, first, buffer, count);
    }

private:
    Fdisk::ImageFileDisk inner_;
    const uint64_t rate_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point due_{};
};

// The emulated computer of the layer: the paced disk alone.
std::shared_ptr<PacedDisk> g_paced;

class PacedSource final : public emulated_source {
public:
    uint32_t disk_count() override { return 1; }
    std::shared_ptr<Fdisk::SimpleDisk> planned_disk(uint32_t n) override {
        return n == 1 ? g_paced : nullptr;
    }
    bool describe_disk(uint32_t n, disk_description* out) override {
        if (n != 1) return false;
        out->bios_number = 0x80;
        out->bus_type = kBusScsi;
        std::snprintf(out->model, sizeof out->model, "Paced disk");
        return true;
    }
};

std::unique_ptr<emulated_source> MakePacedSource() {
    return std::make_unique<PacedSource>();
}

bool CopyInto(const std::string& from, const std::string& to, uint64_t offset) {
    std::ifstream in(from, std::ios::binary);
    std::fstream out(to, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(std::streamoff(offset));
    out << in.rdbuf();
    return bool(out);
}

// The rate limit of a backup's writing, in KiB a second.
std::string SpeedLimit(uint32_t kib) {
    return "<speed_limit><disk mode=\"absolute\" value=\"" + std::to_string(kib) +
           "\"/></speed_limit>";
}

// What a watching peer saw in one report, with the bytes of the archive
// written when it arrived.
struct Seen {
    uint32_t mask, status, mode, total, done, step_total, step_done;
    uint64_t archive;
};

// How far a disk backup's position may lead the archive file: the
// medium's staging (its write cache of 4 MiB), the chunk being written,
// and the volume's journal, whose zeros take no room in the archive.
constexpr uint64_t kDiskBackupLead = uint64_t(6) << 20;

// How far a file backup's position may lead the archive file: its
// position is what the container's writer has handed to the medium, which
// stages 4 MiB before it writes them (through the speed limit, in steps
// of its rate), and the run's figure spreads the archive's own bytes
// beyond the files' (record frames, the item tree and the header section
// written at the end, under 1 MiB for the files below) over the whole run.
// Counted when read from the files, it led by the writer's segments in
// flight as well (two for each processor, 16 MiB on fifteen), so that the
// bound hung on the machine's processors.
constexpr uint64_t kFileBackupLead = uint64_t(5) << 20;

class AgentRunIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        // The archives are compared byte for byte.
        if (!TestSupport::RequireTool("cmp")) return;
        DaProcessor::CancelFlag().store(0);
        da_init(DaInit::kJournal | DaInit::kNoLocal);
        DaProcessor::InstallFileArchive();
        DaProcessor::InstallFileBackupProcess();
        old_root_ = backupmedia::SetMountRootProvider(&MachineRoot);
        fs::create_directories(tree_ + "/docs");
        WriteFile(tree_ + "/docs/readme.txt", "read me\n");
        WriteFile(tree_ + "/data.bin", Random(600000, 3));
        fs::create_directories(tasks_.Path());
        ready_ = true;
    }
    void TearDown() override {
        if (!ready_) return;
        backupmedia::SetMountRootProvider(old_root_);
        Tessarin::SetFileBackupMaker(nullptr);
        DaProcessor::SetFileArchiveFactory(nullptr);
        if (da_is_initialized()) da_shutdown();
        da_set_emulated_source_maker(nullptr);
        g_paced.reset();
        DaProcessor::CancelFlag().store(0);
    }

    std::string Config(const std::string& task) const {
        return std::string("<config><session_id>") + kSession +
               "</session_id><authorisation><username>operator</username>"
               "<password>s3cret\xCE\xA9</password></authorisation>" +
               task + "</config>";
    }
    std::string BackupTask(const std::string& archive, const std::string& extra = "") const {
        return "<batch><display>Nightly</display><stage><backup><archive><file>" + archive +
               "</file></archive><files><include>" + tree_ + "</include></files>" + extra +
               "</backup></stage></batch>";
    }

    // Reads the configuration file as the program does and runs its task;
    // listening is called on the run's thread once the server is up.
    int Run(const std::string& config_xml, std::function<void(uint16_t)> listening = {},
            uint16_t port = 0) {
        const std::string file = dir_.File("agent.xml");
        WriteFile(file, config_xml);
        Tessarin::RemoraConfig config;
        const std::string arg = "/script:" + file;
        const char* argv[] = {"remora", arg.c_str()};
        const std::string folder = tasks_.Path();
        EXPECT_EQ(
            Tessarin::ReadAgentConfiguration(config, 2, argv,
                                             [folder] {
                                                 return std::make_unique<Processor::TaskBrowser>(
                                                     std::make_shared<posix_dir>(folder));
                                             }),
            Tessarin::ConfigReading::kRead);
        Network::ServerSettings settings;
        settings.port = port;
        settings.refused_delay = std::chrono::milliseconds(20);
        Tessarin::AgentRun run(config, settings);
        bool listened = false;
        run.on_listening = [&](uint16_t p) {
            listened = true;
            if (listening) listening(p);
        };
        const int result = run.runTaskScript();
        if (listened) {
            EXPECT_TRUE(config.Password().isEmpty())
                << "the password stayed in the configuration after the login check was made";
        }
        return result;
    }

    // The archive tool's check of an archive, in a process of its own.
    static bool ArchiveChecks(const std::string& archive, const TestSupport::TempDir& dir) {
        const std::string script = dir.File("check.xml");
        WriteFile(script, "<check><archive><file>" + archive + "</file></archive></check>");
        const Platform::RunResult r = TestSupport::RunTool({IMAGE_TOOL, "script", script});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return r.status == 0;
    }

    // What the run has written so far: the archive is made under a name of
    // its own beside its final one and renamed at the end, so every file
    // in the archive's folder but the configuration counts.
    uint64_t WrittenBytes() const {
        uint64_t sum = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_.Path(), ec)) {
            if (!e.is_regular_file(ec) || e.path().filename() == "agent.xml") continue;
            const uintmax_t n = e.file_size(ec);
            if (!ec) sum += n;
        }
        return sum;
    }

    // Runs the task while a logged-in peer with a standing progress
    // request watches it, and keeps every report it gets up to the close
    // of the port, each beside the archive bytes then written.
    std::vector<Seen> Watch(const std::string& config_xml, int& result) {
        // Port 0 when the run ended without starting its server.
        std::promise<uint16_t> port;
        std::future<uint16_t> listening = port.get_future();
        std::future<int> run = std::async(std::launch::async, [&] {
            bool listened = false;
            const int r = Run(config_xml, [&](uint16_t p) {
                listened = true;
                port.set_value(p);
            });
            if (!listened) port.set_value(0);
            return r;
        });
        std::vector<Seen> seen;
        if (const uint16_t at = listening.get()) {
            Peer peer(at);
            if (Get32(peer.Read(), 0) == PeerKit::kIdentity) {
                peer.Login(u"operator", u"s3cret\u03A9");
                peer.Send(ProgressRequest());
                for (Bytes p = peer.Read(); !p.empty(); p = peer.Read()) {
                    if (Get32(p, 0) != PeerKit::kReport || p.size() < Network::Report::kFixedSize)
                        continue;
                    const uint64_t size = WrittenBytes();
                    seen.push_back(
                        {Get32(p, Network::Report::kMask), Get32(p, Network::Report::kStatus),
                         Get32(p, Network::Report::kMode), Get32(p, Network::Report::kTotal),
                         Get32(p, Network::Report::kDone), Get32(p, Network::Report::kStepTotal),
                         Get32(p, Network::Report::kStepDone), size});
                }
            } else {
                ADD_FAILURE() << "the agent sent no identity";
            }
        } else {
            ADD_FAILURE() << "the agent's server did not start";
        }
        result = run.get();
        return seen;
    }

    // The run's figures rise with the archive: one total and one phase,
    // never above the total nor going back, never the whole run before the
    // archive is whole, never ahead of what is written by more than held
    // bytes, rising at least five times while the archive grew, and the
    // last report before the close carries the total and the success.
    static void ExpectFollowsTheArchive(const std::vector<Seen>& seen, uint64_t final_size,
                                        uint64_t held) {
        ASSERT_FALSE(seen.empty()) << "no progress reached the peer";
        uint32_t last_done = 0, between = 0;
        uint64_t last_between_size = 0;
        // The agent's reports before the batch has started carry no total yet.
        auto first = std::find_if(seen.begin(), seen.end(), [](const Seen& s) { return s.total; });
        ASSERT_NE(first, seen.end()) << "no report carried the run's total";
        for (auto s = seen.begin(); s != first; ++s) EXPECT_EQ(s->done, 0u);
        const uint32_t total = first->total;
        for (const Seen& s : std::vector<Seen>(first, seen.end())) {
            SCOPED_TRACE(testing::Message()
                         << "done " << s.done << " of " << s.total << ", step " << s.step_done
                         << " of " << s.step_total << ", " << s.archive << " of " << final_size
                         << " bytes written");
            EXPECT_EQ(s.total, total) << "the run's total changed";
            EXPECT_EQ(s.mode, 2u) << "the run's phase changed";
            EXPECT_LE(s.done, s.total);
            EXPECT_GE(s.done, last_done) << "the run's done went back";
            if (s.step_total) {
                EXPECT_LE(s.step_done, s.step_total);
            }
            if (s.status == uint32_t(Processor::ProgressInfo::kRunning)) {
                // Never the whole run before the archive is whole.
                if (s.archive < final_size) {
                    EXPECT_LT(s.done, s.total);
                }
                // A report's figure moves in steps of a thousandth of the
                // run: one step of it is within the bound too.
                EXPECT_LE(double(s.done) / s.total * double(final_size),
                          double(s.archive + held) + double(final_size) / s.total)
                    << "the report is far ahead of the archive";
                if (s.done > last_done && s.done < s.total && s.archive > last_between_size) {
                    ++between;
                    last_between_size = s.archive;
                }
            }
            last_done = s.done;
        }
        // The figures rose while the archive grew, not in one jump at the end.
        EXPECT_GE(between, 5u) << "the run's done did not follow the archive";
        EXPECT_EQ(seen.back().status, uint32_t(Processor::ProgressInfo::kSucceeded));
        EXPECT_EQ(seen.back().done, total);
    }

    // The layer opened afresh over the image, read through a paced disk.
    bool OpenPacedDisk(const std::string& image, uint64_t bytes_per_second) {
        if (da_is_initialized()) da_shutdown();
        g_paced = std::make_shared<PacedDisk>(image, bytes_per_second);
        da_set_emulated_source_maker(&MakePacedSource);
        da_init(DaInit::kJournal | DaInit::kNoLocal);
        da_set_param(DaParam::kOpenEmulated, 0);
        return da_get_param(DaParam::kError) == 0 && da_get_param(DaParam::kComputer) != 0;
    }
    void ClosePacedDisk() {
        if (da_is_initialized()) da_shutdown();
        da_set_emulated_source_maker(nullptr);
        g_paced.reset();
    }

    TestSupport::TempDir dir_;
    TestSupport::TempDir tasks_;
    std::string tree_ = dir_.File("tree");
    backupmedia::MountRootProvider old_root_ = nullptr;
    bool ready_ = false;
};

TEST_F(AgentRunIntegration, ABackupTaskServesThePeerAndItsArchiveChecks) {
    const std::string archive = dir_.File("nightly.tib");
    std::unique_ptr<Peer> peer, stranger, wrong;
    std::string session;
    const int result = Run(Config(BackupTask(archive)), [&](uint16_t port) {
        // Admitted: identity, login, a standing progress request.
        peer = std::make_unique<Peer>(port);
        ASSERT_TRUE(peer->Connected());
        const Bytes identity = peer->Read();
        ASSERT_EQ(Get32(identity, 0), PeerKit::kIdentity);
        session = SessionOf(identity);
        peer->Login(u"operator", u"s3cret\u03A9");
        peer->Send(ProgressRequest());
        // Never admitted: its cancel changes nothing.
        stranger = std::make_unique<Peer>(port);
        ASSERT_EQ(Get32(stranger->Read(), 0), PeerKit::kIdentity);
        stranger->Send(CancelRequest());
        // A wrong password: refused and closed, nothing reported.
        wrong = std::make_unique<Peer>(port);
        ASSERT_EQ(Get32(wrong->Read(), 0), PeerKit::kIdentity);
        wrong->Login(u"operator", u"s3cret");
        wrong->Send(ProgressRequest());
        wrong->Send(CancelRequest());
        std::vector<Bytes> after;
        EXPECT_TRUE(wrong->ReadUntilClosed(&after));
        EXPECT_TRUE(after.empty()) << "a refused peer was answered";
    });
    EXPECT_EQ(result, Tessarin::RunResult::kSuccess);
    EXPECT_EQ(session, kSession);
    ASSERT_TRUE(peer);
    // The reports the peer got, up to the end of the run (the port closes).
    std::vector<Bytes> reports;
    for (Bytes p = peer->Read(); !p.empty(); p = peer->Read())
        if (Get32(p, 0) == PeerKit::kReport) reports.push_back(p);
    ASSERT_FALSE(reports.empty()) << "no progress reached the admitted peer";
    // The title is mark-up: the task's name in it is quoted as outside text.
    EXPECT_EQ(TitleOf(reports.front()), u"Preparing operation \"\uF800Nightly\uF800\"...");
    EXPECT_EQ(Get32(reports.front(), Network::Report::kStatus),
              uint32_t(Processor::ProgressInfo::kRunning));
    EXPECT_EQ(Get32(reports.front(), Network::Report::kMode), 2u);
    EXPECT_TRUE(fs::exists(archive));
    EXPECT_TRUE(ArchiveChecks(archive, dir_));
    // After the run the port is closed.
    EXPECT_FALSE(Peer(FreePort()).Connected());
}

// A task whose archive is password-protected, run with the most detailed
// trace kept in a log file: the archive checks with the password and not
// without it, and neither the archive password nor the agent's login
// password is in the log, in clear, scrambled or base64.
TEST_F(AgentRunIntegration, APasswordProtectedArchiveLeavesNoPasswordInTheLog) {
    const std::string archive = dir_.File("locked.tib");
    const std::string password = "t4sk-arch\xC3\xAFve-pw";
    Processor::String scrambled;
    ASSERT_TRUE(Processor::EncodeScrambledText(scrambled, Processor::String::fromUTF8(password)));
    const std::string encoded = scrambled.ToUtf8();
    SecretLog::Recorder log;
    ASSERT_TRUE(log.Open());
    // The archive password is the archive element's, as the wizard stores it.
    const std::string task = "<batch><display>Locked</display><stage><backup><archive><file>" +
                             archive + "</file><password>" + encoded +
                             "</password></archive><files><include>" + tree_ +
                             "</include></files></backup></stage></batch>";
    EXPECT_EQ(Run(Config(task)), Tessarin::RunResult::kSuccess);
    log.Close();
    ASSERT_TRUE(fs::exists(archive));
    EXPECT_TRUE(log.Logged()) << "the run left no log to search";
    EXPECT_NE(log.Text().find("<event"), std::string::npos) << "the run traced nothing";
    for (const std::string& secret : {password, encoded, std::string("s3cret\xCE\xA9")})
        EXPECT_EQ(SecretLog::FilesHolding(log.Folder(), secret), std::vector<std::string>{})
            << secret;
    // Judged by the archive tool: the archive is protected by that password.
    TestSupport::TempDir checks;
    const std::string with = checks.File("with.xml"), without = checks.File("without.xml");
    ASSERT_TRUE(Processor::WriteSecretFile(with, "<check><archive><file>" + archive +
                                                     "</file><password>" + encoded +
                                                     "</password></archive></check>"));
    WriteFile(without, "<check><archive><file>" + archive + "</file></archive></check>");
    const Platform::RunResult checked = TestSupport::RunTool({IMAGE_TOOL, "script", with});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_NE(TestSupport::RunTool({IMAGE_TOOL, "script", without}).status, 0)
        << "the archive opens without its password";
}

TEST_F(AgentRunIntegration, TheAdmittedPeersCancelEndsTheRunWithTwoAndKeepsTheOldArchive) {
    const std::string archive = dir_.File("slow.tib");
    ASSERT_EQ(Run(Config(BackupTask(archive))), Tessarin::RunResult::kSuccess);
    const std::string kept = dir_.File("kept.tib");
    fs::copy_file(archive, kept);

    // Many files, so that the backup comes past its cancel checks often.
    fs::create_directories(tree_ + "/many");
    for (uint32_t i = 0; i < 200; ++i)
        WriteFile(tree_ + "/many/f" + std::to_string(i), Random(100000, i));
    std::promise<uint16_t> port;
    std::future<uint16_t> listening = port.get_future();
    std::future<int> result = std::async(std::launch::async, [&] {
        // About 20 seconds of writing at 1 MiB a second.
        return Run(Config(BackupTask(archive,
                                     "<speed_limit><disk mode=\"absolute\" "
                                     "value=\"1024\"/></speed_limit>")),
                   [&](uint16_t p) { port.set_value(p); });
    });
    Peer peer(listening.get());
    ASSERT_EQ(Get32(peer.Read(), 0), PeerKit::kIdentity);
    peer.Login(u"operator", u"s3cret\u03A9");
    peer.Send(ProgressRequest());
    // The backup's stage has begun once a report carries its weight; the
    // cancel comes while it writes.
    for (Bytes p = peer.Read(); !p.empty(); p = peer.Read()) {
        if (Get32(p, 0) != PeerKit::kReport) continue;
        const uint32_t mask = Get32(p, Network::Report::kMask);
        if ((mask & Processor::ProgressInfo::Total) && Get32(p, Network::Report::kTotal) > 0) break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    peer.Send(CancelRequest());
    EXPECT_EQ(result.get(), Tessarin::RunResult::kCancelled);
    EXPECT_EQ(TestSupport::ToolStatus({"cmp", archive, kept}), 0)
        << "the cancelled backup changed the archive";
    EXPECT_TRUE(ArchiveChecks(archive, dir_));
}

// A peer watches a whole backup of 128 MiB written at 2 MiB a second (a
// little over a minute): the run's figures rise with the archive (see
// ExpectFollowsTheArchive), as far behind it at the end as at the start.
TEST_F(AgentRunIntegration, APeerSeesTheRunsFiguresRiseWithTheArchive) {
    const std::string archive = dir_.File("watched.tib");
    // The archive grows in many more steps of the medium's staging than
    // the count below asks for, so a busy machine, which merges steps,
    // still shows the figures rising.
    constexpr uint32_t kFiles = 128;
    fs::create_directories(tree_ + "/big");
    for (uint32_t i = 0; i < kFiles; ++i)
        WriteFile(tree_ + "/big/f" + std::to_string(i), Random(1 << 20, 100 + i));
    int result = -1;
    const std::vector<Seen> seen = Watch(Config(BackupTask(archive, SpeedLimit(2048))), result);
    ASSERT_EQ(result, Tessarin::RunResult::kSuccess);
    EXPECT_TRUE(ArchiveChecks(archive, dir_));
    ExpectFollowsTheArchive(seen, fs::file_size(archive), kFileBackupLead);
}

// A peer watches a backup of a whole disk (its table and an ext3 volume
// full of data that does not compress) read from a disk that gives 768
// KiB a second (a little over a minute): the image pipeline's position is
// what has reached the archive, not what was handed to its workers (those
// run a pipeline's depth, many megabytes, ahead of the archive and then
// wait while the pipeline drains), and the image tool verifies the
// archive.
TEST_F(AgentRunIntegration, APeerSeesADiskBackupsFiguresRiseWithTheArchive) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext3", "e2fsck", "cmp"})) return;
    TestSupport::TempDir disks;
    const std::string image = disks.File("disk.img");
    constexpr uint64_t kDiskBytes = uint64_t(72) << 20;
    constexpr uint64_t kStart = 2048;
    ASSERT_TRUE(TestSupport::MakeImageFile(image, kDiskBytes));
    const Platform::RunResult table = TestSupport::RunTool(
        {"sfdisk", "--no-reread", "--no-tell-kernel", "-q", image}, "start=2048, type=83\n");
    ASSERT_EQ(table.status, 0) << table.err;
    // The volume made apart from the disk from a folder of random files
    // (mkfs fills it), then copied into its place.
    const std::string content = disks.File("content");
    fs::create_directories(content);
    for (uint32_t i = 0; i < 48; ++i)
        WriteFile(content + "/f" + std::to_string(i), Random(1 << 20, 500 + i));
    const std::string volume = disks.File("volume.ext3");
    const uint64_t volume_sectors = kDiskBytes / 512 - kStart;
    // Its metadata kept small (1 KiB blocks, a journal of 1 MiB, few
    // inodes): zeros take no room in the archive, so the volume is almost
    // all data the archive holds byte for byte.
    ASSERT_EQ(
        TestSupport::RunTool({"mkfs.ext3", "-q", "-F", "-b", "1024", "-I", "128", "-N", "128", "-J",
                              "size=1", "-d", content, volume, std::to_string(volume_sectors / 2)})
            .status,
        0);
    ASSERT_EQ(TestSupport::RunTool({"e2fsck", "-fn", volume}).status, 0);
    ASSERT_TRUE(CopyInto(volume, image, kStart * 512));
    fs::remove(volume);

    TestSupport::RegisteredProcessors processors;
    ASSERT_TRUE(OpenPacedDisk(image, uint64_t(768) << 10));
    const std::string archive = dir_.File("disk.tib");
    const std::string task =
        "<batch><display>Disk</display><stage><backup><source disk=\"1\"/>"
        "<archive><file>" +
        archive + "</file></archive></backup></stage></batch>";
    int result = -1;
    const std::vector<Seen> seen = Watch(Config(task), result);
    ClosePacedDisk();
    ASSERT_EQ(result, Tessarin::RunResult::kSuccess);
    const Platform::RunResult verified = TestSupport::RunTool({IMAGE_TOOL, "verify", archive});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    // Restored onto a blank disk it is the disk again, byte for byte (its
    // free blocks were zeros).
    const std::string restored = disks.File("restored.img");
    ASSERT_TRUE(TestSupport::MakeImageFile(restored, kDiskBytes));
    const Platform::RunResult back =
        TestSupport::RunTool({IMAGE_TOOL, "restore", archive, restored});
    EXPECT_EQ(back.status, 0) << back.out << back.err;
    EXPECT_EQ(TestSupport::ToolStatus({"cmp", image, restored}), 0);
    // Counted by what was handed to the pipeline (a ring of chunks per
    // stage and each worker's take), the position ran further ahead.
    ExpectFollowsTheArchive(seen, fs::file_size(archive), kDiskBackupLead);
}

TEST_F(AgentRunIntegration, NoTaskMeansNoServerAndZero) {
    const uint16_t port = FreePort();
    bool listened = false;
    EXPECT_EQ(Run(
                  std::string("<config><session_id>") + kSession + "</session_id></config>",
                  [&](uint16_t) { listened = true; }, port),
              Tessarin::RunResult::kSuccess);
    EXPECT_FALSE(listened);
    EXPECT_FALSE(Peer(port).Connected()) << "a server listened without a task";
}

TEST_F(AgentRunIntegration, AGarbledTaskRunsNothingAndFails) {
    // The first stage reads; the second cannot be made. Run, the backup
    // would have been made without the rest of the plan.
    Tessarin::SetInstallDriversMaker({});
    const std::string archive = dir_.File("half.tib");
    const std::string task = BackupTask(archive);
    const std::string garbled =
        task.substr(0, task.size() - 8) + "<stage><install_drivers/></stage></batch>";
    bool listened = false;
    EXPECT_EQ(Run(Config(garbled), [&](uint16_t) { listened = true; }),
              Tessarin::RunResult::kFailed);
    EXPECT_FALSE(listened) << "the server started for a task that did not read";
    EXPECT_FALSE(fs::exists(archive)) << "a stage of a garbled task ran";
}

TEST_F(AgentRunIntegration, AStateThatCannotBeTakenRunsNothing) {
    // The state is read before the task: a task over a state that did not
    // load would work on other disks than the ones it was planned for.
    struct Case {
        const char* name;
        std::string state;
    } cases[] = {
        {"a state text that does not read",
         "<da_state>[state] version 7 [commands] commit</da_state>"},
        {"a state that reads from an archive not opened here",
         "<da_state>[state] version 1 [commands] commit</da_state>"
         "<archive_uuid file=\"" +
             dir_.File("other.tib") + "\" uuid0=\"1\"/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = dir_.File("never.tib");
        bool listened = false;
        EXPECT_EQ(Run(Config(c.state + BackupTask(archive)), [&](uint16_t) { listened = true; }),
                  Tessarin::RunResult::kFailed);
        EXPECT_FALSE(listened);
        EXPECT_FALSE(fs::exists(archive));
    }
}

TEST(AgentTimeZone, WrittenThroughThePlatformHookOnlyWhenSetAndFlagged) {
    struct Case {
        int16_t offset, flag;
        bool written;
    } cases[] = {{-60, 1, true}, {0, 0, false}, {-330, 0, true}, {0, 1, true}};
    for (const Case& c : cases) {
        std::vector<std::pair<int32_t, int32_t>> seen;
        Tessarin::TimeZoneWriter old = Tessarin::SetTimeZoneWriter([&](int32_t w, int32_t d) {
            seen.emplace_back(w, d);
            return true;
        });
        Tessarin::RemoraConfig config;
        config.setTimeZone(c.offset, c.flag);
        SetTimeZoneFlag(0);
        EXPECT_EQ(Tessarin::ApplyTimeZone(config), c.written);
        Tessarin::SetTimeZoneWriter(old);
        // Image times are shown as stamped once the program set the zone.
        EXPECT_EQ(TimeZoneFlag(), c.written) << c.offset << "/" << c.flag;
        SetTimeZoneFlag(0);
        if (c.written) {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].first, c.offset);
            EXPECT_EQ(seen[0].second, c.flag);
        } else {
            EXPECT_TRUE(seen.empty());
        }
    }
}

}  // namespace

// The create-image wizard onto the file-backed tape drive, across two
// tapes. The wizard's location tree lists no recorders or tapes (its show
// mode leaves them out), so the tape is reached as a stored task names it:
// the drive's node is made under the platform root, its INQUIRY answered by
// a table, and the task naming "/dev/nst0" is opened in the wizard and run
// with Proceed. The disk holds more than one tape takes; the question for
// the next tape is answered by changing the tape in the drive. The archive
// is judged by its stream read off the two tape files as the tape format
// lays it out (header, stream bytes, the last tape's trailer), which the
// image tool verifies and restores to a disk whose table sfdisk dumps as
// the source's and whose partition e2fsck and diff -r accept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "backup/media_devices.h"
#include "backup/standin/file_tape.h"
#include "backup/standin/tape_node.h"
#include "backup/tape_archive.h"
#include "backup/tape_device.h"
#include "processor/platform.h"
#include "products/imager/wizards/backup/tests/create_image_stage.h"

namespace {

using namespace CreateImageKit;
using ArchiveWizardKit::Narrow;
using backupmedia::standin::FileTapeDrive;
using backupmedia::standin::kTapeNode;
using backupmedia::standin::TapeRecord;

// Less than the partition's noise file: the archive needs a second tape.
constexpr uint64_t kTapeBytes = 1u << 20;

class CreateImageTapeIntegration : public CreateImageKit::Stage {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"sfdisk", "mke2fs", "e2fsck", "debugfs", "diff"})) return;
        CreateImageKit::Stage::SetUp();
        staged_ = true;
        if (const std::string why = backupmedia::standin::MakeTapeNode(devices_.Path());
            !why.empty())
            GTEST_SKIP() << why;
        Platform::SetRoot(devices_.Path());
        rooted_ = true;
        backupmedia::ResetMediaDevicesForTests();
        backupmedia::SetInquiryForTests(&backupmedia::standin::TapeInquiry);
        backupmedia::SetTapeDeviceForTests(&drive_);
        drive_.capacity = kTapeBytes;
        drive_.Insert(kTapeNode, tape(1));
        ready_ = true;
    }
    void TearDown() override {
        if (staged_) CreateImageKit::Stage::TearDown();
        if (rooted_) {
            backupmedia::SetTapeDeviceForTests(nullptr);
            backupmedia::SetInquiryForTests(nullptr);
            backupmedia::ResetMediaDevicesForTests();
            Platform::SetRoot("");
        }
    }
    // Text files and noise that does not pack, more than a tape holds.
    void fillTree(const std::string& tree) override {
        CreateImageKit::Stage::fillTree(tree);
        std::mt19937 noise(148);
        std::string bytes(kTapeBytes + kTapeBytes / 2, '\0');
        for (char& c : bytes) c = char(noise());
        std::ofstream(tree + "/docs/noise.bin", std::ios::binary) << bytes;
    }
    std::string tape(int n) const { return dir_.File("tape" + std::to_string(n)); }

    // The archive's stream as the tapes hold it: each tape's block bytes
    // after its 24-byte header, as many as the last tape's trailer gives
    // for that tape. Empty when the tapes do not read so.
    std::string StreamOffTapes(int tapes) {
        std::vector<std::string> onTape;
        for (int n = 1; n <= tapes; ++n) {
            std::string bytes;
            for (const TapeRecord& r : FileTapeDrive::Load(tape(n))) {
                if (r.filemark) break;
                bytes.append(r.bytes.begin(), r.bytes.end());
            }
            backupmedia::TapeHeader h;
            if (bytes.size() < backupmedia::kTapeHeaderSize ||
                !h.Decode(reinterpret_cast<const uint8_t*>(bytes.data())) ||
                h.tape_number != uint32_t(n)) {
                ADD_FAILURE() << "tape " << n << " has no header of its number";
                return "";
            }
            onTape.push_back(bytes);
        }
        // The trailer ends the last tape's data: entries of 12 bytes, then
        // the header with its bytes reversed.
        const std::string& last = onTape.back();
        const size_t entriesAt = last.size() - backupmedia::kTapeHeaderSize - 12 * size_t(tapes);
        std::string stream;
        for (int n = 0; n < tapes; ++n) {
            const auto* e = reinterpret_cast<const uint8_t*>(last.data() + entriesAt + 12 * n);
            uint64_t count = 0;
            for (int b = 7; b >= 0; --b) count = count << 8 | e[4 + b];
            const std::string& t = onTape[size_t(n)];
            if (count > t.size() - backupmedia::kTapeHeaderSize) {
                ADD_FAILURE() << "tape " << n + 1 << " holds fewer bytes than its entry";
                return "";
            }
            stream.append(t, backupmedia::kTapeHeaderSize, size_t(count));
        }
        return stream;
    }

    TestSupport::TempDir devices_;
    FileTapeDrive drive_;
    bool staged_ = false, rooted_ = false, ready_ = false;
};

TEST_F(CreateImageTapeIntegration, AStoredTaskWritesTheDiskAcrossTwoTapesThatRestore) {
    if (!ready_) return;
    ASSERT_TRUE(haveDisk_);
    const std::string task = dir_.File("tape.xml");
    std::ofstream(task) << "<batch version=\"2.0\"><stage><backup><source disk=\"1\"/><archive>"
                           "<device>"
                        << kTapeNode << "</device></archive></backup></stage></batch>";
    FXQCreateImageWizard* w =
        OpenStored(task, FXQArchiveFlags::NoNetLogonPage | FXQBackupFlags::NoWelcome);
    ASSERT_NE(w, nullptr) << "the task naming the tape drive did not load";
    ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Partitions);
    NextToSummary(w);
    const std::string summary = Narrow(w->summaryText());
    EXPECT_NE(summary.find(kTapeNode), std::string::npos) << summary;

    // The person at the drive: the question for the next tape is answered
    // by putting the second tape in; every question with OK.
    std::vector<std::string> asked;
    bool changed = false;
    watchBoxes([&](FXQMessageBoxImpl* box) {
        const std::string text = Narrow(FXString(box->textView()->textLayout().text().c_str()));
        asked.push_back(text);
        if (text.find("mark it as Volume 1") != std::string::npos && !changed) {
            drive_.Insert(kTapeNode, tape(2));
            changed = true;
        }
        Press(box->buttonRow()->getFirst());
    });
    Press(w->getNextButton());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (w->lastResult() == 0 && std::chrono::steady_clock::now() < deadline) app_->runOneEvent();
    settle();
    stopBoxWatch();
    EXPECT_EQ(w->lastResult(), FXQSubwizardResult::Finished);
    delete w;
    // The first tape is asked for, then the next one after the first
    // filled up, then the result.
    const std::vector<std::string> want = {
        "I00640003: Please insert the first media\n\nPlease insert a tape then press OK when "
        "ready or Cancel to cancel the operation.",
        "I00640004: Please insert the next volume\n\nPlease remove the recorded tape and mark it "
        "as Volume 1 then insert the next blank tape. Press OK when ready or Cancel to cancel the "
        "operation.",
        "Backup archive creation has been completed successfully."};
    EXPECT_EQ(asked, want);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(std::filesystem::is_empty(dir_.File("Files")))
        << "the archive went into a file named after the drive";
    ASSERT_TRUE(std::filesystem::exists(tape(2))) << "one tape held it all";
    EXPECT_FALSE(std::filesystem::exists(tape(3)));

    const std::string stream = StreamOffTapes(2);
    ASSERT_FALSE(stream.empty());
    const std::string image = dir_.File("tapes.image");
    std::ofstream(image, std::ios::binary) << stream;
    const Platform::RunResult verified = TestSupport::RunTool({IMAGE_TOOL, "verify", image});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    const std::string blank = dir_.File("blank.img");
    TestSupport::MakeImageFile(blank, (kStart + kSectors) * 512);
    const Platform::RunResult restored =
        TestSupport::RunTool({IMAGE_TOOL, "restore", image, blank});
    ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
    EXPECT_EQ(Table(blank), Table(dir_.File("disk.img")));
    const std::string part = dir_.File("part.img");
    CutSectors(blank, kStart, kSectors, part);
    const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", part});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    const std::string out = dir_.File("out");
    std::filesystem::create_directories(out);
    ASSERT_EQ(TestSupport::RunTool({"debugfs", "-R", "rdump / " + out, part}).status, 0);
    std::filesystem::remove_all(out + "/lost+found");
    const Platform::RunResult diff = TestSupport::RunTool({"diff", "-r", dir_.File("tree"), out});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
}

}  // namespace

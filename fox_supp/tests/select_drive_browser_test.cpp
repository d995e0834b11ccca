// The select-drive browser: the recorders the backup media report are
// listed after the computer folder's own entries, named by their drive
// letter and typed by their device data, looked for once per browser and
// only while the mask shows recorders; the machine's tape drives follow the
// recorders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backup/media_devices.h"
#include "file/posix_dir.h"
#include "fox_supp/fxq_select_drive_browser.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/platform.h"
#include "processor/string.h"
#include "testkit/temp_dir.h"

namespace {

std::string Narrow(const FXString& s) {
    std::string out;
    Processor::String(s.text(), s.length()).toUTF8String(out);
    return out;
}

std::string Shown(const FXString& s) {
    FXString plain;
    for (int32_t i = 0; i < s.length(); ++i)
        if (s[i] != u'\xF800') plain += FXString::fromChar(s[i]);
    return Narrow(plain);
}

template <size_t N>
void Put(char (&field)[N], const char* text) {
    std::strncpy(field, text, N - 1);
}

backupmedia::DeviceRecord Recorder(const char* id, const char16_t* root, const char* vendor,
                                   const char* product, const char* revision) {
    backupmedia::DeviceRecord r;
    r.kind = backupmedia::kDeviceCdRecorder;
    Put(r.identifier, id);
    std::u16string(root).copy(r.nodeName, 49);
    Put(r.vendor, vendor);
    Put(r.product, product);
    Put(r.revision, revision);
    return r;
}

int gListings = 0;

void TwoRecorders(std::vector<backupmedia::DeviceRecord>& list) {
    ++gListings;
    list.push_back(
        Recorder("-dev=/dev/sr0/generic", u"E:\\", "HL-DT-ST", "DVDRAM GH22NS50", "TN02"));
    list.push_back(Recorder("-dev=/dev/sr1/generic", u"", "ACME  X", "Writer", "1.0"));
    list.push_back(Recorder("-dev=/dev/sr0/generic", u"F:\\", "Later", "Same", "0"));
}

// The computer folder: a folder whose entries are the drive letters.
class SelectDriveTest : public QKit::Stage {
protected:
    void SetUp() override {
        QKit::Stage::SetUp();
        for (const char* d : {"C:", "E:"}) mkdir(dir.File(d).c_str(), 0755);
        top.reset(new posix_dir(dir.Path()));
        // The machine's device nodes (tape drives) are those of a folder
        // of the test's own.
        old_root_ = Platform::Root();
        Platform::SetRoot(devices.Path());
        backupmedia::ResetMediaDevicesForTests();
        backupmedia::SetRecorderLister(&TwoRecorders);
        gListings = 0;
    }
    void TearDown() override {
        backupmedia::SetRecorderLister(nullptr);
        backupmedia::ResetMediaDevicesForTests();
        Platform::SetRoot(old_root_);
        QKit::Stage::TearDown();
    }
    struct Row {
        std::string display, type;
        int32_t kind;
    };
    std::vector<Row> List(FXQSelectDriveBrowser& b) {
        std::vector<Row> rows;
        std::unique_ptr<FXQBrowser::iterator> it(b.createChildIterator(nullptr, 1));
        for (; it && it->hasMore(); it->next()) {
            const FXQBrowserItem* item = it->current();
            const auto* f = AsFileItem(item);
            rows.push_back(Row{Shown(b.getDisplayText(item)), Shown(b.getTypeText(item)),
                               f ? f->storedKind() : -9});
        }
        return rows;
    }
    TestSupport::TempDir dir, devices;
    std::unique_ptr<posix_dir> top;
    std::string old_root_;
};

TEST_F(SelectDriveTest, RecordersComeAfterTheComputersOwnEntries) {
    auto* b = new FXQSelectDriveBrowser(top.get(), qapp_);
    b->AddRef();
    EXPECT_FALSE(b->recordersLoaded());
    std::vector<Row> rows = List(*b);
    ASSERT_EQ(rows.size(), 5u);
    // The folder's own entries in the folder's order, then the recorders.
    std::vector<std::string> own = {rows[0].display, rows[1].display};
    std::sort(own.begin(), own.end());
    EXPECT_EQ(own, (std::vector<std::string>{"C:", "E:"}));
    EXPECT_EQ(rows[2].display, "CD-RW Drive (E:)");
    EXPECT_EQ(rows[2].type, "HL-DT-ST DVDRAM GH22NS50 TN02");
    EXPECT_EQ(rows[2].kind, 134);  // its medium's folder opened
    EXPECT_EQ(rows[3].display, "CD-RW Drive");
    EXPECT_EQ(rows[3].type, "ACME  X Writer 1.0");
    EXPECT_EQ(rows[3].kind, 0);  // no medium reached
    EXPECT_EQ(rows[4].display, "CD-RW Drive (F:)");
    // Looked for once.
    List(*b);
    EXPECT_EQ(gListings, 1);
    EXPECT_EQ(b->recorders().size(), 3u);
    // The first registered item of a device.
    const FXQSelectDriveItem* found = b->findRecorderItem(b->recorders()[2]);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->driveRoot(), u"E:\\");
    b->Release();
}

TEST_F(SelectDriveTest, AMaskWithoutRecordersBeforeTheFirstListingListsNone) {
    auto* b = new FXQSelectDriveBrowser(top.get(), qapp_);
    b->AddRef();
    b->setShowMode(FXQFileBrowser::kDefaultMask & ~0x8u);
    EXPECT_EQ(List(*b).size(), 2u);
    b->setShowMode(FXQFileBrowser::kDefaultMask);
    EXPECT_EQ(List(*b).size(), 2u);
    EXPECT_EQ(gListings, 0);
    EXPECT_TRUE(b->recordersLoaded());
    b->Release();
}

// The tape drive of a device node under the platform root: its INQUIRY
// answered by a table in place of the drive.
bool TapeInquiry(const std::string& path, uint8_t* buffer) {
    if (path != "/dev/nst0") return false;
    const std::string text = "HP      Ultrium 5-SCSI  Z6  ";
    uint8_t* data = buffer + 8;
    data[0] = 0x01;  // sequential-access device
    data[4] = uint8_t(text.size() + 8 - 5);
    std::memcpy(data + 8, text.data(), text.size());
    return true;
}

class SelectDriveTapeIntegration : public SelectDriveTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a device node (mknod)";
        SelectDriveTest::SetUp();
        const std::string node = devices.File("dev/nst0");
        mkdir(devices.File("dev").c_str(), 0755);
        if (::mknod(node.c_str(), S_IFCHR | 0600, makedev(9, 128)) != 0)
            GTEST_SKIP() << "the kernel refuses device nodes here (mknod): " << node;
        backupmedia::SetInquiryForTests(&TapeInquiry);
    }
    void TearDown() override {
        if (::geteuid() != 0) return;
        backupmedia::SetInquiryForTests(nullptr);
        SelectDriveTest::TearDown();
    }
};

TEST_F(SelectDriveTapeIntegration, TheTapeDriveIsListedAfterTheRecorders) {
    auto* b = new FXQSelectDriveBrowser(top.get(), qapp_);
    b->AddRef();
    std::vector<Row> rows = List(*b);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[4].display, "CD-RW Drive (F:)");
    EXPECT_EQ(rows[5].display, "Tape Drive (HP Ultrium 5-SCSI)");
    EXPECT_EQ(rows[5].type, "HP Ultrium 5-SCSI Z6");
    EXPECT_EQ(rows[5].kind, 0);  // no folder to open
    ASSERT_EQ(b->recorders().size(), 4u);
    const backupmedia::DeviceRecord& tape = b->recorders()[3];
    EXPECT_EQ(tape.kind, backupmedia::kDeviceTape);
    EXPECT_STREQ(tape.identifier, "/dev/nst0");
    const FXQSelectDriveItem* found = b->findRecorderItem(tape);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->record().kind, backupmedia::kDeviceTape);
    // Hidden with the recorders.
    auto* hidden = new FXQSelectDriveBrowser(top.get(), qapp_);
    hidden->AddRef();
    hidden->setShowMode(FXQFileBrowser::kDefaultMask & ~0x8u);
    EXPECT_EQ(List(*hidden).size(), 2u);
    hidden->Release();
    b->Release();
}

}  // namespace

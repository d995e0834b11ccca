// The select-drive browser: the recorders the backup media report are
// listed after the computer folder's own entries, named by their drive
// letter and typed by their device data, looked for once per browser and
// only while the mask shows recorders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backup/media_devices.h"
#include "file/posix_dir.h"
#include "fox_supp/fxq_select_drive_browser.h"
#include "fox_supp/tests/q_stage.h"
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
        backupmedia::ResetMediaDevicesForTests();
        backupmedia::SetRecorderLister(&TwoRecorders);
        gListings = 0;
    }
    void TearDown() override {
        backupmedia::SetRecorderLister(nullptr);
        backupmedia::ResetMediaDevicesForTests();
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
    TestSupport::TempDir dir;
    std::unique_ptr<posix_dir> top;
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

}  // namespace

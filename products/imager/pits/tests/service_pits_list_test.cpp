// The hidden-zone archive list over a real zone: a FAT partition of type
// 0xBC labelled "QORVANE LZ" by mkfs.vfat, holding archives the image
// tool's scripts made from an sfdisk and mke2fs disk, copied in under the
// names its own store gave them. Rows are chosen by clicks on the stand-in
// screen; records read from the zone with hostile names are never listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup/file_writer/multi_volume_reader.h"
#include "file/posix_dir.h"
#include "fox_supp/fxq_icon_item.h"
#include "fox_supp/fxq_simple_list.h"
#include "fox_supp/fxq_text_view.h"
#include "processor/backup/file_imager/file_imager.h"
#include "processor/backup/places.h"
#include "processor/backup/servpart/qlz_names.h"
#include "products/imager/dagui/tests/da_disk_fixture.h"
#include "products/imager/pits/fxq_service_pits_list.h"
#include "products/imager/pits/pit_texts.h"
#include "products/tessar/archive_opener.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"
#include "toolkit/fx_label.h"
#include "toolkit/tests/kit/app_kit.h"

namespace {

using DaKit::Narrow;
using Processor::String;
namespace P = DaParam;

// The list with the zone's records as read, and two more that a damaged
// or hostile zone could hold: a name that leaves the zone's folder, and a
// plain name of no file. The records' times are fixed so that the
// pictures hold still, the first one past 2038.
class ZoneList : public FXQServicePitsList {
public:
    using FXQServicePitsList::FXQServicePitsList;
    // Every name the list asked to open.
    std::vector<std::u16string> opened;

protected:
    bool openArchive(rio_dir* zone, const std::u16string& name) override {
        opened.push_back(name);
        return FXQServicePitsList::openArchive(zone, name);
    }
    void listArchives(rio_dir* zone, uint32_t kind, DaProcessor::PitList& list) override {
        FXQServicePitsList::listArchives(zone, kind, list);
        for (DaProcessor::PitRecord& r : list) r.time = 1800000000u + kind * 7200u;
        if (kind != DaProcessor::kPlaceImageArchive) return;
        if (!list.empty()) list.front().time = 0xF0000000u;
        for (const char16_t* name : {u"../x", u"NOPE.TSB"}) {
            DaProcessor::PitRecord r;
            std::u16string(name).copy(r.fileName, 13);
            r.time = 1700000000u;
            r.id[0] = uint8_t(name[0]);
            r.id[15] = 0x5A;
            r.comment = String(u"planted");
            list.insert(list.begin(), r);
        }
    }
};

class ServicePitsIntegration : public DaKit::DiskStage {
protected:
    // The zone's file archives are read through the file-level archive,
    // installed as the program installs it.
    void SetUp() override {
        DaKit::DiskStage::SetUp();
        DaProcessor::InstallFileArchive();
    }
    void TearDown() override {
        DaKit::DiskStage::TearDown();
        DaProcessor::SetFileArchiveFactory(nullptr);
    }
    void beforeCreate() override {
        source_ = dir_.File("source.img");
        zone_ = dir_.File("zone.img");
        TestSupport::MakeImageFile(source_, 16u << 20);
        TestSupport::MakeImageFile(zone_, 64u << 20);
        da_use_emulated_images({zone_});
    }
    // The zone's FAT partition made by mkfs.vfat, and the source's ext2
    // volume by mke2fs from a folder; false when a tool is missing.
    bool FormatZone() {
        if (!TestSupport::RequireTools(
                {"sfdisk", "mke2fs", "mkfs.vfat", "mdir", "fsck.vfat", "dd"}))
            return false;
        EXPECT_TRUE(TestSupport::Sfdisk(source_, "label: dos\nstart=2048, size=20480, type=83\n"));
        EXPECT_TRUE(TestSupport::Sfdisk(zone_, "label: dos\nstart=2048, size=65536, type=bc\n"));
        EXPECT_EQ(TestSupport::RunTool({"mkfs.vfat", "-F", "16", "-n", "QORVANE LZ", "--offset",
                                        "2048", zone_, "32768"})
                      .status,
                  0);
        tree_ = dir_.File("tree");
        std::filesystem::create_directories(tree_);
        std::ofstream(tree_ + "/kept.txt") << "kept in the zone\n";
        EXPECT_EQ(TestSupport::RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-d", tree_, "-E",
                                        "offset=" + std::to_string(2048 * 512), source_, "10240k"})
                      .status,
                  0);
        return !::testing::Test::HasFailure();
    }
    // One image backup of the source by the image tool's script; the
    // layout sfdisk reads then is kept.
    bool BackUpSource(const std::string& archive, const std::string& description,
                      const std::string& mode = "") {
        layouts_.push_back(TestSupport::SfdiskEntries(source_));
        const std::string script = dir_.Write(
            "backup.xml", "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/><archive><file>" +
                              archive + "</file></archive><options description=\"" + description +
                              "\"" + mode + "/></backup>\n");
        const Platform::RunResult r =
            TestSupport::RunTool({IMAGE_TOOL, "script", script, "--disk", source_});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return r.status == 0;
    }
    // The archives put into the zone by the place's own store (it picks
    // the names) through the zone's directory as the layer reads it, then
    // judged by the real FAT tools.
    bool OpenAndStore(const std::vector<std::pair<uint32_t, std::string>>& archives) {
        if (!Open({zone_})) return false;
        Processor::AutoRef<DaProcessor::BackupPlaceItem> zone = Zone();
        EXPECT_TRUE(zone) << "the zone partition is a place";
        if (!zone) return false;
        {
            std::unique_ptr<rio_dir> folder = zone->LocalDirectory();
            EXPECT_TRUE(folder);
            if (!folder) return false;
            for (const auto& [kind, path] : archives)
                if (!StoreInZone(folder.get(), kind, path)) return false;
        }
        const std::string at = zone_ + "@@" + std::to_string(2048 * 512);
        const Platform::RunResult listing = TestSupport::RunTool({"mdir", "-b", "-i", at, "::/"});
        EXPECT_EQ(listing.status, 0) << listing.err;
        for (const auto& stored : archives) {
            DaProcessor::QLZFileKey key;
            key.kind = stored.first;
            const std::string name = String(DaProcessor::BuildQLZFileName(key).c_str()).ToUtf8();
            EXPECT_NE(listing.out.find(name), std::string::npos) << listing.out;
        }
        // fsck.vfat reads no offset: the partition is checked as a copy.
        const std::string part = dir_.File("zone-part.img");
        EXPECT_EQ(TestSupport::RunTool({"dd", "if=" + zone_, "of=" + part, "bs=512", "skip=2048",
                                        "count=65536", "status=none"})
                      .status,
                  0);
        const Platform::RunResult check = TestSupport::RunTool({"fsck.vfat", "-n", part});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        return !::testing::Test::HasFailure();
    }
    // Two full archives of the source and a file archive of its tree.
    bool MakeZone() {
        if (!FormatZone()) return false;
        std::vector<std::pair<uint32_t, std::string>> archives;
        const char* comments[] = {"older &lt;bold&gt;one&lt;/bold&gt;", "newer"};
        for (uint32_t i = 0; i < 2; ++i) {
            const std::string archive = dir_.File("a" + std::to_string(i) + ".tib");
            if (!BackUpSource(archive, comments[i])) return false;
            archives.emplace_back(DaProcessor::kPlaceImageArchive, archive);
        }
        const std::string files = dir_.File("files.tib");
        {
            const std::string script =
                dir_.Write("files.xml", "<?xml version=\"1.0\"?>\n<backup><files><include>" +
                                            tree_ + "</include></files><archive><file>" + files +
                                            "</file></archive><options description=\"the files\"/>"
                                            "</backup>\n");
            const Platform::RunResult r = TestSupport::RunTool({IMAGE_TOOL, "script", script});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            if (r.status != 0) return false;
            archives.emplace_back(DaProcessor::kPlaceFileArchive, files);
        }
        return OpenAndStore(archives);
    }
    // One image archive of two points, a full and an incremental one, the
    // second after sfdisk added a partition with an ext2 volume.
    bool MakeChainZone() {
        if (!FormatZone()) return false;
        const std::string chain = dir_.File("chain.tib");
        if (!BackUpSource(chain, "full")) return false;
        EXPECT_TRUE(TestSupport::Sfdisk(source_,
                                        "label: dos\nstart=2048, size=20480, type=83\n"
                                        "start=22528, size=8192, type=83\n"));
        EXPECT_EQ(TestSupport::RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-E",
                                        "offset=" + std::to_string(22528 * 512), source_, "4096k"})
                      .status,
                  0);
        if (!BackUpSource(chain, "grown", " incremental=\"on\"")) return false;
        return OpenAndStore({{DaProcessor::kPlaceImageArchive, chain}});
    }
    // The contents of one archive file (its own volume framing taken off)
    // written through the store's writer of the next archive of its kind.
    static bool StoreInZone(rio_dir* folder, uint32_t kind, const std::string& path) {
        const std::filesystem::path file(path);
        posix_dir from(file.parent_path().string());
        Common::Error error;
        std::unique_ptr<backupmedia::MultiFileArchiveReader> reader =
            backupmedia::CreateMultiFileArchiveReader(&from, file.filename().u16string().c_str(),
                                                      nullptr, error);
        EXPECT_TRUE(reader) << path;
        if (!reader) return false;
        bool append = false;
        std::unique_ptr<o_file> writer = DaProcessor::CreateHiddenZoneWriter(folder, kind, append);
        EXPECT_TRUE(writer) << path;
        if (!writer) return false;
        EXPECT_FALSE(append) << "every archive is a new one";
        std::vector<char> chunk(1 << 16);
        for (;;) {
            uint32_t n = 0;
            reader->Read(chunk.data(), uint32_t(chunk.size()), n);
            EXPECT_FALSE(reader->Failed()) << path << ": " << reader->ErrorCode();
            if (reader->Failed()) return false;
            if (n == 0) break;
            o_file::WriteExact(writer.get(), chunk.data(), n);
            EXPECT_FALSE(writer->Failed()) << path << ": " << writer->ErrorCode();
            if (writer->Failed()) return false;
        }
        writer->Flush();
        EXPECT_FALSE(writer->Failed()) << path;
        return !writer->Failed();
    }
    Processor::AutoRef<DaProcessor::BackupPlaceItem> Zone() {
        return DaProcessor::BackupPlaceItem::GetFirstPlace(0);
    }
    ZoneList* Show(Processor::AutoRef<DaProcessor::BackupPlaceItem> zone, AppKit::Recorder& target,
                   bool imagesOnly = false) {
        auto* top = hold(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* list = new ZoneList(top, zone, &target, 9, HINT_FILL_X | HINT_FILL_Y, imagesOnly);
        top->create();
        place(top, 0, 0, 620, 360);
        pump();
        return list;
    }
    static std::vector<FXQIconItem*> Rows(FXQSimpleList* list) {
        std::vector<FXQIconItem*> out;
        for (FXQIconItem* r = list->firstItem(); r; r = list->nextItem()) out.push_back(r);
        return out;
    }
    void ClickRow(FXQSimpleList* l, FXQIconItem* r) {
        int64_t x = 0, y = 0;
        r->toContent(x, y);
        l->contentToWindow(x, y);
        int32_t sx = 0, sy = 0;
        l->screenOrigin(sx, sy);
        const int32_t px = int32_t(sx + x + 40), py = int32_t(sy + y + r->getHeight() / 2);
        motion(px, py);
        press(px, py);
        release(px, py);
        pump();
    }
    static std::string Plain(FXQTextView* view) {
        return String(view->textLayout().text().c_str()).ToUtf8();
    }

    std::string source_, zone_, tree_;
    // sfdisk's listing of the source at each backup, in order.
    std::vector<std::vector<TestSupport::DumpEntry>> layouts_;
    TestSupport::TempDir dir_;
};

TEST(ZoneNames, OnlyOnePlainComponentIsOpened) {
    struct Case {
        const char16_t* name;
        bool plain;
    };
    const Case cases[] = {
        {u"AAA.TSB", true}, {u"FAAB2.TSB", true}, {u"", false},    {u".", false},
        {u"..", false},     {u"../x", false},     {u"a/b", false}, {u"a\\b", false},
        {u"C:x", false},    {u"...", true},       {u"..x", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FXQIsPlainZoneName(c.name), c.plain) << String(c.name).ToUtf8();
}

TEST_F(ServicePitsIntegration, ZoneArchivesListedTheLastSelectedAndHostileNamesSkipped) {
    if (!MakeZone()) return;
    Processor::AutoRef<DaProcessor::BackupPlaceItem> zone = Zone();
    ASSERT_TRUE(zone) << "the zone partition is a place";
    AppKit::Recorder target;
    ZoneList* list = Show(zone, target);
    // The title names the zone as the place browser does.
    EXPECT_EQ(Narrow(list->titleLabel()->getText()), "Qorvane Lockzone");
    const std::vector<FXQIconItem*> rows = Rows(list->listView());
    // The planted "../x" is not listed; the plain name of no file is. The
    // images come first, then the file archive.
    ASSERT_EQ(rows.size(), 4u);
    std::vector<std::string> texts;
    for (FXQIconItem* r : rows) texts.push_back(Narrow(r->getColumnText(0)));
    EXPECT_NE(texts[1].find("2097"), std::string::npos) << texts[1] << ": a time past 2038";
    // With nothing chosen the last file archive is the current row; it
    // records no disks, so no graph.
    uint8_t files[16];
    ASSERT_TRUE(list->current(files));
    EXPECT_EQ(list->listView()->currentRow(), rows[3]);
    EXPECT_NE(Plain(list->descriptionView()).find("\n\nthe files"), std::string::npos)
        << Plain(list->descriptionView());
    EXPECT_FALSE(list->graphFrame()->shown());
    // The newer image by a click, shown with its disks.
    ClickRow(list->listView(), rows[2]);
    uint8_t id[16];
    ASSERT_TRUE(list->current(id));
    EXPECT_NE(Plain(list->descriptionView()).find("\n\nnewer"), std::string::npos)
        << Plain(list->descriptionView());
    EXPECT_TRUE(list->graphFrame()->shown());
    const auto expected = TestSupport::SfdiskEntries(source_);
    const auto blocks = Blocks(list->graphView());
    bool found = false;
    for (FXQDaGraphHolderItem* b : blocks)
        if (b->facts().isPartition)
            found = found ||
                    (b->facts().first == expected[0].start && b->facts().size == expected[0].size);
    EXPECT_TRUE(found) << "the archived partition as sfdisk lists it";

    // The older one by a click: its comment shows as typed.
    const size_t before = target.received.size();
    ClickRow(list->listView(), rows[1]);
    EXPECT_EQ(target.received.size(), before + 1);
    EXPECT_NE(Plain(list->descriptionView()).find("\n\nolder <bold>one</bold>"), std::string::npos)
        << Plain(list->descriptionView());
    EXPECT_NE(Plain(list->descriptionView()).find("2097"), std::string::npos);
    EXPECT_TRUE(WidgetKit::MatchesReference("service_pits_list_older", grab(list)));
    // An archive that does not open hides the graph; its details stay.
    ClickRow(list->listView(), rows[0]);
    EXPECT_FALSE(list->graphFrame()->shown());
    EXPECT_NE(Plain(list->descriptionView()).find("planted"), std::string::npos);

    // The identifier of the hostile record selects nothing.
    uint8_t hostile[16] = {};
    hostile[0] = '.';
    hostile[15] = 0x5A;
    list->select(hostile);
    EXPECT_EQ(list->listView()->currentRow(), rows[0]);
    // Selecting the same identifier twice tells the target once.
    const size_t told = target.received.size();
    list->select(id);
    list->select(id);
    EXPECT_EQ(target.received.size(), told + 1);
    EXPECT_EQ(list->listView()->currentRow(), rows[2]);
    // Every row shown was opened by its plain name; the hostile one never.
    std::vector<std::string> names;
    for (const std::u16string& n : list->opened) names.push_back(String(n.c_str()).ToUtf8());
    EXPECT_NE(std::find(names.begin(), names.end(), "NOPE.TSB"), names.end());
    for (const std::u16string& n : list->opened)
        EXPECT_TRUE(FXQIsPlainZoneName(n)) << String(n.c_str()).ToUtf8();
}

TEST_F(ServicePitsIntegration, ThePageValueIsExchangedAndDestroyingGivesTheSelectionBack) {
    if (!MakeZone()) return;
    Processor::AutoRef<DaProcessor::BackupPlaceItem> zone = Zone();
    ASSERT_TRUE(zone);
    AppKit::Recorder target;
    auto* top = hold(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    uint8_t page[16] = {};
    FXQWizardServicePitsList item(&page, zone, HINT_FILL_X | HINT_FILL_Y, true);
    item.createWidget(top, &target, 4);
    top->create();
    place(top, 0, 0, 620, 360);
    pump();
    FXQServicePitsList* list = item.list();
    ASSERT_NE(list, nullptr);
    // Images only: the group of file backups never shows, so the last
    // image is chosen.
    EXPECT_EQ(Rows(list->listView()).size(), 2u);
    EXPECT_TRUE(item.readValue(nullptr)) << "the last archive became the page's value";
    EXPECT_FALSE(item.readValue(nullptr));
    uint8_t id[16];
    ASSERT_TRUE(list->current(id));
    EXPECT_EQ(std::memcmp(id, page, 16), 0);

    const da_value computer = da_get_param(P::kComputer);
    const uint32_t opened = list->opener()->computer();
    EXPECT_NE(opened, 0u);
    top->destroy();
    EXPECT_EQ(da_get_param(P::kComputer), computer) << "the selection given back";
}

TEST_F(ServicePitsIntegration, EachPointOfAZoneArchiveShowsTheLayoutItRecorded) {
    if (!MakeChainZone()) return;
    Processor::AutoRef<DaProcessor::BackupPlaceItem> zone = Zone();
    ASSERT_TRUE(zone);
    AppKit::Recorder target;
    ZoneList* list = Show(zone, target, true);
    // The two points of the one archive, without the planted records.
    std::vector<FXQIconItem*> rows;
    for (FXQIconItem* r : Rows(list->listView()))
        if (static_cast<const DaProcessor::PitRecord*>(list->listView()->getRowData(r))
                ->comment.ToUtf8() != "planted")
            rows.push_back(r);
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(layouts_.size(), 2u);
    for (size_t i : {size_t(1), size_t(0), size_t(1)}) {
        SCOPED_TRACE(i);
        ClickRow(list->listView(), rows[i]);
        ASSERT_TRUE(list->graphFrame()->shown());
        EXPECT_EQ(list->graphView()->root().children().size(), 1u)
            << "one line: the disk of that point only";
        std::vector<std::pair<uint64_t, uint64_t>> shown, expected;
        for (FXQDaGraphHolderItem* b : Blocks(list->graphView()))
            if (b->facts().isPartition) shown.emplace_back(b->facts().first, b->facts().size);
        std::sort(shown.begin(), shown.end());
        for (const TestSupport::DumpEntry& e : layouts_[i]) expected.emplace_back(e.start, e.size);
        EXPECT_EQ(shown, expected);
    }
}

}  // namespace

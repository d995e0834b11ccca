// The backup-file preview over real archives: a disk made by sfdisk with an
// ext2 volume by mkfs.ext2 is backed up by the image builder into volume
// files; the preview's text is judged for what comes from the archive (a
// comment of each kind, shown literally), the volumes, the password and
// damaged copies.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backup/file_writer/file_space.h"
#include "backup/file_writer/multi_volume_writer.h"
#include "file/posix_dir.h"
#include "fox_supp/fxq_backup_preview.h"
#include "fox_supp/fxq_file_browser.h"
#include "fox_supp/fxq_file_browser_item.h"
#include "fox_supp/fxq_file_preview.h"
#include "fox_supp/fxq_text_view.h"
#include "processor/backup/file_imager/file_imager.h"
#include "processor/nls/converter.h"
#include "processor/nls/date_format.h"
#include "q_stage.h"
#include "resizer/backup/image_builder.h"
#include "storage/archive_disk.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "toolkit/fx_packer.h"

namespace {

using FXQArchivePreview::DecodeComment;
using FXQArchivePreview::Describe;
using FXQArchivePreview::Milliseconds;

std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t u : s) {
        if (u < 0x80)
            out.push_back(char(u));
        else if (u == 0xFFFD)
            out += "<?>";
        else if (u == 0xA0)
            out.push_back(' ');
        else
            out += "&#" + std::to_string(unsigned(u)) + ";";
    }
    return out;
}
std::string Narrow(const FXString& s) {
    return Narrow(std::u16string(s.text()));
}

std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// The text as ICU's BOCU-1 converter writes it (no terminating zero).
std::vector<uint8_t> Bocu(const char16_t* text) {
    std::unique_ptr<Processor::ConverterICU> c(Processor::ConverterICU::create("BOCU-1"));
    std::vector<uint8_t> out(256);
    const uint32_t n =
        c->FromUnicodeString(out.data(), uint32_t(out.size()), Processor::String(text));
    out.resize(n);
    return out;
}

std::vector<uint8_t> Plus(std::vector<uint8_t> a, std::initializer_list<uint8_t> b) {
    a.insert(a.end(), b);
    return a;
}

TEST(ArchiveComments, Decoded) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* shown;
    } cases[] = {
        {"UTF-16 after FF FE", {0xFF, 0xFE, 'H', 0, 'i', 0}, "Hi"},
        {"UTF-16 of odd length keeps its last byte", {0xFF, 0xFE, 'H', 0, 'i', 0, 'x'}, "Hi<?>"},
        {"UTF-16 up to a zero unit", {0xFF, 0xFE, 'H', 0, 0, 0, 'i', 0}, "H"},
        {"BOCU-1", Bocu(u"abc \u00e9t\u00e9"), "abc &#233;t&#233;"},
        {"BOCU-1 up to a zero", Plus(Bocu(u"a"), {0, 0x40}), "a"},
        // A lead byte whose trail bytes never come.
        {"BOCU-1 that does not decode shows what does and a mark", Plus(Bocu(u"ab"), {0xFE}),
         "ab<?>"},
        {"empty", {}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Narrow(DecodeComment(c.bytes)), c.shown) << c.what;
}

TEST(ArchiveTimes, SecondsBecomeMillisecondsIn64Bits) {
    // 2026-12-28 in seconds: in 32 bits the product would wrap.
    EXPECT_EQ(Milliseconds(1798416000u), int64_t(1798416000) * 1000);
    EXPECT_EQ(Milliseconds(0xFFFFFFFFu), int64_t(0xFFFFFFFFu) * 1000);
}

// A disk of 8 MiB with one Linux partition from sector 2048, its volume
// made by mkfs.ext2, backed up whole into volume files of a folder.
class RealArchivesIntegration : public QKit::Stage {
protected:
    void SetUp() override {
        QKit::Stage::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext2"})) {
            skip_ = true;
            return;
        }
        image_ = dir_.File("disk.img");
        { TestSupport::ImageDisk::Create(image_, kSectors); }
        ASSERT_EQ(TestSupport::ToolStatus({"sfdisk", "-q", image_}, "label: dos\n2048,,83\n"), 0);
        ASSERT_EQ(TestSupport::ToolStatus({"mkfs.ext2", "-q", "-F", "-E",
                                           "offset=" + std::to_string(2048 * 512), image_,
                                           std::to_string((kSectors - 2048) / 2) + "k"}),
                  0);
    }
    // The archive "name" in the folder; limit splits it into volumes.
    void build(const std::string& name, const std::vector<uint8_t>* comment,
               const char* password = nullptr, int64_t limit = INT64_MAX) {
        TestSupport::ImageDisk disk = TestSupport::ImageDisk::Open(image_);
        Common::Error e;
        auto space =
            backupmedia::CreateFileSpace(std::make_unique<posix_dir>(out_.Path()), limit, 0, &e);
        ASSERT_TRUE(space) << e.Code();
        auto writer = std::make_unique<backupmedia::MultiFileArchiveWriter>(
            std::move(space), Wide(name), nullptr, true);
        resizer::BackupImageBuilderImp builder(std::move(writer));
        if (password)
            builder.SetPassword(reinterpret_cast<const uint8_t*>(password), std::strlen(password));
        if (comment) builder.SetComment(comment->data(), comment->size());
        resizer::DiskRecord record;
        record.number = 1;
        record.sectorCount = kSectors;
        record.sectorsPerTrack = 63;
        record.headsMinusOne = 254;
        record.sectorSize = 512;
        record.model = "Image disk";
        resizer::SectorRange all{0, kSectors};
        ASSERT_FALSE(builder.BackUpDisk(record, disk, &all, 1, nullptr, {}, false).Failed());
        ASSERT_FALSE(builder.Close().Failed());
    }
    FXQArchivePreview::Description describe(const std::string& name) {
        posix_dir folder(out_.Path());
        return Describe(&folder, Wide(name), Wide(out_.File(name)));
    }
    static std::string today() {
        std::unique_ptr<Processor::DateFormat> f(Processor::DateFormat::createDate(1));
        Processor::String s;
        const double now = double(std::time(nullptr)) * 1000;
        f->Format(s, &now);
        return Narrow(s.ToU16());
    }

    static constexpr uint64_t kSectors = 16384;
    bool skip_ = false;
    TestSupport::TempDir dir_, out_;
    std::string image_;
};

TEST_F(RealArchivesIntegration, CommentsOfEveryKindShowLiterally) {
    if (skip_) return;
    struct Case {
        const char* what;
        std::vector<uint8_t> comment;
        const char* shown;  // as the mark-up text holds it
    } cases[] = {
        {"UTF-16", {0xFF, 0xFE, 'D', 0, 'a', 0, 'y', 0}, "Day"},
        {"BOCU-1", Bocu(u"d\u00e9j\u00e0 vu"), "d&#233;j&#224; vu"},
        {"mark-up from outside", Bocu(u"<a href=exit>x</a> <b>y</b>"),
         "&#63488;<a href=exit>x</a> <b>y</b>&#63488;"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "a" + std::to_string(n++) + ".tib";
        build(name, &c.comment);
        const FXQArchivePreview::Description d = describe(name);
        const std::string text = Narrow(d.text);
        EXPECT_TRUE(d.image) << c.what;
        EXPECT_EQ(d.itemFlag, FXQArchivePreview::ItemImage) << c.what;
        EXPECT_EQ(text.rfind("This is image archive.\n", 0), 0u) << text;
        if (c.shown) {
            EXPECT_NE(text.find(c.shown), std::string::npos) << c.what << ": " << text;
        }
        // The date is outside text, inside the protection marks.
        EXPECT_NE(text.find("Date: &#63488;" + today()), std::string::npos) << text;
        EXPECT_NE(text.find("Size: "), std::string::npos) << text;
    }
    // The protected comment never carries a tag of its own into the view.
    posix_dir folder(out_.Path());
    FXQBackupFilePreview preview(root_, nullptr, 0);
    preview.showArchive(&folder, u"a2.tib", Wide(out_.File("a2.tib")));
    // Laid out in the view: no link, and the tags as text.
    ASSERT_TRUE(preview.propertiesView());
    EXPECT_TRUE(preview.propertiesView()->textLayout().links().empty());
    // Selecting the same archive twice reads it once.
    preview.showArchive(&folder, u"a2.tib", Wide(out_.File("a2.tib")));
    EXPECT_EQ(preview.readCount(), 1u)
        << preview.described().itemFlag << " " << Narrow(preview.described().text);
}

TEST_F(RealArchivesIntegration, NoCommentTellsSo) {
    if (skip_) return;
    build("none.tib", nullptr);
    EXPECT_NE(Narrow(describe("none.tib").text).find("No description is available"),
              std::string::npos);
}

TEST_F(RealArchivesIntegration, PasswordProtected) {
    if (skip_) return;
    std::vector<uint8_t> comment{'s', 'e', 'c'};
    build("p.tib", &comment, "secret");
    const FXQArchivePreview::Description d = describe("p.tib");
    EXPECT_TRUE(d.unchecked);
    EXPECT_EQ(d.itemFlag, FXQArchivePreview::ItemUnchecked);
    const std::string text = Narrow(d.text);
    EXPECT_NE(text.find("\n\n<bold>The selected archive is password-protected.</bold>"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Date:"), std::string::npos) << text;
}

TEST_F(RealArchivesIntegration, VolumesOfASplitArchive) {
    if (skip_) return;
    std::vector<uint8_t> comment{'t', 'w', 'o'};
    build("split.tib", &comment, nullptr, 32 << 10);
    // The last volume opens the set; an earlier one asks for the last.
    const FXQArchivePreview::Description whole = describe("split.tib");
    const std::string text = Narrow(whole.text);
    EXPECT_GT(whole.volume, 1u) << text;
    EXPECT_NE(text.find("of multivolume image archive"), std::string::npos) << text;
}

TEST_F(RealArchivesIntegration, DamagedCopiesAreNoArchiveOrUnchecked) {
    if (skip_) return;
    std::vector<uint8_t> comment{'o', 'k'};
    build("good.tib", &comment);
    std::ifstream in(out_.File("good.tib"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 4096u);
    out_.Write("cut.tib", bytes.substr(0, bytes.size() / 2));
    std::string flipped = bytes;
    flipped[flipped.size() - 100] = char(flipped[flipped.size() - 100] ^ 0x5A);
    out_.Write("flip.tib", flipped);
    out_.Write("text.tib", "not an archive at all");
    // Cut: its size table is gone, so it reads as an earlier volume.
    const FXQArchivePreview::Description cut = describe("cut.tib");
    EXPECT_EQ(cut.itemFlag, FXQArchivePreview::ItemNotArchive);
    EXPECT_EQ(Narrow(cut.text).rfind("This is not the last created volume", 0), 0u)
        << Narrow(cut.text);
    const FXQArchivePreview::Description text = describe("text.tib");
    EXPECT_EQ(text.itemFlag, FXQArchivePreview::ItemNotArchive);
    EXPECT_EQ(Narrow(text.text), "The selected file is not an Qorvane Tessarin archive.");
    // A flipped byte in the archive's end: told apart or shown, never a crash.
    const FXQArchivePreview::Description flip = describe("flip.tib");
    EXPECT_FALSE(Narrow(flip.text).empty());
}

}  // namespace

namespace {

// A file-level archive of a small folder, written into volume files by the
// installed file archive factory.
class FileArchives : public QKit::Stage {
protected:
    void SetUp() override {
        QKit::Stage::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        DaProcessor::InstallFileArchive();
        src_.Write("a.txt", "some text");
        src_.Write("b.bin", std::string(5000, 'x'));
    }
    void TearDown() override {
        DaProcessor::SetFileArchiveFactory(nullptr);
        QKit::Stage::TearDown();
    }
    void build(const char* name, const char* password, const char16_t* comment) {
        Common::Error e;
        auto space = backupmedia::CreateFileSpace(std::make_unique<posix_dir>(out_.Path()),
                                                  INT64_MAX, 0, &e);
        ASSERT_TRUE(space);
        std::unique_ptr<o_file> media = std::make_unique<backupmedia::MultiFileArchiveWriter>(
            std::move(space), Wide(name), nullptr, true);
        auto builder = DaProcessor::TheFileArchiveFactory().CreateBuilder(media, 0);
        ASSERT_TRUE(builder);
        if (password) {
            ASSERT_TRUE(builder->SetPassword(reinterpret_cast<const uint8_t*>(password),
                                             std::strlen(password)));
        }
        builder->SetComment(Processor::String(comment));
        posix_dir src(src_.Path());
        ASSERT_FALSE(builder->Run(&src, {}).Failed());
        ASSERT_FALSE(builder->Close().Failed());
    }
    FXQArchivePreview::Description describe(const std::string& name) {
        posix_dir folder(out_.Path());
        return Describe(&folder, Wide(name), Wide(out_.File(name)));
    }
    TestSupport::TempDir src_, out_;
};

TEST_F(FileArchives, CommentDateAndPassword) {
    build("files.tib", nullptr, u"<link verb=exit>files</link>");
    const FXQArchivePreview::Description d = describe("files.tib");
    const std::string text = Narrow(d.text);
    EXPECT_FALSE(d.image);
    EXPECT_FALSE(d.unchecked);
    EXPECT_EQ(text.rfind("This is file archive.\n", 0), 0u) << text;
    EXPECT_NE(text.find("&#63488;<link verb=exit>files</link>&#63488;"), std::string::npos) << text;
    std::unique_ptr<Processor::DateFormat> f(Processor::DateFormat::createDate(1));
    Processor::String day;
    const double now = double(std::time(nullptr)) * 1000;
    f->Format(day, &now);
    // The date goes in as outside text too, inside the protection marks.
    EXPECT_NE(text.find("Date: &#63488;" + Narrow(day.ToU16())), std::string::npos) << text;
    build("locked.tib", "pw", u"locked");
    const FXQArchivePreview::Description p = describe("locked.tib");
    EXPECT_TRUE(p.unchecked);
    EXPECT_NE(Narrow(p.text).find("<bold>The selected archive is password-protected.</bold>"),
              std::string::npos)
        << Narrow(p.text);
}

// The preview panel beside a file browser whose archive type names the
// backup preview: the archive the browser makes current is described under
// its name; a file that is not an archive says so; choosing the archive
// again reads it once more only because another file was shown between.
TEST_F(RealArchivesIntegration, ThePanelDescribesTheArchiveTheBrowserMakesCurrent) {
    if (skip_) return;
    std::vector<uint8_t> comment{0xFF, 0xFE, 'W', 0, 'e', 0, 'e', 0, 'k', 0};
    build("week.tib", &comment);
    { std::ofstream(out_.File("notes.tib")) << "not an archive"; }
    posix_dir top(out_.Path());
    auto* browser = new FXQFileBrowser(&top, qapp_);
    browser->AddRef();
    FXQFileType archives;
    archives.pattern = FXString(u"*.tib");
    archives.preview = &FXQBackupFilePreview::create;
    browser->addFileType(archives);
    auto* frame = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* panel = new FXQFilePreviewPanel(frame, browser, 0xC00 | HINT_FILL_X | HINT_FILL_Y);
    place(frame, 0, 0, 270, 400);
    struct Case {
        const char16_t* name;
        const char* starts;  // the description's first words
        uint32_t reads;
    } cases[] = {
        {u"week.tib", "This is image archive.", 1},
        {u"notes.tib", "The selected file is not an Qorvane Tessarin archive.", 2},
        {u"week.tib", "This is image archive.", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(std::u16string(c.name)));
        FXQFileBrowserItem file(&top, FXString(c.name), false);
        browser->setCurrentItem(&file, true);
        FXQBackupFilePreview* preview = nullptr;
        runUntil([&] {
            preview = dynamic_cast<FXQBackupFilePreview*>(panel->getPreview());
            return preview && preview->readCount() == c.reads;
        });
        pump();
        const std::string text = Narrow(std::u16string(preview->described().text.text()));
        EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
        EXPECT_EQ(Narrow(std::u16string(preview->titleLabel()->getText().text())),
                  Narrow(std::u16string(c.name)));
        EXPECT_TRUE(static_cast<FXWindow*>(preview)->shown());
        EXPECT_FALSE(preview->noteLabel()->shown());
        // Laid out below the title, inside the panel.
        EXPECT_GE(preview->propertiesView()->getY(),
                  preview->titleLabel()->getY() + preview->titleLabel()->getHeight());
        EXPECT_GT(preview->propertiesView()->getHeight(), 0);
    }
    const std::string text = Narrow(std::u16string(
        static_cast<FXQBackupFilePreview*>(panel->getPreview())->described().text.text()));
    EXPECT_NE(text.find("Week"), std::string::npos) << text;
    drop(frame);
    browser->Release();
}

}  // namespace

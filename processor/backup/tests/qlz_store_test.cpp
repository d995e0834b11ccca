// The archive store of a place over real folders: the archive names, the
// newest and next archive (also past ZZZ), names that are no archive names,
// the pits listed from image archives the engine wrote (also protected
// ones), and the room made when the place is full.
#include <gtest/gtest.h>

#include <fstream>

#include "backup/file_writer/multi_volume_reader.h"
#include "processor/backup/servpart/qlz_store.h"
#include "processor/backup/tests/archive_fixture.h"
#include "processor/backup/tests/file_archive_double.h"
#include "resizer/backup/image_appender.h"
#include "testkit/temp_dir.h"

namespace DaProcessor {
namespace {

using namespace ArchiveTest;

void Touch(const std::string& folder, const std::string& name) {
    std::ofstream(folder + "/" + name) << "x";
}

// Writes an image archive of the source under the name; false when the
// engine reported an error.
bool WriteArchive(rio_dir& dir, const std::u16string& name, Source& source,
                  const char* comment = nullptr, const std::string& password = "",
                  int64_t volume_limit = INT64_MAX) {
    Common::Error e;
    auto writer = backupmedia::CreateMultiFileArchiveWriter(&dir, name.c_str(), nullptr, true,
                                                            volume_limit, 0, &e);
    if (!writer) return false;
    std::unique_ptr<resizer::BackupImageBuilder> builder;
    if (resizer::CreateBackupImageBuilder(std::move(writer), builder).Failed()) return false;
    if (!password.empty())
        builder->SetPassword(reinterpret_cast<const uint8_t*>(password.data()), password.size());
    if (BackUp(*builder, source, comment).Failed()) return false;
    return !builder->Close().Failed();
}

TEST(QLZNames, ParsedAndBuilt) {
    struct Case {
        const char16_t* name;
        bool valid;
        QLZFileKey key;
    } cases[] = {
        {u"AAA.TSB", true, {0, 0, 0}},
        {u"aab2.tsb", true, {0, 1, 2}},
        {u"AAB3.TSB", true, {0, 1, 3}},
        {u"Fabc.TSB", true, {1, 28, 0}},
        {u"FAAA.TSB", true, {1, 0, 0}},
        {u"ZZZ.TSB", true, {0, 17575, 0}},
        {u"FAA.TSB", true, {0, 3380, 0}},  // F is its first letter here
        {u"ABB12.tSb", true, {0, 27, 12}},
        {u"FABC", false, {}},
        {u"AB1.TSB", false, {}},
        {u"AAA0.TSB", false, {}},
        {u"AAA.TSBX", false, {}},
        {u"AAA.TS", false, {}},
        {u"A-A.TSB", false, {}},
        {u"AAA99999999999.TSB", false, {}},  // a volume number too long for 32 bits
        {u"", false, {}},
        {u"AA", false, {}},
    };
    for (const Case& c : cases) {
        const std::optional<QLZFileKey> key = ParseQLZFileName(c.name);
        ASSERT_EQ(key.has_value(), c.valid) << std::string(c.name, c.name + 3);
        if (c.valid) {
            EXPECT_EQ(*key, c.key);
        }
    }
    EXPECT_EQ(BuildQLZFileName({0, 0, 0}), u"AAA.TSB");
    EXPECT_EQ(BuildQLZFileName({1, 27, 2}), u"FABB2.TSB");
    EXPECT_EQ(BuildQLZFileName({0, 17575, 0}), u"ZZZ.TSB");
    EXPECT_EQ(BuildQLZFileName({0, 17576, 0}), u"");
    EXPECT_EQ(BuildQLZFileName({2, 0, 0}), u"");
}

TEST(QLZStore, NewestOldestAndNextName) {
    struct Case {
        std::vector<std::string> files;
        uint32_t newest;
        uint32_t oldest;
        const char16_t* next;  // the name the next image archive gets
    } cases[] = {
        {{}, 0, 0, u"AAA.TSB"},
        {{"AAA.TSB", "AAB.TSB", "AAC.TSB"}, 2, 0, u"AAD.TSB"},
        {{"AAA.TSB", "AAB.TSB", "ZZZ.TSB"}, 1, 17575, u"AAC.TSB"},
        {{"AAA.TSB", "AAB1.TSB", "AAB2.TSB", "AAB3.TSB", "ZZZ.TSB"}, 1, 17575, u"AAC.TSB"},
        // The names wrap past ZZZ.
        {{"ZZZ.TSB"}, 17575, 17575, u"AAA.TSB"},
        {{"ZZY.TSB", "ZZZ.TSB"}, 17575, 17574, u"AAA.TSB"},
        // Names of the other kind and names that are no archive names
        // change nothing.
        {{"AAC.TSB", "FAAA.TSB", "FZZZ.TSB", "FABC", "AB1.TSB", "AAA0.TSB", "AAZ.TSB.tmp"},
         2,
         2,
         u"AAD.TSB"},
    };
    for (const Case& c : cases) {
        TestSupport::TempDir t;
        for (const std::string& f : c.files) Touch(t.Path(), f);
        posix_dir dir(t.Path());
        auto store = MakeQLZArchiveStore(&dir, "");
        ASSERT_TRUE(store->Scan());
        EXPECT_EQ(store->Newest(0), c.newest) << c.files.size();
        const std::vector<uint32_t> order = store->AgeOrder(0);
        if (!order.empty()) {
            EXPECT_EQ(order.front(), c.oldest);
            EXPECT_EQ(order.back(), c.newest);
        }
        // The next writer is made under the next name (committed empty).
        std::unique_ptr<o_file> writer = store->CreateNewArchive(0);
        ASSERT_TRUE(writer);
        static_cast<backupmedia::MultiFileArchiveWriter*>(writer.get())->Commit();
        writer.reset();
        const std::string next(c.next, c.next + std::char_traits<char16_t>::length(c.next));
        EXPECT_TRUE(std::filesystem::exists(t.File(next))) << next;
    }
}

TEST(QLZStore, ANextNameInUseIsNeverTaken) {
    // Every index in use: the next name after ZZZ is AAA, which is taken.
    TestSupport::TempDir t;
    for (uint32_t i = 0; i < kQLZIndexCount; ++i) {
        const std::u16string n = BuildQLZFileName({0, i, 0});
        Touch(t.Path(), std::string(n.begin(), n.end()));
    }
    // A folder bearing an archive name occupies it as well.
    std::filesystem::create_directory(t.File("FAAB.TSB"));
    Touch(t.Path(), "FAAA.TSB");
    posix_dir dir(t.Path());
    auto store = MakeQLZArchiveStore(&dir, "");
    ASSERT_TRUE(store->Scan());
    EXPECT_EQ(store->Newest(0), 17575u);
    EXPECT_FALSE(store->CreateNewArchive(0));
    EXPECT_EQ(store->Newest(1), 1u);
    std::unique_ptr<o_file> w = store->CreateNewArchive(1);
    EXPECT_TRUE(w);
    w.reset();
    EXPECT_EQ(Listing(t.Path()).size(), kQLZIndexCount + 2) << "nothing was written";
}

TEST(QLZStore, VolumeRanges) {
    struct Case {
        std::vector<uint32_t> volumes;
        bool ok;
        uint32_t first, last;
    } cases[] = {
        {{0}, true, 0, 0},       {{1, 2, 3}, true, 1, 3},    {{0, 2, 3}, true, 0, 3},
        {{0, 2, 5}, true, 0, 2}, {{1, 3}, true, 1, 1},       {{2, 3}, false, 0, 0},
        {{0, 2}, true, 0, 2},    {{1, 2, 3, 4}, true, 1, 4},
    };
    for (const Case& c : cases) {
        QLZArchiveStore::Volumes v;
        for (uint32_t n : c.volumes) v.emplace(n, QLZFileKey{0, 0, n});
        uint32_t first = 99, last = 99;
        ASSERT_EQ(QLZArchiveStore::GetVolumeRange(v, first, last), c.ok) << c.volumes.size();
        if (!c.ok) continue;
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
}

TEST(QLZStore, PitsOfRealArchivesOldestFirst) {
    TestSupport::TempDir t;
    Source a(t.File("a.img"), 512, 1), b(t.File("b.img"), 2048, 2), c(t.File("c.img"), 512, 3);
    std::filesystem::create_directory(t.File("place"));
    posix_dir dir(t.File("place"));
    // Written in the order ZZZ, AAA (wrapped), AAB split into volumes, and
    // a protected AAC.
    ASSERT_TRUE(WriteArchive(dir, u"ZZZ.TSB", a, "first"));
    ASSERT_TRUE(WriteArchive(dir, u"AAA.TSB", c, "second"));
    ASSERT_TRUE(WriteArchive(dir, u"AAB.TSB", b, "split", "", 400 * 1024));
    ASSERT_TRUE(WriteArchive(dir, u"AAC.TSB", c, "locked", "secret"));
    ASSERT_TRUE(std::filesystem::exists(t.File("place/AAB3.TSB")));
    Touch(t.File("place"), "AAD2.TSB");  // no first volume: never listed
    Touch(t.File("place"), "AAE.TSB");   // not an archive: no pits

    PitList pits;
    ListImagePits(&dir, pits);
    ASSERT_EQ(pits.size(), 3u);
    const char16_t* names[] = {u"ZZZ.TSB", u"AAA.TSB", u"AAB3.TSB"};
    const char* comments[] = {"first", "second", "split"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::u16string(pits[i].fileName), names[i]);
        EXPECT_EQ(pits[i].comment.ToUtf8(), comments[i]);
        EXPECT_EQ(pits[i].kind, 0u);
        EXPECT_EQ(pits[i].item, 0u);
        EXPECT_NE(pits[i].time, 0u);
    }
    // With the password the protected archive lists too; a wrong one does
    // not open it.
    ListPits(&dir, 0, pits, "secret");
    ASSERT_EQ(pits.size(), 4u);
    EXPECT_EQ(pits[3].comment.ToUtf8(), "locked");
    ListPits(&dir, 0, pits, "wrong");
    EXPECT_EQ(pits.size(), 3u);
    // No file-level archive reader is installed: kind 1 lists nothing.
    ListPits(&dir, 1, pits);
    EXPECT_TRUE(pits.empty());
}

TEST(QLZStore, HiddenZoneWriterContinuesTheNewestOrStartsTheNext) {
    TestSupport::TempDir t;
    Source s(t.File("s.img"), 512, 5);
    std::filesystem::create_directory(t.File("place"));
    posix_dir dir(t.File("place"));
    auto write = [&](bool want_append, bool expect_append) {
        bool append = want_append;
        std::unique_ptr<o_file> media = CreateHiddenZoneWriter(&dir, 0, append);
        ASSERT_TRUE(media);
        EXPECT_EQ(append, expect_append);
        std::unique_ptr<resizer::BackupImageBuilder> builder;
        if (append) {
            auto* both = dynamic_cast<rio_file*>(media.get());
            ASSERT_TRUE(both);
            struct Borrowed : ri_file {
                explicit Borrowed(ri_file* f) : f(f) {}
                void Read(void* b, uint32_t n, uint32_t& c) override { f->Read(b, n, c); }
                int64_t GetSize() override { return f->GetSize(); }
                int64_t SeekSet(int64_t p) override { return f->SeekSet(p); }
                int64_t SeekCurrent(int64_t d) override { return f->SeekCurrent(d); }
                int64_t SeekEnd(int64_t d) override { return f->SeekEnd(d); }
                ri_file* f;
            };
            std::unique_ptr<resizer::BackupImageAppender> appender;
            ASSERT_FALSE(resizer::CreateBackupImageAppender(std::make_unique<Borrowed>(both),
                                                            std::move(media), appender)
                             .Failed());
            ASSERT_TRUE(appender->SetPassword(nullptr, 0));
            builder = std::move(appender);
        } else {
            ASSERT_FALSE(resizer::CreateBackupImageBuilder(std::move(media), builder).Failed());
        }
        ASSERT_FALSE(BackUp(*builder, s).Failed());
        ASSERT_FALSE(builder->Close().Failed());
    };
    write(true, false);   // nothing to continue: AAA
    write(true, true);    // AAA continued (its second volume)
    write(false, false);  // AAB
    EXPECT_EQ(Listing(t.File("place")),
              (std::vector<std::string>{"AAA.TSB", "AAA2.TSB", "AAB.TSB"}));
    PitList pits;
    ListImagePits(&dir, pits);
    ASSERT_EQ(pits.size(), 3u);
    EXPECT_EQ(std::u16string(pits[0].fileName), u"AAA2.TSB");
    EXPECT_EQ(std::u16string(pits[1].fileName), u"AAA2.TSB");
    EXPECT_GT(pits[1].item, pits[0].item) << "the appended image follows in the same archive";
    EXPECT_EQ(std::u16string(pits[2].fileName), u"AAB.TSB");
}

}  // namespace
}  // namespace DaProcessor

namespace DaProcessor {
namespace {

using namespace ArchiveTest;

constexpr uint64_t kMiB = 1024 * 1024;

// A backup of the source into the place as the hidden zone writes one; the
// builder's error (the archive is dropped uncommitted on failure).
Common::Error BackUpIntoPlace(rio_dir& place, Source& source) {
    bool append = false;
    std::unique_ptr<o_file> media = CreateHiddenZoneWriter(&place, 0, append);
    if (!media) return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::CreateError);
    std::unique_ptr<resizer::BackupImageBuilder> builder;
    Common::Error e = resizer::CreateBackupImageBuilder(std::move(media), builder);
    if (!e.Failed()) e = BackUp(*builder, source);
    if (!e.Failed()) e = builder->Close();
    return e;
}

bool ArchiveRestores(const std::string& folder, const std::u16string& name, Source& source,
                     const std::string& target) {
    posix_dir dir(folder);
    Common::Error e;
    auto volumes = backupmedia::CreateMultiFileArchiveReader(&dir, name.c_str(), nullptr, e);
    if (!volumes) return false;
    std::unique_ptr<resizer::BackupImageReader> reader;
    if (resizer::CreateBackupImageReader(std::move(volumes), reader).Failed()) return false;
    return RestoresAs(*reader, source, target);
}

TEST(QLZStorePruning, AFullPlaceDeletesTheOldestArchiveAndKeepsTheNewest) {
    TestSupport::TempDir t;
    Source s(t.File("s.img"), 2048, 11);  // 1 MiB that does not compress
    std::filesystem::create_directory(t.File("place"));
    BudgetFolder place(t.File("place"), int64_t(3 * kMiB + 700 * 1024));
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(BackUpIntoPlace(place, s).Failed()) << i;
    EXPECT_EQ(Listing(t.File("place")),
              (std::vector<std::string>{"AAA.TSB", "AAB.TSB", "AAC.TSB"}));
    // The fourth does not fit: the oldest (AAA) makes room.
    ASSERT_FALSE(BackUpIntoPlace(place, s).Failed());
    const std::vector<std::string> after = Listing(t.File("place"));
    EXPECT_FALSE(std::filesystem::exists(t.File("place/AAA.TSB")));
    EXPECT_TRUE(std::filesystem::exists(t.File("place/AAB.TSB")));
    EXPECT_TRUE(std::filesystem::exists(t.File("place/AAC.TSB")));
    PitList pits;
    ListImagePits(&place, pits);
    ASSERT_EQ(pits.size(), 3u);
    for (const PitRecord& p : pits)
        EXPECT_TRUE(ArchiveRestores(t.File("place"), p.fileName, s, t.File("back.img")))
            << std::string(p.fileName, p.fileName + 3);
    EXPECT_EQ(std::u16string(pits[2].fileName).substr(0, 3), u"AAD");
}

TEST(QLZStorePruning, ABackupThatStillDoesNotFitFailsAndTheNewestCompleteStays) {
    TestSupport::TempDir t;
    Source small(t.File("small.img"), 2048, 12), big(t.File("big.img"), 4096, 13);
    std::filesystem::create_directory(t.File("place"));
    BudgetFolder place(t.File("place"), int64_t(2 * kMiB + 600 * 1024));
    ASSERT_FALSE(BackUpIntoPlace(place, small).Failed());
    ASSERT_FALSE(BackUpIntoPlace(place, small).Failed());
    // 2 MiB after 1 MiB is freed still does not fit: AAB, the newest
    // complete archive, is never deleted for it.
    const Common::Error e = BackUpIntoPlace(place, big);
    ASSERT_TRUE(e.Failed());
    EXPECT_EQ(Listing(t.File("place")), (std::vector<std::string>{"AAB.TSB"}));
    EXPECT_TRUE(ArchiveRestores(t.File("place"), u"AAB.TSB", small, t.File("back.img")));
    // A place with room for one archive keeps it and refuses the next.
    ASSERT_TRUE(BackUpIntoPlace(place, big).Failed());
    EXPECT_EQ(Listing(t.File("place")), (std::vector<std::string>{"AAB.TSB"}));
}

TEST(QLZStorePruning, OnlyAFullPlaceDeletesAndOnlyWhatIsWhollyRemoved) {
    TestSupport::TempDir t;
    Source s(t.File("s.img"), 256, 14);
    std::filesystem::create_directory(t.File("place"));
    auto refused = std::make_shared<std::set<std::u16string>>();
    BudgetFolder place(t.File("place"), int64_t(64 * kMiB), refused);
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(BackUpIntoPlace(place, s).Failed());
    auto store = MakeQLZArchiveStore(&place, "");
    ASSERT_TRUE(store->Scan());
    std::unique_ptr<MultiFileArchiveCallBack> callback = store->NewWriteCallback(0, 3);
    const auto reason = [](uint32_t n) { return Common::MakeErrorRecord(COMMON_HERE, n); };
    // A stale file that cannot be removed is no lack of space.
    EXPECT_EQ(callback->RequestVolume(1, reason(Processor::Err::CreateError)).Code(),
              Processor::Err::CreateError);
    EXPECT_EQ(callback->RequestVolume(1, Common::Error()).Code(), 0u);
    EXPECT_EQ(Listing(t.File("place")).size(), 3u);
    // AAA cannot be removed: nothing counts as freed, and it stays known.
    refused->insert(u"AAA.TSB");
    EXPECT_EQ(callback->RequestVolume(1, reason(Processor::Err::DiskFull)).Code(),
              Processor::Err::DiskFull);
    EXPECT_EQ(store->Index(0).count(0), 1u);
    refused->clear();
    EXPECT_EQ(callback->RequestVolume(1, reason(Processor::Err::DiskFull)).Code(), 0u);
    EXPECT_EQ(Listing(t.File("place")), (std::vector<std::string>{"AAB.TSB", "AAC.TSB"}));
    // AAC is the newest complete archive; AAB goes only once AAD exists.
    EXPECT_EQ(callback->RequestVolume(1, reason(Processor::Err::DiskFull)).Code(), 0u);
    EXPECT_EQ(Listing(t.File("place")), (std::vector<std::string>{"AAC.TSB"}));
    EXPECT_EQ(callback->RequestVolume(1, reason(Processor::Err::DiskFull)).Code(),
              Processor::Err::DiskFull);
    EXPECT_EQ(Listing(t.File("place")), (std::vector<std::string>{"AAC.TSB"}));
}

}  // namespace
}  // namespace DaProcessor

namespace DaProcessor {
namespace {

using namespace ArchiveTest;

struct InstalledFactory {
    InstalledFactory() { SetFileArchiveFactory(&factory); }
    ~InstalledFactory() { SetFileArchiveFactory(nullptr); }
    SlotFactory factory;
};

void WriteFileArchive(rio_dir& dir, const char16_t* name, const FileSlot& slot) {
    Common::Error e;
    auto writer =
        backupmedia::CreateMultiFileArchiveWriter(&dir, name, nullptr, true, INT64_MAX, 0, &e);
    ASSERT_TRUE(writer);
    SlotBuilder builder(std::move(writer));
    ASSERT_TRUE(builder.Write(slot));
}

TEST(QLZStoreFileLevel, SlotsListByKindAndTheNewestOfEachKindStays) {
    InstalledFactory installed;
    TestSupport::TempDir t;
    Source s(t.File("s.img"), 256, 31);
    std::filesystem::create_directory(t.File("place"));
    posix_dir place(t.File("place"));
    for (int i = 0; i < 2; ++i) ASSERT_FALSE(BackUpIntoPlace(place, s).Failed());
    // The file-level archive is far older than both images.
    WriteFileArchive(place, u"FAAA.TSB", {1000 * 1000, {9}, 2});
    ASSERT_FALSE(HasFailure());
    PitList pits;
    ListPits(&place, kPlaceFileArchive, pits);
    ASSERT_EQ(pits.size(), 1u);
    EXPECT_EQ(pits[0].kind, kPlaceFileArchive);
    EXPECT_EQ(std::u16string(pits[0].fileName), u"FAAA.TSB");
    EXPECT_EQ(pits[0].item, 1u);
    EXPECT_EQ(pits[0].time, 1000u);
    EXPECT_EQ(pits[0].type, 2u);
    EXPECT_EQ(pits[0].id[0], 9);
    ListPits(&place, kPlaceImageArchive, pits);
    EXPECT_EQ(pits.size(), 2u) << "each kind lists only its own archives";

    auto store = MakeQLZArchiveStore(&place, "");
    ASSERT_TRUE(store->Scan());
    // The oldest pit is FAAA's, but it is the only file-level backup: the
    // older image goes instead, then nothing more.
    EXPECT_TRUE(store->FreeOldestArchive(kPlaceImageArchive, 2));
    EXPECT_EQ(Listing(t.File("place")), (std::vector<std::string>{"AAB.TSB", "FAAA.TSB"}));
    EXPECT_FALSE(store->FreeOldestArchive(kPlaceImageArchive, 2));
    EXPECT_EQ(Listing(t.File("place")), (std::vector<std::string>{"AAB.TSB", "FAAA.TSB"}));
}

}  // namespace
}  // namespace DaProcessor

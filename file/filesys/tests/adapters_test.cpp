#include "file/filesys/adapters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/dir_cache.h"
#include "test_driver.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

using FsTest::TestDriver;
using FsTest::TestFile;
using Ref = FileSystemDriver::FileReference;

// A driver over an image file with one file of 10,000 bytes at sector 64
// and an empty directory.
struct Volume {
    TestSupport::TempDir tmp;
    std::unique_ptr<Fdisk::ImageFileDisk> disk;
    TestDriver* driver;
    Volume() {
        std::string path = tmp.File("volume.img");
        std::string bytes(1024 * 512, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char('a' + i % 23);
        tmp.Write("volume.img", bytes);
        disk = std::make_unique<Fdisk::ImageFileDisk>(path);
        driver = new TestDriver(disk.get(), 0, 1024);
        AddRefDriver(driver);  // the test's own reference
        driver->AddFile(0, u"file", 64, 10000);
        driver->AddDirectory(0, u"empty");
    }
    ~Volume() { ReleaseDriver(driver); }
    TestFile* Open() { return static_cast<TestFile*>(Root()->OpenFile(u"file")); }
    FileSystemDriver::DirectoryObject* Root() { return FileSys::GetDirectory(driver, 0); }
};

TEST(FileAdapter, SharingRulesFollowTheOpenCounters) {
    struct Existing {
        bool write;
        bool shared;
    };
    struct Case {
        std::vector<Existing> open;
        bool write;
        bool shared;
        bool allowed;
    } cases[] = {
        {{}, true, false, true},
        {{{false, false}}, false, false, true},
        {{{false, false}}, true, false, false},
        {{{false, false}}, true, true, false},  // read-only unshared open blocks a writer
        {{{false, true}}, true, true, true},    // every adapter shared: a shared writer may join
        {{{true, true}}, false, false, false},  // no plain reader beside a writer
        {{{true, true}}, false, true, true},    // a shared reader beside shared adapters
        {{{true, false}}, false, true, false},  // a plain writer is open
        {{{false, true}}, true, false, false},  // an exclusive writer needs no adapters at all
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Volume v;
        TestFile* file = v.Open();
        std::vector<std::unique_ptr<Ref>> refs;
        for (const Existing& e : c.open)
            refs.emplace_back(FileSys::NewFileReference(v.driver, file, e.write, e.shared));
        const int32_t opens = file->opens, writers = file->writers, plain = file->plain_opens;
        uint32_t code = 0;
        try {
            refs.emplace_back(FileSys::NewFileReference(v.driver, file, c.write, c.shared));
        } catch (const Common::Error& e) {
            code = e.Code();
        }
        EXPECT_EQ(code, c.allowed ? 0u : 0x40007u) << "case " << i;
        if (!c.allowed) {
            EXPECT_EQ(file->opens, opens) << "nothing changed, case " << i;
            EXPECT_EQ(file->writers, writers);
            EXPECT_EQ(file->plain_opens, plain);
        } else {
            EXPECT_EQ(file->opens, opens + 1);
            EXPECT_EQ(file->writers, writers + (c.write ? 1 : 0));
            EXPECT_EQ(file->plain_opens, plain + (c.shared ? 0 : 1));
        }
        EXPECT_EQ(v.driver->Count(), int32_t(1 + refs.size())) << "one driver reference each";
    }
}

TEST(FileAdapter, TheLastWritersCloseFlushesOnceAndTheLastCloseDeletes) {
    Volume v;
    TestFile* file = v.Open();
    auto w1 = std::unique_ptr<Ref>(FileSys::NewFileReference(v.driver, file, true, true));
    auto w2 = std::unique_ptr<Ref>(FileSys::NewFileReference(v.driver, file, true, true));
    auto r = std::unique_ptr<Ref>(FileSys::NewFileReference(v.driver, file, false, true));
    w1.reset();
    EXPECT_EQ(v.driver->file_flushes, 0);
    w2.reset();
    EXPECT_EQ(v.driver->file_flushes, 1) << "the last writer, while a reader stays";
    r.reset();
    EXPECT_EQ(v.driver->file_flushes, 1);
    EXPECT_EQ(v.driver->Count(), 1);

    // A refused first adapter takes its file object with it (no leak under
    // the address sanitizer).
    TestFile* lone = v.Open();
    lone->opens = 0;
    lone->plain_opens = 1;  // as if a plain open were counted elsewhere
    EXPECT_THROW(FileSys::NewFileReference(v.driver, lone, true, true), Common::Error);
}

TEST(FileAdapter, ReadWriteSeekAndTheImageAgree) {
    Volume v;
    auto f = std::unique_ptr<Ref>(FileSys::NewFileReference(v.driver, v.Open(), true, false));
    EXPECT_EQ(f->SeekEnd(0), 10000) << "seek_end 0 is the size";
    EXPECT_EQ(f->SeekSet(4090), 4090);
    uint32_t n = 0;
    const char text[] = "across a block boundary";
    f->Write(text, sizeof text, n);
    EXPECT_EQ(n, sizeof text);
    EXPECT_EQ(f->SeekCurrent(0), int64_t(4090 + sizeof text));
    char back[sizeof text] = {};
    f->SeekSet(4090);
    f->Read(back, sizeof back, n);
    EXPECT_STREQ(back, text);

    FileSys::FileSectorMessage gsec;
    f->SeekSet(0);
    f->Control(&gsec);
    EXPECT_EQ(gsec.sector, 64u) << "the first sector of the data";

    // A short write at the end is counted, not stored.
    f->SeekSet(9990);
    char twenty[20] = {};
    f->Write(twenty, 20, n);
    EXPECT_EQ(n, 10u);
    EXPECT_TRUE(f->Succeeded());
    f->Flush();
    EXPECT_TRUE(f->Succeeded());
    v.driver->Flush();
    char disk_bytes[sizeof text];
    std::vector<uint8_t> sectors(2 * 512);
    ASSERT_FALSE(v.disk->Read(64 + 7, sectors.data(), 2));
    std::memcpy(disk_bytes, sectors.data() + 4090 - 7 * 512, sizeof text);
    EXPECT_STREQ(disk_bytes, text) << "on the image after the flush";
}

TEST(FileAdapter, AfterAStoredErrorEveryCallIsANoOpAndThePositionStays) {
    Volume v;
    TestFile* file = v.Open();
    auto f = std::unique_ptr<Ref>(FileSys::NewFileReference(v.driver, file, false, false));
    f->SeekSet(100);
    file->fail_next_read = true;
    char buf[10];
    uint32_t n = 7;
    f->Read(buf, 10, n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(f->ErrorCode(), 0x40001u);
    EXPECT_EQ(f->SeekSet(500), 100) << "unchanged";
    EXPECT_EQ(f->SeekEnd(0), 100);
    f->Read(buf, 10, n);
    EXPECT_EQ(n, 0u);
    f->TakeError();
    EXPECT_EQ(f->SeekSet(500), 500);

    SetTimesMessage times;
    times.modification_time = 77;
    f->Control(&times);
    EXPECT_EQ(f->ErrorCode(), 0x4000cu) << "a writing request on a read-only adapter";
    EXPECT_EQ(file->last_time, 0);
    f->TakeError();
    f->Unlock(0, 1);
    EXPECT_EQ(f->ErrorCode(), 0x4000eu) << "what the adapter does not offer";
}

TEST(IteratorAdapter, AnEmptyDirectoryAnswersNoMoreEntriesAndNeutralValues) {
    Volume v;
    auto* empty = FileSys::ResolvePath(v.driver, u"/empty");
    uint32_t code = 0;
    try {
        delete empty->List();
    } catch (const Common::Error& e) {
        code = e.Code();
    }
    EXPECT_EQ(code, 0x40002u);
    std::unique_ptr<i_dir::iterator> it(FileSys::NewIteratorReference(v.driver, nullptr));
    EXPECT_EQ(it->ErrorCode(), 0x40002u);
    EXPECT_EQ(it->GetName(), nullptr);
    EXPECT_EQ(it->GetSize(), 0);
    EXPECT_EQ(it->GetType(), 0u);
    EXPECT_EQ(it->GetAttributes(), 0u);
    EXPECT_EQ(it->GetIdentifier(), nullptr);
    it->TakeError();
    EXPECT_EQ(it->GetModificationTime(), 0);
    EXPECT_EQ(it->ErrorCode(), 0x40002u) << "still no iterator";
}

TEST(IteratorAdapter, EntriesMapOntoTheIteratorObject) {
    Volume v;
    std::unique_ptr<i_dir::iterator> it(FileSys::NewIteratorReference(v.driver, v.Root()->List()));
    EXPECT_EQ(std::u16string(it->GetName()), u"empty");
    EXPECT_EQ(it->GetType(), FileType::Directory);
    it->Next();
    EXPECT_EQ(std::u16string(it->GetName()), u"file");
    EXPECT_EQ(it->GetSize(), 10000);
    EXPECT_EQ(it->GetType(), FileType::Regular);
    EXPECT_EQ(it->GetModificationTime(), 1000);
    EXPECT_EQ(it->GetAttributes(), FileAttribute::Unknown) << "the object's default";
    std::unique_ptr<file_identifier> id(it->GetIdentifier());
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(std::u16string(static_cast<the_identifier*>(id.get())->Text()), u"file");
    FileSys::SecurityRequestMessage security;
    it->Control(&security);
    EXPECT_EQ(security.length, 0u);
    EXPECT_TRUE(it->Succeeded());
    control_message unknown{MakeControlTag("ZZZZ")};
    it->Control(&unknown);
    EXPECT_EQ(it->ErrorCode(), 0x4000eu);
    it->TakeError();
    it->Next();
    EXPECT_EQ(it->ErrorCode(), 0x40002u) << "past the last entry";
}

TEST(Driver, ControlRequestsAndDefaults) {
    Volume v;
    DeviceMessage device;
    v.driver->Control(&device);
    EXPECT_EQ(device.sector_device, 0u) << "never registered";
    v.driver->volume_key = 901;
    v.driver->Control(&device);
    EXPECT_EQ(device.sector_device, 901u);
    v.driver->volume_key = 0;

    control_message unknown{MakeControlTag("ZZZZ")};
    auto code = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const Common::Error& e) {
            return e.Code();
        }
        return 0u;
    };
    EXPECT_EQ(code([&] { v.driver->Control(&unknown); }), 0x4000eu);
    EXPECT_FALSE(v.driver->SupportsBackup());
    EXPECT_FALSE(v.driver->SupportsRestore());
    auto* root = v.Root();
    std::unique_ptr<FileSystemDriver::FileObject> file(root->OpenFile(u"file"));
    EXPECT_EQ(code([&] { file->Control(&unknown); }), 0x4000eu);
    FileSys::AllocationMapMessage alloc;
    EXPECT_EQ(code([&] { file->Control(&alloc); }), 0x4000eu);
    EXPECT_EQ(code([&] { root->SetMode(u"file", 0644); }), 0x4000eu);
    EXPECT_EQ(code([&] { root->SetOwner(u"file", 1, 1); }), 0x4000eu);
    EXPECT_EQ(code([&] { root->MakeNode(u"n", 1, 0, 1, 1); }), 0x4000eu);
    EXPECT_EQ(code([&] { root->SetShortName(u"file", u"F"); }), 0x4000eu);
    EXPECT_EQ(code([&] { root->CreateRestoreObject(0); }), 0x4000eu);
    EXPECT_EQ(code([&] { root->SetSecurity(u"file", "x", 1); }), 0x4000eu);
    EXPECT_FALSE(v.driver->Written()) << "no default touched the volume";

    SetTimesMessage times;
    times.modification_time = 1234;
    file->Control(&times);
    EXPECT_EQ(static_cast<TestFile*>(file.get())->last_time, 1234);
}

TEST(Driver, TheLastReleaseDeletesAnUnregisteredDriverOnly) {
    TestSupport::TempDir tmp;
    std::string bytes(64 * 512, '\0');
    std::string path = tmp.Write("v.img", bytes);
    Fdisk::ImageFileDisk disk(path);
    auto* kept = new TestDriver(&disk, 0, 64);
    kept->volume_key = 5;  // the volume table owns it
    AddRefDriver(kept);
    ReleaseDriver(kept);
    EXPECT_EQ(kept->Count(), 0);
    delete kept;
    struct Counting : TestDriver {
        using TestDriver::TestDriver;
        ~Counting() override { ++*deleted; }
        int* deleted = nullptr;
    };
    int deleted = 0;
    auto* plain = new Counting(&disk, 0, 64);
    plain->deleted = &deleted;
    AddRefDriver(plain);
    AddRefDriver(plain);
    ReleaseDriver(plain);
    EXPECT_EQ(deleted, 0);
    ReleaseDriver(plain);
    EXPECT_EQ(deleted, 1);
}

}  // namespace

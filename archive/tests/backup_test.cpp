// File-level backups of real folders: a first pit, appended pits after
// changes, browsing each pit as a directory and reading its files back,
// and appends that fail, are cancelled or abort without costing the pits
// already in the archive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <set>

#include "archive/backup_walk.h"
#include "archive/depository.h"
#include "archive/errors_archive.h"
#include "archive/essence.h"
#include "archive/pit_dir.h"
#include "archive/selection_tree.h"
#include "archive/tests/archive_test_util.h"
#include "archive/tests/mask_filterer.h"
#include "archive/tests/restore_test_util.h"
#include "file/memory_file.h"
#include "file/native_name.h"
#include "file/posix_dir.h"
#include "processor/byte_order.h"
#include "processor/errors_runtime.h"
#include "testkit/temp_dir.h"
#include "testkit/thrown.h"
#include "testkit/tools.h"

using namespace Archive;
namespace fs = std::filesystem;
namespace PErr = Processor::Err;

namespace {

std::string Native(const char16_t* s) {
    std::u16string t(s ? s : u"");
    std::string out;
    for (char16_t c : t) {
        // The tests' names are ASCII or two-byte UTF-8.
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Random(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = (i / 4096) % 2 ? char(gen()) : char('a' + i % 13);
    return s;
}

// A folder of the kinds of entries a backup meets.
void MakeTree(const std::string& root) {
    fs::create_directories(root + "/docs/deep/deeper");
    fs::create_directories(root + "/empty dir");
    WriteFile(root + "/docs/readme.txt", "read me\n");
    WriteFile(root + "/docs/deep/big.bin", Random(3 << 20, 1));
    WriteFile(root + "/docs/deep/deeper/small", "x");
    WriteFile(root + "/empty", "");
    WriteFile(root + "/na\xc3\xafve name", Random(70000, 2));
    WriteFile(root + "/back\\slash", "odd");
    WriteFile(root + "/linked", Random(200000, 3));
    fs::create_hard_link(root + "/linked", root + "/docs/second link");
    fs::create_symlink("docs/readme.txt", root + "/symlink");
    ::mkfifo((root + "/fifo").c_str(), 0600);
    // A sparse file: a hole, then data.
    {
        int fd = ::open((root + "/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
        ::ftruncate(fd, 1 << 20);
        ::pwrite(fd, "end", 3, (1 << 20) - 3);
        ::close(fd);
    }
    // Some of the machine's shared text files.
    std::error_code ec;
    fs::copy("/usr/share/common-licenses", root + "/licenses",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
}

struct Listed {
    uint32_t type;
    std::string bytes;  // plain files only
};

// What the source holds, as `find` lists it (symbolic links not followed).
std::map<std::string, Listed> ListSource(const std::string& root) {
    std::map<std::string, Listed> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        const auto st = it->symlink_status();
        uint32_t type = FileType::Regular;
        if (fs::is_directory(st)) type = FileType::Directory;
        if (fs::is_symlink(st)) type = FileType::SymLink;
        if (fs::is_fifo(st)) type = FileType::Fifo;
        out[rel] = {type, type == FileType::Regular ? ReadFile(it->path().string()) : ""};
    }
    return out;
}

// What a pit's directory shows, files read through it.
void ListPit(i_dir* dir, const std::string& prefix, std::map<std::string, Listed>& out) {
    std::unique_ptr<i_dir::iterator> it(dir->Iterate());
    for (; it && it->Succeeded(); it->Next()) {
        const std::string name = prefix + Native(it->GetName());
        Listed l{it->GetType(), ""};
        if (l.type == FileType::Regular) {
            std::unique_ptr<si_file> f(dir->OpenFileAt(it.get(), false));
            EXPECT_TRUE(f) << name << " " << std::hex << dir->ErrorCode();
            if (f) {
                char buffer[65536];
                uint32_t n = 0;
                do {
                    f->Read(buffer, sizeof buffer, n);
                    l.bytes.append(buffer, n);
                } while (n && f->Succeeded());
                EXPECT_TRUE(f->Succeeded()) << name << " " << std::hex << f->ErrorCode();
            }
        }
        if (l.type >= FileType::Directory) {
            std::unique_ptr<i_dir> sub(dir->OpenDirectoryAt(it.get()));
            ListPit(sub.get(), name + "/", out);
        }
        out[name] = l;
    }
}

// Answers questions as told, and can cancel its activity.
class Callback final : public BackupCallback {
public:
    void ShowText(const std::u16string&) override {}
    void ShowPercent(int percent) override {
        percents.push_back(percent);
        if (cancel_at_percent >= 0 && percent >= cancel_at_percent && activity) activity->Cancel();
    }
    int32_t OnBackupError(i_dir*, const file_identifier*, const Common::Error& e) override {
        errors.push_back(e.Code());
        if (cancel_on_error && activity) activity->Cancel();
        if (answers.empty()) return BackupAnswer::Abort;
        const int32_t a = answers.front();
        if (answers.size() > 1) answers.erase(answers.begin());
        return a;
    }
    std::vector<int> percents;
    std::vector<uint32_t> errors;
    std::vector<int32_t> answers;
    bool cancel_on_error = false;
    int cancel_at_percent = -1;
    Activity* activity = nullptr;
};

// A folder whose entries named "bad..." cannot be backed up.
class FailingDir final : public posix_dir {
public:
    using posix_dir::posix_dir;
    FailingDir* OpenDirectory(const char16_t* name) override {
        std::string child = ChildNativePath(name);
        return Failed() ? nullptr : new FailingDir(child);
    }
    FailingDir* OpenDirectoryAt(i_dir::iterator* at) override {
        return OpenDirectory(at->GetName());
    }
    void Control(control_message* message) override {
        if (message && message->tag == ControlTag::Backup) {
            auto* m = static_cast<BackupEntryMessage*>(message);
            if (m->entry) {
                std::unique_ptr<i_dir::iterator> it(FindEntryById(m->entry));
                if (it && Native(it->GetName()).rfind("bad", 0) == 0) {
                    RecordError(COMMON_HERE, PErr::ReadError);
                    return;
                }
            }
        }
        posix_dir::Control(message);
    }
};

// A folder whose entries named "flaky..." fail the first time each is
// backed up and work when tried again.
class FlakyDir final : public posix_dir {
public:
    FlakyDir(const std::string& path, std::shared_ptr<std::set<std::string>> failed)
        : posix_dir(path), failed_(std::move(failed)) {}
    FlakyDir* OpenDirectory(const char16_t* name) override {
        std::string child = ChildNativePath(name);
        return Failed() ? nullptr : new FlakyDir(child, failed_);
    }
    FlakyDir* OpenDirectoryAt(i_dir::iterator* at) override { return OpenDirectory(at->GetName()); }
    void Control(control_message* message) override {
        if (message && message->tag == ControlTag::Backup) {
            auto* m = static_cast<BackupEntryMessage*>(message);
            if (m->entry) {
                std::unique_ptr<i_dir::iterator> it(FindEntryById(m->entry));
                const std::string name = it ? Native(it->GetName()) : "";
                if (name.rfind("flaky", 0) == 0 && failed_->insert(name).second) {
                    RecordError(COMMON_HERE, PErr::ReadError);
                    return;
                }
            }
        }
        posix_dir::Control(message);
    }

private:
    std::shared_ptr<std::set<std::string>> failed_;
};

// A plain local folder of a class of its own: the backup does not read its
// files ahead.
class OtherLocalDir final : public posix_dir {
public:
    using posix_dir::posix_dir;
    OtherLocalDir* OpenDirectory(const char16_t* name) override {
        std::string child = ChildNativePath(name);
        return Failed() ? nullptr : new OtherLocalDir(child);
    }
    OtherLocalDir* OpenDirectoryAt(i_dir::iterator* at) override {
        return OpenDirectory(at->GetName());
    }
};

uint64_t DataEnd(const Header::Slot& slot) {
    uint64_t end = 0;
    for (const auto& c : slot.Children()) end = std::max({end, c->data_end, DataEnd(*c)});
    return end;
}

class FileBackup : public testing::Test {
protected:
    void SetUp() override {
        source = dir.File("source");
        archive = dir.File("archive.pit");
        MakeTree(source);
    }

    // A new archive, or a pit appended (mode 0 incremental, 1
    // differential).
    Common::Error Backup(bool append, uint32_t mode = 0, Callback* cb = nullptr,
                         i_dir* from = nullptr, uint32_t compression = 3) {
        posix_dir folder(dir.Path());
        posix_dir src(source);
        std::unique_ptr<rio_file> file(append ? folder.OpenFileReadWrite(u"archive.pit", false)
                                              : folder.CreateFile(u"archive.pit", false, nullptr));
        EXPECT_TRUE(file);
        PasswordRecord password{u"", compression};
        std::unique_ptr<Backuper> backuper;
        std::unique_ptr<Creator> creator;
        std::unique_ptr<Archiver> archiver;
        Common::Error e;
        if (append) {
            archiver = CreateArchiver(file.get(), password, mode, &e);
            EXPECT_TRUE(archiver) << std::hex << e.Code();
            if (!archiver) return e;
            backuper = archiver->StartBackup(from ? from : &src, 0, cb);
        } else {
            creator = CreateCreator(file.get(), password, &e);
            creator->SetComment(u"first");
            backuper = creator->StartBackup(from ? from : &src, 0, cb);
        }
        EXPECT_TRUE(backuper);
        if (!backuper) return Common::Error(COMMON_HERE, PErr::CreateError);
        if (cb) cb->activity = backuper.get();
        return backuper->Run();
    }

    // Opens the archive: its essence over the file.
    struct Opened {
        std::unique_ptr<rio_file> file;
        std::unique_ptr<Essence> essence;
        Common::Error error;
    };
    Opened Open() {
        Opened o;
        posix_dir folder(dir.Path());
        o.file.reset(folder.OpenFileReadWrite(u"archive.pit", false));
        o.essence = CreateEssence(o.file.get(), &o.error);
        return o;
    }

    std::map<std::string, Listed> PitListing(Essence& essence, uint32_t number) {
        Pit* pit = nullptr;
        EXPECT_FALSE(essence.GetPit(number, pit));
        std::map<std::string, Listed> out;
        if (!pit) return out;
        std::unique_ptr<i_dir> top(pit->OpenContents());
        ListPit(top.get(), "", out);
        return out;
    }

    Header::Item* Find(Essence& essence, uint32_t number, const std::u16string& path) {
        Pit* pit = nullptr;
        essence.GetPit(number, pit);
        Header::Slot* slot = &static_cast<PitImpl*>(pit)->Root();
        Header::Item* item = nullptr;
        for (const auto& part : SplitArchivePath(path.c_str())) {
            item = nullptr;
            for (const auto& c : slot->Children())
                if (c->name == part) item = c.get();
            if (!item) return nullptr;
            slot = item;
        }
        return item;
    }

    void ExpectSame(const std::map<std::string, Listed>& got,
                    const std::map<std::string, Listed>& want) {
        EXPECT_EQ(got.size(), want.size());
        for (const auto& entry : got) {
            if (!want.count(entry.first)) ADD_FAILURE() << "not in the source: " << entry.first;
        }
        for (const auto& [name, w] : want) {
            auto it = got.find(name);
            if (it == got.end()) {
                ADD_FAILURE() << "missing in the pit: " << name;
                continue;
            }
            EXPECT_EQ(it->second.type, w.type) << name;
            EXPECT_TRUE(it->second.bytes == w.bytes) << "contents differ: " << name;
        }
    }

    Common::Error Verify() {
        Opened o = Open();
        if (!o.essence) return o.error ? o.error : Common::Error(COMMON_HERE, PErr::Corrupted);
        return o.essence->CreateVerifier(nullptr)->Run();
    }

    TestSupport::TempDir dir;
    std::string source, archive;
};

}  // namespace

TEST_F(FileBackup, FirstPitListsAndReadsBackLikeTheSource) {
    Callback cb;
    ASSERT_FALSE(Backup(false, 0, &cb));
    ASSERT_FALSE(cb.percents.empty());
    EXPECT_EQ(cb.percents.front(), 0);
    Opened o = Open();
    ASSERT_TRUE(o.essence) << std::hex << o.error.Code();
    uint32_t count = 0;
    ASSERT_FALSE(o.essence->PitCount(count));
    EXPECT_EQ(count, 1u);
    Pit* pit = nullptr;
    ASSERT_FALSE(o.essence->GetPit(0, pit));
    EXPECT_EQ(pit->GetComment(), u"first");
    EXPECT_EQ(pit->GetBackupKind(), 2u);
    ExpectSame(PitListing(*o.essence, 0), ListSource(source));

    // The second link stores no data of its own: it names the first one's.
    Header::Item* first = Find(*o.essence, 0, u"linked");
    Header::Item* second = Find(*o.essence, 0, u"docs/second link");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->link_group, 0u);
    EXPECT_EQ(first->link_group, second->link_group);
    EXPECT_EQ(first->data_start, second->data_start);
    EXPECT_EQ(first->StoredLength(), second->StoredLength());
    EXPECT_FALSE(Verify());

    // Paths, ".." and missing folders of the pit's directory.
    std::unique_ptr<i_dir> top(pit->OpenContents());
    std::unique_ptr<i_dir> deep(top->OpenDirectory(u"docs/deep"));
    ASSERT_TRUE(dynamic_cast<PitDir*>(deep.get()));
    EXPECT_EQ(static_cast<PitDir*>(deep.get())->Path(), u"docs/deep/");
    std::unique_ptr<i_dir> up(deep->OpenDirectory(u".."));
    ASSERT_TRUE(dynamic_cast<PitDir*>(up.get()));
    EXPECT_EQ(static_cast<PitDir*>(up.get())->Path(), u"docs/");
    EXPECT_EQ(top->CompareDirectory(deep.get()), 1);
    EXPECT_EQ(deep->CompareDirectory(deep.get()), 0);
    std::unique_ptr<i_dir> missing(top->OpenDirectory(u"no/such"));
    ASSERT_TRUE(dynamic_cast<DummyDir*>(missing.get()));
    EXPECT_FALSE(missing->Iterate());
    EXPECT_EQ(missing->ErrorCode(), PErr::NotFound);
    std::unique_ptr<si_file> file(top->OpenFile(u"docs\\deep\\deeper/small", false));
    ASSERT_TRUE(file);
    char c = 0;
    uint32_t n = 0;
    file->Read(&c, 1, n);
    EXPECT_EQ(c, 'x');
    EXPECT_FALSE(top->OpenFile(u"docs/none", false));
    EXPECT_EQ(top->ErrorCode(), PErr::NotFound);
    const char16_t* path = u"docs/deep/big.bin";
    std::unique_ptr<i_dir> holder(top->OpenPathDirectory(&path));
    ASSERT_TRUE(holder);
    EXPECT_EQ(std::u16string(path), u"big.bin");
    EXPECT_EQ(static_cast<PitDir*>(holder.get())->Path(), u"docs/deep/");
}

// An identifier names one entry of its folder as it is, never a path: a
// POSIX name may hold a backslash, which a path lookup takes for a
// separator.
TEST_F(FileBackup, EntriesOpenByIdentifierWhateverTheirNames) {
    fs::create_directories(source + "/folder\\with\\slashes");
    WriteFile(source + "/folder\\with\\slashes/inner", "inner");
    WriteFile(source + "/file\\name", "named");
    ASSERT_FALSE(Backup(false));
    Opened o = Open();
    ASSERT_TRUE(o.essence) << std::hex << o.error.Code();
    Pit* pit = nullptr;
    ASSERT_FALSE(o.essence->GetPit(0, pit));
    std::unique_ptr<i_dir> top(pit->OpenContents());
    std::unique_ptr<file_identifier> folder, file;
    std::unique_ptr<i_dir::iterator> it(top->Iterate());
    for (; it && it->Succeeded(); it->Next()) {
        const std::u16string name = it->GetName() ? it->GetName() : u"";
        if (name == u"folder\\with\\slashes") folder.reset(it->GetIdentifier());
        if (name == u"file\\name") file.reset(it->GetIdentifier());
    }
    ASSERT_TRUE(folder && file);
    std::unique_ptr<i_dir> sub(top->OpenDirectoryById(folder.get()));
    ASSERT_TRUE(dynamic_cast<PitDir*>(sub.get())) << "a folder, not a stand-in";
    std::unique_ptr<i_dir::iterator> inner(sub->Iterate());
    ASSERT_TRUE(inner && inner->Succeeded());
    EXPECT_EQ(std::u16string(inner->GetName()), u"inner");
    std::unique_ptr<si_file> data(top->OpenFileById(file.get(), false));
    ASSERT_TRUE(data);
    char bytes[8] = {};
    uint32_t n = 0;
    data->Read(bytes, sizeof bytes, n);
    EXPECT_EQ(std::string(bytes, n), "named");
    // A file opened as a folder, and an identifier of no entry.
    std::unique_ptr<i_dir> notFolder(top->OpenDirectoryById(file.get()));
    EXPECT_TRUE(dynamic_cast<DummyDir*>(notFolder.get()));
    PitDirFileIdentifier none(u"no such");
    std::unique_ptr<i_dir> noFolder(top->OpenDirectoryById(&none));
    EXPECT_TRUE(dynamic_cast<DummyDir*>(noFolder.get()));
    EXPECT_FALSE(top->OpenFileById(&none, false));
    EXPECT_EQ(top->ErrorCode(), PErr::NotFound);
}

TEST_F(FileBackup, AppendedPitsStoreOnlyWhatChanged) {
    ASSERT_FALSE(Backup(false));
    const uint64_t first_end = fs::file_size(archive);
    // Changed, deleted, added and renamed files.
    WriteFile(source + "/docs/readme.txt", "read me again\n");
    fs::remove(source + "/empty");
    WriteFile(source + "/added", Random(5000, 9));
    fs::rename(source + "/docs/deep/big.bin", source + "/docs/deep/moved.bin");
    ASSERT_FALSE(Backup(true));
    {
        Opened o = Open();
        ASSERT_TRUE(o.essence);
        uint32_t count = 0;
        o.essence->PitCount(count);
        EXPECT_EQ(count, 2u);
        ExpectSame(PitListing(*o.essence, 1), ListSource(source));
        struct Case {
            const char16_t* path;
            uint32_t state;
        } cases[] = {{u"docs/readme.txt", 2},
                     {u"empty", 3},
                     {u"added", 1},
                     {u"docs/deep/big.bin", 3},
                     {u"docs/deep/moved.bin", 1},
                     {u"na\u00efve name", 0},
                     {u"docs", 0},
                     {u"licenses", 0}};
        for (const Case& c : cases) {
            Header::Item* item = Find(*o.essence, 1, c.path);
            ASSERT_TRUE(item) << Native(c.path);
            EXPECT_EQ(item->state, c.state) << Native(c.path);
            // Only states 1 and 2 have data in the new pit.
            if (c.state == 1 || c.state == 2) {
                EXPECT_GE(item->data_start, first_end) << Native(c.path);
            } else if (item->file_type < FileType::Directory) {
                EXPECT_LT(item->data_start, first_end) << Native(c.path);
            }
        }
        // The first pit is unchanged.
        EXPECT_EQ(Find(*o.essence, 0, u"empty")->state, 1u);
    }
    // Nothing changed since: the deleted file is absent before; a
    // differential pit compares with the first pit again.
    ASSERT_FALSE(Backup(true));
    ASSERT_FALSE(Backup(true, BackupMode::Differential));
    Opened o = Open();
    ASSERT_TRUE(o.essence);
    EXPECT_EQ(Find(*o.essence, 2, u"empty")->state, 4u);
    EXPECT_EQ(Find(*o.essence, 2, u"docs/readme.txt")->state, 0u);
    EXPECT_EQ(Find(*o.essence, 3, u"docs/readme.txt")->state, 2u);
    EXPECT_EQ(Find(*o.essence, 3, u"empty")->state, 3u);
    Pit* pit = nullptr;
    ASSERT_FALSE(o.essence->GetPit(3, pit));
    EXPECT_EQ(pit->GetBackupKind(), 1u);
    for (uint32_t number : {0u, 1u, 2u}) {
        SCOPED_TRACE(number);
        EXPECT_FALSE(PitListing(*o.essence, number).empty());
    }
    ExpectSame(PitListing(*o.essence, 3), ListSource(source));
    EXPECT_FALSE(Verify());
}

TEST_F(FileBackup, FailedCancelledAndAbortedAppendsKeepTheEarlierPits) {
    ASSERT_FALSE(Backup(false));
    const std::string first = ReadFile(archive);
    const auto listing = ListSource(source);
    WriteFile(source + "/docs/readme.txt", "changed\n");
    WriteFile(source + "/bad file", "cannot be read");

    struct Case {
        const char* what;
        std::vector<int32_t> answers;
        bool cancel;
        uint32_t error;
    } cases[] = {
        {"abort", {BackupAnswer::Abort}, false, PErr::ReadError},
        {"cancel", {BackupAnswer::Retry}, true, PErr::Cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Callback cb;
        cb.answers = c.answers;
        cb.cancel_on_error = c.cancel;
        FailingDir failing(source);
        Common::Error e = Backup(true, 0, &cb, &failing);
        EXPECT_EQ(e.Code(), c.error);
        // Cut back to the first pit exactly.
        EXPECT_TRUE(ReadFile(archive) == first);
    }

    // A killed append leaves a tail without a trailer: the archive opens at
    // its last complete pit, and the next append starts there.
    {
        ASSERT_FALSE(Backup(true));
        const std::string two = ReadFile(archive);
        for (size_t cut : {first.size() + 1, first.size() + 100, (first.size() + two.size()) / 2,
                           two.size() - 1}) {
            SCOPED_TRACE(cut);
            WriteFile(archive, two.substr(0, cut));
            Opened o = Open();
            ASSERT_TRUE(o.essence) << std::hex << o.error.Code();
            uint32_t count = 0;
            o.essence->PitCount(count);
            EXPECT_EQ(count, 1u);
            ExpectSame(PitListing(*o.essence, 0), listing);
        }
        ASSERT_FALSE(Backup(true));
        Opened o = Open();
        uint32_t count = 0;
        o.essence->PitCount(count);
        EXPECT_EQ(count, 2u);
        EXPECT_FALSE(Verify());
    }

    // Ignoring failed entries: the pit completes without them. A new one
    // leaves the tree; a changed one keeps what the base pit stored.
    std::string old_bad;
    {
        Opened o = Open();
        Header::Item* item = Find(*o.essence, 1, u"bad file");
        ASSERT_TRUE(item);
        old_bad = ReadFile(source + "/bad file");
    }
    WriteFile(source + "/bad file", "changed and still unreadable");
    fs::last_write_time(source + "/bad file",
                        fs::last_write_time(source + "/bad file") + std::chrono::seconds(10));
    WriteFile(source + "/bad new", "new and unreadable");
    Callback cb;
    cb.answers = {BackupAnswer::Retry, BackupAnswer::Ignore};
    FailingDir failing(source);
    ASSERT_FALSE(Backup(true, 0, &cb, &failing));
    EXPECT_EQ(cb.errors.size(), 3u);
    Opened o = Open();
    ASSERT_TRUE(o.essence);
    EXPECT_FALSE(Find(*o.essence, 2, u"bad new"));
    Header::Item* before = Find(*o.essence, 1, u"bad file");
    Header::Item* after = Find(*o.essence, 2, u"bad file");
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->data_start, before->data_start);
    EXPECT_EQ(after->StoredLength(), before->StoredLength());
    EXPECT_EQ(after->state, before->state);
    auto want = ListSource(source);
    want.erase("bad new");
    want["bad file"].bytes = old_bad;
    ExpectSame(PitListing(*o.essence, 2), want);
    EXPECT_FALSE(Verify());
}

// Reading files ahead changes nothing in the archive: every record lies
// where a backup that reads each file itself puts it, byte for byte (only
// the header section, with its times, differs), in a first pit and in an
// appended one.
TEST_F(FileBackup, ReadingAheadWritesTheSameRecords) {
    for (int i = 0; i < 7; ++i) fs::create_directories(source + "/many/" + std::to_string(i));
    for (int i = 0; i < 120; ++i)
        WriteFile(source + "/many/" + std::to_string(i % 7) + "/" + std::to_string(i),
                  Random(size_t(i) * 997 % 100000, uint32_t(i)));
    const auto listing = ListSource(source);
    auto records = [&](uint32_t pits) {
        Opened o = Open();
        EXPECT_TRUE(o.essence);
        Pit* pit = nullptr;
        if (o.essence) o.essence->GetPit(pits - 1, pit);
        EXPECT_TRUE(pit);
        const uint64_t end = pit ? DataEnd(static_cast<PitImpl*>(pit)->Root()) : 0;
        EXPECT_GT(end, 0u);
        return ReadFile(archive).substr(0, end);
    };
    OtherLocalDir other(source);
    ASSERT_FALSE(Backup(false, 0, nullptr, &other));
    const std::string by_itself = records(1);
    ASSERT_FALSE(Backup(false));
    EXPECT_TRUE(records(1) == by_itself);
    {
        Opened o = Open();
        ExpectSame(PitListing(*o.essence, 0), listing);
    }
    EXPECT_FALSE(Verify());

    // An appended pit after changes.
    const std::string first = ReadFile(archive);
    WriteFile(source + "/many/3/10", "changed");
    WriteFile(source + "/many/new", Random(300000, 5));
    ASSERT_FALSE(Backup(true, 0, nullptr, &other));
    const std::string appended_by_itself = records(2);
    WriteFile(archive, first);
    ASSERT_FALSE(Backup(true));
    EXPECT_TRUE(records(2) == appended_by_itself);
    Opened o = Open();
    ExpectSame(PitListing(*o.essence, 1), ListSource(source));
}

// The same through a selection view, as a script's backup walks it: a
// whole folder read through the masks, a file chosen by itself, and a
// chosen file inside an excluded folder. The files read ahead are those
// the view takes, and the records are those of a view over folders that
// are not read ahead (a class of their own), byte for byte, in a first
// pit and in an appended one.
TEST_F(FileBackup, ReadingAheadThroughASelectionWritesTheSameRecords) {
    for (int i = 0; i < 7; ++i) fs::create_directories(source + "/many/" + std::to_string(i));
    for (int i = 0; i < 150; ++i)
        WriteFile(source + "/many/" + std::to_string(i % 7) + "/" + std::to_string(i) +
                      (i % 5 == 0 ? ".skip" : ""),
                  Random(size_t(i) * 1499 % 200000, uint32_t(i)));
    ArchiveTest::MaskFilterer filterer;
    auto view = [&](bool plain) {
        auto folder = [&](const std::string& path) -> i_dir* {
            if (plain) return new posix_dir(path);
            return new OtherLocalDir(path);
        };
        std::vector<SelectionItem> items;
        items.push_back({std::unique_ptr<i_dir>(folder(source + "/many")), nullptr});
        for (const auto& [where, name] :
             {std::pair<std::string, const char16_t*>{"", u"linked"}, {"/many/6", u"13"}}) {
            std::unique_ptr<i_dir> d(folder(source + where));
            std::unique_ptr<i_dir::iterator> e(d->FindEntry(name));
            EXPECT_TRUE(e && e->Succeeded()) << where;
            std::unique_ptr<file_identifier> id(e ? e->GetIdentifier() : nullptr);
            items.push_back({std::move(d), std::move(id)});
        }
        Common::Error e;
        std::unique_ptr<i_dir> made(CreateSelectionDir(items, &filterer, &e));
        EXPECT_TRUE(made) << std::hex << e.Code();
        return made;
    };
    auto records = [&](uint32_t pits) {
        Opened o = Open();
        Pit* pit = nullptr;
        if (o.essence) o.essence->GetPit(pits - 1, pit);
        EXPECT_TRUE(pit);
        const uint64_t end = pit ? DataEnd(static_cast<PitImpl*>(pit)->Root()) : 0;
        EXPECT_GT(end, 0u);
        return ReadFile(archive).substr(0, end);
    };
    auto plain = view(true);
    auto other = view(false);
    ASSERT_TRUE(plain && other);
    std::unique_ptr<i_dir> copy(CopySelectionDir(plain.get()));
    EXPECT_TRUE(copy) << "the plain view is read ahead";
    EXPECT_FALSE(std::unique_ptr<i_dir>(CopySelectionDir(other.get()))) << "the other view is not";

    ASSERT_FALSE(Backup(false, 0, nullptr, other.get()));
    const std::string by_itself = records(1);
    ASSERT_FALSE(Backup(false, 0, nullptr, plain.get()));
    EXPECT_TRUE(records(1) == by_itself);
    {
        // What the view takes, and nothing the masks leave out.
        Opened o = Open();
        size_t files = 0, skipped = 0, chosen = 0;
        for (const auto& [name, listed] : PitListing(*o.essence, 0)) {
            if (listed.type != FileType::Regular) continue;
            ++files;
            if (name.size() > 5 && name.substr(name.size() - 5) == ".skip") ++skipped;
            if (name.size() > 5 && name.substr(name.size() - 5) == "/6/13") ++chosen;
        }
        size_t kept = 2;  // the two chosen
        for (int i = 0; i < 150; ++i) kept += i % 5 != 0 && i % 7 != 6;
        EXPECT_EQ(files, kept);
        EXPECT_EQ(skipped, 0u);
        EXPECT_EQ(chosen, 1u);
    }
    EXPECT_FALSE(Verify());

    const std::string first = ReadFile(archive);
    WriteFile(source + "/many/3/10", "changed");
    WriteFile(source + "/many/2/new", Random(300000, 5));
    WriteFile(source + "/many/2/new.skip", Random(300000, 6));
    ASSERT_FALSE(Backup(true, 0, nullptr, view(false).get()));
    const std::string appended_by_itself = records(2);
    WriteFile(archive, first);
    ASSERT_FALSE(Backup(true, 0, nullptr, view(true).get()));
    EXPECT_TRUE(records(2) == appended_by_itself);
}

// A folder of the source that cannot be opened, or whose listing fails
// part way (a damaged volume), is put to the callback, never stored as if
// it were whole: abort fails the backup and leaves the archive as it was;
// ignore stores what was listed and goes on.
TEST_F(FileBackup, AFolderThatCannotBeListedWholeIsReported) {
    ASSERT_FALSE(Backup(false));
    const std::string first = ReadFile(archive);
    fs::create_directories(source + "/cut");
    fs::create_directories(source + "/locked");
    for (const char* name : {"a", "b", "c"}) WriteFile(source + "/cut/" + name, name);
    WriteFile(source + "/locked/x", "x");
    {
        Callback cb;
        RestoreTest::BrokenListing from(source);
        // The first of the two met, in the listing's order.
        const uint32_t code = Backup(true, 0, &cb, &from).Code();
        EXPECT_TRUE(code == PErr::ReadError || code == PErr::OpenError) << code;
        EXPECT_EQ(cb.errors.size(), 1u);
        EXPECT_TRUE(ReadFile(archive) == first);
    }
    Callback cb;
    cb.answers = {BackupAnswer::Ignore};
    RestoreTest::BrokenListing from(source);
    ASSERT_FALSE(Backup(true, 0, &cb, &from));
    std::set<uint32_t> reported(cb.errors.begin(), cb.errors.end());
    EXPECT_EQ(reported, (std::set<uint32_t>{PErr::ReadError, PErr::OpenError}));
    Opened o = Open();
    ASSERT_TRUE(o.essence);
    size_t cut = 0;
    for (const auto& [name, listed] : PitListing(*o.essence, 1))
        cut += name.rfind("cut/", 0) == 0 && listed.type == FileType::Regular;
    EXPECT_EQ(cut, 1u);
}

// A cancel that comes while files are being read ahead ends the run with
// the cancel and cuts the archive back to its earlier pits.
TEST_F(FileBackup, CancelWhileReadingAheadKeepsTheEarlierPits) {
    ASSERT_FALSE(Backup(false));
    const std::string first = ReadFile(archive);
    const auto listing = ListSource(source);
    fs::create_directories(source + "/added");
    for (int i = 0; i < 400; ++i)
        WriteFile(source + "/added/" + std::to_string(i), Random(32768, uint32_t(i)));
    // The cancel comes once 3 of the 12.5 MiB added are written: the
    // percentages alone are no sure trigger, as they start only once the
    // backup's count of the total is in, and a loaded machine may have it
    // only after the last file.
    class CancellingOutput final : public rio_file {
    public:
        CancellingOutput(rio_file* inner, uint64_t limit) : inner_(inner), limit_(limit) {}
        void Read(void* b, uint32_t s, uint32_t& c) override {
            inner_->Read(b, s, c);
            if (inner_->Failed()) SetError(inner_->TakeError());
        }
        void Write(const void* b, uint32_t s, uint32_t& c) override {
            inner_->Write(b, s, c);
            if (inner_->Failed()) SetError(inner_->TakeError());
            Activity* a = activity.load();
            if (a && uint64_t(inner_->SeekCurrent(0)) >= limit_) a->Cancel();
        }
        int64_t SeekSet(int64_t p) override { return inner_->SeekSet(p); }
        int64_t SeekCurrent(int64_t d) override { return inner_->SeekCurrent(d); }
        int64_t SeekEnd(int64_t d) override { return inner_->SeekEnd(d); }
        void SetSize(int64_t n) override {
            inner_->SetSize(n);
            if (inner_->Failed()) SetError(inner_->TakeError());
        }
        std::atomic<Activity*> activity{nullptr};

    private:
        rio_file* inner_;
        uint64_t limit_;
    };
    Callback cb;
    cb.cancel_at_percent = 30;
    Common::Error e;
    {
        posix_dir folder(dir.Path());
        posix_dir src(source);
        std::unique_ptr<rio_file> file(folder.OpenFileReadWrite(u"archive.pit", false));
        ASSERT_TRUE(file);
        CancellingOutput out(file.get(), first.size() + 3 * 1024 * 1024);
        auto archiver = CreateArchiver(&out, PasswordRecord{u"", 3}, 0, &e);
        ASSERT_TRUE(archiver) << std::hex << e.Code();
        auto backuper = archiver->StartBackup(&src, 0, &cb);
        ASSERT_TRUE(backuper);
        cb.activity = backuper.get();
        out.activity = backuper.get();
        e = backuper->Run();
    }
    EXPECT_EQ(e.Code(), PErr::Cancelled);
    EXPECT_TRUE(ReadFile(archive) == first);
    Opened o = Open();
    ASSERT_TRUE(o.essence);
    uint32_t count = 0;
    o.essence->PitCount(count);
    EXPECT_EQ(count, 1u);
    ExpectSame(PitListing(*o.essence, 0), listing);
}

// The run's position is what the archive's output has taken, while the
// output is slower than the reading: each percentage reported is set
// beside the bytes of the output's writes that had returned. Counted when
// the files' bytes were handed to the writer, it ran ahead by all the
// writer holds (its segments in flight, two for each processor, and the
// output gathered for one write), many megabytes. Stored random bytes,
// so that the archive is never smaller than the files' bytes written.
TEST_F(FileBackup, ThePositionIsWhatTheOutputHasTaken) {
    const std::string paced = dir.File("paced");
    fs::create_directories(paced);
    constexpr uint32_t kFiles = 32;
    constexpr uint64_t kFileBytes = 1 << 20;
    std::mt19937 gen(7);
    for (uint32_t i = 0; i < kFiles; ++i) {
        std::string bytes(kFileBytes, '\0');
        for (auto& c : bytes) c = char(gen());
        WriteFile(paced + "/f" + std::to_string(i), bytes);
    }
    constexpr uint64_t kTotal = kFiles * kFileBytes;
    ArchiveTest::HeldOutput out;
    struct Shown final : BackupCallback {
        explicit Shown(ArchiveTest::HeldOutput& o) : out(o) {}
        void ShowText(const std::u16string&) override {}
        void ShowPercent(int percent) override { seen.push_back({percent, out.Size()}); }
        int32_t OnBackupError(i_dir*, const file_identifier*, const Common::Error&) override {
            return BackupAnswer::Abort;
        }
        ArchiveTest::HeldOutput& out;
        std::vector<std::pair<int, uint64_t>> seen;  // the run's thread only
    } shown(out);
    std::future<Common::Error> run;
    {
        posix_dir src(paced);
        // Level 0: stored.
        auto creator = CreateCreator(&out, PasswordRecord{u"", 1}, nullptr);
        auto backuper = creator->StartBackup(&src, 0, &shown);
        ASSERT_TRUE(backuper);
        run = std::async(std::launch::async, [&] {
            const Common::Error e = backuper->Run();
            out.Ended();
            return e;
        });
        // Every write waits until this thread lets it through, one at a
        // time, so the output is the stage the run waits for.
        while (out.WaitForWrite()) out.Let();
        ASSERT_FALSE(run.get());
    }
    ASSERT_FALSE(shown.seen.empty());
    uint32_t rises = 0;
    int last = 0;
    for (const auto& [percent, taken] : shown.seen) {
        SCOPED_TRACE(testing::Message() << percent << " % with " << taken << " bytes taken");
        EXPECT_LE(uint64_t(percent) * kTotal / 100, taken) << "ahead of the archive's output";
        EXPECT_GE(percent, last) << "the position went back";
        if (percent > last && percent < 100) ++rises;
        last = percent;
    }
    // It rose with the output, not in one step at the end, and reached the
    // whole run once every file was written.
    EXPECT_GE(rises, 10u);
    EXPECT_EQ(shown.seen.back().first, 100);
    WriteFile(archive, out.Bytes());
    EXPECT_FALSE(Verify());
    Opened o = Open();
    ASSERT_TRUE(o.essence) << std::hex << o.error.Code();
    ExpectSame(PitListing(*o.essence, 0), ListSource(paced));
}

TEST_F(FileBackup, FailingOutputGivesItsErrorAndCutsBack) {
    ASSERT_FALSE(Backup(false));
    const std::string first = ReadFile(archive);
    WriteFile(source + "/docs/readme.txt", "changed\n");
    WriteFile(source + "/more", Random(1 << 20, 5));
    // The output fails after n more bytes: a full disk in the middle.
    class Failing final : public rio_file {
    public:
        Failing(std::string bytes, uint64_t limit) : limit_(limit) {
            inner_.reset(create_memory_file());
            uint32_t n = 0;
            inner_->Write(bytes.data(), uint32_t(bytes.size()), n);
            inner_->SeekSet(0);
        }
        void Read(void* b, uint32_t s, uint32_t& c) override {
            inner_->Read(b, s, c);
            if (inner_->Failed()) SetError(inner_->TakeError());
        }
        void Write(const void* b, uint32_t s, uint32_t& c) override {
            const uint64_t at = uint64_t(inner_->SeekCurrent(0));
            uint32_t room = at >= limit_ ? 0 : uint32_t(std::min<uint64_t>(s, limit_ - at));
            inner_->Write(b, room, c);
            if (c < s) RecordError(COMMON_HERE, PErr::DiskFull);
        }
        int64_t SeekSet(int64_t p) override { return inner_->SeekSet(p); }
        int64_t SeekCurrent(int64_t d) override { return inner_->SeekCurrent(d); }
        int64_t SeekEnd(int64_t d) override { return inner_->SeekEnd(d); }
        void SetSize(int64_t s) override { inner_->SetSize(s); }
        std::string Bytes() {
            inner_->SeekSet(0);
            std::string s(size_t(inner_->GetSize()), '\0');
            uint32_t n = 0;
            inner_->Read(s.data(), uint32_t(s.size()), n);
            return s;
        }

    private:
        std::unique_ptr<rio_file> inner_;
        uint64_t limit_;
    };
    for (uint64_t extra : {0ull, 5ull, 3000ull, 200000ull}) {
        SCOPED_TRACE(extra);
        Failing out(first, first.size() + extra);
        posix_dir src(source);
        Common::Error e;
        auto archiver = CreateArchiver(&out, PasswordRecord{}, 0, &e);
        ASSERT_TRUE(archiver);
        auto backuper = archiver->StartBackup(&src, 0, nullptr);
        ASSERT_TRUE(backuper);
        Common::Error run = backuper->Run();
        EXPECT_EQ(run.Code(), PErr::DiskFull);
        EXPECT_TRUE(IsEndOfData(run));
        backuper.reset();
        archiver.reset();
        EXPECT_TRUE(out.Bytes() == first);
    }
}

// The setting is stored as given; the writer's level is max(setting, 1) - 1,
// so 0 and 1 both store the data uncompressed.
TEST_F(FileBackup, CompressionSettingIsStoredAndSetsTheLevel) {
    WriteFile(source + "/zeros", std::string(1 << 16, '\0'));
    struct Case {
        uint32_t setting;
        bool stored_plain;
    } cases[] = {{0, true}, {1, true}, {2, false}, {7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        ASSERT_FALSE(Backup(false, 0, nullptr, nullptr, c.setting));
        Opened o = Open();
        ASSERT_TRUE(o.essence) << std::hex << o.error.Code();
        Pit* pit = nullptr;
        ASSERT_FALSE(o.essence->GetPit(0, pit));
        const PitHeader& header = static_cast<PitImpl*>(pit)->Data().Header();
        EXPECT_EQ(header.compression, c.setting);
        EXPECT_EQ(header.pit_number, 0u);
        EXPECT_EQ(header.pit_start, 0u);
        EXPECT_EQ(header.backup_kind, 2u);
        Header::Item* zeros = Find(*o.essence, 0, u"zeros");
        ASSERT_TRUE(zeros);
        if (c.stored_plain)
            EXPECT_GT(zeros->StoredLength(), 1u << 16);
        else
            EXPECT_LT(zeros->StoredLength(), 1u << 12);
        EXPECT_FALSE(Verify());
    }
}

// The file records of the first pit's data area: where each begins, and
// the name it carries.
std::vector<std::pair<uint64_t, std::u16string>> FileRecords(ri_file* file) {
    std::vector<std::pair<uint64_t, std::u16string>> out;
    CachedFile cache(file);
    ReaderImpl2 reader(&cache, 0, 0);
    uint8_t kind = 0;
    for (;;) {
        const uint64_t at = reader.Position();
        FileReader2* record = reader.OpenNextRecord(kind);
        if (!record || kind == RecordKind::PitHeader) break;
        std::vector<uint8_t> body;
        if (TestSupport::Thrown([&] { ReadRecordPayload(record, 1 << 24, body); })) break;
        reader.CloseRecord();
        if (kind != RecordKind::File || body.size() < 4) continue;
        std::u16string name;
        const uint32_t n = Processor::Bytes::GetLe32(body.data());
        for (uint32_t i = 0; i < n && 4 + 2 * i + 1 < body.size(); ++i)
            name += char16_t(Processor::Bytes::GetLe16(body.data() + 4 + 2 * i));
        out.emplace_back(at, name);
    }
    return out;
}

// A retried entry gets a second file record; its data start names that
// one, and its data is what the file holds.
TEST_F(FileBackup, RetriedEntryNamesItsSecondFileRecord) {
    WriteFile(source + "/flaky", Random(70000, 4));
    auto failed = std::make_shared<std::set<std::string>>();
    FlakyDir flaky(source, failed);
    Callback cb;
    cb.answers = {BackupAnswer::Retry};
    ASSERT_FALSE(Backup(false, 0, &cb, &flaky));
    EXPECT_EQ(cb.errors, (std::vector<uint32_t>{PErr::ReadError}));
    Opened o = Open();
    ASSERT_TRUE(o.essence);
    Header::Item* item = Find(*o.essence, 0, u"flaky");
    ASSERT_TRUE(item);
    std::vector<uint64_t> records;
    for (const auto& [at, name] : FileRecords(o.file.get()))
        if (name == u"flaky") records.push_back(at);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(item->data_start, records[1]);
    ExpectSame(PitListing(*o.essence, 0), ListSource(source));
    EXPECT_FALSE(Verify());
}

// Ignoring a failing folder leaves it and everything below out, without a
// question for anything below it.
TEST_F(FileBackup, IgnoredFolderSkipsItsWholeSubtree) {
    fs::create_directories(source + "/bad dir/inner");
    WriteFile(source + "/bad dir/one", Random(30000, 5));
    WriteFile(source + "/bad dir/inner/two", Random(30000, 6));
    Callback cb;
    cb.answers = {BackupAnswer::Ignore};
    FailingDir failing(source);
    ASSERT_FALSE(Backup(false, 0, &cb, &failing));
    // Only the folder itself was asked about.
    EXPECT_EQ(cb.errors, (std::vector<uint32_t>{PErr::ReadError}));
    Opened o = Open();
    ASSERT_TRUE(o.essence);
    EXPECT_FALSE(Find(*o.essence, 0, u"bad dir"));
    // Nothing below the folder was written.
    for (const auto& [at, name] : FileRecords(o.file.get()))
        EXPECT_TRUE(name != u"one" && name != u"inner" && name != u"two") << Native(name.c_str());
    auto want = ListSource(source);
    for (const char* gone : {"bad dir", "bad dir/one", "bad dir/inner", "bad dir/inner/two"})
        want.erase(gone);
    ExpectSame(PitListing(*o.essence, 0), want);
    EXPECT_FALSE(Verify());
}

// A cancel that comes while a large record is being read stops the check
// at the next block: no percent is shown after it.
TEST_F(FileBackup, VerifyCancelledWhileReadingStopsAtTheNextBlock) {
    // One large file: its records are checked by one reader, block by
    // block.
    const std::string one = dir.File("one");
    fs::create_directories(one);
    WriteFile(one + "/big.bin", Random(8 << 20, 2));
    posix_dir from(one);
    ASSERT_FALSE(Backup(false, 0, nullptr, &from));
    struct Cancelling final : Progress {
        Activity* job = nullptr;
        std::vector<int> percents;
        int after_cancel = 0;
        void ShowText(const std::u16string&) override {}
        void ShowPercent(int percent) override {
            if (job->IsCancelled()) ++after_cancel;
            percents.push_back(percent);
            if (percent > 0 && percent < 100) job->Cancel();
        }
    } sink;
    Opened o = Open();
    ASSERT_TRUE(o.essence);
    auto verifier = o.essence->CreateVerifier(&sink);
    sink.job = verifier.get();
    EXPECT_EQ(verifier->Run().Code(), PErr::Cancelled);
    ASSERT_GE(sink.percents.size(), 2u);
    EXPECT_LT(sink.percents.back(), 100);
    EXPECT_EQ(sink.after_cancel, 0);
    // Uncancelled, the same archive checks whole.
    EXPECT_FALSE(Verify());
}

// Without a password the archive opens unlocked; a wrong password locks it
// until the right one (here the empty one) is given again.
TEST_F(FileBackup, WrongPasswordLocksAnOpenArchive) {
    ASSERT_FALSE(Backup(false));
    Opened o = Open();
    ASSERT_TRUE(o.essence);
    uint32_t count = 0;
    EXPECT_FALSE(o.essence->PitCount(count));
    EXPECT_EQ(count, 1u);
    EXPECT_FALSE(o.essence->SetPassword(u"x"));
    EXPECT_EQ(o.essence->PitCount(count).Code(), PErr::AccessDenied);
    EXPECT_FALSE(o.essence->CreateRestorer(0, nullptr, 0, nullptr, nullptr));
    EXPECT_TRUE(o.essence->SetPassword(u""));
    EXPECT_FALSE(o.essence->PitCount(count));
}

TEST_F(FileBackup, PasswordLocksTheArchive) {
    {
        posix_dir folder(dir.Path());
        posix_dir src(source);
        std::unique_ptr<rio_file> file(folder.CreateFile(u"archive.pit", false, nullptr));
        auto creator = CreateCreator(file.get(), PasswordRecord{u"secret", 2}, nullptr);
        auto backuper = creator->StartBackup(&src, 0, nullptr);
        ASSERT_FALSE(backuper->Run());
    }
    Opened o = Open();
    ASSERT_TRUE(o.essence);
    uint32_t count = 7;
    EXPECT_EQ(o.essence->PitCount(count).Code(), PErr::AccessDenied);
    Pit* pit = nullptr;
    EXPECT_EQ(o.essence->GetPit(0, pit).Code(), PErr::AccessDenied);
    EXPECT_FALSE(o.essence->SetPassword(u"wrong"));
    EXPECT_TRUE(o.essence->SetPassword(u"secret"));
    EXPECT_FALSE(o.essence->PitCount(count));
    EXPECT_EQ(count, 1u);
    // No append without the password.
    posix_dir src(source);
    auto archiver = CreateArchiver(o.file.get(), PasswordRecord{}, 0, nullptr);
    ASSERT_TRUE(archiver);
    EXPECT_FALSE(archiver->StartBackup(&src, 0, nullptr));
}

// A trailer inside the archive that names a wrong header position, or has
// lost its magic, leaves the older pits unreachable: the check says so,
// although every record is sound.
TEST_F(FileBackup, TheCheckHoldsEveryTrailerToItsSection) {
    ASSERT_FALSE(Backup(false));
    const uint64_t first_end = fs::file_size(archive);
    ASSERT_FALSE(Backup(true));
    ASSERT_FALSE(Verify());
    const std::string good = ReadFile(archive);
    namespace B = Processor::Bytes;
    const uint64_t at = first_end - 12;
    const uint64_t named = B::GetLe64(reinterpret_cast<const uint8_t*>(&good[at]));
    auto changed = [&](uint64_t offset, uint64_t value, int bytes) {
        std::string s = good;
        for (int i = 0; i < bytes; ++i) s[at + offset + i] = char(value >> (8 * i));
        return s;
    };
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"position one further", changed(0, named + 1, 8)},
        {"position one before", changed(0, named - 1, 8)},
        {"position of the file's start", changed(0, 0, 8)},
        {"magic damaged", changed(8, 0x12345678, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(archive, c.bytes);
        const Common::Error e = Verify();
        EXPECT_EQ(e.Code(), PErr::Corrupted) << std::hex << e.Code();
    }
    WriteFile(archive, good);
    EXPECT_FALSE(Verify());
}

TEST_F(FileBackup, HostileArchivesGiveClearErrors) {
    ASSERT_FALSE(Backup(false));
    ASSERT_FALSE(Backup(true));
    const std::string good = ReadFile(archive);
    namespace B = Processor::Bytes;
    auto with_trailer = [&](uint64_t position) {
        std::string s = good;
        B::PutLe64(reinterpret_cast<uint8_t*>(&s[s.size() - 12]), position);
        return s;
    };
    struct Case {
        const char* what;
        std::string bytes;
        bool opens;
        uint32_t error;
    } cases[] = {
        {"trailer outside the file", with_trailer(good.size() * 4), false, PErr::Corrupted},
        {"trailer on itself", with_trailer(good.size() - 12), false, PErr::Corrupted},
        {"no magic and no earlier pit", std::string(100, 'z'), false, 0},
        {"CRC damage in the newest section",
         good.substr(0, good.size() - 20) + "\x01" + good.substr(good.size() - 19), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(archive, c.bytes);
        Opened o = Open();
        EXPECT_EQ(bool(o.essence), c.opens);
        if (!c.opens) {
            EXPECT_EQ(o.error.Code(), c.error);
        }
    }
}

namespace {

// One walk over the tree and the source to its end: each entry as
// "depth name state", in the walk's order.
std::vector<std::string> WalkAll(Header::Slot& root, const std::string& source) {
    posix_dir src(source);
    std::vector<std::string> seen;
    for (BackupWalk walk(&root, &src); !walk.AtEnd(); walk.Advance()) {
        const BackupWalk::Entry& e = walk.Current();
        seen.push_back(std::to_string(e.depth) + " " + Native(e.item->name.c_str()) + " " +
                       std::to_string(e.item->state));
    }
    return seen;
}

// The tree of the next pit: clones of this one's items.
std::unique_ptr<Header::Slot> NextPit(const Header::Slot& root) {
    auto next = std::make_unique<Header::Slot>();
    for (const auto& c : root.Children()) next->AddChild(c->Clone(true));
    return next;
}

const Header::Item* Child(const Header::Slot& slot, const std::u16string& name) {
    for (const auto& c : slot.Children())
        if (c->name == name) return c.get();
    return nullptr;
}

}  // namespace

// The walk over four pits of one folder: every entry new at first, folders
// before their contents; then unchanged, changed, absent, absent before and
// back again; names that differ in case only are two entries; a folder
// that went away takes its contents with it.
TEST(BackupWalk, MarksEachEntryAcrossPits) {
    TestSupport::TempDir dir;
    const std::string src = dir.File("src");
    fs::create_directories(src + "/dir/deeper");
    WriteFile(src + "/dir/inner", "inner");
    WriteFile(src + "/dir/deeper/leaf", "leaf");
    WriteFile(src + "/case", "lower");
    WriteFile(src + "/same", "same");
    WriteFile(src + "/changed", "before");
    WriteFile(src + "/gone", "gone");

    Header::Slot first;
    std::vector<std::string> order = WalkAll(first, src);
    // Every entry once, all new; each folder right before its contents.
    ASSERT_EQ(order.size(), 8u);
    for (const std::string& s : order) EXPECT_EQ(s.back(), '1') << s;
    auto at = [&](const std::string& s) {
        return std::find(order.begin(), order.end(), s) - order.begin();
    };
    EXPECT_EQ(at("1 inner 1") > at("0 dir 1"), true);
    EXPECT_EQ(at("2 leaf 1"), at("1 deeper 1") + 1);

    fs::remove(src + "/gone");
    fs::remove_all(src + "/dir");
    WriteFile(src + "/changed", "after, longer");
    fs::last_write_time(src + "/changed",
                        fs::last_write_time(src + "/changed") + std::chrono::seconds(5));
    WriteFile(src + "/Case", "upper");
    auto second = NextPit(first);
    WalkAll(*second, src);
    struct Want {
        const char16_t* name;
        uint32_t state;
    };
    auto expect = [](const Header::Slot& root, std::initializer_list<Want> wants) {
        for (const Want& w : wants) {
            const Header::Item* item = Child(root, w.name);
            ASSERT_TRUE(item) << Native(w.name);
            EXPECT_EQ(item->state, w.state) << Native(w.name);
        }
    };
    expect(*second, {{u"same", ItemState::Unchanged},
                     {u"case", ItemState::Unchanged},
                     {u"Case", ItemState::New},
                     {u"changed", ItemState::Changed},
                     {u"gone", ItemState::Absent},
                     {u"dir", ItemState::Absent}});
    const Header::Item* gone_dir = Child(*second, u"dir");
    ASSERT_TRUE(gone_dir);
    expect(*gone_dir, {{u"inner", ItemState::Absent}, {u"deeper", ItemState::Absent}});

    auto third = NextPit(*second);
    WalkAll(*third, src);
    expect(*third, {{u"gone", ItemState::AbsentBefore},
                    {u"dir", ItemState::AbsentBefore},
                    {u"changed", ItemState::Unchanged},
                    {u"Case", ItemState::Unchanged}});
    expect(*Child(*third, u"dir"), {{u"inner", ItemState::AbsentBefore}});

    WriteFile(src + "/gone", "back");
    auto fourth = NextPit(*third);
    WalkAll(*fourth, src);
    expect(*fourth, {{u"gone", ItemState::New}, {u"dir", ItemState::AbsentBefore}});
}

// Two links of one file carry one identity; a file with one link carries
// none.
TEST(BackupWalk, HardLinksShareTheirIdentity) {
    TestSupport::TempDir dir;
    const std::string src = dir.File("src");
    fs::create_directories(src);
    WriteFile(src + "/a", "shared");
    fs::create_hard_link(src + "/a", src + "/b");
    WriteFile(src + "/single", "one");
    Header::Slot root;
    WalkAll(root, src);
    const Header::Item* a = Child(root, u"a");
    const Header::Item* b = Child(root, u"b");
    const Header::Item* single = Child(root, u"single");
    ASSERT_TRUE(a && b && single);
    EXPECT_EQ(memcmp(a->identity, b->identity, sizeof a->identity), 0);
    EXPECT_EQ(Processor::Bytes::GetLe32(a->identity + 12), 2u);
    const uint8_t zero[16] = {};
    EXPECT_NE(memcmp(a->identity, zero, sizeof zero), 0);
    EXPECT_EQ(memcmp(single->identity, zero, sizeof zero), 0);
}

namespace {

// Counts the reads that reach an archive held in memory.
class CountingInput final : public ri_file {
public:
    explicit CountingInput(std::string data) : data_(std::move(data)) {}
    void Read(void* buffer, uint32_t size, uint32_t& count) override {
        ++reads;
        count = 0;
        if (at_ >= data_.size()) return;
        count = uint32_t(std::min<uint64_t>(size, data_.size() - at_));
        std::memcpy(buffer, data_.data() + at_, count);
        at_ += count;
    }
    int64_t SeekSet(int64_t position) override { return at_ = uint64_t(position), position; }
    int64_t SeekCurrent(int64_t delta) override { return SeekSet(int64_t(at_) + delta); }
    int64_t SeekEnd(int64_t delta) override { return SeekSet(int64_t(data_.size()) + delta); }
    int reads = 0;

private:
    std::string data_;
    uint64_t at_ = 0;
};

}  // namespace

// The newest section of an archive written here carries every earlier
// pit's header: the depository lists all pits from it, and finding the
// oldest reads nothing more.
TEST_F(FileBackup, EveryPitIsKnownFromTheNewestSection) {
    ASSERT_FALSE(Backup(false));
    for (int i = 0; i < 3; ++i) {
        WriteFile(source + "/docs/readme.txt", "version " + std::to_string(i));
        ASSERT_FALSE(Backup(true));
    }
    CountingInput in(ReadFile(archive));
    Common::Error e;
    Depository depository(&in, e);
    ASSERT_FALSE(e) << std::hex << e.Code();
    ASSERT_EQ(depository.PitCount(), 4u);
    const int reads = in.reads;
    uint64_t previous_start = 0;
    for (uint32_t number = 0; number < 4; ++number) {
        SCOPED_TRACE(number);
        PitImpl* pit = depository.GetPit(number, e);
        ASSERT_TRUE(pit) << std::hex << e.Code();
        EXPECT_EQ(pit->GetPitNumber(), number);
        if (number) {
            EXPECT_GT(pit->Data().Header().pit_start, previous_start);
        }
        previous_start = pit->Data().Header().pit_start;
    }
    EXPECT_EQ(in.reads, reads);
    // One above the newest is not there, and no cause is given.
    EXPECT_FALSE(depository.GetPit(4, e));
    EXPECT_EQ(e.Code(), Err::PitNotFound);
    EXPECT_FALSE(e.GetCause());
}

// A pit's contents walked as a person browses a folder tree: paths with
// drive names, "..", folders the pit does not hold, deleted entries that
// listings hide but a path still opens, and how folders compare.
TEST_F(FileBackup, PitContentsWalkLikeAFolderTree) {
    fs::create_directories(source + "/C:\\/Windows");
    WriteFile(source + "/C:\\/Windows/win.ini", "[boot]\n");
    fs::create_directories(source + "/docs/2004");
    ASSERT_FALSE(Backup(false));
    fs::remove(source + "/docs/readme.txt");
    ASSERT_FALSE(Backup(true));
    Opened o = Open();
    ASSERT_TRUE(o.essence) << std::hex << o.error.Code();
    Pit* pit = nullptr;
    ASSERT_FALSE(o.essence->GetPit(1, pit));
    std::unique_ptr<i_dir> top(pit->OpenContents());
    auto path_of = [](i_dir* d) {
        auto* p = dynamic_cast<PitDir*>(d);
        return p ? p->Path() : std::u16string(u"<not a pit folder>");
    };
    auto names = [](i_dir* d) {
        std::vector<std::u16string> out;
        std::unique_ptr<i_dir::iterator> it(d->Iterate());
        for (; it && it->Succeeded(); it->Next()) out.push_back(it->GetName());
        std::sort(out.begin(), out.end());
        return out;
    };

    struct Case {
        const char16_t* from;  // opened from the top first; empty: the top
        const char16_t* name;
        const char16_t* path;  // null: a DummyDir
    } cases[] = {
        {u"", u"docs/2004", u"docs/2004/"},
        {u"", u"C:/Windows", u"C:\\/Windows/"},
        {u"", u"C:\\Windows", u"C:\\/Windows/"},
        {u"", u".", u""},
        {u"docs/deep/deeper", u"..", u"docs/deep/"},
        {u"docs/deep", u"..", u"docs/"},
        {u"docs", u"..", nullptr},
        {u"", u"..", nullptr},
        {u"", u"no/such", nullptr},
        {u"", u"empty", nullptr},  // a file, not a folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Native(c.from) + " -> " + Native(c.name));
        std::unique_ptr<i_dir> from(*c.from ? top->OpenDirectory(c.from) : nullptr);
        i_dir* base = from ? from.get() : top.get();
        ASSERT_TRUE(dynamic_cast<PitDir*>(base));
        std::unique_ptr<i_dir> got(base->OpenDirectory(c.name));
        ASSERT_TRUE(got);
        if (!c.path) {
            ASSERT_TRUE(dynamic_cast<DummyDir*>(got.get()));
            EXPECT_FALSE(got->Iterate());
            EXPECT_EQ(got->ErrorCode(), PErr::NotFound);
            EXPECT_FALSE(got->OpenFile(u"win.ini", false));
            // ".." of a stand-in folder is the folder it was opened from.
            std::unique_ptr<i_dir> back(got->OpenDirectory(u".."));
            EXPECT_EQ(path_of(back.get()), path_of(base));
            continue;
        }
        EXPECT_EQ(path_of(got.get()), std::u16string(c.path));
    }
    std::unique_ptr<i_dir> windows(top->OpenDirectory(u"C:/Windows"));
    EXPECT_EQ(names(windows.get()), std::vector<std::u16string>{u"win.ini"});

    // The deleted file is not listed in the newer pit, yet its path opens
    // the data the first pit stored.
    std::unique_ptr<i_dir> docs(top->OpenDirectory(u"docs"));
    const auto listed = names(docs.get());
    EXPECT_EQ(std::count(listed.begin(), listed.end(), u"readme.txt"), 0);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), u"2004"), 1);
    std::unique_ptr<si_file> gone(docs->OpenFile(u"readme.txt", false));
    ASSERT_TRUE(gone) << std::hex << docs->ErrorCode();
    char bytes[32] = {};
    uint32_t n = 0;
    gone->Read(bytes, sizeof bytes, n);
    EXPECT_EQ(std::string(bytes, n), "read me\n");
    // Looked up as an entry, it is not there (never the entry after it).
    PitDirFileIdentifier readme(u"readme.txt");
    std::unique_ptr<i_dir::iterator> by_id(docs->FindEntryById(&readme));
    EXPECT_FALSE(by_id) << Native(by_id ? by_id->GetName() : u"");
    EXPECT_FALSE(std::unique_ptr<i_dir::iterator>(docs->FindEntry(u"readme.txt")));
    PitDirFileIdentifier deep(u"deep");
    std::unique_ptr<i_dir::iterator> found(docs->FindEntryById(&deep));
    ASSERT_TRUE(found);
    EXPECT_EQ(std::u16string(found->GetName()), u"deep");

    // A folder without entries has no first entry.
    std::unique_ptr<i_dir> empty(top->OpenDirectory(u"docs/2004"));
    std::unique_ptr<i_dir::iterator> none(empty->Iterate());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->ErrorCode(), PErr::EndOfFile);

    struct Compare {
        i_dir* a;
        i_dir* b;
        int32_t want;
    } compares[] = {
        {top.get(), empty.get(), 1},   {top.get(), docs.get(), 1},
        {empty.get(), docs.get(), 2},  {windows.get(), empty.get(), 2},
        {empty.get(), empty.get(), 0}, {top.get(), top.get(), 0},
    };
    for (const Compare& c : compares)
        EXPECT_EQ(c.a->CompareDirectory(c.b), c.want)
            << Native(path_of(c.a).c_str()) << " / " << Native(path_of(c.b).c_str());
    std::unique_ptr<i_dir> dummy(docs->OpenDirectory(u"nothing"));
    EXPECT_EQ(dummy->CompareDirectory(docs.get()), 1);
    EXPECT_EQ(dummy->CompareDirectory(windows.get()), 2);

    // Every opening is a folder of its own; dropping one leaves the pit.
    std::unique_ptr<i_dir> first(pit->OpenContents());
    std::unique_ptr<i_dir> second(pit->OpenContents());
    EXPECT_NE(first.get(), second.get());
    const auto before = names(first.get());
    first.reset();
    EXPECT_EQ(names(second.get()), before);
    EXPECT_EQ(names(std::unique_ptr<i_dir>(pit->OpenContents()).get()), before);

    // The identifier is the creation time and its complement.
    uint8_t id[16];
    pit->GetIdentifier(id);
    const uint64_t t = pit->GetCreationTime();
    EXPECT_NE(t, 0u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(id[i], uint8_t(t >> (8 * i)));
        EXPECT_EQ(id[8 + i], uint8_t(~t >> (8 * i)));
    }
}

// A pit from before times were kept, whose item tree is damaged: it still
// has its identifier and opens as a top folder without entries.
TEST(ArchivePit, TimeZeroAndUnreadableTree) {
    ArchiveTest::StringOutput out;
    BufferUsurerImpl pool;
    UsurerFileWriter file(&out, &pool);
    WriterImpl writer(&file, &pool, 6);
    auto raw = [&](uint8_t kind, const std::vector<uint8_t>& body) {
        std::unique_ptr<FileWriter> rec;
        ASSERT_FALSE(writer.OpenRecord(rec, kind));
        if (!body.empty()) {
            auto block = rec->GetBuffer(int64_t(body.size()));
            memcpy(block->data, body.data(), body.size());
            rec->PutBuffer(std::move(block));
        }
        ASSERT_FALSE(rec->Finish());
    };
    PitHeader header(u"old", u"", 0, 0, 0, 2, 0);
    ASSERT_EQ(header.creation_time, 0u);
    std::vector<uint8_t> body;
    header.Write(body);
    raw(RecordKind::PitHeader, body);
    raw(RecordKind::ItemTree, {0xFF, 0xFF, 0xFF, 0xFF});  // a child count past the record
    raw(RecordKind::End, {});
    ASSERT_NO_THROW(WriteTrailer(&file, 0));

    ArchiveTest::StringInput in(out.bytes);
    Common::Error e;
    Depository depository(&in, e);
    ASSERT_FALSE(e) << std::hex << e.Code();
    PitImpl* pit = depository.GetPit(0, e);
    ASSERT_TRUE(pit) << std::hex << e.Code();
    EXPECT_EQ(pit->GetComment(), u"old");
    uint8_t id[16];
    pit->GetIdentifier(id);
    const uint8_t want[16] = {0,    0,    0,    0,    0,    0,    0,    0,
                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(memcmp(id, want, 16), 0);

    std::unique_ptr<i_dir> top(pit->OpenContents());
    ASSERT_TRUE(top);
    std::unique_ptr<i_dir::iterator> it(top->Iterate());
    ASSERT_TRUE(it);
    EXPECT_EQ(it->ErrorCode(), PErr::EndOfFile);
    EXPECT_EQ(pit->Data().LoadError().Code(), PErr::Corrupted);
    EXPECT_FALSE(top->OpenFile(u"anything", false));
    EXPECT_EQ(top->ErrorCode(), PErr::NotFound);
}

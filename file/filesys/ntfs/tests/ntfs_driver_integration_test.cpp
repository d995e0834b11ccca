// The NTFS driver over volumes made by mkntfs: what ntfs-3g wrote is read
// back through the driver's Windows view, what the driver writes is read
// back by ntfs-3g's tools (ntfsls, ntfscat, ntfsinfo, a read-only mount)
// and judged by ntfsfix -n, and one file is backed up and restored onto a
// fresh volume. Volumes Windows left inconsistent are served read-only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "fdisk/ver2/image_file_disk.h"
#include "file/file_backup.h"
#include "file/filesys/backup_objects.h"
#include "file/filesys/backup_runs.h"
#include "file/filesys/dir_cache.h"
#include "file/filesys/ntfs/ntfs_objects.h"
#include "file/filesys/ntfs/ntfs_volume.h"
#include "file/filesys/ntfs/record_format.h"
#include "file/filesys/ntfs/tests/volume_fixture.h"
#include "processor/byte_order.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/thrown.h"
#include "testkit/tools.h"

namespace ntfs {
namespace {

using namespace ntfs::testing;
using TestSupport::RunTool;

// Runs most of its cases once for each of four sector and cluster sizes, and the others on one
// fixed volume or on a boot sector built in memory. A parameterised test starts from a fresh image
// in its own temporary directory and reaches the volume through the served root directory or, one
// layer lower, through the driver's file, directory, backup and restore objects. What was written
// is judged by outside tools only after the served volume has been closed or has left its scope,
// so they see the image and not cached state. Tests that expect no change compare the whole image
// with a copy read before serving. Failures show up in two forms: the directory and file
// interfaces keep an error code until it is reset, while the objects below them throw.
struct Shape {
    uint32_t sector;
    uint32_t cluster;
};

// Builds the suffix that gtest puts on each instance of a test, so a failing run shows its sizes:
// Shape{512, 65536} becomes "s512_c65536". The suffix must be unique and free of spaces and
// punctuation, so a new shape needs its own pair of numbers.
std::string Name(const ::testing::TestParamInfo<Shape>& i) {
    return "s" + std::to_string(i.param.sector) + "_c" + std::to_string(i.param.cluster);
}

// Built from the whole range, so zero bytes inside the data are kept; the result can be compared
// directly with ReadFile and with the captured output of a tool.
std::string AsText(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

// Widens one char to one UTF-16 unit and converts no encoding, so it is right for ASCII names
// only, such as those used in these tests.
std::u16string U16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// The reverse of U16: it keeps the low byte of each unit up to the terminator, and a null pointer
// gives an empty string. A name outside ASCII would lose its upper bytes here.
std::string Narrow(const char16_t* s) {
    std::string out;
    for (; s && *s; ++s) out.push_back(char(*s));
    return out;
}

// Creates or truncates the file and writes the bytes in portions. A failure is recorded at once
// with its code and also returned as false, so callers put the call in ASSERT_TRUE to stop there.
// With no bytes the loop is skipped and an empty file remains.
bool WriteFile(rio_dir* dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::unique_ptr<ro_file> f(dir->CreateFile(U16(name).c_str(), false, nullptr));
    if (!f || dir->Failed()) {
        ADD_FAILURE() << name << ": " << std::hex << dir->ErrorCode();
        return false;
    }
    size_t at = 0;
    while (at < bytes.size()) {
        // 70000 is no multiple of 512, so the second portion starts inside a sector and inside a
        // cluster. 200000 bytes go out as 70000, 70000 and 60000, which makes the driver join
        // neighbouring writes within one cluster.
        const uint32_t n = uint32_t(std::min<size_t>(bytes.size() - at, 70000));
        uint32_t done = 0;
        f->Write(bytes.data() + at, n, done);
        // A short count is treated like an error, even if the file reports none.
        if (f->Failed() || done != n) {
            ADD_FAILURE() << name << " write: " << std::hex << f->ErrorCode();
            return false;
        }
        at += n;
    }
    return true;
}

// Reads the whole file by name. If it can't be opened, the failure is recorded, the directory's
// error is cleared so later calls start fresh, and a marker text is returned that won't match the
// expected content. If a read fails midway, what was read so far is returned.
std::string ReadFile(rio_dir* dir, const std::string& name) {
    std::unique_ptr<ri_file> f(dir->OpenFile(U16(name).c_str(), false));
    if (!f || dir->Failed()) {
        ADD_FAILURE() << name << ": " << std::hex << dir->ErrorCode();
        dir->ResetError();
        return "<unreadable>";
    }
    std::string out;
    std::vector<char> b(50000);
    for (;;) {
        uint32_t n = 0;
        f->Read(b.data(), uint32_t(b.size()), n);
        if (f->Failed()) {
            ADD_FAILURE() << name << " read: " << std::hex << f->ErrorCode();
            return out;
        }
        // A count of zero without an error marks the end of the file, so an empty file returns
        // here after the first call.
        if (n == 0) return out;
        out.append(b.data(), n);
    }
}

// The visible names of a directory, in listing order, with their short
// names where they have one.
std::map<std::string, std::string> Listing(rio_dir* dir) {
    std::map<std::string, std::string> names;
    std::unique_ptr<i_dir::iterator> it(dir->Iterate());
    if (!it) return names;
    // A new iterator already stands on the first entry, so it is read before Next is called. For
    // an empty folder it starts out failed, with the code for the end of the list, and the loop
    // isn't entered.
    for (; it->Succeeded(); it->Next()) {
        const char16_t* s = it->GetShortName();
        // An empty value means that the entry has no short name. The map sorts by name and folds
        // equal names into one, so its size counts distinct visible names.
        names[Narrow(it->GetName())] = s ? Narrow(s) : "";
    }
    return names;
}

// A failing tool is recorded but doesn't end the test; whatever it printed is still returned, and
// the caller's comparison then most likely fails as well.
std::string ToolCat(const std::string& image, const std::string& path) {
    auto r = RunTool({"ntfscat", image, path});
    EXPECT_EQ(r.status, 0) << path << ": " << r.err;
    return r.out;
}

// With -n ntfsfix only checks and writes nothing, so the image can be examined further afterwards.
// The failure with the tool's output is recorded here; the return value lets a caller add its own
// context.
bool NothingToFix(const std::string& image) {
    auto r = RunTool({"ntfsfix", "-n", image});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r.status == 0;
}

// gtest makes a new fixture object for each test and each shape, so no test sees the volume or the
// files of another. The image lies inside the temporary directory, which must therefore outlive
// every use of it.
class NtfsDriverIntegration : public ::testing::TestWithParam<Shape> {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools(
                {"mkntfs", "ntfscp", "ntfsls", "ntfscat", "ntfsfix", "ntfsinfo"}))
            return;
        image_ = dir_.File("vol.img");
        ASSERT_TRUE(MakeVolume(image_, 48 << 20, GetParam().sector, GetParam().cluster));
    }
    // Puts the bytes into a file on the host and returns its path, as input for ntfscp or dd. The
    // name given here is the host's and is independent of the name the file later gets on the
    // volume.
    std::string Local(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string p = dir_.File(name);
        WriteWhole(p, bytes);
        return p;
    }

    TestSupport::TempDir dir_;
    std::string image_;
};

// Files that ntfscp wrote are listed and read byte for byte.
TEST_P(NtfsDriverIntegration, ReadsWhatNtfs3gWrote) {
    // The sizes cover different forms of storage: nothing at all, 100 bytes that fit inside a file
    // record, 70000 bytes that exceed even one 65536-byte cluster, and 1500000 bytes that take
    // ReadFile many rounds.
    std::map<std::string, std::vector<uint8_t>> files = {
        {"empty.bin", {}},
        {"small.txt", RandomBytes(100, 1)},
        {"medium.bin", RandomBytes(70000, 2)},
        {"large.bin", RandomBytes(1500000, 3)},
    };
    for (const auto& [name, bytes] : files) ASSERT_TRUE(CopyIn(image_, Local(name, bytes), name));
    const bool labelled = TestSupport::HaveTool("ntfslabel");
    if (labelled) {
        auto r = RunTool({"ntfslabel", image_, "Windows disk"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // The copy is taken after ntfscp and ntfslabel have finished and before the driver starts, so
    // a difference at the end can come from the driver alone.
    const std::string before = ReadWhole(image_);
    auto s = Serve(image_, GetParam().sector);
    ASSERT_TRUE(s);
    auto names = Listing(s->root);
    for (const auto& [name, bytes] : files) {
        EXPECT_TRUE(names.count(name)) << name;
        EXPECT_EQ(ReadFile(s->root, name), AsText(bytes)) << name;
    }
    // System files are hidden and protected, until the control lifts it.
    EXPECT_FALSE(names.count("$MFT"));
    // The result goes into a unique_ptr although a refusal is expected, so an object handed out by
    // mistake would still be released. The error must be reset before the next step, because
    // Succeeded is checked on the same directory further down.
    std::unique_ptr<ri_file> mft(s->root->OpenFile(u"$MFT", false));
    EXPECT_EQ(s->root->ErrorCode(), 0x40011u);
    s->root->ResetError();
    // Sent as constructed, the message asks and the answer comes back in value, where 1 means that
    // protection is on. With set at 1 the same message stores value instead, and 0 there lets $MFT
    // be opened.
    SystemProtectionMessage ask;
    s->root->Control(&ask);
    EXPECT_EQ(ask.value, 1);
    SystemProtectionMessage off;
    off.set = 1;
    off.value = 0;
    s->root->Control(&off);
    std::unique_ptr<ri_file> mft2(s->root->OpenFile(u"$MFT", false));
    EXPECT_TRUE(mft2 && s->root->Succeeded());
    // The file is given back while the volume is still served, ahead of the Close below.
    mft2.reset();
    uint64_t total = 0, free = 0, avail = 0;
    s->root->GetSpace(&total, &free, &avail);
    // The total is expected in bytes: the sector count from the boot geometry times the sector
    // size of this shape.
    EXPECT_EQ(total, s->driver->Geometry().total_sectors * GetParam().sector);
    EXPECT_EQ(free, avail);
    if (labelled) {
        char16_t label[64];
        s->root->GetVolumeLabel(label, 64);
        EXPECT_EQ(Narrow(label), "Windows disk");
        // Cut to the room, still ended.
        s->root->GetVolumeLabel(label, 5);
        EXPECT_EQ(Narrow(label), "Wind");
    }
    s->Close();
    // Reading wrote nothing.
    EXPECT_EQ(ReadWhole(image_), before);
}

// What the driver writes, ntfs-3g's tools read, and ntfsfix finds nothing
// to mend.
TEST_P(NtfsDriverIntegration, WritesReadByNtfs3g) {
    // Different seeds give the three files different contents, so a mix-up between them shows.
    // 3000 bytes grow past a 1024-byte record, 200000 bytes span several clusters in every shape,
    // and 10 bytes can stay in the record.
    const auto a = RandomBytes(3000, 11), b = RandomBytes(200000, 12), c = RandomBytes(10, 13);
    {
        // The block limits how long the volume is served: its end closes the driver, and only then
        // do the tools below open the same image.
        auto s = Serve(image_, GetParam().sector);
        ASSERT_TRUE(s);
        ASSERT_TRUE(WriteFile(s->root, "alpha.txt", a));
        ASSERT_TRUE(WriteFile(s->root, "beta.bin", b));
        ASSERT_TRUE(WriteFile(s->root, "gone.bin", c));
        s->root->MakeDirectory(u"folder", nullptr);
        ASSERT_TRUE(s->root->Succeeded()) << std::hex << s->root->ErrorCode();
        std::unique_ptr<rio_dir> folder(s->root->OpenDirectory(u"folder"));
        ASSERT_TRUE(folder && s->root->Succeeded());
        ASSERT_TRUE(WriteFile(folder.get(), "inner.txt", c));
        s->root->MakeDirectory(u"empty", nullptr);
        s->root->RemoveDirectory(u"empty");
        EXPECT_TRUE(s->root->Succeeded()) << std::hex << s->root->ErrorCode();
        s->root->RemoveFile(u"gone.bin");
        s->root->Rename(u"alpha.txt", u"renamed.txt");
        s->root->Link(u"hardlink.bin", u"beta.bin");
        EXPECT_TRUE(s->root->Succeeded()) << std::hex << s->root->ErrorCode();
        s->root->SetAttributes(u"beta.bin", 0x21);  // read-only and archive
        // A second create of an existing name truncates it.
        ASSERT_TRUE(WriteFile(folder.get(), "inner.txt", a));
        // The root's listing agrees at once.
        auto names = Listing(s->root);
        for (const char* n : {"renamed.txt", "beta.bin", "hardlink.bin", "folder"})
            EXPECT_TRUE(names.count(n)) << n;
        EXPECT_FALSE(names.count("gone.bin"));
        EXPECT_FALSE(names.count("alpha.txt"));
        EXPECT_FALSE(names.count("empty"));
        EXPECT_EQ(ReadFile(s->root, "hardlink.bin"), AsText(b));
        folder.reset();
    }
    EXPECT_TRUE(NothingToFix(image_));
    auto names = ToolList(image_, "/");
    // binary_search needs a sorted range, and the order in which ntfsls lists names is not byte
    // order by contract.
    std::sort(names.begin(), names.end());
    for (const char* n : {"beta.bin", "folder", "hardlink.bin", "renamed.txt"})
        EXPECT_TRUE(std::binary_search(names.begin(), names.end(), n)) << n;
    EXPECT_FALSE(std::binary_search(names.begin(), names.end(), "gone.bin"));
    EXPECT_FALSE(std::binary_search(names.begin(), names.end(), "empty"));
    EXPECT_EQ(ToolCat(image_, "/renamed.txt"), AsText(a));
    EXPECT_EQ(ToolCat(image_, "/beta.bin"), AsText(b));
    EXPECT_EQ(ToolCat(image_, "/hardlink.bin"), AsText(b));
    // This file first held the 10 bytes of c and was then created again with a, so its content
    // shows that the second create replaced the old data and didn't append to it.
    EXPECT_EQ(ToolCat(image_, "/folder/inner.txt"), AsText(a));
    auto info = RunTool({"ntfsinfo", "-F", "/beta.bin", image_});
    // beta.bin and hardlink.bin are two names of one record, hence 2. The tab and the space belong
    // to ntfsinfo's own output and must match exactly.
    EXPECT_NE(info.out.find("Number of Hard Links:\t 2"), std::string::npos) << info.out;
    // An empty string means that mounting is possible. Where it isn't, this part is left out and
    // the test still counts through the ntfs-3g tools above.
    if (MountMissing().empty()) {
        WithMounted(image_, {"-o", "ro"}, [&](const std::string& m) {
            EXPECT_EQ(ReadWhole(m + "/folder/inner.txt"), AsText(a));
            EXPECT_EQ(std::filesystem::file_size(m + "/beta.bin"), b.size());
            EXPECT_EQ(std::filesystem::hard_link_count(m + "/beta.bin"), 2u);
        });
    }
}

// A DOS name set through the driver is the one ntfsinfo shows, and the
// listing reports it.
TEST_P(NtfsDriverIntegration, ShortNames) {
    {
        auto s = Serve(image_, GetParam().sector);
        ASSERT_TRUE(s);
        ASSERT_TRUE(WriteFile(s->root, "A long file name.txt", RandomBytes(10, 1)));
        // The message goes to the directory that holds the entry. The same object is used for all
        // three requests: only short_name changes, while name keeps pointing at the long name.
        FileSys::SetShortNameMessage m;
        m.name = u"A long file name.txt";
        m.short_name = u"ALONGF~1.TXT";
        s->root->Control(&m);
        EXPECT_TRUE(s->root->Succeeded()) << std::hex << s->root->ErrorCode();
        auto names = Listing(s->root);
        EXPECT_EQ(names["A long file name.txt"], "ALONGF~1.TXT");
        EXPECT_FALSE(names.count("ALONGF~1.TXT"));  // DOS-only names are hidden
        // A second short name replaces the first.
        m.short_name = u"ALONG~2.TXT";
        s->root->Control(&m);
        EXPECT_TRUE(s->root->Succeeded()) << std::hex << s->root->ErrorCode();
        EXPECT_EQ(Listing(s->root)["A long file name.txt"], "ALONG~2.TXT");
        // A name already present is refused.
        m.short_name = u"A long file name.txt";
        s->root->Control(&m);
        EXPECT_EQ(s->root->ErrorCode(), 0x40009u);
        s->root->ResetError();
    }
    EXPECT_TRUE(NothingToFix(image_));
    auto info = RunTool({"ntfsinfo", "-F", "/A long file name.txt", image_});
    EXPECT_NE(info.out.find("'ALONG~2.TXT'"), std::string::npos) << info.out;
    // The first short name must be gone from the record too, not only from the listing; otherwise
    // the file would keep two DOS names.
    EXPECT_EQ(info.out.find("ALONGF~1.TXT"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Win32"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("DOS"), std::string::npos) << info.out;
    // A DOS name that its record holds but the directory's index lost is
    // not offered as the short name.
    auto s = Serve(image_, GetParam().sector);
    ASSERT_TRUE(s);
    std::shared_ptr<DirectoryRecord> root = s->driver->DirectoryRecordFor(kRecordRoot);
    // Only the entry in the root's index is deleted, and the file's record keeps its DOS name. No
    // ntfsfix run follows this step, since record and index now disagree.
    root->Names().Delete(root->FindName(Processor::String(u"ALONG~2.TXT")));
    root.reset();
    EXPECT_EQ(Listing(s->root)["A long file name.txt"], "");
}

// The names ntfsinfo lists for a file: namespace -> file name.
std::multimap<std::string, std::string> ToolNames(const std::string& image,
                                                  const std::string& path) {
    auto r = RunTool({"ntfsinfo", "-F", path, image});
    EXPECT_EQ(r.status, 0) << path << ": " << r.err;
    std::multimap<std::string, std::string> names;
    // Holds the namespace last seen while going through the lines. The pairing relies on ntfsinfo
    // printing the "Namespace:" line of a name before its "Filename:" line.
    std::string space;
    size_t at = 0;
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        // A last line without a newline ends at the end of the text and is parsed like the others.
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(at, end - at);
        at = end + 1;
        // Gives the text behind a label without the tabs and spaces before it. A line without the
        // label gives nullopt, and a label with nothing behind it gives an empty string, so the
        // two can be told apart.
        auto value = [&](const char* label) -> std::optional<std::string> {
            const size_t p = line.find(label);
            if (p == std::string::npos) return std::nullopt;
            size_t v = line.find_first_not_of("\t ", p + std::strlen(label));
            return v == std::string::npos ? std::string() : line.substr(v);
        };
        if (auto v = value("Namespace:")) space = *v;
        if (auto v = value("Filename:")) {
            std::string n = *v;
            // ntfsinfo puts names in single quotes: 'NEW.TXT' becomes NEW.TXT. The size check
            // keeps a lone quote character from being taken as both the opening and the closing
            // one.
            if (n.size() >= 2 && n.front() == '\'' && n.back() == '\'')
                n = n.substr(1, n.size() - 2);
            // A multimap, because one file may have several names in the same namespace, as hard
            // links do.
            names.emplace(space, n);
        }
    }
    return names;
}

// The one name of a file put into another namespace, in its record and in
// the directory's index alike.
void PutNameInNamespace(Served& s, uint64_t directory, const std::string& name, uint8_t space) {
    std::shared_ptr<DirectoryRecord> dir = s.driver->DirectoryRecordFor(directory);
    auto at = dir->FindName(Processor::String(U16(name).c_str()));
    const uint8_t* e = at->Entry();
    // The key is copied out because e points into the index entry that ReplaceKey rewrites below,
    // and because the record's copy of the name has to be found by its old bytes first.
    std::vector<uint8_t> key(ie::Key(e), ie::Key(e) + ie::KeyLength(e));
    // A file reference carries a sequence number in its upper 16 bits beside the record number, so
    // it has to be taken apart before the record can be opened.
    FileRecordHandle r = OpenRecord(*s.driver, CheckedRecordNumber(ie::FileReference(e)));
    // Must run before the namespace byte changes: the old name is looked up by its complete key,
    // namespace included.
    r->RemoveName(key.data(), key.size());
    // Offset 0x41 of a file name value is its namespace byte, directly after the length of the
    // name at 0x40 and before the characters at 0x42.
    key[0x41] = space;
    r->AddName(key.data(), uint16_t(key.size()));
    // Name and key length are the same as before and NTFS sorts names by their characters, so the
    // entry can keep its place in the index.
    dir->Names().ReplaceKey(*at, key.data(), uint32_t(key.size()));
}

// A short name given to a file whose only name is POSIX, DOS only, or
// Win32 and DOS at once: the long name becomes Win32 beside the new DOS
// name, or a DOS-only name gives way to one name in both namespaces.
TEST_P(NtfsDriverIntegration, ShortNamesByTheNamespaceOfTheName) {
    struct Case {
        const char* name;
        uint8_t space;  // of the file's only name before
        const char16_t* short_name;
        const char* lookup;  // how ntfs-3g finds the file after
        // The complete set of names that ntfsinfo must list afterwards; one name too many fails
        // the comparison just as a missing one does.
        std::multimap<std::string, std::string> names;
    };
    const Case cases[] = {
        {"Posix name.txt",
         kNamespacePosix,
         u"POSIXN~1.TXT",
         "/Posix name.txt",
         {{"Win32", "Posix name.txt"}, {"DOS", "POSIXN~1.TXT"}}},
        {"OLD.TXT", kNamespaceDos, u"NEW.TXT", "/NEW.TXT", {{"Win32 & DOS", "NEW.TXT"}}},
        {"BOTH.TXT",
         kNamespaceWin32AndDos,
         u"BOTH~1.TXT",
         "/BOTH.TXT",
         {{"Win32", "BOTH.TXT"}, {"DOS", "BOTH~1.TXT"}}},
    };
    // All cases work on one image, one after another, and the files of earlier cases stay on it.
    // Each case serves the volume anew and closes it, because the tools read the image at the end
    // of every round.
    for (const Case& c : cases) {
        auto s = Serve(image_, GetParam().sector);
        ASSERT_TRUE(s);
        ASSERT_TRUE(WriteFile(s->root, c.name, RandomBytes(10, 3)));
        // The driver picks the namespace of a name it creates by itself, so the one that the case
        // needs is put in afterwards, in record and index.
        PutNameInNamespace(*s, kRecordRoot, c.name, c.space);
        FileSys::SetShortNameMessage m;
        // The message holds a bare pointer, so the widened string needs a variable that lives
        // until Control has returned.
        const std::u16string name = U16(c.name);
        m.name = name.c_str();
        m.short_name = c.short_name;
        s->root->Control(&m);
        EXPECT_TRUE(s->root->Succeeded()) << c.name << ": " << std::hex << s->root->ErrorCode();
        s->Close();
        EXPECT_EQ(ToolNames(image_, c.lookup), c.names) << c.name;
        EXPECT_TRUE(NothingToFix(image_)) << c.name;
    }
}

// A folder that holds only a DOS-only name counts as empty: the name goes
// with it. A folder renamed in its parent keeps one name, in POSIX.
TEST_P(NtfsDriverIntegration, HiddenNamesGoWithTheirFolderAndRenamesArePosix) {
    {
        auto s = Serve(image_, GetParam().sector);
        ASSERT_TRUE(s);
        s->root->MakeDirectory(u"holder", nullptr);
        std::unique_ptr<rio_dir> holder(s->root->OpenDirectory(u"holder"));
        ASSERT_TRUE(holder && s->root->Succeeded());
        // 5000 bytes don't fit into a file record, so removing the folder has to deal with a
        // hidden file that owns clusters and not just with a name.
        ASSERT_TRUE(WriteFile(holder.get(), "X.TXT", RandomBytes(5000, 4)));
        holder.reset();
        uint64_t record = 0;
        {
            // The inner block lets go of the root's record as soon as the folder's number is
            // known. The number is needed because PutNameInNamespace takes the directory by record
            // and not by name.
            std::shared_ptr<DirectoryRecord> root = s->driver->DirectoryRecordFor(kRecordRoot);
            record = CheckedRecordNumber(
                ie::FileReference(root->FindName(Processor::String(u"holder"))->Entry()));
        }
        // From here on the folder's only entry is DOS only and doesn't show in a listing, which is
        // the state in which RemoveDirectory must treat the folder as empty.
        PutNameInNamespace(*s, record, "X.TXT", kNamespaceDos);
        EXPECT_TRUE(Listing(s->root).count("holder"));
        s->root->RemoveDirectory(u"holder");
        EXPECT_TRUE(s->root->Succeeded()) << std::hex << s->root->ErrorCode();
        s->root->ResetError();
        s->root->MakeDirectory(u"Old dir", nullptr);
        s->root->Rename(u"Old dir", u"New dir");
        EXPECT_TRUE(s->root->Succeeded()) << std::hex << s->root->ErrorCode();
    }
    EXPECT_TRUE(NothingToFix(image_));
    const auto names = ToolList(image_, "/");
    EXPECT_EQ(std::count(names.begin(), names.end(), "holder"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Old dir"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "New dir"), 1);
    // The comparison covers the full set, so it would also fail if the old name were still in the
    // record or if a separate DOS name had been added.
    EXPECT_EQ(ToolNames(image_, "/New dir"),
              (std::multimap<std::string, std::string>{{"POSIX", "New dir"}}));
}

// A folder's "$I30" index as it outgrows its root and shrinks back: no
// allocation or bitmap while the root holds it all; the first push-down
// makes both and leaves a 56-byte root whose one end entry points to VCN
// 0; removing every name brings back the empty 48-byte root without
// children. ntfsfix and ntfsls judge the result.
TEST_P(NtfsDriverIntegration, FolderIndexGrowsOutOfItsRootAndBack) {
    const Processor::String i30(u"$I30");
    {
        auto s = Serve(image_, GetParam().sector);
        ASSERT_TRUE(s);
        s->root->MakeDirectory(u"d", nullptr);
        std::unique_ptr<rio_dir> d(s->root->OpenDirectory(u"d"));
        ASSERT_TRUE(d && s->root->Succeeded());
        uint64_t record = 0;
        {
            std::shared_ptr<DirectoryRecord> root = s->driver->DirectoryRecordFor(kRecordRoot);
            record = CheckedRecordNumber(
                ie::FileReference(root->FindName(Processor::String(u"d"))->Entry()));
        }
        // The folder's record stays open while files are created and removed in it, so the two
        // lambdas below see the driver's current state at each step and not an older state from
        // the image.
        FileRecordHandle r = OpenRecord(*s->driver, record);
        // Looks for an attribute with the index's name in the open record. The result goes through
        // a handle, which releases it again, and only its presence is returned.
        auto has = [&](uint32_t type) {
            return bool(AttributeHandle(r.Get(), r->FindAttribute(type, 0, i30)));
        };
        // Returns the complete value of the index root. If the attribute is missing the vector is
        // empty, and the size checks below then fail instead of reading beyond it.
        auto root_value = [&] {
            AttributeHandle a(r.Get(), r->FindAttribute(kTypeIndexRoot, 0, i30));
            std::vector<uint8_t> v(a ? a->GetSize() : 0);
            if (a) {
                EXPECT_EQ(a->Read(0, uint32_t(v.size()), v.data()), v.size());
            }
            return v;
        };
        // The empty root is 16 bytes of root header, 16 bytes of index header and a 16-byte end
        // entry.
        EXPECT_EQ(root_value().size(), 48u);
        EXPECT_FALSE(has(kTypeIndexAllocation));
        EXPECT_FALSE(has(kTypeBitmap));
        std::vector<std::string> names;
        // How many names fit depends on the record size, so files are added until the allocation
        // appears. One entry takes 16 + 66 + 64 bytes for a name of 32 characters, rounded up to
        // 152, so fewer than 27 fit even in a 4096-byte record. The limit of 200 ends the loop if
        // the index never moves out.
        while (!has(kTypeIndexAllocation) && names.size() < 200) {
            names.push_back("a file with a long name number " + std::to_string(names.size()));
            ASSERT_TRUE(WriteFile(d.get(), names.back(), {}));
        }
        ASSERT_TRUE(has(kTypeIndexAllocation));
        EXPECT_TRUE(has(kTypeBitmap));
        std::vector<uint8_t> v = root_value();
        ASSERT_EQ(v.size(), 56u);
        // The index header starts at 0x10 with its flags at 0x1c, and the first entry starts at
        // 0x20. Within the entry the length is at 8, the flags at 12, and the child's VCN fills
        // the last 8 bytes: 0x20 + 24 - 8 = 0x30. The 8 bytes more than the empty root are that
        // VCN.
        EXPECT_EQ(Processor::Bytes::GetLe32(v.data() + 0x1c) & 1, 1u);  // has children
        EXPECT_EQ(Processor::Bytes::GetLe16(v.data() + 0x28), 24);      // end entry length
        EXPECT_EQ(Processor::Bytes::GetLe32(v.data() + 0x2c), 3u);      // child, end
        EXPECT_EQ(Processor::Bytes::GetLe64(v.data() + 0x30), 0u);      // VCN 0
        // Names go in the order in which they were made, each checked by itself, so a failure
        // names the removal at which the shrinking index broke.
        for (const auto& n : names) {
            d->RemoveFile(U16(n).c_str());
            ASSERT_TRUE(d->Succeeded()) << n << ": " << std::hex << d->ErrorCode();
        }
        v = root_value();
        ASSERT_EQ(v.size(), 48u);
        EXPECT_EQ(Processor::Bytes::GetLe32(v.data() + 0x1c), 0u);  // no children
        EXPECT_EQ(Processor::Bytes::GetLe32(v.data() + 0x2c), 2u);  // only the end entry
        EXPECT_TRUE(Listing(d.get()).empty());
        d.reset();
    }
    EXPECT_TRUE(NothingToFix(image_));
    EXPECT_TRUE(ToolList(image_, "/d").empty());
}

// One file backed up (data, a named stream, holes, times, bits, security)
// and restored onto a fresh volume reads back the same with ntfs-3g.
TEST_P(NtfsDriverIntegration, BackupAndRestoreOneFile) {
    if (std::string why = MountMissing(); !why.empty()) GTEST_SKIP() << why;
    const auto head = RandomBytes(20000, 21), tail = RandomBytes(5000, 22);
    const auto stream = RandomBytes(777, 23);
    // With streams_interface=xattr ntfs-3g shows a named stream as an extended attribute in the
    // "user." group, so setting user.extra below creates a stream called "extra".
    ASSERT_TRUE(WithMounted(image_, {"-o", "streams_interface=xattr"}, [&](const std::string& m) {
        const std::string f = m + "/source.bin";
        WriteWhole(f, head);
        // A hole of 1 MiB, then more data: a sparse file.
        auto r = RunTool({"dd", "if=" + Local("tail", tail), "of=" + f, "bs=1", "seek=1068576",
                          "conv=notrunc", "status=none"});
        EXPECT_EQ(r.status, 0) << r.err;
        // setfattr reads a value that starts with 0x as hexadecimal, which lets any byte through,
        // zero included. Each byte adds two digits, so 0xa7 becomes "a7".
        std::string v = "0x";
        for (uint8_t x : stream) {
            static const char* hex = "0123456789abcdef";
            v.push_back(hex[x >> 4]);
            v.push_back(hex[x & 15]);
        }
        r = RunTool({"setfattr", "-n", "user.extra", "-v", v, f});
        EXPECT_EQ(r.status, 0) << r.err;
        // The time is set last, because the writes before it stamp the file with the current time.
        r = RunTool({"touch", "-m", "-d", "1965-03-04 05:06:07 UTC", f});
        EXPECT_EQ(r.status, 0) << r.err;
    }));
    // The pulled bytes, joined per kind, and the kinds in the order they came with direct repeats
    // folded. The restore below replays them from these two.
    std::map<int32_t, std::vector<uint8_t>> pieces;
    std::vector<int32_t> order;
    {
        auto s = Serve(image_, GetParam().sector);
        ASSERT_TRUE(s);
        FileSystemDriver::DirectoryObject* root = FileSys::GetDirectory(s->driver, 0);
        std::unique_ptr<FileSystemDriver::FileObject> f(root->OpenFile(u"source.bin"));
        std::unique_ptr<FileSystemDriver::BackupObject> b(f->CreateBackupObject(0));
        std::vector<uint8_t> buffer;
        // The object announces kind and size of its next piece, and Read delivers that piece and
        // moves on to the next.
        while (b->kind != FileSys::BackupKindEnd) {
            // Kept before the call, since Read changes kind to that of the following piece.
            const int32_t k = b->kind;
            // The 4096 extra bytes leave room to move the start to a multiple of 4096 and still
            // have the announced size behind it. An address that ends in 0x010 is moved by 4080;
            // the outer remainder makes the shift 0 for one that is already aligned.
            buffer.assign(b->size + 4096, 0);
            uint8_t* aligned = buffer.data() + (4096 - uintptr_t(buffer.data()) % 4096) % 4096;
            const uint32_t n = b->Read(aligned);
            if (order.empty() || order.back() != k) order.push_back(k);
            pieces[k].insert(pieces[k].end(), aligned, aligned + n);
        }
        b.reset();
        f.reset();
    }
    // Attributes, times, then the Windows streams; nothing encrypted.
    EXPECT_EQ(order, (std::vector<int32_t>{FileSys::BackupKindAttributes, FileSys::BackupKindTimes,
                                           FileSys::BackupKindStreams}));
    // Two 64-bit values, of which the first is the modification time in milliseconds since 1970.
    // It is compared as a signed number: the time set with touch lies 152391233 seconds before
    // 1970.
    ASSERT_EQ(pieces[FileSys::BackupKindTimes].size(), 16u);
    // Before 1970: a negative millisecond count, not a wrapped one.
    EXPECT_EQ(int64_t(Processor::Bytes::GetLe64(pieces[FileSys::BackupKindTimes].data())),
              -152391233000);
    // The streams: the unnamed one sparse (attribute 8) with its blocks,
    // the named one plain, in record order.
    std::vector<std::pair<uint32_t, uint32_t>> streams;  // id, attributes
    {
        const auto& w = pieces[FileSys::BackupKindStreams];
        size_t at = 0;
        // Each record has a 20-byte header with id, attributes, a 64-bit size and the length of
        // the name in bytes, followed by the name and then the data. The loop runs while a whole
        // header is left, and the check after it finds a record that is cut off or leaves a
        // remainder.
        while (at + 20 <= w.size()) {
            const uint32_t id = Processor::Bytes::GetLe32(w.data() + at);
            const uint64_t size = Processor::Bytes::GetLe64(w.data() + at + 8);
            const uint32_t name = Processor::Bytes::GetLe32(w.data() + at + 16);
            streams.push_back({id, Processor::Bytes::GetLe32(w.data() + at + 4)});
            at += 20 + name + size;
        }
        EXPECT_EQ(at, w.size());
    }
    // The ids are those of the Windows backup stream format: 3 security, 1 data, 9 a block of a
    // sparse stream, 4 a named stream. The two blocks with id 9 are the head and the tail; the
    // hole between them has no record.
    const std::vector<std::pair<uint32_t, uint32_t>> expect_streams = {
        {3, 2}, {1, 8}, {9, 8}, {9, 8}, {4, 0}};
    EXPECT_EQ(streams, expect_streams);
    // The restore onto a fresh volume.
    const std::string target = dir_.File("target.img");
    ASSERT_TRUE(MakeVolume(target, 48 << 20, GetParam().sector, GetParam().cluster));
    {
        auto s = Serve(target, GetParam().sector);
        ASSERT_TRUE(s);
        FileSystemDriver::DirectoryObject* root = FileSys::GetDirectory(s->driver, 0);
        std::unique_ptr<FileSystemDriver::FileObject> f(root->CreateFile(u"copy.bin"));
        std::unique_ptr<FileSystemDriver::RestoreObject> r(f->CreateRestoreObject(0));
        for (int32_t k : order) {
            const auto& bytes = pieces[k];
            // A kind without bytes still gets one Write of length zero: the second condition lets
            // the loop start, and the break ends it since at doesn't move.
            for (size_t at = 0; at < bytes.size() || (at == 0 && bytes.empty());) {
                // The pieces were joined while reading, so the portions written here needn't match
                // those that were read; the restore object has to find the record limits itself.
                const uint32_t n = uint32_t(std::min<size_t>(bytes.size() - at, 0x40000));
                r->Write(k, bytes.data() + at, n);
                at += n;
                if (n == 0) break;
            }
        }
        // Completes the restore before the restore object and then the file are released.
        r->Complete();
        r.reset();
        f.reset();
    }
    EXPECT_TRUE(NothingToFix(target));
    // The expected content is all zeros with head and tail copied in, 1073576 bytes long, so the
    // restored hole must read back as zeros and the length must match to the byte.
    std::vector<uint8_t> expect(1068576 + tail.size(), 0);
    std::memcpy(expect.data(), head.data(), head.size());
    std::memcpy(expect.data() + 1068576, tail.data(), tail.size());
    EXPECT_EQ(ToolCat(target, "/copy.bin"), AsText(expect));
    ASSERT_TRUE(
        WithMounted(target, {"-o", "ro,streams_interface=xattr"}, [&](const std::string& m) {
            auto r = RunTool({"getfattr", "--only-values", "-n", "user.extra", m + "/copy.bin"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, AsText(stream));
            struct stat st {};
            ASSERT_EQ(::stat((m + "/copy.bin").c_str(), &st), 0);
            // The same moment as in the backup, here in seconds: -152391233000 milliseconds
            // divided by 1000.
            EXPECT_EQ(int64_t(st.st_mtime), -152391233);
        }));
}

// Failures: a name the record cannot take leaves no entry behind, a
// damaged descriptor is refused before it is stored, a disk that fails a
// write is reported and the other files stay readable.
TEST_P(NtfsDriverIntegration, FailuresLeaveTheVolumeSound) {
    const auto data = RandomBytes(5000, 31), other = RandomBytes(7000, 32);
    // other.bin isn't touched by the driver calls below and serves as the reference that is still
    // readable after the failed write.
    ASSERT_TRUE(CopyIn(image_, Local("other", other), "other.bin"));
    std::string refused;
    std::vector<std::string> linked;
    {
        auto s = Serve(image_, GetParam().sector);
        ASSERT_TRUE(s);
        ASSERT_TRUE(WriteFile(s->root, "target.bin", data));
        // Long links far beyond one record: the names move into extension
        // records and every one is listed.
        for (int i = 0; i < 64; ++i) {
            // The letters repeat after 26 links, so the number at the end keeps the names apart: 0
            // and 26 both begin with "a". With at most 202 characters they stay under the NTFS
            // limit of 255. Each name takes about 496 bytes in the record, so 64 of them need over
            // 31000.
            std::string name(200, char('a' + i % 26));
            name += std::to_string(i);
            s->root->Link(U16(name).c_str(), u"target.bin");
            // The code is checked and cleared in every round, so a failure is reported with its
            // own number and doesn't carry over into the links after it.
            EXPECT_EQ(s->root->ErrorCode(), 0u) << i;
            s->root->ResetError();
            linked.push_back(name);
        }
        auto listed = Listing(s->root);
        for (const auto& name : linked) EXPECT_TRUE(listed.count(name)) << name;
        // A name no record can take leaves no entry behind.
        refused = std::string(256, 'y');
        s->root->Link(U16(refused).c_str(), u"target.bin");
        EXPECT_NE(s->root->ErrorCode(), 0u);
        s->root->ResetError();
        EXPECT_FALSE(Listing(s->root).count(refused));
        // A rename that cannot add its name leaves the old one alone.
        s->root->Rename(u"target.bin", U16(std::string(256, 'z')).c_str());
        EXPECT_NE(s->root->ErrorCode(), 0u);
        s->root->ResetError();
        auto names = Listing(s->root);
        EXPECT_TRUE(names.count("target.bin"));
        EXPECT_FALSE(names.count(std::string(256, 'z')));
        // A descriptor whose owner lies past its end.
        std::vector<uint8_t> bad = DefaultDescriptor();
        // Offset 4 of a security descriptor holds the offset of the owner. Set to 8 bytes past the
        // size, it points outside the buffer, while the rest of the descriptor stays as it was.
        Processor::Bytes::PutLe32(bad.data() + 4, uint32_t(bad.size() + 8));
        FileSys::SetSecurityMessage m;
        m.name = u"target.bin";
        m.data = bad.data();
        m.length = uint32_t(bad.size());
        s->root->Control(&m);
        EXPECT_EQ(s->root->ErrorCode(), 0x4000du);
        s->root->ResetError();
        // A sound one is taken.
        std::vector<uint8_t> good = DefaultDescriptor();
        m.data = good.data();
        m.length = uint32_t(good.size());
        s->root->Control(&m);
        EXPECT_EQ(s->root->ErrorCode(), 0u);
    }
    EXPECT_TRUE(NothingToFix(image_));
    EXPECT_EQ(ToolCat(image_, "/target.bin"), AsText(data));
    // The write-back of new data fails on the disk.
    {
        // The driver is created directly on an ImageDisk here, because the test needs the disk
        // object itself to choose the sector that fails.
        TestSupport::ImageDisk disk = TestSupport::ImageDisk::Open(image_, GetParam().sector);
        NTFSVolumeDriver* d = NTFSVolumeDriver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        ASSERT_NE(d, nullptr);
        std::unique_ptr<rio_dir> root(d->RootDirectory());
        // The data is still waiting in the write-back when this returns: the failure is set up
        // only afterwards, and yet Flush has to meet it.
        ASSERT_TRUE(WriteFile(root.get(), "failing.bin", RandomBytes(300000, 33)));
        {
            // The block ends the file object and the lock together, before the Flush below takes
            // the lock again.
            Processor::ScopedLock lock(d->DriverLock());
            FileSystemDriver::DirectoryObject* r = FileSys::GetDirectory(d, 0);
            std::unique_ptr<FileSystemDriver::FileObject> f(r->OpenFile(u"failing.bin"));
            // SectorOf(0) gives the place of the file's first byte on the disk, so the failure
            // hits the data of this one file.
            disk.FailAt(f->SectorOf(0));
        }
        uint32_t code = 0;
        try {
            // Taken inside the try block, so the lock is released while the exception leaves it
            // and before the code is read.
            Processor::ScopedLock lock(d->DriverLock());
            d->Flush();
        } catch (const Common::Error& e) {
            code = e.Code();
        }
        EXPECT_EQ(code, 0x40003u);
        // The failure is also remembered: after Flush has thrown, the write-back itself still
        // reports it.
        EXPECT_TRUE(d->write_back().Failed());
    }
    // ntfs-3g still reads every other file.
    EXPECT_EQ(ToolCat(image_, "/other.bin"), AsText(other));
    EXPECT_EQ(ToolCat(image_, "/target.bin"), AsText(data));
}

// An encrypted file (marked through the core's record writer, as no tool
// here makes one) is backed up raw in the EFS export layout; a folder's
// backup carries its directory bit as 0x10 and no data.
TEST_P(NtfsDriverIntegration, EncryptedAndFolderBackups) {
    const auto data = RandomBytes(10000, 41);
    ASSERT_TRUE(CopyIn(image_, Local("secret", data), "secret.bin"));
    // The number of the file's record, by which the core opens it below without going through a
    // directory.
    const int64_t inode = InodeOf(image_, "secret.bin");
    ASSERT_GT(inode, 0);
    // An arbitrary value: the driver is only expected to carry it unchanged into the export, and
    // nothing here decrypts with it.
    const std::vector<uint8_t> efs = RandomBytes(300, 42);
    {
        Opened o = Open(image_, GetParam().sector);
        FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode));
        AttributeHandle a(
            r.Get(), r->CreateAttribute(kTypeLoggedUtilityStream, Processor::String("$EFS"), true));
        ASSERT_TRUE(a);
        ASSERT_EQ(a->Write(0, uint32_t(efs.size()), efs.data()), efs.size());
    }
    auto info = RunTool({"ntfsinfo", "-F", "/secret.bin", image_});
    EXPECT_NE(info.out.find("$LOGGED_UTILITY_STREAM"), std::string::npos) << info.out;
    auto s = Serve(image_, GetParam().sector);
    ASSERT_TRUE(s);
    s->root->MakeDirectory(u"folder", nullptr);
    Processor::ScopedLock lock(s->driver->DriverLock());
    FileSystemDriver::DirectoryObject* root = FileSys::GetDirectory(s->driver, 0);
    // Unlike the joined pieces of the other backup tests, each Read stays a vector of its own,
    // since the blocks of the encrypted export are checked one by one.
    auto pull = [](FileSystemDriver::BackupObject* b, std::vector<int32_t>& order) {
        std::map<int32_t, std::vector<std::vector<uint8_t>>> out;
        std::vector<uint8_t> buffer;
        while (b->kind != FileSys::BackupKindEnd) {
            const int32_t k = b->kind;
            buffer.assign(b->size + 4096, 0);
            uint8_t* aligned = buffer.data() + (4096 - uintptr_t(buffer.data()) % 4096) % 4096;
            const uint32_t n = b->Read(aligned);
            // An answer of zero bytes delivers no piece; the object is simply asked again, and its
            // kind isn't entered in the order.
            if (n == 0) continue;
            if (order.empty() || order.back() != k) order.push_back(k);
            out[k].emplace_back(aligned, aligned + n);
        }
        return out;
    };
    const uint32_t sector = GetParam().sector;
    {
        std::unique_ptr<FileSystemDriver::FileObject> f(root->OpenFile(u"secret.bin"));
        // Encrypted data is not written through the file.
        uint32_t done = 0;
        uint32_t code = 0;
        try {
            f->WriteAt("x", 0, 1, done);
        } catch (const Common::Error& e) {
            code = e.Code();
        }
        EXPECT_EQ(code, 0x4000eu);
        // BackupFlagNoSecurity leaves out the security part, so the order below consists of
        // attributes, times and the encrypted export alone.
        std::unique_ptr<FileSystemDriver::BackupObject> b(
            f->CreateBackupObject(FileSys::BackupFlagNoSecurity));
        std::vector<int32_t> order;
        auto pieces = pull(b.get(), order);
        EXPECT_EQ(order,
                  (std::vector<int32_t>{FileSys::BackupKindAttributes, FileSys::BackupKindTimes,
                                        FileSys::BackupKindEncrypted}));
        const auto& e = pieces[FileSys::BackupKindEncrypted];
        ASSERT_GE(e.size(), 3u);
        // The header block: version, "ROBS", the "NTFS" stream of name
        // 0x1910, "GURE", the $EFS value.
        ASSERT_EQ(e[0].size(), 66 + efs.size());
        EXPECT_EQ(Processor::Bytes::GetLe32(e[0].data()), 0x100u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(e[0].data() + 4), 8),
                  std::string("R\0O\0B\0S\0", 8));
        EXPECT_EQ(Processor::Bytes::GetLe16(e[0].data() + 48), 0x1910);
        EXPECT_EQ(std::vector<uint8_t>(e[0].begin() + 66, e[0].end()), efs);
        // The stream header of the unnamed stream: "::$DATA", 42 bytes.
        ASSERT_EQ(e[1].size(), 42u);
        EXPECT_EQ(Processor::Bytes::GetLe32(e[1].data()), 42u);
        // The name "::$DATA" has 7 characters and so 14 bytes in UTF-16. Its length stands at
        // offset 24 and the name begins at 28, which gives 28 + 14 = 42 for the whole header.
        EXPECT_EQ(Processor::Bytes::GetLe32(e[1].data() + 24), 14u);
        // Data blocks: a one-sector header and the stored bytes.
        uint64_t covered = 0;
        std::string raw;
        for (size_t i = 2; i < e.size(); ++i) {
            const auto& blk = e[i];
            ASSERT_GE(blk.size(), sector);
            EXPECT_EQ(Processor::Bytes::GetLe32(blk.data()), blk.size());
            EXPECT_EQ(Processor::Bytes::GetLe64(blk.data() + 16), covered);
            EXPECT_EQ(Processor::Bytes::GetLe32(blk.data() + 24), sector - 16);
            const uint32_t valid = Processor::Bytes::GetLe32(blk.data() + 28);
            // A block carries whole stored units, and only the last one may reach beyond the file.
            // On 512-byte clusters 10000 bytes take 10240, so a single block with all of them
            // reports 10000 as valid, and the remaining 240 are not taken into raw.
            EXPECT_EQ(valid, std::min<uint64_t>(blk.size() - sector, data.size() - covered));
            raw.append(reinterpret_cast<const char*>(blk.data() + sector), valid);
            covered += blk.size() - sector;
        }
        EXPECT_GE(covered, data.size());
        EXPECT_EQ(raw, AsText(data));
        // Stored plain on request: kind 2, without the encrypted bit.
        std::unique_ptr<FileSystemDriver::BackupObject> plain(f->CreateBackupObject(
            FileSys::BackupFlagNoSecurity | FileSys::BackupFlagPlainEncrypted));
        order.clear();
        pieces = pull(plain.get(), order);
        EXPECT_EQ(order,
                  (std::vector<int32_t>{FileSys::BackupKindAttributes, FileSys::BackupKindTimes,
                                        FileSys::BackupKindStreams}));
        // 0x4000 is the encrypted bit of the Windows file attributes. It must be missing here,
        // because the data is passed on as an ordinary stream in this mode.
        EXPECT_EQ(
            Processor::Bytes::GetLe32(pieces[FileSys::BackupKindAttributes][0].data()) & 0x4000,
            0u);
    }
    {
        const uint32_t id = root->SubdirectoryId(u"folder");
        FileSystemDriver::DirectoryObject* folder = FileSys::GetDirectory(s->driver, id);
        // With a null entry the backup is of the directory object itself, which is why the folder
        // is first opened by its id.
        std::unique_ptr<FileSystemDriver::BackupObject> b(
            folder->CreateBackupObject(nullptr, FileSys::BackupFlagNoSecurity));
        std::vector<int32_t> order;
        auto pieces = pull(b.get(), order);
        EXPECT_EQ(order,
                  (std::vector<int32_t>{FileSys::BackupKindAttributes, FileSys::BackupKindTimes}));
        EXPECT_EQ(Processor::Bytes::GetLe32(pieces[FileSys::BackupKindAttributes][0].data()),
                  0x10u);
        // Only the directory itself: an entry is never backed up through
        // its containing NTFS directory.
        std::unique_ptr<FileSystemDriver::IteratorObject> at(root->Find(u"secret.bin"));
        ASSERT_TRUE(at);
        uint32_t code = 0;
        try {
            // The result is deleted at once, so an object returned against expectation would be
            // released, and code would then stay 0 and fail the check below.
            delete root->CreateBackupObject(at.get(), FileSys::BackupFlagNoSecurity);
        } catch (const Common::Error& e) {
            code = e.Code();
        }
        EXPECT_EQ(code, 0x4000eu);
    }
}

// A sparse encrypted stream: every EFS data block's size list stays inside
// its one-sector header and sums to the bytes that follow it, the blocks
// tile the stream, and holes carry no bytes (on 512-byte clusters a block
// of 128 sectors would need 128 entries where the header holds 117).
TEST_P(NtfsDriverIntegration, EncryptedSparseBlocksKeepTheirListsInside) {
    if (std::string why = MountMissing(); !why.empty()) GTEST_SKIP() << why;
    const auto data = RandomBytes(200000, 61);
    ASSERT_TRUE(WithMounted(image_, {}, [&](const std::string& m) {
        WriteWhole(m + "/sparse.bin", data);
        // Grows the file from 200000 to 3000000 bytes without writing, which leaves a hole; the dd
        // call then puts 3000 bytes at 2000000. The stream is thus data, hole, a little data,
        // hole.
        auto r = RunTool({"truncate", "-s", "3000000", m + "/sparse.bin"});
        EXPECT_EQ(r.status, 0) << r.err;
        r = RunTool({"dd", "if=" + Local("tail", data), "of=" + m + "/sparse.bin", "bs=1",
                     "count=3000", "seek=2000000", "conv=notrunc", "status=none"});
        EXPECT_EQ(r.status, 0) << r.err;
    }));
    const int64_t inode = InodeOf(image_, "sparse.bin");
    ASSERT_GT(inode, 0);
    {
        Opened o = Open(image_, GetParam().sector);
        FileRecordHandle r = OpenRecord(*o.driver, uint64_t(inode));
        AttributeHandle a(
            r.Get(), r->CreateAttribute(kTypeLoggedUtilityStream, Processor::String("$EFS"), true));
        ASSERT_TRUE(a);
        // The value only marks the file as encrypted; its content isn't compared in this test.
        const uint8_t v[40] = {1, 2, 3};
        ASSERT_EQ(a->Write(0, sizeof v, v), sizeof v);
    }
    auto s = Serve(image_, GetParam().sector);
    ASSERT_TRUE(s);
    Processor::ScopedLock lock(s->driver->DriverLock());
    FileSystemDriver::DirectoryObject* root = FileSys::GetDirectory(s->driver, 0);
    std::unique_ptr<FileSystemDriver::FileObject> f(root->OpenFile(u"sparse.bin"));
    std::unique_ptr<FileSystemDriver::BackupObject> b(
        f->CreateBackupObject(FileSys::BackupFlagNoSecurity));
    const uint32_t sector = GetParam().sector;
    std::vector<uint8_t> buffer;
    std::vector<std::vector<uint8_t>> blocks;
    while (b->kind != FileSys::BackupKindEnd) {
        const int32_t k = b->kind;
        buffer.assign(b->size + 4096, 0);
        uint8_t* aligned = buffer.data() + (4096 - uintptr_t(buffer.data()) % 4096) % 4096;
        const uint32_t n = b->Read(aligned);
        // Keeps the data blocks alone. The header block has "ROBS" at offset 4 instead of this
        // tag, and the stream header of 42 bytes is shorter than one sector. The size check also
        // makes sure that the tag can be compared.
        if (k == FileSys::BackupKindEncrypted && n >= sector &&
            std::memcmp(aligned + 4, "G\0U\0R\0E\0", 8) == 0)
            blocks.emplace_back(aligned, aligned + n);
    }
    ASSERT_FALSE(blocks.empty());
    // Built the same way as the file: zeros everywhere, then the two written ranges on top.
    std::string expect(3000000, '\0');
    std::memcpy(expect.data(), data.data(), data.size());
    std::memcpy(expect.data() + 2000000, data.data(), 3000);
    uint64_t offset = 0;
    bool saw_hole = false;
    for (const auto& blk : blocks) {
        const uint64_t at = Processor::Bytes::GetLe64(blk.data() + 16);
        EXPECT_GE(at, offset);
        const uint32_t entries = Processor::Bytes::GetLe16(blk.data() + 42);
        // The list of sizes starts at 44 with 4 bytes per entry. For a sector of 512 bytes that
        // allows (512 - 44) / 4 = 117 entries, and for 4096 bytes 1013.
        EXPECT_LE(44 + 4 * entries, sector);
        uint64_t sum = 0;
        for (uint32_t i = 0; i < entries; ++i)
            sum += Processor::Bytes::GetLe32(blk.data() + 44 + 4 * i);
        EXPECT_EQ(sum, blk.size() - sector);
        const uint32_t valid = Processor::Bytes::GetLe32(blk.data() + 28);
        // A block that consists of its header alone stands for a hole. Its valid count still moves
        // offset forward, so the holes count towards the full length checked at the end.
        if (blk.size() == sector) {
            saw_hole = true;
        } else {
            ASSERT_LE(at + valid, expect.size());
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(blk.data() + sector), valid),
                      expect.substr(at, valid))
                << "block at " << at;
        }
        offset = at + valid;
    }
    // Without a hole among the blocks the size rules above would only have been tried on plain
    // data.
    EXPECT_TRUE(saw_hole);
    EXPECT_EQ(offset, expect.size());
}

// The file and directory objects at their edges.
TEST_P(NtfsDriverIntegration, ObjectEdges) {
    const auto data = RandomBytes(4000, 51);
    ASSERT_TRUE(CopyIn(image_, Local("f", data), "f.bin"));
    const std::string before = ReadWhole(image_);
    {
        auto s = Serve(image_, GetParam().sector);
        ASSERT_TRUE(s);
        Processor::ScopedLock lock(s->driver->DriverLock());
        FileSystemDriver::DirectoryObject* root = FileSys::GetDirectory(s->driver, 0);
        std::unique_ptr<FileSystemDriver::FileObject> f(root->OpenFile(u"f.bin"));
        // The same size again changes nothing; reads at the end.
        f->SetSize(data.size());
        char b[8];
        // An odd start value shows whether ReadAt writes to done at the end of the file: it
        // doesn't, so a caller has to set the count before the call. One byte further on, the call
        // throws instead.
        uint32_t done = 77;
        f->ReadAt(b, data.size(), 8, done);
        EXPECT_EQ(done, 77u);
        uint32_t code = 0;
        try {
            f->ReadAt(b, data.size() + 1, 8, done);
        } catch (const Common::Error& e) {
            code = e.Code();
        }
        EXPECT_EQ(code, 0x40002u);
        // Opening an open file hands out the same object.
        EXPECT_EQ(root->OpenFile(u"f.bin"), f.get());
    }
    // Compared through EXPECT_TRUE, so a difference prints the short message and not two whole
    // images.
    EXPECT_TRUE(ReadWhole(image_) == before) << "reading changed the image";
    {
        auto s = Serve(image_, GetParam().sector);
        ASSERT_TRUE(s);
        Processor::ScopedLock lock(s->driver->DriverLock());
        FileSystemDriver::DirectoryObject* root = FileSys::GetDirectory(s->driver, 0);
        std::unique_ptr<FileSystemDriver::FileObject> f(root->OpenFile(u"f.bin"));
        // A create of an open file truncates that object.
        EXPECT_EQ(root->CreateFile(u"f.bin"), f.get());
        EXPECT_EQ(f->GetSize(), 0u);
        uint32_t done = 0;
        f->WriteAt(data.data(), 0, 1000, done);
        EXPECT_EQ(done, 1000u);
        // Bits, then times (the bits stamp the file with now) reach the
        // entry: modified, created, accessed.
        root->SetAttributes(u"f.bin", 0xFFFFFFFF);
        // Two moments after 1970 and one before: -5000 milliseconds is five seconds before it, so
        // the created time must survive as a negative number.
        f->SetTimes(1000000000000, -5000, 2000000000000);
        root->Link(u"second", root, u"f.bin");
        std::unique_ptr<FileSystemDriver::IteratorObject> it(root->Find(u"f.bin"));
        EXPECT_EQ(it->ModifyTime(), 1000000000000);
        EXPECT_EQ(it->CreateTime(), -5000);
        EXPECT_EQ(it->Size(), 1000u);
        // Of all the bits asked for, these remain: read-only, hidden, system, archive (0x27),
        // temporary (0x100), offline (0x1000) and not indexed (0x2000). Bits that describe how a
        // file is stored, such as directory, sparse, compressed or encrypted, can't be set this
        // way.
        EXPECT_EQ(it->Attributes() & 0xFFFF, 0x3127u);
        EXPECT_EQ(it->LinkCount(), 2u);
        f.reset();
        // Symbolic links are not made here; removing a folder through the
        // file call is refused.
        uint32_t code = 0;
        try {
            root->Symlink(u"l", u"f.bin");
        } catch (const Common::Error& e) {
            code = e.Code();
        }
        EXPECT_EQ(code, 0x4000eu);
        root->MakeDirectory(u"dir");
        code = 0;
        try {
            root->RemoveFile(u"dir");
        } catch (const Common::Error& e) {
            code = e.Code();
        }
        EXPECT_EQ(code, 0x40008u);
        code = 0;
        try {
            root->MakeDirectory(u"DIR");  // names are found without regard to case
        } catch (const Common::Error& e) {
            code = e.Code();
        }
        EXPECT_EQ(code, 0x40013u);
    }
    EXPECT_TRUE(NothingToFix(image_));
    auto info = RunTool({"ntfsinfo", "-F", "/f.bin", image_});
    EXPECT_NE(info.out.find("Number of Hard Links:\t 2"), std::string::npos) << info.out;
    // Read through the other name: the 1000 bytes written after the truncation, and nothing of the
    // 4000 that the file held before.
    EXPECT_EQ(ToolCat(image_, "/second"), AsText(data).substr(0, 1000));
}

// A listing goes on while its own entries are removed under it: every
// file is met once, and the index stays sound.
TEST_P(NtfsDriverIntegration, ListingWhileRemoving) {
    {
        auto s = Serve(image_, GetParam().sector);
        ASSERT_TRUE(s);
        // Numbers from 1000 to 1079 keep the names equally long. An entry takes about 120 bytes,
        // so 80 of them outgrow a file record, and the removals also have to shrink an index with
        // blocks of its own.
        for (int i = 0; i < 80; ++i)
            ASSERT_TRUE(WriteFile(s->root, "file number " + std::to_string(1000 + i), {}));
        Processor::ScopedLock lock(s->driver->DriverLock());
        FileSystemDriver::DirectoryObject* root = FileSys::GetDirectory(s->driver, 0);
        std::unique_ptr<FileSystemDriver::IteratorObject> it(root->List());
        int seen = 0;
        for (;;) {
            // Copied into a string of its own, since the entry that the name comes from is removed
            // in the next step.
            const std::u16string name = it->Name();
            root->RemoveFile(name.c_str());
            ++seen;
            try {
                // The iterator must find its way on from an entry that no longer exists. The end
                // of the list comes as an exception with 0x40002, and any other code fails the
                // test but also leaves the loop.
                it->Next();
            } catch (const Common::Error& e) {
                EXPECT_EQ(e.Code(), 0x40002u);
                break;
            }
        }
        EXPECT_EQ(seen, 80);
        uint32_t code = 0;
        try {
            // List on an empty directory throws the same code as Next does at the end, so an
            // iterator that exists stands on an entry.
            delete root->List();
        } catch (const Common::Error& e) {
            code = e.Code();
        }
        EXPECT_EQ(code, 0x40002u);
    }
    EXPECT_TRUE(NothingToFix(image_));
    EXPECT_TRUE(ToolList(image_, "/").empty());
}

// A truncated image is declined; so is one whose boot sector is damaged.
TEST_P(NtfsDriverIntegration, DamagedImagesAreDeclined) {
    const std::string whole = ReadWhole(image_);
    // The boot sector at the start is unharmed but names more sectors than half an image holds.
    WriteWhole(image_, std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2));
    EXPECT_FALSE(Serve(image_, GetParam().sector));
    std::vector<uint8_t> damaged(whole.begin(), whole.end());
    damaged[0x44] = 0x80;  // clusters per index block -128
    WriteWhole(image_, damaged);
    EXPECT_FALSE(Serve(image_, GetParam().sector));
    // The undamaged bytes are put back and served, which shows that the two refusals came from the
    // damage and not from writing the image anew.
    WriteWhole(image_, std::vector<uint8_t>(whole.begin(), whole.end()));
    EXPECT_TRUE(Serve(image_, GetParam().sector));
}

// An archive reader over pieces held in memory; it fails after `fail_after`
// bytes of the element where that count is reached.
class PieceReader final : public file_backup_reader {
public:
    // One part of the archive as a file. It holds its own copy of the bytes and so doesn't depend
    // on the reader that handed it out.
    class Element final : public i_file {
    public:
        Element(std::vector<uint8_t> bytes, uint64_t fail_at)
            : bytes_(std::move(bytes)), fail_at_(fail_at) {}
        void Read(void* buffer, uint32_t size, uint32_t& count) override {
            count = 0;
            // The failure comes only once the position has reached the limit. With a limit of 100
            // and reads of 64 the answers are 64, then 36, then the error, so the receiver has
            // already taken some bytes when it hits. With a limit of UINT64_MAX the end is a count
            // of zero without an error.
            if (at_ >= fail_at_) {
                RecordError(COMMON_HERE, 0x40001);
                return;
            }
            const uint64_t end = std::min<uint64_t>(bytes_.size(), fail_at_);
            count = uint32_t(std::min<uint64_t>(size, end - at_));
            std::memcpy(buffer, bytes_.data() + at_, count);
            at_ += count;
        }

    private:
        std::vector<uint8_t> bytes_;
        uint64_t fail_at_;
        uint64_t at_ = 0;
    };
    PieceReader(std::vector<std::pair<uint8_t, std::vector<uint8_t>>> elements, uint64_t fail_after)
        : elements_(std::move(elements)), left_(fail_after) {}
    // Hands out the parts in order and returns null after the last. The caller receives a new
    // object for each part.
    i_file* NextElement(uint8_t& kind) override {
        if (next_ == elements_.size()) return nullptr;
        const auto& [k, bytes] = elements_[next_++];
        kind = k;
        // Turns the budget for the whole archive into a limit for this part. For parts of 4, 16
        // and 1000 bytes and a budget of 120, the first two are read in full and leave 100, and
        // the third fails at 100. A budget equal to the part's size doesn't fail in it, but at the
        // start of the next part that has bytes.
        const uint64_t fail_at = left_ < bytes.size() ? left_ : UINT64_MAX;
        left_ = left_ > bytes.size() ? left_ - bytes.size() : 0;
        return new Element(bytes, fail_at);
    }

private:
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> elements_;
    size_t next_ = 0;
    // Bytes that may still be delivered before the failure, counted across all parts; UINT64_MAX
    // stands for no failure.
    uint64_t left_;
};

// The restore run over the driver: a complete restore replaces the file, a
// restore that fails mid-file leaves the old file as it was and no
// temporary file behind.
TEST_P(NtfsDriverIntegration, RestoreRunsReplaceOnlyWhenComplete) {
    const auto old_data = RandomBytes(30000, 71), new_data = RandomBytes(150000, 72);
    ASSERT_TRUE(CopyIn(image_, Local("keep", old_data), "keep.bin"));
    ASSERT_TRUE(CopyIn(image_, Local("src", new_data), "src.bin"));
    auto s = Serve(image_, GetParam().sector);
    ASSERT_TRUE(s);
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> elements;
    {
        Processor::ScopedLock lock(s->driver->DriverLock());
        FileSystemDriver::DirectoryObject* root = FileSys::GetDirectory(s->driver, 0);
        std::unique_ptr<FileSystemDriver::FileObject> f(root->OpenFile(u"src.bin"));
        std::unique_ptr<FileSystemDriver::BackupObject> b(f->CreateBackupObject(0));
        std::vector<uint8_t> buffer;
        while (b->kind != FileSys::BackupKindEnd) {
            const int32_t k = b->kind;
            buffer.assign(b->size + 4096, 0);
            uint8_t* aligned = buffer.data() + (4096 - uintptr_t(buffer.data()) % 4096) % 4096;
            const uint32_t n = b->Read(aligned);
            if (n == 0) continue;
            // A new element starts when the kind changes, so the pieces of one kind end up in one
            // element as an archive would hold them.
            if (elements.empty() || elements.back().first != k)
                elements.push_back({uint8_t(k), {}});
            elements.back().second.insert(elements.back().second.end(), aligned, aligned + n);
        }
    }
    uint64_t total = 0;
    for (const auto& e : elements) total += e.second.size();
    {
        // Fails in the middle of the data.
        PieceReader reader(elements, total - 50000);
        restore_context context;
        context.reader = &reader;
        Processor::ScopedLock lock(s->driver->DriverLock());
        FileSystemDriver::DirectoryObject* root = FileSys::GetDirectory(s->driver, 0);
        uint32_t code = 0;
        try {
            FileSys::RestoreEntry(s->driver, root, u"keep.bin", context);
        } catch (const Common::Error& e) {
            code = e.Code();
        }
        EXPECT_NE(code, 0u);
    }
    EXPECT_EQ(ReadFile(s->root, "keep.bin"), AsText(old_data));
    // keep.bin and src.bin are the only visible names, so a third one would be a leftover of the
    // broken restore.
    EXPECT_EQ(Listing(s->root).size(), 2u);  // no temporary file left
    {
        PieceReader reader(elements, UINT64_MAX);
        restore_context context;
        context.reader = &reader;
        Processor::ScopedLock lock(s->driver->DriverLock());
        FileSystemDriver::DirectoryObject* root = FileSys::GetDirectory(s->driver, 0);
        FileSys::RestoreEntry(s->driver, root, u"keep.bin", context);
    }
    EXPECT_EQ(ReadFile(s->root, "keep.bin"), AsText(new_data));
    EXPECT_EQ(Listing(s->root).size(), 2u);
    s->Close();
    EXPECT_TRUE(NothingToFix(image_));
    EXPECT_EQ(ToolCat(image_, "/keep.bin"), AsText(new_data));
}

// Through the "C:" view a file that ntfs-3g made is reached by any spelling
// of its path from any folder of the view, an empty folder lists as an
// empty listing, the drive root is never removed, and reading leaves the
// image as it was.
TEST_P(NtfsDriverIntegration, TheViewsPathsAcrossCaseAndFolders) {
    if (std::string why = MountMissing(); !why.empty()) GTEST_SKIP() << why;
    const auto bytes = RandomBytes(3000, 31);
    ASSERT_TRUE(WithMounted(image_, {}, [&](const std::string& m) {
        std::filesystem::create_directories(m + "/Dir/Sub");
        std::filesystem::create_directories(m + "/Empty");
        WriteWhole(m + "/Dir/File.txt", bytes);
    }));
    // Taken after the unmount, since mounting for writing and creating the files changes the image
    // itself.
    const std::string before = ReadWhole(image_);
    {
        auto s = Serve(image_, GetParam().sector);
        ASSERT_TRUE(s);
        std::unique_ptr<rio_dir> sub(s->root->OpenDirectory(u"dir\\SUB"));
        std::unique_ptr<rio_dir> other(s->root->OpenDirectory(u"EMPTY"));
        ASSERT_TRUE(sub && other);
        // Each case pairs a starting folder with a spelling. Among them are a full path with
        // another case of the drive letter, a path from the root of the drive, steps upward,
        // forward slashes, and a last name with a trailing dot and space that must be ignored, as
        // Windows does.
        struct Case {
            rio_dir* from;
            const char16_t* name;
        } cases[] = {{s->root, u"c:\\DIR\\file.txt"},   {s->root, u"C:\\dir\\FILE.TXT"},
                     {sub.get(), u"c:\\DIR\\file.txt"}, {sub.get(), u"..\\FILE.txt"},
                     {other.get(), u"\\dIr\\fIlE.TxT"}, {other.get(), u"../dir/sub/../file.txt. "}};
        for (const Case& c : cases) {
            std::unique_ptr<ri_file> f(c.from->OpenFile(c.name, false));
            ASSERT_TRUE(f) << Narrow(c.name) << " from " << Narrow(c.from->GetNativePath())
                           << std::hex << " error " << c.from->ErrorCode();
            std::string got;
            std::vector<char> b(4096);
            // n starts at 1 only to enter the loop. It is set to 0 before each Read, and a Read
            // that delivers nothing ends the loop.
            for (uint32_t n = 1; n;) {
                n = 0;
                f->Read(b.data(), uint32_t(b.size()), n);
                ASSERT_FALSE(f->Failed()) << Narrow(c.name);
                got.append(b.data(), n);
            }
            EXPECT_EQ(got, AsText(bytes)) << Narrow(c.name);
        }
        // An iterator is returned even for an empty folder, and it carries the end-of-list code
        // itself, while the folder's own state stays without an error.
        std::unique_ptr<i_dir::iterator> none(other->Iterate());
        ASSERT_TRUE(none);
        EXPECT_EQ(none->ErrorCode(), 0x40002u) << "nothing in it";
        EXPECT_TRUE(other->Succeeded()) << "an empty folder is no error of the folder";
        // Three ways to name the root of the drive, among them "..", which doesn't lead above the
        // root from the root itself. All three must be refused, and the image comparison at the
        // end would show a removal that went through.
        for (const char16_t* drive_root : {u"\\", u"C:\\", u".."}) {
            s->root->RemoveDirectory(drive_root);
            EXPECT_EQ(s->root->ErrorCode(), 0x40008u) << Narrow(drive_root);
        }
        sub.reset();
        other.reset();
    }
    EXPECT_EQ(ReadWhole(image_), before);
}

// The pull protocol with buffers of exactly the size announced: no record
// is written past it, the security part first answers 0 and asks for its
// size, and the records come whole in the order of the parts.
TEST_P(NtfsDriverIntegration, RecordsFitTheSizeAnnounced) {
    const auto data = RandomBytes(150000, 31);
    ASSERT_TRUE(CopyIn(image_, Local("f", data), "f.bin"));
    auto s = Serve(image_, GetParam().sector);
    ASSERT_TRUE(s);
    Processor::ScopedLock lock(s->driver->DriverLock());
    FileSystemDriver::DirectoryObject* root = FileSys::GetDirectory(s->driver, 0);
    std::unique_ptr<FileSystemDriver::FileObject> f(root->OpenFile(u"f.bin"));
    std::unique_ptr<FileSystemDriver::BackupObject> b(f->CreateBackupObject(0));
    // Bytes behind the announced size that must keep their fill value. The buffer is larger by
    // these 64 and by 4096 for the alignment, so the guard lies inside it wherever the aligned
    // start falls.
    constexpr size_t kGuard = 64;
    std::vector<int32_t> order;
    std::vector<uint8_t> streams;
    std::vector<uint32_t> streams_ids;
    int empty_answers = 0;
    for (int calls = 0; b->kind != FileSys::BackupKindEnd; ++calls) {
        // Bounds the loop, because an object that answered 0 again and again without moving on
        // would otherwise hang the test.
        ASSERT_LT(calls, 10000) << "the object never ends";
        const int32_t k = b->kind;
        const uint32_t size = b->size;
        std::vector<uint8_t> buffer(size + kGuard + 4096, 0xcc);
        uint8_t* at = buffer.data() + (4096 - uintptr_t(buffer.data()) % 4096) % 4096;
        const uint32_t n = b->Read(at);
        ASSERT_LE(n, size) << "kind " << k;
        for (size_t i = size; i < size + kGuard; ++i)
            ASSERT_EQ(at[i], 0xcc)
                << "kind " << k << " wrote past the " << size << " bytes offered";
        if (n == 0) {
            // Counts the answers without data. The object uses one to announce a larger size for
            // the security part, so the next round comes with a buffer that fits.
            ++empty_answers;
            continue;
        }
        if (order.empty() || order.back() != k) order.push_back(k);
        if (k == FileSys::BackupKindStreams) streams.insert(streams.end(), at, at + n);
    }
    EXPECT_GE(empty_answers, 1) << "the security part never asked for room";
    EXPECT_EQ(order, (std::vector<int32_t>{FileSys::BackupKindAttributes, FileSys::BackupKindTimes,
                                           FileSys::BackupKindStreams}));
    // Security (id 3) first, then the unnamed data (id 1) holding the file.
    std::vector<uint32_t> ids;
    std::string body;
    for (size_t at = 0; at + 20 <= streams.size();) {
        const uint32_t id = Processor::Bytes::GetLe32(&streams[at]);
        const uint64_t n = Processor::Bytes::GetLe64(&streams[at + 8]);
        const uint32_t name = Processor::Bytes::GetLe32(&streams[at + 16]);
        ids.push_back(id);
        at += 20 + name;
        // Checked before n is used as a range, so a damaged size stops the test here and isn't
        // followed beyond the buffer.
        ASSERT_LE(n, streams.size() - at);
        if (id == 1) body.assign(streams.begin() + at, streams.begin() + at + n);
        at += n;
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{3, 1}));
    EXPECT_TRUE(body == AsText(data));
}

// The shapes include clusters of exactly one sector (512 and 4096) and clusters of 64 KiB. gtest
// joins suites and shapes when the program starts, so a test of this suite defined further down
// runs in each shape too.
INSTANTIATE_TEST_SUITE_P(Shapes, NtfsDriverIntegration,
                         ::testing::Values(Shape{512, 4096}, Shape{512, 512}, Shape{4096, 4096},
                                           Shape{512, 65536}),
                         Name);

// Volumes that Windows did not leave consistent: reads work, every write
// is refused with 0x4000c, and the image does not change by one byte.
class NtfsReadOnlyIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkntfs", "ntfscp"})) return;
        image_ = dir_.File("vol.img");
        ASSERT_TRUE(MakeVolume(image_, 24 << 20, 512, 4096));
        const std::string local = dir_.File("data");
        WriteWhole(local, data_);
        ASSERT_TRUE(CopyIn(image_, local, "data.bin"));
    }
    // Expects that the caller has already brought the volume into the state that "why" names. It
    // takes its own copy of the image, tries one read and three kinds of write, and compares only
    // after the served volume is gone, so that writes held back until closing would show as well.
    void ExpectServedReadOnly(const char* why) {
        const std::string before = ReadWhole(image_);
        {
            auto s = Serve(image_, 512);
            ASSERT_TRUE(s) << why;
            EXPECT_FALSE(s->driver->ReadOnlyReason().empty()) << why;
            EXPECT_EQ(ReadFile(s->root, "data.bin"), AsText(data_)) << why;
            std::unique_ptr<ro_file> f(s->root->CreateFile(u"new.txt", false, nullptr));
            EXPECT_EQ(s->root->ErrorCode(), 0x4000cu) << why;
            s->root->ResetError();
            s->root->MakeDirectory(u"dir", nullptr);
            EXPECT_EQ(s->root->ErrorCode(), 0x4000cu) << why;
            s->root->ResetError();
            std::unique_ptr<rio_file> w(s->root->OpenFileReadWrite(u"data.bin", false));
            // Opening for writing may be refused or may succeed. In the second case the first
            // Write is where the refusal has to come.
            if (w && s->root->Succeeded()) {
                uint32_t done = 0;
                w->Write("x", 1, done);
                EXPECT_EQ(w->ErrorCode(), 0x4000cu) << why;
            }
        }
        EXPECT_TRUE(ReadWhole(image_) == before) << why << ": the image changed";
    }

    // Sets the dirty flag of $Volume through the core.
    void MarkDirty() {
        Opened o = Open(image_, 512);
        FileRecordHandle v = OpenRecord(*o.driver, kRecordVolume);
        AttributeHandle info(v.Get(),
                             v->FindAttribute(kTypeVolumeInformation, 0, Processor::String()));
        // A failed ASSERT leaves only this helper and not the test that called it.
        ASSERT_TRUE(info);
        uint8_t b[12];
        ASSERT_EQ(info->Read(0, 12, b), 12u);
        // The 12 bytes of the volume information hold the version in bytes 8 and 9 and the flags
        // from byte 10 on; the lowest bit is the dirty flag. The other bits are kept.
        b[10] |= 1;
        ASSERT_EQ(info->Write(0, 12, b), 12u);
    }

    TestSupport::TempDir dir_;
    std::string image_;
    std::vector<uint8_t> data_ = RandomBytes(9000, 5);
};

TEST_F(NtfsReadOnlyIntegration, DirtyVolumeFlag) {
    MarkDirty();
    ExpectServedReadOnly("dirty flag");
}

// Times set to what the file already has, or its size to its size, change
// nothing and write nothing: on a volume served read-only they succeed and
// the image stays as it was; a real change is refused.
TEST_F(NtfsReadOnlyIntegration, UpdatesThatChangeNothingWriteNothing) {
    const int64_t modified = 1500000000000, created = 1400000000000, accessed = 1600000000000;
    {
        auto s = Serve(image_, 512);
        ASSERT_TRUE(s);
        Processor::ScopedLock lock(s->driver->DriverLock());
        FileSystemDriver::DirectoryObject* root = FileSys::GetDirectory(s->driver, 0);
        std::unique_ptr<FileSystemDriver::FileObject> f(root->OpenFile(u"data.bin"));
        // Sets the times while the volume is still writable, so the record holds exactly these
        // values when the same call is made again on the dirty volume.
        f->SetTimes(modified, created, accessed);
    }
    MarkDirty();
    const std::string before = ReadWhole(image_);
    {
        auto s = Serve(image_, 512);
        ASSERT_TRUE(s);
        ASSERT_FALSE(s->driver->ReadOnlyReason().empty());
        Processor::ScopedLock lock(s->driver->DriverLock());
        FileSystemDriver::DirectoryObject* root = FileSys::GetDirectory(s->driver, 0);
        std::unique_ptr<FileSystemDriver::FileObject> f(root->OpenFile(u"data.bin"));
        // ThrownCode gives 0 when the call throws nothing. Since the volume refuses writes at this
        // point, success means that equal values were noticed before any write was tried.
        EXPECT_EQ(TestSupport::ThrownCode([&] { f->SetTimes(modified, created, accessed); }), 0u);
        EXPECT_EQ(TestSupport::ThrownCode([&] { f->SetSize(data_.size()); }), 0u);
        // One second more is a real change and is refused. The entry read afterwards must still
        // show the old time, so the refused call left nothing behind in memory either.
        EXPECT_EQ(TestSupport::ThrownCode([&] { f->SetTimes(modified + 1000, created, accessed); }),
                  0x4000cu);
        std::unique_ptr<FileSystemDriver::IteratorObject> it(root->Find(u"data.bin"));
        EXPECT_EQ(it->ModifyTime(), modified);
        EXPECT_EQ(it->CreateTime(), created);
    }
    EXPECT_TRUE(ReadWhole(image_) == before) << "the image changed";
}

TEST_F(NtfsReadOnlyIntegration, HibernatedWindows) {
    std::vector<uint8_t> hiber = RandomBytes(8192, 6);
    // Windows marks a hibernation image that is in use with "HIBR" at its start; the random bytes
    // behind it play no part.
    std::memcpy(hiber.data(), "HIBR", 4);
    const std::string local = dir_.File("hiberfil");
    WriteWhole(local, hiber);
    ASSERT_TRUE(CopyIn(image_, local, "hiberfil.sys"));
    ExpectServedReadOnly("hiberfil.sys");
}

TEST_F(NtfsReadOnlyIntegration, CleanVolumeIsWritable) {
    // The same file name and size as in the hibernated case but only zeros inside, so it is the
    // content of hiberfil.sys that decides and not its presence.
    std::vector<uint8_t> hiber(8192, 0);  // a hibernation file left empty
    const std::string local = dir_.File("hiberfil");
    WriteWhole(local, hiber);
    ASSERT_TRUE(CopyIn(image_, local, "hiberfil.sys"));
    auto s = Serve(image_, 512);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->driver->ReadOnlyReason().empty());
    EXPECT_TRUE(WriteFile(s->root, "new.txt", data_));
}

// $Volume decides: its volume information must be there whole (else the
// volume is declined and left as it was), its version says whether the
// volume object id and the volume-wide indexes of NTFS 3 are used.
TEST_F(NtfsReadOnlyIntegration, VolumeInformationDecides) {
    const std::string sound = ReadWhole(image_);
    const uint8_t object_id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    enum Change { Shorten, Remove, OldVersion, ObjectId };
    struct Case {
        const char* what;
        Change change;
        bool served;
        // True only where the version belongs to NTFS 3. The checks on the security and the object
        // id indexes use it too, since these depend on the version in the same way.
        bool object_id_kept;
    };
    const Case cases[] = {
        {"volume information of 10 bytes", Shorten, false, false},
        {"no volume information", Remove, false, false},
        {"version 1.2 with an object id", OldVersion, true, false},
        {"version 3.1 with an object id", ObjectId, true, true},
    };
    for (const Case& c : cases) {
        // Each case starts again from the sound image, so the changes don't add up.
        WriteWhole(image_, std::vector<uint8_t>(sound.begin(), sound.end()));
        {
            Opened o = Open(image_, 512);
            FileRecordHandle v = OpenRecord(*o.driver, kRecordVolume);
            AttributeHandle info(v.Get(),
                                 v->FindAttribute(kTypeVolumeInformation, 0, Processor::String()));
            ASSERT_TRUE(info) << c.what;
            switch (c.change) {
                case Shorten:
                    // The value length of the resident header; $AttrDef's
                    // minimum keeps SetSize from going below 12.
                    Processor::Bytes::PutLe32(info->GetHeader() + 0x10, 10);
                    // The length was changed directly in the header and not through the
                    // attribute's own calls, so the record is written out explicitly.
                    v->Flush();
                    break;
                case Remove:
                    // The handle gives up the attribute, because RemoveAttribute takes it over.
                    ASSERT_EQ(v->RemoveAttribute(info.Release(), false), nullptr) << c.what;
                    break;
                case OldVersion: {
                    uint8_t b[12];
                    ASSERT_EQ(info->Read(0, 12, b), 12u);
                    // Major version 1 in byte 8 and minor version 2 in byte 9.
                    b[8] = 1;
                    b[9] = 2;
                    ASSERT_EQ(info->Write(0, 12, b), 12u);
                    break;
                }
                case ObjectId:
                    break;
            }
            info.Reset();
            // The object id is added in both served cases, so that the version alone decides
            // whether the driver reports it.
            if (c.change == OldVersion || c.change == ObjectId) {
                AttributeHandle id(v.Get(),
                                   v->CreateAttribute(kTypeObjectId, Processor::String(), true));
                ASSERT_EQ(id->Write(0, 16, object_id), 16u) << c.what;
            }
        }
        const std::string changed = ReadWhole(image_);
        auto s = Serve(image_, 512);
        EXPECT_EQ(bool(s), c.served) << c.what;
        if (s) {
            EXPECT_EQ(ReadFile(s->root, "data.bin"), AsText(data_)) << c.what;
            EXPECT_EQ(std::memcmp(s->driver->VolumeObjectId(), object_id, 16) == 0,
                      c.object_id_kept)
                << c.what;
            if (!c.object_id_kept) {
                // An id that isn't used reads as 16 zero bytes, although the attribute is there on
                // the volume.
                EXPECT_EQ(std::vector<uint8_t>(s->driver->VolumeObjectId(),
                                               s->driver->VolumeObjectId() + 16),
                          std::vector<uint8_t>(16, 0))
                    << c.what;
            }
            EXPECT_EQ(s->driver->Security() != nullptr, c.object_id_kept) << c.what;
            EXPECT_EQ(s->driver->ObjectIds() != nullptr, c.object_id_kept) << c.what;
            s->Close();
        } else {
            // The comparison is with the image after the test's own change, so it shows what the
            // attempt to serve the volume did.
            EXPECT_TRUE(ReadWhole(image_) == changed) << c.what << ": a declined volume changed";
        }
    }
}

// The boot-sector rules, on a sector patched from a sound one.
TEST(NtfsBootSector, AcceptsAndDeclines) {
    std::vector<uint8_t> good(512, 0);
    std::memcpy(good.data() + 3, "NTFS    ", 8);
    // The template has 512-byte sectors, 8 of them to a cluster, 100000 sectors in all, the MFT at
    // cluster 4 and its mirror at cluster 2. A negative record size is a power of two: -10 means
    // 1024 bytes. A positive index block size counts clusters: 1 means 4096 bytes here.
    Processor::Bytes::PutLe16(good.data() + 0x0b, 512);
    good[0x0d] = 8;
    Processor::Bytes::PutLe64(good.data() + 0x28, 100000);
    Processor::Bytes::PutLe64(good.data() + 0x30, 4);
    Processor::Bytes::PutLe64(good.data() + 0x38, 2);
    good[0x40] = uint8_t(-10);
    good[0x44] = 1;
    Processor::Bytes::PutLe16(good.data() + 0x1fe, 0xaa55);
    struct Case {
        const char* what;
        size_t offset;
        // An empty patch leaves the sector as it is, so such a case varies only the partition
        // length.
        std::vector<uint8_t> bytes;  // little-endian patch
        // Length of the partition in sectors. It may be larger than the volume says but not
        // smaller: 99999 is one short of the 100000 in the boot sector.
        uint64_t volume;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"sound", 0, {}, 100000, true},
        {"partition longer than the volume", 0, {}, 200000, true},
        {"partition shorter", 0, {}, 99999, false},
        {"no signature", 0x1fe, {0, 0}, 100000, false},
        {"3 sectors per cluster", 0x0d, {3}, 100000, false},
        {"mft equals mirror", 0x38, {4}, 100000, false},
        {"mft cluster 0", 0x30, {0}, 100000, false},
        {"records of 512 bytes (-9)", 0x40, {uint8_t(-9)}, 100000, true},
        {"records of 64 KiB (-16)", 0x40, {uint8_t(-16)}, 100000, true},
        {"records of -8", 0x40, {uint8_t(-8)}, 100000, false},
        {"records of -17", 0x40, {uint8_t(-17)}, 100000, false},
        {"records of 0", 0x40, {0}, 100000, false},
        {"index blocks of -128", 0x44, {0x80}, 100000, false},
        {"index blocks of 3 clusters", 0x44, {3}, 100000, false},
        {"index blocks of 0", 0x44, {0}, 100000, false},
        {"other OEM name", 3, {'N', 'T', 'F', 'S', '1'}, 100000, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> s = good;
        std::copy(c.bytes.begin(), c.bytes.end(), s.begin() + std::ptrdiff_t(c.offset));
        uint32_t code = 0;
        try {
            CheckBootSector(s.data(), 512, c.volume);
        } catch (const Common::Error& e) {
            code = e.Code();
        }
        EXPECT_EQ(code, c.accepted ? 0u : 0x4000du) << c.what;
        // The core's own reading of the sizes in the boot sector takes the
        // record, index and cluster sizes that the driver takes.
        if (c.offset != 0x0d && c.offset != 0x40 && c.offset != 0x44) continue;
        code = 0;
        try {
            // Only patches of the cluster, record and index sizes get here; ParseBootSector isn't
            // given the partition length and so can't judge the cases that depend on it.
            ParseBootSector(s.data(), s.size());
        } catch (const Common::Error& e) {
            code = e.Code();
        }
        EXPECT_EQ(code, c.accepted ? 0u : 0x4000du) << "core: " << c.what;
    }
    // Sizes of 2^32 sectors and more are kept whole (volumes past 2 TiB).
    std::vector<uint8_t> big = good;
    // 2^33 sectors of 512 bytes are 4 TiB, and cut to 32 bits the count would be 0. The MFT at
    // cluster 2^29 lies at sector 2^32 with 8 sectors to a cluster, still inside the volume but
    // again 0 in 32 bits.
    Processor::Bytes::PutLe64(big.data() + 0x28, uint64_t(1) << 33);
    Processor::Bytes::PutLe64(big.data() + 0x30, uint64_t(1) << 29);
    EXPECT_NO_THROW(CheckBootSector(big.data(), 512, uint64_t(1) << 33));
    // A record below one sector (512-byte records on 4096-byte sectors).
    std::vector<uint8_t> four = good;
    // -9 means 512 bytes, accepted in the table above with sectors of that size but refused here,
    // where it is an eighth of a sector.
    Processor::Bytes::PutLe16(four.data() + 0x0b, 4096);
    four[0x0d] = 1;
    four[0x40] = uint8_t(-9);
    uint32_t code = 0;
    try {
        CheckBootSector(four.data(), 4096, 100000);
    } catch (const Common::Error& e) {
        code = e.Code();
    }
    EXPECT_EQ(code, 0x4000du);
}

// Folder and file times set by name, as a restore sets a folder's after
// filling it: ntfsinfo reads them from the record.
TEST_P(NtfsDriverIntegration, TimesSetByNameAreWhatNtfsinfoReads) {
    {
        auto s = Serve(image_, GetParam().sector);
        ASSERT_TRUE(s);
        s->root->MakeDirectory(u"folder", nullptr);
        ASSERT_TRUE(s->root->Succeeded()) << std::hex << s->root->ErrorCode();
        ASSERT_TRUE(WriteFile(s->root, "file.txt", RandomBytes(100, 3)));
        // The first time is the modification and the second the access. They differ by 890
        // seconds, so the two lines of ntfsinfo checked below, 23:31:30 and 23:16:40, would show
        // if they were swapped.
        s->root->SetTimes(u"folder", 1234567890000, 1234567000000);
        EXPECT_TRUE(s->root->Succeeded()) << std::hex << s->root->ErrorCode();
        s->root->SetTimes(u"file.txt", 1000000000000, 0);
        EXPECT_TRUE(s->root->Succeeded()) << std::hex << s->root->ErrorCode();
        // A name that doesn't exist has to be reported as an error and not passed over; the reset
        // clears it afterwards.
        s->root->SetTimes(u"missing", 1234567890000, 0);
        EXPECT_TRUE(s->root->Failed()) << "no such entry";
        s->root->ResetError();
    }
    EXPECT_TRUE(NothingToFix(image_));
    // ntfsinfo shows the times in the zone of its environment.
    const char* tz = std::getenv("TZ");
    // Copied before setenv runs, since the pointer from getenv may no longer be valid afterwards.
    // The pointer itself is used below only to tell whether the variable was set.
    const std::string old_tz = tz ? tz : "";
    ::setenv("TZ", "UTC", 1);
    const std::string folder = RunTool({"ntfsinfo", "-F", "/folder", image_}).out;
    const std::string file = RunTool({"ntfsinfo", "-F", "/file.txt", image_}).out;
    if (tz)
        ::setenv("TZ", old_tz.c_str(), 1);
    else
        ::unsetenv("TZ");
    // The strings are ntfsinfo's output for 1234567890 seconds in UTC. Weekday, padding and zone
    // are part of the match, so they hold only with the zone set above.
    EXPECT_NE(folder.find("File Altered Time:\t Fri Feb 13 23:31:30 2009 UTC"), std::string::npos)
        << folder;
    EXPECT_NE(folder.find("Last Accessed Time:\t Fri Feb 13 23:16:40 2009 UTC"), std::string::npos)
        << folder;
    EXPECT_NE(file.find("File Altered Time:\t Sun Sep  9 01:46:40 2001 UTC"), std::string::npos)
        << file;
}

}  // namespace
}  // namespace ntfs

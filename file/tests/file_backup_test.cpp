// File backup element streams: what backup_entry writes, what restore_entry
// makes of it, the backup-stream layout, and the replacing restore.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <set>
#include <string>

#include "file/file_backup.h"
#include "file/tests/backup_test_util.h"
#include "file/tests/zip_test_util.h"

using namespace Processor;
using namespace filetest;

namespace {

std::vector<uint8_t> Kinds(const Elements& e) {
    std::vector<uint8_t> k;
    for (const Element& x : e) k.push_back(x.kind);
    return k;
}

Common::Error Backup(i_dir* dir, const char16_t* name, RecordingWriter& w) {
    backup_context context;
    context.writer = &w;
    if (!name) return backup_entry(dir, nullptr, context);
    std::unique_ptr<i_dir::iterator> it(dir->FindEntry(name));
    if (!it) return dir->TakeError();
    std::unique_ptr<file_identifier> id(it->GetIdentifier());
    return backup_entry(dir, id.get(), context);
}

Common::Error Restore(o_dir* dir, const char16_t* name, Elements e, uint32_t flags = 0,
                      size_t fail_after = SIZE_MAX) {
    ListReader reader(std::move(e), fail_after);
    restore_context context;
    context.reader = &reader;
    context.flags = flags;
    return restore_entry(dir, name, context);
}

struct ElementStreams : ::testing::Test {
    TempDir tmp;
    posix_dir dir{tmp.path()};
};

TEST_F(ElementStreams, WhatEachKindOfEntryWrites) {
    WriteFile(tmp / "file", "contents");
    ASSERT_EQ(::symlink("file", (tmp / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0640), 0);
    ASSERT_EQ(::mkdir((tmp / "sub").c_str(), 0750), 0);

    RecordingWriter f;
    ASSERT_FALSE(Backup(&dir, u"file", f));
    EXPECT_EQ(Kinds(f.elements), (std::vector<uint8_t>{1, 4, 5, 6}));
    EXPECT_EQ(f.elements[0].bytes, U32(0));
    EXPECT_EQ(f.elements[1].bytes, "contents");
    EXPECT_EQ(f.elements[3].bytes.size(), 20u);
    EXPECT_EQ(Read32(f.elements[3].bytes, 4), 0u);

    RecordingWriter l;
    ASSERT_FALSE(Backup(&dir, u"link", l));
    EXPECT_EQ(Kinds(l.elements), (std::vector<uint8_t>{1, 5, 6}));
    const std::string& p = l.elements[2].bytes;
    ASSERT_EQ(p.size(), 32u);  // 24 + 2 × the 4 characters of "file"
    EXPECT_EQ(Read32(p, 0), 32u);
    EXPECT_EQ(Read32(p, 4), FileType::SymLink);

    RecordingWriter d;
    ASSERT_FALSE(Backup(&dir, u"sub", d));
    EXPECT_EQ(Kinds(d.elements), (std::vector<uint8_t>{1, 6}));  // a folder has no times element
    EXPECT_EQ(d.elements[0].bytes, U32(FileAttribute::Folder));

    RecordingWriter own;
    posix_dir sub(tmp / "sub");
    ASSERT_FALSE(Backup(&sub, nullptr, own));
    EXPECT_EQ(own.elements[0].bytes, U32(FileAttribute::Folder));

    RecordingWriter q;
    ASSERT_FALSE(Backup(&dir, u"fifo", q));
    EXPECT_EQ(Kinds(q.elements), (std::vector<uint8_t>{1, 5, 6}));
    EXPECT_EQ(Read32(q.elements[2].bytes, 4), FileType::Fifo);
}

// A member of a ZIP archive knows neither mode nor times: attributes and
// data only.
TEST_F(ElementStreams, EntryWithoutModeOrTimes) {
    if (!TestSupport::RequireTools(kZipTools)) return;
    PyZip(tmp / "a.zip", "z = zipfile.ZipFile(A, 'w'); z.writestr('m', b'member'); z.close()\n");
    OpenZip z(tmp / "a.zip");
    std::unique_ptr<i_dir::iterator> it(z.zip->FindEntry(u"m"));
    std::unique_ptr<file_identifier> id(it->GetIdentifier());
    RecordingWriter w;
    backup_context context;
    context.writer = &w;
    ASSERT_FALSE(backup_entry(z.zip.get(), id.get(), context));
    EXPECT_EQ(Kinds(w.elements), (std::vector<uint8_t>{1, 4}));
    EXPECT_EQ(w.elements[1].bytes, "member");
}

TEST_F(ElementStreams, UnreadableSourceFailsTheEntry) {
    WriteFile(tmp / "file", Pattern(100000, 4));
    TrickyDir tricky(tmp.path());
    tricky.break_after = 40000;
    RecordingWriter w;
    Common::Error e = Backup(&tricky, u"file", w);
    EXPECT_EQ(e.Code(), Err::ReadError);
    backup_context none;
    EXPECT_EQ(backup_entry(nullptr, nullptr, none).Code(), Err::OpenError);
    EXPECT_EQ(backup_entry(&dir, nullptr, none).Code(), Err::WriteError);
}

// Contents read before the entry is backed up stand for the file only while
// the entry's status still names the file they were read from; otherwise
// the file is read as it is now, and a file that is gone fails its entry.
TEST_F(ElementStreams, ContentsReadBeforeServeOnlyTheSameFile) {
    struct Case {
        const char* what;
        int64_t index_change;  // added to the file index read
        int64_t time_change;   // added to the modification time read
        bool grow;             // the file gets longer after the read
        bool removed;
        bool stored;  // what is stored: the contents read (else the file as now)
    };
    const Case cases[] = {
        {"the same file", 0, 0, false, false, true},
        {"rewritten since", 0, -1000, false, false, false},
        {"another file under the name", 1, 0, false, false, false},
        {"grown since", 0, 0, true, false, false},
        {"removed since", 0, 0, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string now = Pattern(70000, 7);
        WriteFile(tmp / "file", now);
        std::unique_ptr<i_dir::iterator> it(dir.FindEntry(u"file"));
        ASSERT_TRUE(it);
        std::unique_ptr<file_identifier> id(it->GetIdentifier());
        backup_contents before;
        const std::string earlier = Pattern(70000, 8);  // what was read then
        before.bytes.Append(reinterpret_cast<const uint8_t*>(earlier.data()), earlier.size());
        before.file_index = uint64_t(int64_t(it->GetFileIndex()) + c.index_change);
        before.modification_time = it->GetModificationTime() + c.time_change;
        it.reset();
        if (c.grow) WriteFile(tmp / "file", now + "more");
        if (c.removed) ::unlink((tmp / "file").c_str());
        RecordingWriter w;
        backup_context context;
        context.writer = &w;
        context.contents = &before;
        Common::Error e = backup_entry(&dir, id.get(), context);
        if (c.removed) {
            EXPECT_TRUE(e);
            continue;
        }
        ASSERT_FALSE(e) << std::hex << e.Code();
        ASSERT_EQ(Kinds(w.elements), (std::vector<uint8_t>{1, 4, 5, 6}));
        EXPECT_TRUE(w.elements[1].bytes == (c.stored ? earlier : c.grow ? now + "more" : now));
    }
}

TEST_F(ElementStreams, RestoresAFileWithModeAndTimes) {
    Elements e = {{1, U32(0)},
                  {4, "restored"},
                  {5, U64(1300000000123) + U64(0)},
                  {6, PosixElement(0, getuid(), getgid(), 0100640)}};
    ASSERT_FALSE(Restore(&dir, u"r", e));
    EXPECT_EQ(ReadFile(tmp / "r"), "restored");
    struct stat st;
    ASSERT_EQ(::stat((tmp / "r").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1300000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123000000);

    // Flag bit 1 ignores the times, bit 0 owner and mode.
    ASSERT_FALSE(Restore(&dir, u"r2", e, RestoreFlag::NoTimes | RestoreFlag::NoOwnerAndMode));
    ASSERT_EQ(::stat((tmp / "r2").c_str(), &st), 0);
    EXPECT_NE(st.st_mtim.tv_sec, 1300000000);
    EXPECT_NE(st.st_mode & 07777, 0640u);
}

TEST_F(ElementStreams, MalformedSequences) {
    struct Case {
        const char* what;
        Elements elements;
        uint32_t error;
    } cases[] = {
        {"data then folder", {{1, U32(0)}, {4, "x"}, {1, U32(0x10)}}, Err::Corrupted},
        {"data twice", {{4, "x"}, {4, "y"}}, Err::Corrupted},
        {"other kind outside a folder", {{3, "?"}}, Err::NotSupported},
        {"device without numbers", {{6, PosixElement(1, 0, 0, 020600)}}, Err::Corrupted},
        {"link without its text", {{6, PosixElement(5, 0, 0, 0120777)}}, Err::Corrupted},
        {"short attribute word", {{1, "ab"}}, Err::EndOfFile},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Restore(&dir, u"bad", c.elements).Code(), c.error) << c.what;
        EXPECT_FALSE(Exists(tmp / "bad")) << c.what;  // nothing partial stays
    }
}

TEST_F(ElementStreams, FoldersAndWhatIsAlreadyThere) {
    Elements folder = {
        {1, U32(0x10)}, {4, "skipped"}, {6, PosixElement(0, getuid(), getgid(), 040751)}};
    ASSERT_FALSE(Restore(&dir, u"d", folder));
    struct stat st;
    ASSERT_EQ(::stat((tmp / "d").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0751u);  // the archived mode, not 0
    // Again over the existing folder.
    ASSERT_FALSE(Restore(&dir, u"d", folder));

    // Without its POSIX element the folder keeps the mode it was made with,
    // which its owner can use.
    ASSERT_FALSE(Restore(&dir, u"plain", {{1, U32(0x10)}}));
    ASSERT_EQ(::stat((tmp / "plain").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0700, 0700u);

    // A symbolic link (or a file) is never taken as the folder to restore
    // into.
    ASSERT_EQ(::mkdir((tmp / "elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("elsewhere", (tmp / "trap").c_str()), 0);
    EXPECT_EQ(Restore(&dir, u"trap", {{1, U32(0x10)}}).Code(), Err::AlreadyExists);
    WriteFile(tmp / "afile", "f");
    EXPECT_EQ(Restore(&dir, u"afile", {{1, U32(0x10)}}).Code(), Err::AlreadyExists);
    EXPECT_EQ(ReadFile(tmp / "afile"), "f");
}

TEST_F(ElementStreams, NamesThatWouldLeaveTheFolderAreRefused) {
    ASSERT_EQ(::mkdir((tmp / "in").c_str(), 0755), 0);
    posix_dir inner(tmp / "in");
    for (const char16_t* name : {u"../out", u"/tmp/abs", u"..", u"a/b", u""}) {
        EXPECT_EQ(Restore(&inner, name, {{4, "bad"}}).Code(), Err::CreateError);
    }
    EXPECT_FALSE(Exists(tmp / "out"));
}

TEST_F(ElementStreams, SpecialEntries) {
    std::string target = "../t";
    std::string extra = std::string(1, char(target.size())) + std::string(1, '\0');
    for (char c : target) extra += std::string(1, c) + std::string(1, '\0');
    extra += std::string(2, '\0');
    ASSERT_FALSE(Restore(&dir, u"l",
                         {{1, U32(0)}, {6, PosixElement(5, 0, 0, 0120777, extra)}, {3, "skip"}}));
    char text[16] = {};
    ASSERT_EQ(::readlink((tmp / "l").c_str(), text, sizeof text), 4);
    EXPECT_STREQ(text, "../t");
    ASSERT_FALSE(Restore(&dir, u"p", {{6, PosixElement(3, getuid(), getgid(), 010600)}}));
    struct stat st;
    ASSERT_EQ(::lstat((tmp / "p").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    if (geteuid() == 0) {
        ASSERT_FALSE(
            Restore(&dir, u"nvme", {{6, PosixElement(2, 0, 0, 060600, U32(259) + U32(7))}}));
        ASSERT_EQ(::lstat((tmp / "nvme").c_str(), &st), 0);
        EXPECT_TRUE(S_ISBLK(st.st_mode));
        EXPECT_EQ(major(st.st_rdev), 259u);
        EXPECT_EQ(minor(st.st_rdev), 7u);
    }
}

TEST_F(ElementStreams, ReaderFailureRemovesThePartialFile) {
    Elements e = {{1, U32(0)}, {4, "partial"}, {5, U64(1) + U64(0)}};
    EXPECT_EQ(Restore(&dir, u"f", e, 0, 2).Code(), Err::ReadError);
    EXPECT_FALSE(Exists(tmp / "f"));
}

// Backup-stream records made with Python's struct, as the Windows backup API
// lays them out.
struct BackupStreams : ElementStreams {
    void SetUp() override { TestSupport::RequireTool("python3"); }
    std::string Records(const std::string& records) {
        Platform::RunResult r = Python(
            "import struct, sys\n"
            "out = b''\n"
            "for rec in sys.argv[1].split(';'):\n"
            "  kind, rest = rec.split(':', 1)\n"
            "  if kind == 'data':\n"
            "    d = rest.encode(); out += struct.pack('<IIQI', 1, 0, len(d), 0) + d\n"
            "  elif kind == 'sparse':\n"
            "    off, d = rest.split(',', 1); d = d.encode()\n"
            "    out += struct.pack('<IIQI', 9, 0, len(d) + 8, 0) + struct.pack('<Q', int(off)) + "
            "d\n"
            "  elif kind == 'named':\n"
            "    n = 'ads'.encode('utf-16-le'); d = rest.encode()\n"
            "    out += struct.pack('<IIQI', 4, 0, len(d), len(n)) + n + d\n"
            "  elif kind == 'short':\n"
            "    out += struct.pack('<II', 1, 0)\n"
            "sys.stdout.buffer.write(out)\n",
            {records});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
};

TEST_F(BackupStreams, DataAndSparseBlocks) {
    ASSERT_FALSE(Restore(&dir, u"plain", {{2, Records("named:xx;data:hello")}}));
    EXPECT_EQ(ReadFile(tmp / "plain"), "hello");
    // A block at 10 and an empty block at 30: the file is 30 bytes long and
    // ends in zeros.
    ASSERT_FALSE(Restore(&dir, u"holes", {{2, Records("data:abc;sparse:10,XYZ;sparse:30,")}}));
    std::string holes = ReadFile(tmp / "holes");
    EXPECT_EQ(holes, std::string("abc") + std::string(7, '\0') + "XYZ" + std::string(17, '\0'));

    struct Case {
        const char* records;
        uint32_t error;
    } bad[] = {{"data:abcdef;sparse:3,x", Err::Corrupted}, {"data:ab;short:", Err::EndOfFile}};
    for (const Case& c : bad) {
        EXPECT_EQ(Restore(&dir, u"bad", {{2, Records(c.records)}}).Code(), c.error) << c.records;
        EXPECT_FALSE(Exists(tmp / "bad"));
    }
}

TEST_F(BackupStreams, PlainViewOfTheData) {
    ListReader reader({{1, U32(0)}, {2, Records("named:zz;data:abc;sparse:3,def")}});
    Common::Error e;
    std::unique_ptr<i_file> data(open_entry_data(&reader, e));
    ASSERT_TRUE(data) << e.Code();
    std::string got;
    char c;
    uint32_t n = 0;
    do {
        data->Read(&c, 1, n);
        got.append(&c, n);
    } while (n);
    EXPECT_TRUE(data->Succeeded());
    EXPECT_EQ(got, "abcdef");

    // A hole cannot be shown as a plain stream.
    ListReader holes({{2, Records("data:abc;sparse:9,def")}});
    std::unique_ptr<i_file> broken(open_entry_data(&holes, e));
    ASSERT_TRUE(broken);
    char buffer[64];
    broken->Read(buffer, 64, n);
    broken->Read(buffer, 64, n);
    EXPECT_EQ(broken->ErrorCode(), Err::Corrupted);

    ListReader nothing({{1, U32(0)}, {5, U64(1) + U64(1)}});
    EXPECT_EQ(open_entry_data(&nothing, e), nullptr);
    EXPECT_EQ(e.Code(), Err::EndOfFile);
}

TEST(TemporaryName, ShapeAndAlphabet) {
    std::set<std::u16string> seen;
    for (int i = 0; i < 50; ++i) {
        std::u16string n = make_temporary_name().ToU16();
        ASSERT_EQ(n.size(), 12u);
        EXPECT_EQ(n.substr(8), u".TMP");
        for (int k = 0; k < 8; ++k)
            EXPECT_TRUE((n[k] >= u'0' && n[k] <= u'9') || (n[k] >= u'A' && n[k] <= u'V'));
        seen.insert(n);
    }
    EXPECT_GT(seen.size(), 45u);
}

TEST_F(ElementStreams, ReplacingRestore) {
    WriteFile(tmp / "target", "old contents");
    ListReader reader({{4, "new contents"}});
    restore_context context;
    context.reader = &reader;
    bool later = true;
    ASSERT_FALSE(restore_entry_replacing(&dir, u"target", context, true, &later));
    EXPECT_FALSE(later);
    EXPECT_EQ(ReadFile(tmp / "target"), "new contents");

    // A restore that fails under the temporary name leaves the target alone
    // and no temporary entry behind.
    ListReader failing({{1, U32(0)}, {4, "truncated"}}, 2);
    context.reader = &failing;
    EXPECT_TRUE(restore_entry_replacing(&dir, u"target", context, true, &later));
    EXPECT_EQ(ReadFile(tmp / "target"), "new contents");
    std::unique_ptr<i_dir::iterator> it(dir.Iterate());
    int entries = 0;
    for (; it->Succeeded(); it->Next()) ++entries;
    EXPECT_EQ(entries, 1);

    restore_context no_reader;
    EXPECT_EQ(restore_entry_replacing(&dir, u"x", no_reader, true, &later).Code(), Err::ReadError);
    EXPECT_EQ(restore_entry_replacing(nullptr, u"x", context, true, &later).Code(),
              Err::CreateError);
}

// An existing entry that cannot be renamed away: the final move is handed to
// the directory, and the out flag says so.
TEST_F(ElementStreams, BusyTargetIsReplacedLater) {
    WriteFile(tmp / "busy", "in use");
    TrickyDir tricky(tmp.path());
    tricky.busy = u"busy";
    tricky.accept_later = true;
    ListReader reader({{4, "fresh"}});
    restore_context context;
    context.reader = &reader;
    bool later = false;
    ASSERT_FALSE(restore_entry_replacing(&tricky, u"busy", context, true, &later));
    EXPECT_TRUE(later);
    EXPECT_EQ(tricky.later_final, u"busy");
    std::string temporary(tricky.later_temporary.begin(), tricky.later_temporary.end());
    EXPECT_EQ(ReadFile(tmp / temporary), "fresh");
    EXPECT_EQ(ReadFile(tmp / "busy"), "in use");

    // A directory that does not take the request: the temporary goes again.
    TrickyDir refusing(tmp.path());
    refusing.busy = u"busy";
    ListReader again({{4, "fresh"}});
    context.reader = &again;
    EXPECT_EQ(restore_entry_replacing(&refusing, u"busy", context, true, &later).Code(),
              Err::NotSupported);
    EXPECT_FALSE(later);
    std::unique_ptr<i_dir::iterator> it(refusing.Iterate());
    int entries = 0;
    for (; it->Succeeded(); it->Next()) ++entries;
    EXPECT_EQ(entries, 2);  // busy and the first temporary of the accepted case
}

}  // namespace

namespace {

// A memory file that can refuse to seek forward or to grow by SetSize, as
// outputs without holes or without random access do; it counts the bytes
// written to it.
class Refusing : public ro_file {
public:
    Refusing(bool seek_forward, bool seek_back, bool grow)
        : inner_(create_memory_file()), forward_(seek_forward), back_(seek_back), grow_(grow) {}
    void Write(const void* buffer, uint32_t size, uint32_t& count) override {
        inner_->Write(buffer, size, count);
        written += count;
    }
    int64_t SeekSet(int64_t position) override {
        if (!back_) return Refuse();
        return inner_->SeekSet(position);
    }
    int64_t SeekCurrent(int64_t delta) override {
        if (!forward_ && delta != 0) return Refuse();
        return inner_->SeekCurrent(delta);
    }
    int64_t SeekEnd(int64_t delta) override { return inner_->SeekEnd(delta); }
    int64_t GetSize() override { return inner_->GetSize(); }
    void SetSize(int64_t size) override {
        if (!grow_ && size > inner_->GetSize()) {
            Refuse();
            return;
        }
        inner_->SetSize(size);
    }
    std::string Contents() {
        std::string out(size_t(inner_->GetSize()), '\0');
        inner_->SeekSet(0);
        uint32_t n = 0;
        inner_->Read(out.data(), uint32_t(out.size()), n);
        out.resize(n);
        return out;
    }
    uint64_t written = 0;

private:
    int64_t Refuse() {
        RecordError(COMMON_HERE, Err::NotSupported);
        return 0;
    }
    std::unique_ptr<rio_file> inner_;
    bool forward_, back_, grow_;
};

}  // namespace

// Plain contents are written with aligned 4 KiB blocks of zeros left out
// where the output can seek over them; whatever the output refuses, the
// bytes that read back are the contents, or the restore fails.
TEST(PlainRestore, ZeroBlocksBecomeHolesAndTheBytesStayTheSame) {
    // Data, three whole zero blocks, zeros that fill no aligned block,
    // data, and a tail of zero blocks.
    std::string contents = std::string(5000, 'a') + std::string(3 * 4096 + 3192, '\0') +
                           std::string(3000, 'b') + std::string(1000, '\0') + std::string(100, 'c');
    contents.resize(((contents.size() + 4095) / 4096 + 4) * 4096, '\0');
    ASSERT_EQ(contents.size() % 4096, 0u);
    struct Case {
        const char* what;
        bool forward, back, grow;
        bool fails;
        uint64_t written;  // bytes that reach the output
    };
    const uint64_t data = 4 * 4096;  // the four blocks that hold some data
    const Case cases[] = {
        {"seeks and grows", true, true, true, false, data},
        {"cannot grow", true, true, false, false, data + 1},
        {"cannot seek forward", false, true, true, false, contents.size()},
        {"cannot seek at all", false, false, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<rio_file> input(create_memory_file());
        o_file::WriteExact(input.get(), contents.data(), uint32_t(contents.size()));
        input->Rewind();
        Refusing output(c.forward, c.back, c.grow);
        Common::Error e = restore_plain_data(input.get(), &output, nullptr);
        if (c.fails) {
            EXPECT_TRUE(e);
            continue;
        }
        ASSERT_FALSE(e) << std::hex << e.Code();
        EXPECT_TRUE(output.Contents() == contents);
        EXPECT_EQ(output.written, c.written);
    }
}

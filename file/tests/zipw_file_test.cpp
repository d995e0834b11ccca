// The ZIP writer: members added in place are read by Info-ZIP, Python and
// our reader; a failed append leaves the archive as it was.
#include <gtest/gtest.h>

#include <string>

#include "file/tests/zip_test_util.h"
#include "file/zipw_file.h"

using namespace Processor;
using namespace filetest;

namespace {

// A stream over another that refuses writes once a budget of bytes is used,
// like a disk that fills up.
class FillingStream : public rio_file {
public:
    // The inner stream is borrowed and must outlive this one. The budget counts bytes written over
    // the whole life of the stream, not the file's size, so rewriting the same place is charged
    // again.
    FillingStream(rio_file* inner, uint64_t budget) : inner_(inner), budget_(budget) {}
    void Read(void* b, uint32_t n, uint32_t& c) override { Pass(&rio_file::Read, b, n, c); }
    void Write(const void* b, uint32_t n, uint32_t& c) override {
        c = 0;
        if (Failed()) return;
        // A write that does not fit is refused whole: with a budget of 23000 and 20000 bytes used,
        // a write of 5000 passes nothing on and leaves written_ at 20000. The error stays on this
        // stream, so later reads, writes and size changes return early.
        if (written_ + n > budget_) {
            RecordError(COMMON_HERE, Err::DiskFull);
            return;
        }
        inner_->Write(b, n, c);
        // Charges what the inner stream took, which may be less than n when it fails midway.
        written_ += c;
        Take();
    }
    int64_t SeekSet(int64_t p) override { return Seek(inner_->SeekSet(p)); }
    int64_t SeekCurrent(int64_t d) override { return Seek(inner_->SeekCurrent(d)); }
    int64_t SeekEnd(int64_t d) override { return Seek(inner_->SeekEnd(d)); }
    // Changing the size costs no budget, but like a write it does nothing once the stream has
    // failed.
    void SetSize(int64_t s) override {
        if (Failed()) return;
        inner_->SetSize(s);
        Take();
    }
    uint64_t written_ = 0;

private:
    // Leaves the count at 0 when the stream has already failed, so a caller never sees a stale
    // count from an earlier read.
    template <class F>
    void Pass(F f, void* b, uint32_t n, uint32_t& c) {
        c = 0;
        if (Failed()) return;
        (inner_->*f)(b, n, c);
        Take();
    }
    // Seeks go through even after a failure; an error of the inner stream is still picked up
    // before the position is returned.
    int64_t Seek(int64_t r) {
        Take();
        return r;
    }
    // Moves an error of the inner stream up to this one, because users of the wrapper ask only the
    // wrapper whether it failed.
    void Take() {
        if (inner_->Failed()) SetError(inner_->TakeError());
    }
    rio_file* inner_;
    uint64_t budget_;
};

// Fixture with a temporary folder and three payloads. The length of three, 200000, must stay a
// multiple of 10000: FailedAppendLeavesTheArchiveAsItWas writes it in full blocks of that size
// without checking for a shorter last one.
struct ZipWriter : ::testing::Test {
    TempDir tmp;
    std::string one = Pattern(5000, 11), two = Pattern(70000, 12), three = Pattern(200000, 13);

    void SetUp() override { TestSupport::RequireTools(kZipTools); }

    // Makes the starting archive with Python, one member deflated and one stored, so that an
    // append has to preserve both kinds. An empty comment gives an archive whose end record has no
    // comment.
    std::string TwoMembers(const std::string& name, const std::string& comment = "") {
        std::string archive = tmp / name;
        WriteFile(tmp / "one", one);
        WriteFile(tmp / "two", two);
        Platform::RunResult r = PyZip(archive,
                                      "z = zipfile.ZipFile(A, 'w', zipfile.ZIP_DEFLATED)\n"
                                      "z.write(sys.argv[2], 'one')\n"
                                      "z.write(sys.argv[3], 'sub/two', zipfile.ZIP_STORED)\n"
                                      "z.comment = sys.argv[4].encode()\n"
                                      "z.close()\n",
                                      {tmp / "one", tmp / "two", comment});
        EXPECT_EQ(r.status, 0) << r.err;
        return archive;
    }

    // Adds one member through a new writer over the archive file.
    bool Add(const std::string& archive, const char16_t* name, const std::string& data,
             uint32_t piece = 8192, uint32_t* writer_error = nullptr) {
        // Declared before the writer, so it is destroyed after it: the writer works on this file
        // until its own end.
        OpenZip file(archive);
        if (!file.file) return false;
        zipw_file writer(file.file.get());
        zipped_file* entry = writer.CreateEntry(name);
        if (!entry) {
            if (writer_error) *writer_error = writer.ErrorCode();
            return false;
        }
        // The last piece may be shorter: 200000 bytes in pieces of 8192 make 24 full writes and
        // one of 3392. Empty data writes nothing at all, and piece must not be 0 or the loop would
        // not advance.
        for (size_t at = 0; at < data.size(); at += piece) {
            uint32_t n = uint32_t(std::min<size_t>(piece, data.size() - at));
            o_file::WriteExact(entry, data.data() + at, n);
        }
        // Results of the single writes are not looked at here; the answer of Finish decides
        // whether the member counts as added.
        bool ok = entry->Finish();
        delete entry;
        // Read only after the entry is gone, so that an error from deleting it would be seen too.
        if (writer_error) *writer_error = writer.ErrorCode();
        return ok;
    }

    // unzip exits with 1 for mere warnings, so asking for status 0 also rules out archives that
    // are readable but draw a complaint.
    void ExpectUnzipTest(const std::string& archive) {
        Platform::RunResult r = Platform::Run({"unzip", "-tq", archive});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
};

// Appends to a mixed archive and checks the result with three independent readers, then appends
// again to an archive the writer itself has produced.
TEST_F(ZipWriter, AddedMemberIsReadByEveryone) {
    std::string archive = TwoMembers("a.zip");
    ASSERT_TRUE(Add(archive, u"dir/three.bin", three));
    ExpectUnzipTest(archive);
    Platform::RunResult info = Platform::Run({"zipinfo", "-1", archive});
    // zipinfo lists in central directory order, so this also pins the old entries in their places
    // with the new one last.
    EXPECT_EQ(info.out, "one\nsub/two\ndir/three.bin\n");
    // Info-ZIP's own reading of the new member's headers.
    Platform::RunResult verbose = Platform::Run({"zipinfo", "-v", archive, "dir/three.bin"});
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    // Takes one value from the verbose listing: finds the key after two spaces and before a colon,
    // skips those three extra characters and the padding, and reads to the end of the line. A
    // missing key gives an empty string, which fails the comparison and prints the listing.
    auto field = [&](const std::string& key) {
        size_t at = verbose.out.find("  " + key + ":");
        if (at == std::string::npos) return std::string();
        at = verbose.out.find_first_not_of(' ', at + key.size() + 3);
        return verbose.out.substr(at, verbose.out.find('\n', at) - at);
    };
    EXPECT_EQ(field("compression method"), "deflated") << verbose.out;
    EXPECT_EQ(field("uncompressed size"), "200000 bytes") << verbose.out;
    Platform::RunResult py = PyZip(archive,
                                   "z = zipfile.ZipFile(A)\n"
                                   "assert z.testzip() is None\n"
                                   "open(sys.argv[2], 'wb').write(z.read('dir/three.bin'))\n",
                                   {tmp / "out"});
    EXPECT_EQ(py.status, 0) << py.err;
    EXPECT_TRUE(SameBytes(ReadFile(tmp / "out"), three));
    OpenZip z(archive);
    EXPECT_EQ(ListNames(z.zip.get()),
              (std::vector<std::u16string>{u"one", u"sub/two", u"dir/three.bin"}));
    EXPECT_TRUE(SameBytes(ReadMember(z.zip.get(), u"dir/three.bin"), three));
    EXPECT_TRUE(SameBytes(ReadMember(z.zip.get(), u"one"), one));
    // A second writer adds a fourth.
    z.zip.reset();
    // The reader was dropped just above, as its view of the archive is outdated once this append
    // changes the file. A piece of 1 sends the 5000 bytes through as 5000 single writes.
    ASSERT_TRUE(Add(archive, u"four", one, 1));
    ExpectUnzipTest(archive);
}

TEST_F(ZipWriter, CommentSurvivesAndNoCommentStaysNone) {
    std::string with = TwoMembers("c.zip", "the archive's comment");
    ASSERT_TRUE(Add(with, u"x", one));
    ExpectUnzipTest(with);
    Platform::RunResult r = PyZip(with, "print(zipfile.ZipFile(A).comment.decode())\n");
    EXPECT_EQ(r.out, "the archive's comment\n");

    std::string without = TwoMembers("n.zip");
    ASSERT_TRUE(Add(without, u"x", one));
    ExpectUnzipTest(without);
    std::string bytes = ReadFile(without);
    // An end record without a comment is 22 bytes long, so its signature must stand exactly 22
    // bytes before the end of the file, and its last two bytes, the comment length, must be zero.
    ASSERT_GE(bytes.size(), 22u);
    EXPECT_EQ(bytes.substr(bytes.size() - 22, 4), std::string("PK\x05\x06", 4));
    // The explicit length is needed: built from the literal alone, the string would end at the
    // first zero byte and be empty.
    EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string("\0\0", 2));
}

TEST_F(ZipWriter, ArchiveBehindAPrefixKeepsItsLeadingBytes) {
    std::string plain = ReadFile(TwoMembers("inner.zip"));
    std::string prefix = Pattern(100000, 14);
    // An archive behind 100000 foreign bytes, as in a self-extracting program. Its stored offsets
    // still count from the archive's own start, not from the start of the file.
    WriteFile(tmp / "program", prefix + plain);
    ASSERT_TRUE(Add(tmp / "program", u"added", three));
    std::string after = ReadFile(tmp / "program");
    EXPECT_TRUE(SameBytes(after.substr(0, prefix.size()), prefix));
    // The offsets count from the archive start: cut the prefix and it is a
    // plain archive that unzip takes without complaint.
    WriteFile(tmp / "cut.zip", after.substr(prefix.size()));
    ExpectUnzipTest(tmp / "cut.zip");
    OpenZip z(tmp / "program");
    // The reader must still find the archive start at 100000 after the append; had the writer
    // stored offsets from the file start, this would come out differently.
    EXPECT_EQ(z.zip->GetArchiveOffset(), prefix.size());
    EXPECT_TRUE(SameBytes(ReadMember(z.zip.get(), u"added"), three));
}

TEST_F(ZipWriter, NamesAlreadyThereAndEmptyArchives) {
    std::string archive = TwoMembers("a.zip");
    uint32_t error = 0;
    // Clashes with sub/two: the check for an existing name ignores case and takes a backslash as a
    // slash. Without it the archive would hold two members that our reader cannot tell apart.
    EXPECT_FALSE(Add(archive, u"SUB\\TWO", one, 8192, &error));
    EXPECT_EQ(error, Err::AlreadyExists);
    EXPECT_FALSE(Add(archive, u"\u4E00", one, 8192, &error));  // not a single-byte name
    EXPECT_EQ(error, Err::CreateError);

    PyZip(tmp / "empty.zip", "zipfile.ZipFile(A, 'w').close()\n");
    // An archive without members and with two stray bytes behind its end record is refused as
    // corrupted instead of being extended.
    WriteFile(tmp / "empty2.zip", ReadFile(tmp / "empty.zip") + "xy");
    EXPECT_FALSE(Add(tmp / "empty2.zip", u"x", one, 8192, &error));
    EXPECT_EQ(error, Err::Corrupted);
}

TEST_F(ZipWriter, EmptyMembersAreStored) {
    std::string archive = TwoMembers("a.zip");
    // No write takes place here, only Finish; the block below covers the other way to an empty
    // member.
    ASSERT_TRUE(Add(archive, u"empty", ""));
    {
        // Deleted without Finish and without any byte.
        OpenZip file(archive);
        zipw_file writer(file.file.get());
        zipped_file* entry = writer.CreateEntry(u"also-empty");
        ASSERT_TRUE(entry);
        uint32_t count = 1;
        entry->Write("", 0, count);  // nothing to write is no failure
        EXPECT_TRUE(entry->Succeeded());
        // Deleting an entry that holds no error completes it, so the member is added even without
        // Finish. AbandonedEntryIsNotAdded shows the opposite case, where a recorded error keeps
        // it out.
        delete entry;
        EXPECT_TRUE(writer.Succeeded());
    }
    ExpectUnzipTest(archive);
    Platform::RunResult r = PyZip(archive,
                                  "z = zipfile.ZipFile(A)\n"
                                  "for n in ('empty', 'also-empty'):\n"
                                  "  i = z.getinfo(n); print(n, i.file_size, i.compress_type)\n");
    // Both sizes are 0 and so are both compression types, which means stored: deflating nothing
    // would still produce some bytes.
    EXPECT_EQ(r.out, "empty 0 0\nalso-empty 0 0\n");
}

TEST_F(ZipWriter, StreamEndsRightAfterTheNewEndRecord) {
    std::string archive = TwoMembers("a.zip", "cmt");
    std::string bytes = ReadFile(archive);
    // These 500 bytes lie behind the end record, so the writer has to find the record away from
    // the end of the file and must not leave any of the tail behind the new one.
    WriteFile(archive, bytes + std::string(500, 'T'));  // an old tail behind the archive
    ASSERT_TRUE(Add(archive, u"x", one));
    std::string after = ReadFile(archive);
    // The new end record takes 22 bytes and its comment "cmt" 3, so the signature must stand 25
    // bytes before the end.
    ASSERT_GT(after.size(), 25u);
    EXPECT_EQ(after.substr(after.size() - 25, 4), std::string("PK\x05\x06", 4));
    EXPECT_EQ(after.substr(after.size() - 3), "cmt");
    ExpectUnzipTest(archive);
}

// A disk that fills up at any point of the append, while the data is
// staged or while the member is completed: the archive stays exactly as it
// was, byte for byte.
TEST_F(ZipWriter, FailedAppendLeavesTheArchiveAsItWas) {
    std::string archive = TwoMembers("a.zip", "keep me");
    const std::string before = ReadFile(archive);
    int failed_staging = 0, failed_completing = 0;
    // Each round gives the disk 23000 bytes more: 0, 23000, 46000 and so on. The loop has no upper
    // bound and ends only when an append succeeds, so every smaller budget tried has been a
    // failure with the archive compared afterwards.
    for (uint64_t budget = 0;; budget += 23000) {
        bool added;
        {
            // The inner block matters: writer, filling stream and file are destroyed at its end,
            // in that order, before the archive is read back. A restore done as late as the
            // writer's destructor would still be counted.
            OpenZip file(archive);
            FillingStream filling(file.file.get(), budget);
            zipw_file writer(&filling);
            zipped_file* entry = writer.CreateEntry(u"big");
            ASSERT_TRUE(entry);
            for (size_t at = 0; at < three.size(); at += 10000)
                o_file::WriteExact(entry, three.data() + at, 10000);
            // Taken before Finish, because afterwards a failure could no longer be assigned to its
            // phase: not yet failed here but not added means that completing the member ran out of
            // space.
            bool staged = entry->Succeeded();
            added = entry->Finish();
            delete entry;
            // The writer must report failure exactly when the member was not added, so a caller
            // may ask either one.
            EXPECT_EQ(writer.Failed(), !added);
            if (!added) ++(staged ? failed_completing : failed_staging);
        }
        if (added) break;
        EXPECT_TRUE(SameBytes(ReadFile(archive), before)) << "budget " << budget;
    }
    // Guards the test itself: if the step or the payload changes so that one phase is never hit,
    // these two checks fail instead of the test quietly covering less.
    EXPECT_GT(failed_staging, 0);
    EXPECT_GT(failed_completing, 0);
    ExpectUnzipTest(archive);
    OpenZip z(archive);
    EXPECT_TRUE(SameBytes(ReadMember(z.zip.get(), u"big"), three));
}

TEST_F(ZipWriter, AbandonedEntryIsNotAdded) {
    std::string archive = TwoMembers("a.zip");
    const std::string before = ReadFile(archive);
    {
        OpenZip file(archive);
        zipw_file writer(file.file.get());
        zipped_file* entry = writer.CreateEntry(u"half");
        // Half of the payload is already staged when the source fails, so the writer really has
        // something to undo.
        o_file::WriteExact(entry, three.data(), 100000);
        // The recorded error is what tells an abandoned entry from a finished one; without it the
        // delete below would complete the member with half its data.
        entry->RecordError(COMMON_HERE, Err::ReadError);  // the caller's source failed
        delete entry;
    }
    EXPECT_TRUE(SameBytes(ReadFile(archive), before));
}

// A long new name in an archive whose old central directory is short: the
// staged data moves to a higher position than it was staged at.
TEST_F(ZipWriter, LongNameOverShortDirectory) {
    std::string archive = tmp / "short.zip";
    PyZip(archive, "z = zipfile.ZipFile(A, 'w'); z.writestr('a', b'x'); z.close()\n");
    // The old directory has one entry with a one-letter name, 46 + 1 bytes, and an end record of
    // 22: 69 in all. The new local header alone needs 30 + 300 = 330 bytes, so the data cannot
    // stay where a short header would have left it. A move to a higher, overlapping position must
    // not overwrite bytes it has yet to read.
    std::u16string name(300, u'n');
    ASSERT_TRUE(Add(archive, name.c_str(), three, 65536));
    ExpectUnzipTest(archive);
    OpenZip z(archive);
    EXPECT_TRUE(SameBytes(ReadMember(z.zip.get(), name.c_str()), three));
}

}  // namespace

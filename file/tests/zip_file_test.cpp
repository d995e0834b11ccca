// The ZIP reader against archives made by Info-ZIP zip and Python's zipfile,
// inside larger files, with comments, data descriptors and damage.
#include <gtest/gtest.h>

#include <string>

#include "file/resource_archive.h"
#include "file/tests/zip_test_util.h"
#include "file/zip_file.h"

using namespace Processor;
using namespace filetest;

namespace {

struct ZipReader : ::testing::Test {
    TempDir tmp;
    std::string small = Pattern(3000, 1);
    std::string big = Pattern(300000, 2);

    void SetUp() override { TestSupport::RequireTools(kZipTools); }

    // Two members by Info-ZIP: one stored, one deflated.
    std::string MakeInfoZip(const std::string& name, const std::string& comment = "") {
        std::string src = tmp / ("src_" + name);
        Platform::Run({"mkdir", "-p", src + "/dir"});
        WriteFile(src + "/small.txt", small);
        WriteFile(src + "/dir/Big.bin", big);
        std::string archive = tmp / name;
        Platform::RunOptions in_src;
        Platform::RunResult r = Platform::Run(
            {"sh", "-c", "cd \"$1\" && zip -q -0 \"$2\" small.txt && zip -q -9 \"$2\" dir/Big.bin",
             "sh", src, archive});
        EXPECT_EQ(r.status, 0) << r.err;
        if (!comment.empty()) {
            PyZip(archive,
                  "z = zipfile.ZipFile(A, 'a'); z.comment = sys.argv[2].encode(); z.close()\n",
                  {comment});
        }
        return archive;
    }
};

TEST_F(ZipReader, ReadsStoredAndDeflatedMembers) {
    OpenZip z(MakeInfoZip("two.zip"));
    ASSERT_TRUE(z.zip);
    ASSERT_TRUE(z.zip->Succeeded()) << z.zip->ErrorCode();
    EXPECT_EQ(z.zip->GetArchiveOffset(), 0u);
    EXPECT_EQ(ListNames(z.zip.get()), (std::vector<std::u16string>{u"small.txt", u"dir/Big.bin"}));
    uint32_t error = 1;
    EXPECT_TRUE(SameBytes(ReadMember(z.zip.get(), u"small.txt", 65536, &error), small));
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(SameBytes(ReadMember(z.zip.get(), u"dir/Big.bin", 65536, &error), big));
    EXPECT_EQ(error, 0u);
    // Case of A to Z and backslashes do not matter.
    EXPECT_TRUE(SameBytes(ReadMember(z.zip.get(), u"DIR\\big.BIN"), big));
    EXPECT_EQ(z.zip->OpenFile(u"dir/Big.bi", false), nullptr);
    EXPECT_EQ(z.zip->ErrorCode(), Err::EndOfFile);

    std::unique_ptr<i_dir::iterator> it(z.zip->FindEntry(u"dir/big.bin"));
    ASSERT_TRUE(it);
    EXPECT_EQ(it->GetSize(), int64_t(big.size()));
    EXPECT_LT(it->GetStoredSize(), it->GetSize());
    EXPECT_EQ(it->GetType(), FileType::Regular);
}

TEST_F(ZipReader, ByteAtATimeIsTheSameAsAtOnce) {
    OpenZip z(MakeInfoZip("two.zip"));
    uint32_t error = 1;
    std::string piecewise = ReadMember(z.zip.get(), u"dir/Big.bin", 1, &error);
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(SameBytes(piecewise, big));
    // Two members open at once share the archive stream.
    std::unique_ptr<si_file> a(z.zip->OpenFile(u"small.txt", false));
    std::unique_ptr<si_file> b(z.zip->OpenFile(u"dir/Big.bin", false));
    char ca[100], cb[100];
    uint32_t na = 0, nb = 0;
    a->Read(ca, 100, na);
    b->Read(cb, 100, nb);
    EXPECT_EQ(std::string(ca, na), small.substr(0, 100));
    EXPECT_EQ(std::string(cb, nb), big.substr(0, 100));
    a->Rewind();
    EXPECT_EQ(a->ErrorCode(), Err::NotSupported);
}

TEST_F(ZipReader, ArchiveInsideALargerFile) {
    std::string plain = MakeInfoZip("inner.zip");
    std::string zipped = ReadFile(plain);
    std::string prefix = Pattern(1 << 20, 3), trailer = Pattern(300, 4);
    // Offsets counted from the archive start, as the resource archive has them.
    WriteFile(tmp / "program", prefix + zipped + trailer);
    OpenZip embedded(tmp / "program");
    ASSERT_TRUE(embedded.zip->Succeeded()) << embedded.zip->ErrorCode();
    EXPECT_EQ(embedded.zip->GetArchiveOffset(), prefix.size());
    EXPECT_TRUE(SameBytes(ReadMember(embedded.zip.get(), u"dir/Big.bin"), big));

    // zip -A rewrites the offsets to count from the file start.
    WriteFile(tmp / "adjusted", prefix + zipped);
    Platform::RunResult r = Platform::Run({"zip", "-q", "-A", tmp / "adjusted"});
    ASSERT_EQ(r.status, 0) << r.err;
    OpenZip adjusted(tmp / "adjusted");
    ASSERT_TRUE(adjusted.zip->Succeeded());
    EXPECT_EQ(adjusted.zip->GetArchiveOffset(), 0u);
    EXPECT_TRUE(SameBytes(ReadMember(adjusted.zip.get(), u"small.txt"), small));
}

TEST_F(ZipReader, CommentsAndTheSearchWindow) {
    OpenZip commented(MakeInfoZip("c.zip", std::string(1000, 'c')));
    ASSERT_TRUE(commented.zip->Succeeded()) << commented.zip->ErrorCode();
    EXPECT_TRUE(SameBytes(ReadMember(commented.zip.get(), u"small.txt"), small));

    // An end record more than 65535 bytes before the end is not found.
    WriteFile(tmp / "far", ReadFile(tmp / "c.zip") + std::string(70000, 't'));
    OpenZip far(tmp / "far");
    EXPECT_EQ(far.zip->ErrorCode(), Err::Corrupted);
    EXPECT_EQ(far.zip->Iterate(), nullptr);
    EXPECT_EQ(far.zip->ErrorCode(), Err::Corrupted);

    WriteFile(tmp / "tiny", std::string(23, 'x'));
    OpenZip tiny(tmp / "tiny");
    EXPECT_EQ(tiny.zip->ErrorCode(), Err::Corrupted);

    // An archive without members is refused.
    PyZip(tmp / "empty.zip", "zipfile.ZipFile(A, 'w').close()\n");
    WriteFile(tmp / "empty2.zip", ReadFile(tmp / "empty.zip") + "xx");
    OpenZip empty(tmp / "empty2.zip");
    EXPECT_EQ(empty.zip->ErrorCode(), Err::Corrupted);
}

// An archive is no local folder: no well-known folders (0x4000e on the
// directory), both slashes separate names, a backslash is its own
// separator, and its kind is the unspecified folder's.
TEST_F(ZipReader, AnArchiveAnswersAsASequentialFolder) {
    OpenZip z(MakeInfoZip("defaults.zip"));
    ASSERT_EQ(z.zip->ErrorCode(), 0u);
    EXPECT_EQ(z.zip->OpenKnownFolder(143), nullptr);
    EXPECT_EQ(z.zip->ErrorCode(), Err::NotSupported);
    z.zip->TakeError();
    EXPECT_TRUE(z.zip->IsSeparator(u'/'));
    EXPECT_TRUE(z.zip->IsSeparator(u'\\'));
    EXPECT_FALSE(z.zip->IsSeparator(u':'));
    EXPECT_EQ(z.zip->GetSeparator(), u'\\');
    EXPECT_EQ(z.zip->GetDirectoryType(), FileType::UnspecifiedDirectory);
    EXPECT_FALSE(z.zip->IsCaseSensitive());
    EXPECT_EQ(z.zip->GetNativePath(), nullptr);
}

TEST_F(ZipReader, DirectoriesCopiesAndIdentifiers) {
    OpenZip z(MakeInfoZip("two.zip"));
    EXPECT_EQ(z.zip->OpenDirectory(u"dir"), nullptr);
    EXPECT_EQ(z.zip->ErrorCode(), Err::NotSupported);
    EXPECT_EQ(z.zip->GetOwnEntry(), nullptr);
    std::unique_ptr<i_dir> copy(z.zip->OpenDirectory(u"."));
    ASSERT_TRUE(copy);
    EXPECT_EQ(z.zip->CompareDirectory(copy.get()), 2);
    EXPECT_EQ(z.zip->CompareDirectory(z.zip.get()), 0);
    posix_dir local(tmp.path());
    EXPECT_EQ(local.CompareDirectory(z.zip.get()), 2);

    std::unique_ptr<i_dir::iterator> it(copy->FindEntry(u"dir/Big.bin"));
    std::unique_ptr<file_identifier> id(it->GetIdentifier());
    it.reset();
    copy.reset();  // the identifier does not depend on the copy it came from
    std::unique_ptr<si_file> f(z.zip->OpenFileById(id.get(), false));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->GetSize(), int64_t(big.size()));
    std::unique_ptr<i_dir::iterator> found(z.zip->FindEntryById(id.get()));
    ASSERT_TRUE(found);
    EXPECT_EQ(std::u16string(found->GetName()), u"dir/Big.bin");
    std::unique_ptr<file_identifier> again(found->GetIdentifier());
    EXPECT_EQ(z.zip->CompareIdentifiers(id.get(), again.get()), 0);
    found->Next();
    EXPECT_EQ(found->ErrorCode(), Err::EndOfFile);

    EXPECT_EQ(z.zip->FindEntryById(nullptr), nullptr);
    EXPECT_EQ(z.zip->ErrorCode(), Err::NotFound);
    EXPECT_EQ(z.zip->OpenFileById(nullptr, false), nullptr);
    EXPECT_EQ(z.zip->ErrorCode(), Err::OpenError);
    EXPECT_EQ(z.zip->OpenFileAt(nullptr, false), nullptr);
    EXPECT_EQ(z.zip->ErrorCode(), Err::OpenError);
}

// `zip - -` into a pipe streams its member: sizes and CRC follow the data,
// and the local header carries zeros with flag bit 3. (-fz- keeps the
// archive free of ZIP64 records, which the reader does not take.)
TEST_F(ZipReader, MemberWithDataDescriptor) {
    std::string data = Pattern(50000, 5);
    WriteFile(tmp / "in", data);
    Platform::RunResult r = Platform::Run({"sh", "-c", "zip -q -fz- - - < \"$1\" | cat > \"$2\"",
                                           "sh", tmp / "in", tmp / "streamed.zip"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string bytes = ReadFile(tmp / "streamed.zip");
    ASSERT_GT(bytes.size(), 30u);
    EXPECT_TRUE(uint8_t(bytes[6]) & 0x08);
    OpenZip z(tmp / "streamed.zip");
    ASSERT_TRUE(z.zip->Succeeded());
    uint32_t error = 1;
    EXPECT_TRUE(SameBytes(ReadMember(z.zip.get(), u"-", 4096, &error), data));
    EXPECT_EQ(error, 0u);

    // Written to a file, `zip - -` adds ZIP64 end records: the archive is
    // refused, not misread.
    r = Platform::Run(
        {"sh", "-c", "zip -q - - < \"$1\" > \"$2\"", "sh", tmp / "in", tmp / "zip64.zip"});
    ASSERT_EQ(r.status, 0) << r.err;
    OpenZip z64(tmp / "zip64.zip");
    uint32_t error64 = 0;
    std::string got = ReadMember(z64.zip.get(), u"-", 4096, &error64);
    EXPECT_TRUE(got.empty());
    EXPECT_NE(error64, 0u);
}

TEST_F(ZipReader, DamageIsReportedAsCorruption) {
    std::string data = Pattern(20000, 6);
    WriteFile(tmp / "payload", data);
    const char* make =
        "z = zipfile.ZipFile(A, 'w')\n"
        "z.write(sys.argv[2], 'stored', compress_type=zipfile.ZIP_STORED)\n"
        "z.write(sys.argv[2], 'deflated', compress_type=zipfile.ZIP_DEFLATED)\n"
        "z.write(sys.argv[2], 'bzip', compress_type=zipfile.ZIP_BZIP2)\n"
        "z.close()\n";
    std::string good = tmp / "good.zip";
    ASSERT_EQ(PyZip(good, make, {tmp / "payload"}).status, 0);
    // Patches: bad CRC in both headers, bad CRC in the local header only,
    // a local header offset past the end, and entry lengths past the
    // directory.
    const char* patch =
        "d = bytearray(open(A,'rb').read())\n"
        "e = d.rfind(b'PK\\x05\\x06')\n"
        "cd = struct.unpack('<I', d[e+16:e+20])[0]\n"
        "what = sys.argv[2]\n"
        "lh = struct.unpack('<I', d[cd+42:cd+46])[0]\n"
        "if what == 'crc':\n"
        "  d[cd+16] ^= 1; d[lh+14] ^= 1\n"
        "elif what == 'localcrc':\n"
        "  d[lh+14] ^= 1\n"
        "elif what == 'offset':\n"
        "  d[cd+42:cd+46] = struct.pack('<I', 0x7fffff00)\n"
        "elif what == 'names':\n"
        "  d[cd+28:cd+30] = struct.pack('<H', 0xffff)\n"
        "open(sys.argv[3],'wb').write(d)\n";
    for (const char* what : {"crc", "localcrc", "offset", "names"})
        ASSERT_EQ(PyZip(good, patch, {what, tmp / (std::string(what) + ".zip")}).status, 0);

    {
        OpenZip z(good);
        EXPECT_TRUE(SameBytes(ReadMember(z.zip.get(), u"deflated"), data));
        EXPECT_EQ(z.zip->OpenFile(u"bzip", false), nullptr);
        EXPECT_EQ(z.zip->ErrorCode(), Err::NotSupported);
    }
    {
        // The bytes come, then the call after the last one reports the CRC.
        OpenZip z(tmp / "crc.zip");
        uint32_t error = 0;
        EXPECT_TRUE(SameBytes(ReadMember(z.zip.get(), u"stored", 65536, &error), data));
        EXPECT_EQ(error, Err::Corrupted);
    }
    {
        OpenZip z(tmp / "localcrc.zip");
        EXPECT_EQ(z.zip->OpenFile(u"stored", false), nullptr);
        EXPECT_EQ(z.zip->ErrorCode(), Err::Corrupted);
        // The archive stream stays usable for the other members.
        EXPECT_TRUE(SameBytes(ReadMember(z.zip.get(), u"deflated"), data));
    }
    {
        OpenZip z(tmp / "offset.zip");
        EXPECT_EQ(z.zip->OpenFile(u"stored", false), nullptr);
        EXPECT_EQ(z.zip->ErrorCode(), Err::Corrupted);
    }
    {
        OpenZip z(tmp / "names.zip");
        std::unique_ptr<i_dir::iterator> it(z.zip->Iterate());
        ASSERT_TRUE(it);
        EXPECT_EQ(it->ErrorCode(), Err::Corrupted);
        EXPECT_EQ(it->GetName(), nullptr);
    }
    // A deflated member whose data stops early.
    std::string truncated = tmp / "short.zip";
    ASSERT_EQ(PyZip(good,
                    "d = bytearray(open(A,'rb').read())\n"
                    "z = zipfile.ZipFile(A)\n"
                    "i = z.getinfo('deflated')\n"
                    "start = i.header_offset + 30 + len(i.filename)\n"
                    "d[start + 10:start + i.compress_size] = bytes(i.compress_size - 10)\n"
                    "open(sys.argv[2],'wb').write(d)\n",
                    {truncated})
                  .status,
              0);
    OpenZip z(truncated);
    uint32_t error = 0;
    std::string got = ReadMember(z.zip.get(), u"deflated", 65536, &error);
    EXPECT_EQ(error, Err::Corrupted);
    EXPECT_FALSE(got == data);
}

TEST_F(ZipReader, ProgramArchiveBesideOrInsideTheProgram) {
    std::string zipped = ReadFile(MakeInfoZip("res.zip"));
    WriteFile(tmp / "prog", "ELF-ish program bytes" + zipped);
    std::u16string prog(tmp.path().begin(), tmp.path().end());
    prog += u"/prog";
    OpenedArchive inside = OpenProgramArchive(prog.c_str());
    ASSERT_TRUE(inside.archive);
    EXPECT_TRUE(SameBytes(ReadMember(inside.archive, u"small.txt"), small));
    EXPECT_EQ(inside.archive->GetArchiveOffset(), 21u);
    delete inside.archive;
    delete inside.file;

    // A ".dat" beside the program wins.
    PyZip(tmp / "prog.dat",
          "z = zipfile.ZipFile(A, 'w'); z.writestr('only-in-dat', b'dat'); z.close()\n");
    OpenedArchive beside = OpenProgramArchive(prog.c_str());
    ASSERT_TRUE(beside.archive);
    EXPECT_EQ(ReadMember(beside.archive, u"only-in-dat"), "dat");
    delete beside.archive;
    delete beside.file;

    std::u16string none = prog + u"-missing";
    EXPECT_EQ(OpenProgramArchive(none.c_str()).archive, nullptr);

    // The test program carries no archive: a directory whose listing fails.
    zip_file* own = ResourceArchive();
    ASSERT_TRUE(own);
    EXPECT_EQ(own, ResourceArchive());
    EXPECT_EQ(own->Iterate(), nullptr);
    EXPECT_EQ(own->ErrorCode(), Err::Corrupted);
}

}  // namespace

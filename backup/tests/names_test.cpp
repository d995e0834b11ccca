/*
 * Checks numbered archive names, the location paths built from device records, and the default
 * answer to a volume request. The location tests share one sample recorder record: each starts
 * from a fresh copy, changes a field or two, and compares the path text or match score that
 * results. A path is a device word followed by three fields, each closed by a bar, and then the
 * archive name.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "backup/callback.h"
#include "backup/location_path.h"
#include "backup/names.h"

namespace backupmedia {
namespace {

// Zero adds no number, so it gives the base name itself. A dot inside a folder name starts no
// extension, with either slash as separator: "dir.v2/backup" and 7 give "dir.v2/backup7".
TEST(ArchiveNames, NumberGoesBeforeTheLastExtension) {
    struct Case {
        const char16_t* base;
        uint32_t n;
        const char16_t* name;
    };
    const Case cases[] = {
        {u"backup.dat", 1, u"backup1.dat"},
        {u"backup.dat", 10, u"backup10.dat"},
        {u"backup.dat", 0, u"backup.dat"},
        {u"backup", 7, u"backup7"},
        {u"dir.v2/backup", 7, u"dir.v2/backup7"},
        {u"dir.v2\\backup", 3, u"dir.v2\\backup3"},
        {u"a.b.c", 7, u"a.b7.c"},
        {u"", 2, u"2"},
        {u"x.", 4294967295u, u"x4294967295."},
    };
    for (const Case& c : cases) {
        ArchiveNameGenerator g(c.base);
        EXPECT_EQ(std::u16string(g.Name(c.n)), c.name) << c.n;
    }
}

TEST(ArchiveNames, Strip) {
    struct Case {
        const char16_t* base;
        uint32_t strip;
        bool ok;
        uint32_t n;
        const char16_t* name;
    };
    // Strip takes one digit, not the whole number: "x13.ext" without its 3 is "x1.ext", and number
    // 12 then gives "x112.ext". A refused strip leaves the base unchanged, as when the digit
    // differs or is all there is before the extension.
    const Case cases[] = {
        {u"x3.ext", 3, true, 4, u"x4.ext"},  {u"x13.ext", 3, true, 12, u"x112.ext"},
        {u"x3.ext", 4, false, 0, u"x3.ext"}, {u"x3.ext", 3, true, 0, u"x.ext"},
        {u"3.ext", 3, false, 5, u"35.ext"},  {u"x3.ext", 0, false, 0, u"x3.ext"},
    };
    for (const Case& c : cases) {
        ArchiveNameGenerator g(c.base);
        EXPECT_EQ(g.Strip(c.strip), c.ok) << c.strip;
        EXPECT_EQ(std::u16string(g.Name(c.n)), c.name) << c.strip;
    }
    // A copy keeps the stripped base; it does not go back to "x13.ext".
    ArchiveNameGenerator g(u"x13.ext");
    g.Strip(3);
    ArchiveNameGenerator copy(g);
    EXPECT_EQ(std::u16string(copy.Name(0)), u"x1.ext");
}

DeviceRecord Recorder() {
    DeviceRecord r;
    r.kind = kDeviceCdRecorder;
    std::strcpy(r.identifier, "-dev=/dev/sg0");
    // Eight bytes are three UTF-16 units and the terminator.
    std::memcpy(r.nodeName, u"E:\\", 8);
    std::strcpy(r.vendor, "VEND");
    std::strcpy(r.product, "Writer 52x");
    std::strcpy(r.revision, "1.0");
    return r;
}

TEST(LocationPath, MakeAndMatch) {
    DeviceRecord r = Recorder();
    std::u16string path = MakeLocationPath(r);
    EXPECT_EQ(path, u"\\cdrecorder\\-dev=/dev/sg0|E:\\|VEND\\Writer 52x 1.0|");
    std::u16string full = path + u"archive.tib";
    // The score is a sum: 1 for the kind, 2 for the identifier, 4 for the vendor, product and
    // revision text, 8 for the node name.
    EXPECT_EQ(MatchLocationPath(r, full.c_str()), 15u);

    struct Case {
        const char* what;
        void (*change)(DeviceRecord&);
        uint32_t score;
    };
    // Each row loses the weight of the part it changes, so a different node leaves 15 - 8 = 7. A
    // different kind loses everything, even though the other fields still agree.
    const Case cases[] = {
        {"other node", [](DeviceRecord& d) { d.nodeName[0] = u'F'; }, 7},
        {"node flag set", [](DeviceRecord& d) { d.nodeNameFlag = 1; }, 7},
        {"other identifier", [](DeviceRecord& d) { d.identifier[5] = 'x'; }, 13},
        {"other revision", [](DeviceRecord& d) { d.revision[0] = 0; }, 11},
        {"other kind", [](DeviceRecord& d) { d.kind = kDeviceTape; }, 0},
    };
    for (const Case& c : cases) {
        DeviceRecord d = Recorder();
        c.change(d);
        EXPECT_EQ(MatchLocationPath(d, full.c_str()), c.score) << c.what;
    }

    DeviceRecord bare = Recorder();
    bare.revision[0] = 0;
    EXPECT_EQ(MakeLocationPath(bare), u"\\cdrecorder\\-dev=/dev/sg0|E:\\|VEND\\Writer 52x|");
    DeviceRecord other = Recorder();
    // A kind without a device word gives an empty path.
    other.kind = 1;
    EXPECT_EQ(MakeLocationPath(other), u"");
    DeviceRecord tape = Recorder();
    tape.kind = kDeviceTape;
    EXPECT_EQ(MakeLocationPath(tape).substr(0, 14), u"\\taperecorder\\");
    DeviceRecord server = Recorder();
    server.kind = kDeviceBackupServer;
    EXPECT_EQ(MakeLocationPath(server).substr(0, 14), u"\\backupserver\\");
}

TEST(LocationPath, BarsInFieldsNeverEndThem) {
    DeviceRecord r = Recorder();
    std::strcpy(r.product, "A|B");
    r.nodeName[1] = u'|';
    std::u16string path = MakeLocationPath(r);
    EXPECT_EQ(path, u"\\cdrecorder\\-dev=/dev/sg0|E_\\|VEND\\A_B 1.0|");
    // Fields filling their whole width are read within it.
    DeviceRecord wide = Recorder();
    // The vendor array now holds no terminator, so only its size can end the read.
    std::memset(wide.vendor, 'V', sizeof wide.vendor);
    std::u16string wide_path = MakeLocationPath(wide);
    EXPECT_NE(wide_path.find(u"VVVVVVVVV\\Writer"), std::u16string::npos);
    EXPECT_EQ(MatchLocationPath(wide, wide_path.c_str()), 15u);
}

TEST(LocationPath, SkipFields) {
    std::u16string full = MakeLocationPath(Recorder()) + u"name.tib";
    const char16_t* p = full.c_str();
    EXPECT_TRUE(SkipLocationFields(p));
    EXPECT_EQ(std::u16string(p), u"name.tib");
    // Only two bars: the skip fails and leaves the pointer on the terminator.
    std::u16string two = u"\\cdrecorder\\a|b|c";
    p = two.c_str();
    EXPECT_FALSE(SkipLocationFields(p));
    EXPECT_EQ(*p, 0);
    p = nullptr;
    EXPECT_FALSE(SkipLocationFields(p));
    // A path with fewer fields scores without reading past its end.
    EXPECT_EQ(MatchLocationPath(Recorder(), u"\\cdrecorder\\-dev=/dev/sg0"), 3u);
}

TEST(MediaCallback, DummyAnswersTheReason) {
    DummyMultiFileArchiveCallBack callback;
    Common::Error reason(0, 0x40011);
    EXPECT_EQ(callback.RequestVolume(2, reason).Code(), 0x40011u);
    EXPECT_FALSE(callback.RequestVolume(1, Common::Error()).Failed());
}

}  // namespace
}  // namespace backupmedia

// The recorder of one drive and the recorder list, through the stand-in
// recorder programs under the platform root and a double of the mount
// layer's drives and drive directories.
#include "backup/cdrecord/cdr_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "backup/cdrecord/cdrecord_list.h"
#include "backup/cdrecord/drive_mounts.h"
#include "backup/cdrecord/recorder_scan.h"
#include "backup/media_devices.h"
#include "backup/tests/recorder_fixture.h"
#include "file/control_codes.h"

namespace backupmedia {
namespace {

using Args = std::vector<std::string>;

// Builds the record a mount layer would supply. Identifier and node name are each cut one short of
// their arrays, so an overlong name is shortened rather than overrunning. An empty node clears
// nodeNameFlag, which the release tests use for a drive that has no directory to release.
DeviceRecord Drive(const std::string& device, const std::u16string& node = u"",
                   uint32_t kind = kDeviceOpticalDrive) {
    DeviceRecord r;
    r.kind = kind;
    std::strncpy(r.identifier, device.c_str(), sizeof r.identifier - 1);
    for (size_t i = 0; i < node.size() && i + 1 < std::size(r.nodeName); ++i)
        r.nodeName[i] = node[i];
    r.nodeNameFlag = node.empty() ? 0 : 1;
    return r;
}

// A drive directory of the mount layer: counts the releases ("DMNT") and
// fails them when told.
struct DirectoryState {
    // Counts attempts, refused ones included, since Control adds to it before it looks at refuse.
    int releases = 0;
    bool refuse = false;
};

// Answers the release message and hands any other tag to the base class. Control returns nothing,
// so a refusal reaches the caller only as the error recorded on this object.
class DriveDirectory : public file_object {
public:
    explicit DriveDirectory(DirectoryState& state) : state_(state) {}
    void Control(control_message* message) override {
        if (message->tag != ControlTag::ReleaseMedium) return file_object::Control(message);
        ++state_.releases;
        if (state_.refuse) RecordError(1, 0x40010);
    }

private:
    // Refers to the entry in MountsDouble::directories, so the count survives the short-lived
    // directory object. Map entries stay in place when others are inserted, which keeps the
    // reference valid.
    DirectoryState& state_;
};

class MountsDouble : public OpticalDriveMounts {
public:
    // Appends to the caller's list and leaves what is already there, and counts the call so that a
    // test can tell a cached list from a fresh one.
    void AppendOpticalDrives(std::vector<DeviceRecord>& list) override {
        ++listings;
        list.insert(list.end(), drives.begin(), drives.end());
    }
    // Looks the node up with find and not with a subscript, which would create the entry. A node
    // no test has registered therefore yields null, the case of a drive without a directory.
    std::unique_ptr<file_object> OpenDriveDirectory(const std::u16string& node) override {
        auto it = directories.find(node);
        if (it == directories.end()) return nullptr;
        return std::make_unique<DriveDirectory>(it->second);
    }
    std::vector<DeviceRecord> drives;
    std::map<std::u16string, DirectoryState> directories;
    int listings = 0;
};

// Puts the mount double in place for each test. The base set-up runs first and the double is
// withdrawn before the base tear-down; the registered pointer refers to a member of the fixture,
// so it must be cleared before the fixture goes away.
class Recorder : public RecorderPrograms {
protected:
    void SetUp() override {
        RecorderPrograms::SetUp();
        SetOpticalDriveMounts(&mounts_);
    }
    void TearDown() override {
        SetOpticalDriveMounts(nullptr);
        RecorderPrograms::TearDown();
    }
    // Makes test data in which a byte depends on its sector number and its offset: sector 3 starts
    // with 93, sector 4 with 124. Data written or read a few sectors off, or shifted inside a
    // sector, thus fail the comparison. The values wrap at 256, so the pattern comes round again
    // every 256 sectors.
    static std::string Sectors(uint32_t first, uint32_t count) {
        std::string s(size_t(count) * kDiscSector, '\0');
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = char((first + i / kDiscSector) * 31 + i % kDiscSector % 251);
        return s;
    }
    MountsDouble mounts_;
};

// Further options such as tracksize and seek are joined to this same argument with commas, not
// passed as arguments of their own, so the tests build on this string.
constexpr const char* kOpts = "-use-the-force-luke=4gms,appendable,noread,notray,tty";

// Compares argument lists only; no program runs, so the fixture is not needed. Order counts,
// because whole vectors are compared.
TEST(RecorderCommands, ArgumentTables) {
    CDRWriter w(Drive("-dev=/dev/sr0/generic"));
    const std::string dev = "-dev=/dev/sr0/generic";
    EXPECT_EQ(w.CapacityCommand(), (Args{"/bin/cdrecord", dev, "-atip"}));
    EXPECT_EQ(w.TocCommand(), (Args{"/bin/cdrecord", dev, "-toc"}));
    EXPECT_EQ(w.MultiSessionCommand(), (Args{"/bin/cdrecord", dev, "-msinfo"}));
    EXPECT_EQ(w.BlankCommand(), (Args{"/bin/cdrecord", dev, "blank=fast"}));
    EXPECT_EQ(w.EjectCommand(), (Args{"/bin/cdrecord", dev, "-eject"}));
    EXPECT_EQ(CapabilitiesCommand(dev), (Args{"/bin/cdrecord", dev, "-prcap"}));
    EXPECT_EQ(w.CdWriteCommand(), (Args{"/bin/cdrecord", dev, "driveropts=burnfree", "-v", "-tao",
                                        "-multi", "-data", "-"}));
    // The flag picks the mode: true probes with -Z, false with -M. The device name comes from the
    // identifier, as the next test spells out.
    EXPECT_EQ(w.DvdProbeCommand(true),
              (Args{"/bin/growisofs", kOpts, "-dry-run", "-Z", "/dev/sr0/cd=-"}));
    EXPECT_EQ(w.DvdProbeCommand(false),
              (Args{"/bin/growisofs", kOpts, "-dry-run", "-M", "/dev/sr0/cd=-"}));
    const std::string track = std::string(kOpts) + ",tracksize=1234";
    // The seek sector and the rewritable flag together choose the form. Sector 0 gives a plain -Z.
    // Sector 5000 on a rewritable disc keeps -Z and adds seek=5000 to the options; on another disc
    // it becomes -C 16,5000 with -M.
    EXPECT_EQ(w.DvdWriteCommand(0, 1234, true),
              (Args{"/bin/growisofs", track, "-Z", "/dev/sr0/cd=-"}));
    EXPECT_EQ(w.DvdWriteCommand(5000, 1234, true),
              (Args{"/bin/growisofs", track + ",seek=5000", "-Z", "/dev/sr0/cd=-"}));
    EXPECT_EQ(w.DvdWriteCommand(5000, 1234, false),
              (Args{"/bin/growisofs", track, "-C", "16,5000", "-M", "/dev/sr0/cd=-"}));
    // The second figure is the end of the range, not a count: 16-48 covers 32 sectors, 16 to 47.
    EXPECT_EQ(w.ReadCommand(16, 48), (Args{"/bin/readcd", dev, "-s", "sectors=16-48", "f=-"}));
}

TEST(RecorderCommands, BlockDeviceName) {
    // The name is the identifier without "-dev=", with a closing "/generic" turned into "/cd", and
    // "=-" added. The replacement needs all eight characters at the very end, so "generic" and
    // "/genericx" stay as they are, while an identifier with nothing after the prefix leaves just
    // "=-".
    const std::pair<const char*, const char*> cases[] = {
        {"-dev=/dev/sr0/generic", "/dev/sr0/cd=-"},
        {"-dev=/dev/scsi/host0/bus0/target1/lun0/generic",
         "/dev/scsi/host0/bus0/target1/lun0/cd=-"},
        {"-dev=/dev/sg1", "/dev/sg1=-"},
        {"-dev=/generic", "/cd=-"},     // 8 characters: replaced
        {"-dev=generic", "generic=-"},  // no "/" before it
        {"-dev=/dev/genericx", "/dev/genericx=-"},
        {"-dev=", "=-"},
    };
    for (const auto& [device, name] : cases)
        EXPECT_EQ(CDRWriter(Drive(device)).BlockDeviceName(), name) << device;
}

TEST_F(Recorder, InspectionThroughThePrograms) {
    CDRWriter w(Drive("-dev=/dev/sr0/generic"));
    // No disc: the program's no-disc line.
    EXPECT_EQ(w.ReadAtipCapacity(), 0u);
    // 359849 lies above the largest accepted lead-out. The result is 358400 - 152 = 358248, and
    // not 359849 - 152 = 359697.
    Script("atip", "ATIP info from disk:\n  ATIP start of lead out: 359849 (79:59/74)\n");
    EXPECT_EQ(w.ReadAtipCapacity(), 358400u - 152);
    // A DVD is recognised from its media line and gets the fixed DVD capacity, as this output
    // holds no lead-out figure.
    Script("atip", "Found DVD+RW media (book type DVD-ROM).\n");
    EXPECT_EQ(w.ReadAtipCapacity(), kCapacityDvd);

    Script("toc",
           "first: 1 last 2\ntrack:   1 lba:         0 (        0) 00:02:00 adr: 1 control: 4 "
           "mode: 1\ntrack:   2 lba:     27968 (   111872) 06:14:68 adr: 1 control: 4 mode: "
           "1\ntrack:lout lba:     49119 (   196476) 10:56:69 adr: 1 control: 4 mode: -1\n");
    Script("msinfo", "27968,55619\n");
    // Both start at 1 so that a reader which left them alone would be noticed.
    uint32_t a = 1, b = 1;
    EXPECT_TRUE(w.ReadToc(a, b));
    // The start of the last track, 2, not of the first; the second value is the lead-out address
    // from the "lout" line.
    EXPECT_EQ(a, 27968u);
    EXPECT_EQ(b, 49119u);
    EXPECT_TRUE(w.ReadMultiSessionInfo(a, b));
    EXPECT_EQ(a, 27968u);
    EXPECT_EQ(b, 55619u);
    // A failing program's output is still scanned.
    Script("msinfo.status", "1");
    EXPECT_TRUE(w.ReadMultiSessionInfo(a, b));
    EXPECT_EQ(b, 55619u);

    // Non-zero values and a true flag show that a failed probe clears its results instead of
    // leaving the caller's old ones.
    uint32_t prev = 9, last = 9, next = 9, capacity = 9;
    bool rewritable = true;
    // No probe script: the program fails, and so does the probe.
    EXPECT_FALSE(w.ProbeDvd(prev, last, next, capacity, rewritable, false));
    EXPECT_EQ(next, 0u);
    EXPECT_FALSE(rewritable);
    Script("dvdprobe",
           "Executing 'builtin_dd if=/dev/stdin of=/dev/sr0 obs=32k seek=0'\n"
           "Previous session start: 1024\nLast recorded address: 3071\n"
           "Next session start: 3088\nTotal disc capacity: 2295104\n"
           "Emulating multiple sessions on rewritable media\n");
    EXPECT_TRUE(w.ProbeDvd(prev, last, next, capacity, rewritable, false));
    EXPECT_EQ(prev, 1024u);
    EXPECT_EQ(last, 3071u);
    EXPECT_EQ(next, 3088u);
    // The usable capacity is below the reported one by 2295, which is 2295104 / 1000 rounded down,
    // leaving 2292809.
    EXPECT_EQ(capacity, 2295104u - 2295);
    EXPECT_TRUE(rewritable);
    // The output is still the good one from above, so only the exit status makes this probe fail.
    // ReadMultiSessionInfo differs: it succeeds on its output whatever the status.
    Script("dvdprobe.status", "2");
    EXPECT_FALSE(w.ProbeDvd(prev, last, next, capacity, rewritable, true));

    EXPECT_TRUE(w.Blank());
    Script("blank.status", "5");
    EXPECT_FALSE(w.Blank());
    w.Eject();

    const std::vector<std::string> calls = Calls();
    // One entry for each command above, in order, failed ones included. The two probes called with
    // false show -M, the last one, called with true, shows -Z.
    const std::vector<std::string> want = {
        "cdrecord -dev=/dev/sr0/generic -atip",
        "cdrecord -dev=/dev/sr0/generic -atip",
        "cdrecord -dev=/dev/sr0/generic -atip",
        "cdrecord -dev=/dev/sr0/generic -toc",
        "cdrecord -dev=/dev/sr0/generic -msinfo",
        "cdrecord -dev=/dev/sr0/generic -msinfo",
        std::string("growisofs ") + kOpts + " -dry-run -M /dev/sr0/cd=-",
        std::string("growisofs ") + kOpts + " -dry-run -M /dev/sr0/cd=-",
        std::string("growisofs ") + kOpts + " -dry-run -Z /dev/sr0/cd=-",
        "cdrecord -dev=/dev/sr0/generic blank=fast",
        "cdrecord -dev=/dev/sr0/generic blank=fast",
        "cdrecord -dev=/dev/sr0/generic -eject",
    };
    EXPECT_EQ(calls, want);
}

// The end of a program's output ends its last line: a figure written
// without a final line feed still counts, and a drive without a disc is
// never taken for a blank CD of the default size.
TEST_F(Recorder, LastLineWithoutLineFeedIsScanned) {
    CDRWriter w(Drive("-dev=/dev/sr0/generic"));
    struct Case {
        const char* atip;
        uint32_t capacity;
    };
    // The second case gives 336075 - 152 = 335923. The third has an ATIP report but no lead-out
    // line, and such a disc counts as a DVD; the first has no report at all and gives 0.
    const Case cases[] = {
        {"cdrecord: No disk / Wrong disk!", 0},
        {"ATIP info from disk:\n  ATIP start of lead out: 336075 (74:43/00)", 336075 - 152},
        {"ATIP info from disk:\n  ATIP start of lead in:   -150 (-0:02/00)", kCapacityDvd},
    };
    for (const Case& c : cases) {
        Script("atip", c.atip);
        EXPECT_EQ(w.ReadAtipCapacity(), c.capacity) << c.atip;
    }
    Script("msinfo", "27968,55619");
    uint32_t a = 0, b = 0;
    EXPECT_TRUE(w.ReadMultiSessionInfo(a, b));
    EXPECT_EQ(a, 27968u);
    EXPECT_EQ(b, 55619u);
    Script("toc",
           "first: 1 last 1\ntrack:   1 lba:         0 (        0) 00:02:00 adr: 1 control: 4 "
           "mode: 1\ntrack:lout lba:     49119 (   196476) 10:56:69 adr: 1 control: 4 mode: -1");
    EXPECT_TRUE(w.ReadToc(a, b));
    EXPECT_EQ(b, 49119u);
    // Two of the figures are enough for a successful probe. The ones the output lacks, last and
    // capacity, are left unchecked.
    Script("dvdprobe", "Previous session start: 1024\nNext session start: 3088");
    uint32_t prev = 0, last = 0, next = 0, capacity = 0;
    bool rewritable = false;
    EXPECT_TRUE(w.ProbeDvd(prev, last, next, capacity, rewritable, false));
    EXPECT_EQ(prev, 1024u);
    EXPECT_EQ(next, 3088u);
}

TEST_F(Recorder, ProgramsThatCannotStart) {
    std::filesystem::remove(dir_.Path() + "/bin/cdrecord");
    std::filesystem::remove(dir_.Path() + "/bin/growisofs");
    CDRWriter w(Drive("-dev=/dev/sr0/generic"));
    // Not a disc of 333000 sectors: nothing ran.
    EXPECT_EQ(w.ReadAtipCapacity(), 0u);
    uint32_t a = 1, b = 1, c = 1, d = 1;
    bool r = true;
    EXPECT_FALSE(w.ReadToc(a, b));
    // The failed read set both to zero; they held 1 before.
    EXPECT_EQ(a + b, 0u);
    EXPECT_FALSE(w.ReadMultiSessionInfo(a, b));
    EXPECT_FALSE(w.ProbeDvd(a, b, c, d, r, false));
    EXPECT_FALSE(w.Blank());
    EXPECT_FALSE(w.StartCdWrite());
    EXPECT_FALSE(w.StartDvdWrite(0, 1, false));
    // A start that failed must not leave the writer busy, or later commands would be refused.
    EXPECT_FALSE(w.Busy());
}

TEST_F(Recorder, EveryStartReleasesTheDrive) {
    // The subscript alone creates the entry. Without it OpenDriveDirectory would find no directory
    // and no release would be counted.
    mounts_.directories[u"E:\\"];
    CDRWriter w(Drive("-dev=/dev/sr0/generic", u"E:\\"));
    DirectoryState& e = mounts_.directories[u"E:\\"];
    EXPECT_TRUE(w.ReleaseDrive());
    EXPECT_EQ(e.releases, 1);
    w.ReadAtipCapacity();
    EXPECT_EQ(e.releases, 2);
    // Eject: released before, and again by the start.
    w.Eject();
    EXPECT_EQ(e.releases, 4);
    // The two programs are -atip and -eject; ReleaseDrive by itself runs none.
    ASSERT_EQ(Calls().size(), 2u);

    // A drive that cannot be released is not ejected; other commands
    // still run.
    e.refuse = true;
    EXPECT_FALSE(w.ReleaseDrive());
    w.Eject();
    EXPECT_EQ(Calls().size(), 2u);
    w.ReadAtipCapacity();
    EXPECT_EQ(Calls().size(), 3u);

    // Without a node name, or a directory, there is nothing to release.
    CDRWriter plain(Drive("-dev=/dev/sr1/generic"));
    // Nothing to release counts as success, so such a drive can still be ejected.
    EXPECT_TRUE(plain.ReleaseDrive());
    CDRWriter unknown(Drive("-dev=/dev/sr1/generic", u"F:\\"));
    EXPECT_TRUE(unknown.ReleaseDrive());
}

TEST_F(Recorder, SessionsWrittenThroughTheInput) {
    CDRWriter w(Drive("-dev=/dev/sr0/generic"));
    // CD: at the next writable sector of the multi-session information.
    Script("msinfo", "0,3\n");
    const std::string cd = Sectors(3, 2);
    ASSERT_TRUE(w.StartCdWrite());
    ASSERT_TRUE(w.WriteInput(cd.data(), cd.size()));
    EXPECT_TRUE(w.FinishAsync());
    // Compares from byte 6144 to the end of the disc file, so surplus data after the session would
    // fail too.
    EXPECT_TRUE(Read("disc").substr(3 * kDiscSector) == cd);
    // Clears what the CD part left, so the DVD cases start without its sectors.
    std::filesystem::remove(Disc() + "/msinfo");
    std::filesystem::remove(Disc() + "/disc");

    // DVD: a new disc, a rewritable one at its seek sector, and an
    // appended session.
    const struct {
        uint32_t seek;
        bool rewritable;
    } cases[] = {{0, false}, {7, true}, {12, false}};
    // The cases share one disc file and fill sectors 0-2, 7-9 and 12-14. They do not overlap, and
    // each comparison covers just its own three sectors.
    for (const auto& c : cases) {
        const std::string session = Sectors(c.seek, 3);
        ASSERT_TRUE(w.StartDvdWrite(c.seek, 3, c.rewritable));
        ASSERT_TRUE(w.WriteInput(session.data(), session.size()));
        // The disc is read back only after this call, which waits for the program and gives its
        // result.
        EXPECT_TRUE(w.FinishAsync()) << w.LastOutput();
        EXPECT_TRUE(Read("disc").substr(c.seek * kDiscSector, session.size()) == session) << c.seek;
    }
    const std::string track = std::string(kOpts) + ",tracksize=3";
    const std::vector<std::string> want = {
        "cdrecord -dev=/dev/sr0/generic driveropts=burnfree -v -tao -multi -data -",
        "growisofs " + track + " -Z /dev/sr0/cd=-",
        "growisofs " + track + ",seek=7 -Z /dev/sr0/cd=-",
        "growisofs " + track + " -C 16,12 -M /dev/sr0/cd=-",
    };
    EXPECT_EQ(Calls(), want);

    // A session of another length than announced fails the write.
    ASSERT_TRUE(w.StartDvdWrite(0, 4, false));
    // Ten arbitrary bytes against four announced sectors, 8192 bytes. The write itself is
    // accepted; the shortfall shows up when the run is finished.
    ASSERT_TRUE(w.WriteInput(track.data(), 10));
    EXPECT_FALSE(w.FinishAsync());
}

TEST_F(Recorder, SectorsReadThroughTheReader) {
    Script("disc", Sectors(0, 5000));
    CDRWriter w(Drive("-dev=/dev/sr0/generic"));
    std::vector<char> buffer(5000 * kDiscSector);
    uint32_t got = 7;
    w.SetReadPosition(2 * kDiscSector);
    // Asks for 6244 bytes. Only whole sectors are delivered, so 6144 arrive, and the position
    // moves on by that amount, from sector 2 to sector 5.
    w.Read(buffer.data(), 3 * kDiscSector + 100, got);
    ASSERT_EQ(w.ErrorCode(), 0u);
    EXPECT_EQ(got, 3 * kDiscSector);
    EXPECT_TRUE(std::string(buffer.data(), got) == Sectors(2, 3));
    EXPECT_EQ(w.ReadPosition(), 5 * kDiscSector);
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"readcd -dev=/dev/sr0/generic -s sectors=2-5 f=-"}));
    // The sector data do not stay in the transcript.
    EXPECT_LT(w.Transcript().size(), 200u);

    // Fewer than 2048 bytes: nothing is read, nothing runs.
    w.Read(buffer.data(), kDiscSector - 1, got);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(w.ErrorCode(), 0u);
    // A position inside a sector: 0x4000e, nothing runs.
    w.SetReadPosition(100);
    w.Read(buffer.data(), kDiscSector, got);
    EXPECT_EQ(w.ErrorCode(), 0x4000eu);
    EXPECT_EQ(got, 0u);
    // Still the one call from the first read.
    EXPECT_EQ(Calls().size(), 1u);
    // Clears the 0x4000e, so that the next check speaks for the long read alone.
    w.ResetError();

    // A long read runs the reader for each part of it.
    ForgetCalls();
    w.SetReadPosition(0);
    // 5000 sectors are read in parts of at most 4096, here 4096 and then 904. The test pattern is
    // the same at sector 4096 as at sector 0, so it is the call list below that proves where the
    // second part started.
    w.Read(buffer.data(), uint32_t(buffer.size()), got);
    ASSERT_EQ(w.ErrorCode(), 0u);
    EXPECT_EQ(got, buffer.size());
    EXPECT_TRUE(std::string(buffer.data(), got) == Sectors(0, 5000));
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"readcd -dev=/dev/sr0/generic -s sectors=0-4096 f=-",
                                        "readcd -dev=/dev/sr0/generic -s sectors=4096-5000 f=-"}));
    EXPECT_LT(w.Transcript().size(), 400u);

    // Past the end of the disc: the reader fails, 0x40001; a reader that
    // delivers too little without failing too.
    w.SetReadPosition(4999 * kDiscSector);
    // Sector 4999 exists and 5000 does not. The read fails as a whole: got is 0, with no partial
    // count for the sector that was there.
    w.Read(buffer.data(), 2 * kDiscSector, got);
    EXPECT_EQ(w.ErrorCode(), 0x40001u);
    EXPECT_EQ(got, 0u);
    w.ResetError();
    // Makes the reader exit with success although it still delivers too little, so the error must
    // come from the number of bytes received.
    Script("read.status", "0");
    w.Read(buffer.data(), 2 * kDiscSector, got);
    EXPECT_EQ(w.ErrorCode(), 0x40001u);
    w.ResetError();
    std::filesystem::remove(dir_.Path() + "/bin/readcd");
    // Sector 0 is readable, so the error that follows can only come from the missing program.
    w.SetReadPosition(0);
    w.Read(buffer.data(), kDiscSector, got);
    EXPECT_EQ(w.ErrorCode(), 0x40001u);
}

// ---- recorder list ----

const char* const kWriterCaps =
    "Device type    : Removable CD-ROM\n"
    "Vendor_info    : 'HL-DT-ST'\n"
    "Identifikation : 'DVDRAM GH22NS50 '\n"
    "Revision       : 'TN02'\r\n"
    "Device seems to be: Generic mmc2 DVD-R/DVD-RW.\n"
    "  Does read CD-R media\n"
    "  Does write CD-R media\n";

// ListRecorders appends the drives of the mount layer to the list, asks each one not yet marked as
// a recorder for its capabilities, and keeps those that can write. One earlier entry and five
// drives go in; sr1 and sr3 are dropped, which leaves four.
TEST_F(Recorder, RecorderListFromTheDrivesCapabilities) {
    mounts_.drives = {
        Drive("-dev=/dev/sr0/generic", u"D:\\"),                     // writes CD-R media
        Drive("-dev=/dev/sr1/generic", u"E:\\"),                     // a generic reader
        Drive("-dev=/dev/sr2/generic", u"F:\\"),                     // named model: a writer
        Drive("-dev=/dev/sr3/generic", u"G:\\"),                     // no answer
        Drive("-dev=/dev/sr4/generic", u"H:\\", kDeviceCdRecorder),  // known already
    };
    // The last argument selects the directory of one drive, named after its block device with "/"
    // turned into "_". Each drive thereby has its own answers and its own call log.
    Script("prcap", kWriterCaps, "_dev_sr0_cd");
    // "medium" in place of "media" is deliberately close to the line that marks a writer, and a
    // generic DVD-ROM model does not qualify by name either.
    Script("prcap",
           "Vendor_info    : 'ATAPI   '\nDevice seems to be: Generic mmc2 DVD-ROM.\n"
           "  Does read DVD-ROM media\n  Does write CD-R medium\n",
           "_dev_sr1_cd");
    Script("prcap", "Device seems to be: Pioneer DVR-111D.\n", "_dev_sr2_cd");
    // These two directories hold no answer. They exist so that calls for these drives are logged
    // apart: one is expected for sr3 and none for sr4.
    std::filesystem::create_directories(Disc() + "/_dev_sr3_cd");
    std::filesystem::create_directories(Disc() + "/_dev_sr4_cd");

    std::vector<DeviceRecord> list = {Drive("-dev=/dev/earlier", u"C:\\")};
    ListRecorders(list);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_STREQ(list[0].identifier, "-dev=/dev/earlier");
    EXPECT_EQ(list[0].kind, kDeviceOpticalDrive);  // was there before: untouched
    EXPECT_STREQ(list[1].identifier, "-dev=/dev/sr0/generic");
    EXPECT_EQ(list[1].kind, kDeviceCdRecorder);
    // The quotes are removed, and so are the padding space after the product and the carriage
    // return after the revision.
    EXPECT_STREQ(list[1].vendor, "HL-DT-ST");
    EXPECT_STREQ(list[1].product, "DVDRAM GH22NS50");
    EXPECT_STREQ(list[1].revision, "TN02");
    // The node name comes from the mount layer's record and survives the examination.
    EXPECT_EQ(list[1].nodeName[0], u'D');
    EXPECT_STREQ(list[2].identifier, "-dev=/dev/sr2/generic");
    EXPECT_EQ(list[2].kind, kDeviceCdRecorder);
    // sr2 was accepted by its model line alone; its answer had no vendor line, so the field stays
    // empty.
    EXPECT_STREQ(list[2].vendor, "");
    EXPECT_STREQ(list[3].identifier, "-dev=/dev/sr4/generic");
    EXPECT_EQ(Calls("_dev_sr3_cd").size(), 1u);
    EXPECT_TRUE(Calls("_dev_sr4_cd").empty());  // not examined
    EXPECT_TRUE(Calls().empty());

    // Without the program every drive that needs examining is dropped.
    std::filesystem::remove(dir_.Path() + "/bin/cdrecord");
    std::vector<DeviceRecord> none;
    // sr4 remains because it was already marked as a recorder and needs no program.
    ListRecorders(none);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_STREQ(none[0].identifier, "-dev=/dev/sr4/generic");
}

TEST_F(Recorder, ProcessListFilledOnceThroughTheRecorderList) {
    // The device list belongs to the whole process, so it is emptied here, in case an earlier test
    // filled it, and again at the end, so that this drive does not show up in later tests.
    ResetMediaDevicesForTests();
    SetRecorderLister(nullptr);  // the recorder list's own
    mounts_.drives = {Drive("-dev=/dev/sr0/generic", u"D:\\")};
    Script("prcap", kWriterCaps);
    std::vector<DeviceRecord> list;
    GetMediaDevices(nullptr, kDeviceCdRecorder, list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].kind, kDeviceCdRecorder);
    EXPECT_STREQ(list[0].product, "DVDRAM GH22NS50");
    // The caller's list is appended to, not replaced, so the same recorder now appears twice. The
    // drives were listed once and the program ran once, so the second answer came from the stored
    // list.
    GetMediaDevices(nullptr, kDeviceCdRecorder, list);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(mounts_.listings, 1);
    EXPECT_EQ(Calls().size(), 1u);
    std::vector<DeviceRecord> other;
    // With a server name the local recorders are not reported.
    GetMediaDevices(u"server", kDeviceCdRecorder, other);
    EXPECT_TRUE(other.empty());
    ResetMediaDevicesForTests();
}

}  // namespace
}  // namespace backupmedia

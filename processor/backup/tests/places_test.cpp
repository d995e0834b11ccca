// Places over a folder that stands in for the place's file system (the
// opener slot), and points in time of real archives made by the engine:
// the info file's one, two and three lines, the bounds on it, the password
// refused for a place that cannot be read, the places list, and pits whose
// descriptions were stored as BOCU-1 and as UTF-16 read back equal.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "file/posix_dir.h"
#include "processor/backup/archive_state.h"
#include "processor/backup/pits.h"
#include "processor/backup/places.h"
#include "processor/backup/tests/archive_fixture.h"
#include "processor/backup/tests/processor_table.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_objects.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "processor/diskadm/tests/kit/loop_computer.h"
#include "processor/nls/converter.h"
#include "processor/platform.h"
#include "processor/trace.h"
#include "resizer/backup/image_appender.h"
#include "storage/disk_u.h"
#include "storage/emulated.h"
#include "storage/stddisk.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace DaProcessor {
namespace {

using namespace ArchiveTest;
using Processor::AutoRef;
using Processor::String;
namespace P = DaParam;

// The line as the hidden-zone management encodes it.
std::u16string Encode(const std::u16string& text) {
    // Sized for the worst case first and then cut to the count FromUnicodeString returns, so no
    // unused tail bytes end up in the line.
    std::unique_ptr<Processor::Converter> c(Processor::Converter::create(4));
    const String s(text.data(), int32_t(text.size()));
    std::vector<uint8_t> b(c->MaxBytesForString(s));
    b.resize(c->FromUnicodeString(b.data(), uint32_t(b.size()), s));
    // Each encoded byte is widened to one UTF-16 unit, so no unit of an encoded line is above
    // 0xFF. The "unit above a byte" case depends on this: it appends U+0100, which this function
    // cannot yield.
    return std::u16string(b.begin(), b.end());
}

// UTF-16 little-endian bytes of the lines joined by U+000A.
std::string InfoFile(const std::vector<std::u16string>& lines) {
    std::u16string all;
    // The separator goes between lines only, so a single line has no newline at its end and an
    // empty first line makes the file begin with one: {"", X, Y} becomes "\nX\nY".
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) all += u'\n';
        all += lines[i];
    }
    std::string bytes;
    // Low byte first and no byte order mark: 'A' is stored as 41 00. Every unit takes two bytes,
    // so the result always has an even length; the torn-line case counts on that.
    for (char16_t u : all) {
        bytes += char(u & 0xFF);
        bytes += char(u >> 8);
    }
    return bytes;
}

// The trace events that reach a sink while it lives.
struct TraceEvent {
    int32_t level;
    uint32_t module;
    uint32_t code;
    std::u16string text;
};
// The sink callback receives no context pointer, so the events go to one list for the whole
// process. Only one TraceSink should live at a time, because each constructor empties the list.
std::vector<TraceEvent>& TraceEvents() {
    static std::vector<TraceEvent> events;
    return events;
}
void CollectTrace(int32_t level, uint32_t module, uint32_t code, const char16_t* text) {
    // A null text is stored as an empty one, since constructing a std::u16string from a null
    // pointer is undefined.
    TraceEvents().push_back({level, module, code, text ? text : u""});
}
class TraceSink {
public:
    // The list is emptied before the sink is attached, so it holds only events from this object's
    // lifetime. The previous level returned by setLevel is kept for the destructor.
    TraceSink() {
        TraceEvents().clear();
        level_ = Processor::Trace::setLevel(0);
        Processor::Trace::addSink(&CollectTrace, nullptr, nullptr);
    }
    ~TraceSink() {
        Processor::Trace::removeSink(&CollectTrace);
        Processor::Trace::setLevel(level_);
    }

private:
    int32_t level_ = 0;
};

class PlaceFolder : public ::testing::Test {
protected:
    // The opener ignores the partition id it is given, so tests over this fixture can use made-up
    // holder numbers such as 901 with no disk behind them. It counts every call, including those
    // that return null because reachable_ is false.
    void SetUp() override {
        folder_ = t.File("place");
        std::filesystem::create_directory(folder_);
        previous_ = SetPlaceDirOpener([this](uint32_t) -> i_dir* {
            ++opens_;
            return reachable_ ? new posix_dir(folder_) : nullptr;
        });
    }
    // The installed opener captures this fixture, so it has to be replaced before the fixture is
    // destroyed; a later call would otherwise reach a dead object.
    void TearDown() override { SetPlaceDirOpener(previous_); }
    void Write(const std::string& bytes) {
        // Binary mode keeps the UTF-16 bytes as given, and truncation keeps a shorter file from
        // ending in the bytes of the previous case.
        std::ofstream f(folder_ + "/" + String(kPlaceInfoFileName).ToUtf8(),
                        std::ios::binary | std::ios::trunc);
        f << bytes;
    }

    TestSupport::TempDir t;
    std::string folder_;
    bool reachable_ = true;
    int opens_ = 0;
    PlaceDirOpener previous_;
};

TEST_F(PlaceFolder, InfoFileLinesAsTheyAreLaidOut) {
    struct Case {
        const char* what;
        std::vector<std::u16string> lines;
        const char16_t* one;
        const char16_t* two;
        const char16_t* three;
    };
    const Case cases[] = {
        {"one line is every line", {Encode(u"Pw")}, u"Pw", u"Pw", u"Pw"},
        {"two lines: the third is the second", {Encode(u"Pw"), Encode(u"Q?")}, u"Pw", u"Q?", u"Q?"},
        {"three lines", {Encode(u"Pw"), Encode(u"Q?"), Encode(u"Answer")}, u"Pw", u"Q?", u"Answer"},
        {"an empty first line", {u"", Encode(u"Q?"), Encode(u"A")}, u"", u"Q?", u"A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(InfoFile(c.lines));
        // A new item for each case, made after the file is written, so nothing an earlier item may
        // hold on to can affect the result.
        BackupPlaceItem place(901);
        EXPECT_EQ(place.ReadPlaceInfoLine(1), String(c.one));
        EXPECT_EQ(place.ReadPlaceInfoLine(2), String(c.two));
        EXPECT_EQ(place.ReadPlaceInfoLine(3), String(c.three));
        EXPECT_EQ(place.GetPasswordQuestion(), String(c.two));
        EXPECT_TRUE(place.CheckPlacePassword(String(c.one)));
        // Lower-case "pw" is expected to pass only in the row with an empty first line, where the
        // place has no password and accepts anything. In the other rows the password is "Pw" and
        // the comparison must fail.
        EXPECT_EQ(place.CheckPlacePassword(String(u"pw")), String(c.one).isEmpty())
            << "letter case counts";
        EXPECT_TRUE(place.CheckPasswordAnswer(String(c.three)));
        // An empty answer is refused in every row, even in the one whose empty first line lets any
        // password through.
        EXPECT_FALSE(place.CheckPasswordAnswer(String(u"")));
    }
}

TEST_F(PlaceFolder, APlaceThatCannotBeReadRefusesEveryPassword) {
    struct Case {
        const char* what;
        bool reachable;
        std::string file;  // "-": no file
        PlaceInfoStatus status;
        bool open;  // any password passes
    };
    // One UTF-16 unit more than the limit. The content is not encoded either, so the expected
    // kUnreadable, rather than kUndecodable, shows that the size is what rejects it.
    const std::string big(kMaxInfoFileBytes + 2, 'A');
    std::string torn = InfoFile({Encode(u"Pw")});
    // Two bytes are one whole UTF-16 unit, so the file keeps an even length and the expected
    // failure comes from decoding the line, not from half a unit at the end.
    torn.resize(torn.size() - 2);  // the last triple loses a character
    // The rows separate two situations that must not be confused: a missing or empty file means no
    // password and opens the place, while a directory, file or line that cannot be read keeps it
    // shut. Treating a failed read as "no password" would break the last six rows.
    const Case cases[] = {
        {"no info file: no password", true, "-", PlaceInfoStatus::kNoFile, true},
        {"an empty info file: no password", true, "", PlaceInfoStatus::kRead, true},
        {"the file system cannot be read", false, "-", PlaceInfoStatus::kNoDirectory, false},
        {"the file system cannot be read, with a file", false, InfoFile({Encode(u"x")}),
         PlaceInfoStatus::kNoDirectory, false},
        {"an info file past the bound", true, big, PlaceInfoStatus::kUnreadable, false},
        {"a line that is not encoded", true, InfoFile({u"plain text"}),
         PlaceInfoStatus::kUndecodable, false},
        {"a torn line", true, torn, PlaceInfoStatus::kUndecodable, false},
        {"a unit above a byte", true, InfoFile({Encode(u"Pw") + u"\u0100"}),
         PlaceInfoStatus::kUndecodable, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the previous row wrote; otherwise a "-" row would still find a file.
        // Removing a file that does not exist is not an error here, so the first pass works too.
        std::filesystem::remove(folder_ + "/" + String(kPlaceInfoFileName).ToUtf8());
        // "-" leaves the file absent, whereas an empty string creates a file of zero bytes. The
        // two give different statuses, kNoFile and kRead.
        if (c.file != "-") Write(c.file);
        reachable_ = c.reachable;
        BackupPlaceItem place(902);
        String line;
        EXPECT_EQ(place.ReadPlaceInfo(1, line), c.status);
        EXPECT_TRUE(line.isEmpty());
        // The empty password is tried as well as an arbitrary one, so an empty line left by a
        // failed read cannot match an empty password and open the place.
        EXPECT_EQ(place.CheckPlacePassword(String(u"")), c.open);
        EXPECT_EQ(place.CheckPlacePassword(String(u"anything")), c.open);
        EXPECT_FALSE(place.CheckPasswordAnswer(String(u"")));
    }
    // A directory that could not be had is asked for again.
    reachable_ = false;
    BackupPlaceItem place(903);
    // The loop above has already raised the counter. From zero, the failed attempt makes it 1, the
    // successful mount makes it 2, and the third call must reuse the directory and leave it at 2.
    opens_ = 0;
    EXPECT_EQ(place.GetLocalDir(), nullptr);
    reachable_ = true;
    EXPECT_NE(place.GetLocalDir(), nullptr);
    EXPECT_NE(place.GetLocalDir(), nullptr);
    EXPECT_EQ(opens_, 2) << "mounted once, then kept";
}

TEST_F(PlaceFolder, CopiesShareTheMountAndCompareByKind) {
    AutoRef<BackupPlaceItem> a(new BackupPlaceItem(904));
    // The copy is taken before anything is mounted. Both items can then return the same directory
    // only if they share the mount state itself, not because a pointer was copied along with the
    // item.
    AutoRef<BackupPlaceItem> copy = a->ClonePlace();
    ASSERT_NE(a->GetLocalDir(), nullptr);
    EXPECT_EQ(copy->GetLocalDir(), a->GetLocalDir()) << "one directory for every copy";
    EXPECT_EQ(opens_, 1);
    // Unmounting through the copy must take effect for the original too: its next GetLocalDir
    // calls the opener again, which raises the counter from 1 to 2.
    copy->UnmountLocalDir();
    ASSERT_NE(a->GetLocalDir(), nullptr);
    EXPECT_EQ(opens_, 2) << "the next use mounts again";
    EXPECT_TRUE(a->IsEqual(copy.Get()));
    AutoRef<BackupPlaceItem> other(new BackupPlaceItem(905));
    // GetRelation gives 1 for the same place and 0 for a different one. Both of these items are
    // made from a holder id, and the ids 904 and 905 differ.
    EXPECT_EQ(a->GetRelation(other.Get()), 0);
    // The face of the archive locations: a new handle on the root.
    std::shared_ptr<BackupPlace> shared = SharePlace(a);
    std::unique_ptr<rio_dir> root = shared->LocalDirectory();
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->Succeeded());

    backupmedia::DeviceRecord d1, d2;
    // Both records have the same kind and differ by an identifier byte. As t1 and t2 also share
    // the name "t", their relation of 0 can come only from the identifier.
    d1.kind = d2.kind = 135;
    d2.identifier[0] = 'x';
    AutoRef<BackupPlaceItem> t1(new BackupPlaceItem(BackupPlaceItem::kDevice, &d1, String(u"t"))),
        t1b(new BackupPlaceItem(BackupPlaceItem::kDevice, &d1, String(u"t"))),
        t2(new BackupPlaceItem(BackupPlaceItem::kDevice, &d2, String(u"t"))),
        n2(new BackupPlaceItem(BackupPlaceItem::kNamedA, nullptr, String(u"t"))),
        n2b(new BackupPlaceItem(BackupPlaceItem::kNamedA, nullptr, String(u"t"))),
        n3(new BackupPlaceItem(BackupPlaceItem::kNamedB, nullptr, String(u"t"))),
        n2c(new BackupPlaceItem(BackupPlaceItem::kNamedA, nullptr, String(u"u")));
    // Each equal pair consists of two separate objects, so the comparison has to look at the
    // contents and not at the address. The named items have no device record and are told apart by
    // kind and by name.
    EXPECT_EQ(t1->GetRelation(t1b.Get()), 1);
    EXPECT_EQ(t1->GetRelation(t2.Get()), 0);
    EXPECT_EQ(n2->GetRelation(n2b.Get()), 1);
    EXPECT_EQ(n2->GetRelation(n3.Get()), 0) << "kinds differ";
    EXPECT_EQ(n2->GetRelation(n2c.Get()), 0) << "names differ";
}

TEST_F(PlaceFolder, ABrowserEnumeratesOnceAndKeepsAddedPlaces) {
    da_init(DaInit::kNoLocal);
    // No computer: nothing found, said once as an internal error, and never
    // enumerated again.
    PlaceBrowser browser(0);
    {
        TraceSink sink;
        // The second call has to return the cached outcome: with a single event in the list after
        // both calls, the failed enumeration ran only once.
        EXPECT_FALSE(browser.EnsurePlaces());
        EXPECT_FALSE(browser.EnsurePlaces());
        ASSERT_EQ(TraceEvents().size(), 1u);
        EXPECT_EQ(TraceEvents()[0].level, 4);
        EXPECT_EQ(TraceEvents()[0].module, 11u);
        EXPECT_EQ(TraceEvents()[0].code, 508u);
        EXPECT_EQ(TraceEvents()[0].text, u"Internal error: Computer was not opened! ");
    }
    // An empty list gives a null iterator rather than one without a current item, so callers must
    // test the pointer before using it.
    EXPECT_EQ(browser.IteratePlaces(), nullptr);
    // A place added by hand makes EnsurePlaces succeed although the enumeration itself found
    // nothing.
    browser.AddPlace(906);
    EXPECT_TRUE(browser.EnsurePlaces());
    PlaceSizes sizes;
    // 1 << 41 has no bits set in its low 32, so a size cut to 32 bits anywhere on the way would
    // read back as 0 and fail the check below.
    sizes.size = 1ull << 41;  // past 32 bits
    sizes.free = 12345;
    browser.AddPlaceWithSizes(907, sizes);
    std::unique_ptr<Processor::Browser::Iterator> it = browser.IteratePlaces();
    ASSERT_TRUE(it && it->HasCurrent());
    // The place is named by a newly made item with the same holder id, so removal goes by equality
    // and not by pointer. The iterator was created while both places were listed and must still
    // return 906 first and 907 second.
    browser.RemovePlace(AutoRef<BackupPlaceItem>(new BackupPlaceItem(906)).Get());
    EXPECT_EQ(browser.PlaceCount(), 1u);
    // The iterator keeps its copy.
    AutoRef<BackupPlaceItem> first =
        Processor::QueryFrom<BackupPlaceItem>(it->CurrentBrowserItem().Get());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->HolderId(), 906u);
    it->StepForward();
    AutoRef<BackupPlaceItem> second =
        Processor::QueryFrom<BackupPlaceItem>(it->CurrentBrowserItem().Get());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->GetPlaceSize(), 1ull << 41);
    EXPECT_EQ(second->GetPlaceFreeBytes(), 12345u);
    it->StepForward();
    EXPECT_FALSE(it->HasCurrent());
    da_shutdown();
}

// ---------------------------------------------------------------------------

class Pits : public ::testing::Test {
protected:
    void SetUp() override { da_init(DaInit::kNoLocal); }
    void TearDown() override { da_shutdown(); }
    TestSupport::TempDir t;
};

// The UTF-16 form with the FF FE mark; no unit has a zero byte, so the
// builder's text keeps every byte.
std::string Utf16Comment(const std::u16string& s) {
    // The mark goes first, then each unit with its low byte first: U+03A9 becomes A9 03.
    std::string b = "\xFF\xFE";
    for (char16_t u : s) {
        b += char(u & 0xFF);
        b += char(u >> 8);
    }
    return b;
}

TEST_F(Pits, ThreeImagesOfAnArchiveComputerReadBackWithTheirDescriptions) {
    const std::u16string text = u"\u03A9\u03C8\u0416\u0439";
    // The first two entries are the same text in two encodings, so their decoded descriptions can
    // be compared with each other as well as with the original. The third is a plain ASCII text in
    // BOCU-1.
    const std::string texts[] = {Bocu(String(text.data(), int32_t(text.size())).ToUtf8()),
                                 Utf16Comment(text), Bocu("plain")};
    Source s1(t.File("a.img"), 256, 31), s2(t.File("b.img"), 256, 32), s3(t.File("c.img"), 256, 33);
    Source* sources[] = {&s1, &s2, &s3};
    posix_dir out(t.Path());
    Tessarin::TsImageArchive a;
    ASSERT_TRUE(a.OpenArchiveFile(String(u"pits.tib"), &out));
    for (int i = 0; i < 3; ++i) {
        // Mode 0 starts the archive and mode 1 adds to it, so all three images land in one
        // archive. This is also why the first pit is expected to be full and the second
        // incremental.
        a.SetAppendMode(i == 0 ? 0 : 1);
        ASSERT_EQ(a.OpenForWriting(), kOpened);
        resizer::BackupImageBuilder& b = *a.CurrentBuilder();
        b.SetComment(texts[i].c_str());
        ASSERT_FALSE(BackUp(b, *sources[i]).Failed());
        // The builder is closed before its archive in each pass, and the next pass opens the same
        // archive again to append to it.
        ASSERT_FALSE(b.Close().Failed());
        a.Close();
    }
    PitsBrowser browser;
    std::unique_ptr<Processor::Browser::Iterator> it = browser.IterateArchive(a);
    ASSERT_TRUE(it);
    std::vector<String> descriptions;
    std::vector<uint32_t> kinds;
    std::vector<AutoRef<Processor::BrowserItem>> items;
    for (; it->HasCurrent(); it->StepForward()) {
        AutoRef<Processor::BrowserItem> item = it->CurrentBrowserItem();
        AutoRef<ArchivePit> pit = Processor::QueryFrom<ArchivePit>(item.Get());
        ASSERT_TRUE(pit);
        String d;
        pit->GetPitDescription(d);
        descriptions.push_back(d);
        kinds.push_back(pit->GetPitKind());
        EXPECT_GT(pit->GetPitTime(), 1600000000) << "a creation time in seconds";
        String when;
        EXPECT_TRUE(pit->GetPitText(0, when, 0));
        EXPECT_FALSE(when.isEmpty());
        // The pit's 16-byte identifier must have been filled in; all zeros would mean that it was
        // never read.
        const uint8_t zero[16] = {};
        EXPECT_NE(std::memcmp(pit->GetPitId(), zero, 16), 0);
        // A clone is kept because the items are compared after the loop, when the iterator has
        // moved past them.
        items.push_back(item->Clone());
        // Stops an iterator that never reaches its end. Three pits are expected, so reaching ten
        // fails the test instead of looping forever.
        ASSERT_LT(items.size(), 10u);
    }
    ASSERT_EQ(descriptions.size(), 3u);
    EXPECT_EQ(descriptions[0], String(text.data(), int32_t(text.size())));
    EXPECT_EQ(descriptions[1], descriptions[0]) << "BOCU-1 and UTF-16 read the same";
    EXPECT_EQ(descriptions[2], String(u"plain"));
    EXPECT_EQ(kinds[0], PitKind::kFull);
    EXPECT_EQ(kinds[1], PitKind::kIncremental);
    // A pit compares equal with a fresh one of the same handles, read or not.
    AutoRef<PitRegular> p0 = Processor::QueryFrom<PitRegular>(items[0].Get());
    ASSERT_TRUE(p0);
    // The new pit is built from the two handles alone and none of its getters has been called,
    // whereas the item behind p0 had its description, time and text read. Equality must therefore
    // not depend on what has been loaded.
    AutoRef<PitRegular> fresh(new PitRegular(p0->Computer(), p0->Pit()));
    EXPECT_TRUE(p0->IsEqual(fresh.Get()));
    EXPECT_FALSE(p0->IsEqual(items[1].Get()));
    a.Close();
}

TEST_F(Pits, DescriptionsAreReadWithinTheirBytes) {
    struct Case {
        const char* what;
        std::string bytes;
        const char16_t* text;
    };
    // The lengths are given explicitly because the literals contain zero bytes, at which a plain C
    // string would end. The mark is a separate literal because 'A' is a hexadecimal digit and
    // would otherwise become part of the \xFE escape. In the first row, FF FE 41 00 42 00 00 00 43
    // 00 stops at the zero unit and drops the C. In the second, FF FE 41 00 42 leaves half a unit,
    // so only "A" remains.
    const Case cases[] = {
        {"UTF-16 up to a zero unit",
         std::string("\xFF\xFE"
                     "A\0B\0\0\0C\0",
                     10),
         u"AB"},
        {"UTF-16 with an odd byte at the end",
         std::string("\xFF\xFE"
                     "A\0B",
                     5),
         u"A"},
        {"BOCU-1 up to a zero byte", Bocu("ab") + std::string(1, '\0') + "zz", u"ab"},
        {"nothing", "", u""},
        {"only the mark", "\xFF\xFE", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            DecodePitDescription(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
            String(c.text));
    }
    // Kinds of the stored types.
    EXPECT_EQ(PitKindOfType(1), PitKind::kDifferential);
    EXPECT_EQ(PitKindOfType(2), PitKind::kIncremental);
    EXPECT_EQ(PitKindOfType(3), PitKind::kOther);
    // Type 0 and the unlisted type 9 both come out as full, so a type the mapping does not
    // recognise is not reported as an error here.
    EXPECT_EQ(PitKindOfType(0), PitKind::kFull);
    EXPECT_EQ(PitKindOfType(9), PitKind::kFull);
}

TEST_F(Pits, AComputerWithoutPitsIsNotValidOnItsFirstTest) {
    // Computer handle 0 stands for no computer, and the iterator must cope with it when HasCurrent
    // is the very first call.
    PitsIteratorRegular it(0);
    EXPECT_FALSE(it.HasCurrent());
    PitsBrowser browser;
    // The cast gives the null argument the type of an interface pointer. Null in must give null
    // out, not an iterator over nothing.
    EXPECT_EQ(browser.CreateIterator(static_cast<Processor::Interface*>(nullptr)), nullptr);
    Tessarin::TsImageArchive none;
    EXPECT_EQ(browser.IterateArchive(none), nullptr) << "no location: nothing opens";
}

// Places found on a disk through the administration layer: partitions made
// by sfdisk, labelled by mkfs.vfat (checked with fatlabel), one case of the
// label table per image.
class PlaceDiskIntegration : public ::testing::Test {
protected:
    // The file systems are recognised by the processors, registered for
    // these tests only.
    void SetUp() override {
        // InstallProcessors returns the table it replaces. That table, like the previous registry,
        // is kept so that TearDown can put it back and later tests are not affected.
        saved_ = ArchiveTest::InstallProcessors(ArchiveTest::AllProcessors());
        previous_registry_ = SetFsRegistry(&TheResizerRegistry());
        SetMeasureClock(FastClock);
    }
    void TearDown() override {
        // The layer is shut down first, while the processors and the registry it was using are
        // still installed. The check is needed because a test may have shut it down itself or
        // stopped before opening it.
        if (da_is_initialized()) da_shutdown();
        DaHooks::ResetAll();
        SetMeasureClock(nullptr);
        SetFsRegistry(previous_registry_);
        ArchiveTest::InstallProcessors(saved_);
    }
    ArchiveTest::ProcessorTable saved_{};
    // Every call moves the clock on by 600, so code that measures elapsed time sees it pass
    // without any real waiting.
    static uint64_t FastClock() {
        static uint64_t clock = 0;
        return clock += 600;
    }
    static Platform::RunResult Tool(const std::vector<std::string>& argv,
                                    const std::string& input = "") {
        Platform::RunOptions o;
        o.redirect_program = false;
        // Only the address is stored, which is enough because the referenced string outlives the
        // Run call. Without input the option keeps its default.
        if (!input.empty()) o.input = &input;
        return Platform::Run(argv, o);
    }
    // A 64 MiB image with one FAT16 partition of the type and label.
    bool MakeDisk(const std::string& type, const std::string& label) {
        image_ = t.File("place.img");
        std::filesystem::remove(image_);
        std::filesystem::remove(image_ + ".part");
        { std::ofstream f(image_, std::ios::binary); }
        // resize_file needs an existing file, hence the empty one created just before. The
        // partition ends at sector 2048 + 65536 = 67584, about 33 MiB, so it fits into the 64 MiB
        // image.
        std::filesystem::resize_file(image_, 64ull << 20);
        Platform::RunResult r = Tool({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", image_},
                                     "label: dos\nstart=2048, size=65536, type=" + type + "\n");
        if (r.status != 0) return false;
        // The units differ between arguments: the offset 2048 is in sectors, while the size 32768
        // is in blocks of 1 KiB, which equals the 65536 sectors of the partition.
        r = Tool({"mkfs.vfat", "-F", "16", "-n", label, "--offset", "2048", image_, "32768"});
        if (r.status != 0) return false;
        // The label as the file system's own tool reads it.
        std::vector<char> part(65536ull * 512);
        std::ifstream in(image_, std::ios::binary);
        // fatlabel is given a file that starts with the file system itself, so the 32 MiB of the
        // partition are copied out from byte 1048576 into a file of their own.
        in.seekg(2048 * 512);
        in.read(part.data(), std::streamsize(part.size()));
        std::ofstream out(image_ + ".part", std::ios::binary);
        out.write(part.data(), std::streamsize(part.size()));
        // Closed explicitly so that all buffered bytes are in the file before fatlabel opens it;
        // the destructor would run too late.
        out.close();
        r = Tool({"fatlabel", image_ + ".part"});
        std::string got = r.out;
        while (!got.empty() && (got.back() == '\n' || got.back() == ' ')) got.pop_back();
        EXPECT_EQ(got, label);
        return true;
    }
    // Opens the layer over the image and steps from id 0 through the holders of disk 1 until one
    // is a partition. It returns 0 if no computer opened or no partition was found. The layer
    // stays open afterwards with its selection changed, so the caller has to shut it down before
    // the image is rebuilt.
    uint32_t OpenAndFindPartition() {
        da_use_emulated_images({image_});
        da_init(DaInit::kJournal | DaInit::kNoLocal);
        da_set_param(P::kOpenEmulated, 0);
        if (da_get_param(P::kComputer) == 0) return 0;
        da_set_param(P::kDiskNum, 1);
        da_set_param(P::kId, 0);
        // The bound ends the walk even if the layer never reports the end of the list.
        for (int guard = 0; guard < 100; ++guard) {
            da_set_param(P::kNextDisk, 0);
            if (!da_get_param(P::kHolder)) break;
            if (da_get_param(P::kIsPartition)) return uint32_t(da_get_param(P::kId));
        }
        return 0;
    }

    TestSupport::TempDir t;
    std::string image_;
    FsProcessorRegistry* previous_registry_ = nullptr;
};

TEST_F(PlaceDiskIntegration, TheLabelTableDecidesWhatIsAPlace) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.vfat");
    REQUIRE_TOOL("fatlabel");
    // The three flags are separate because the holder test and the enumeration disagree in one
    // row: type bc with "QORVANE SVC" is a holder but is not enumerated. The service flag is
    // compared only where a place is found, since otherwise there is no item to ask.
    struct Case {
        const char* type;
        const char* label;
        bool holder;  // IsPlaceHolder
        bool place;   // found by the enumeration
        bool service;
    };
    const Case cases[] = {
        {"bc", "QORVANE LZ", true, true, false},
        // The enumeration wants the hidden label on type 0xBC; the holder
        // test takes the service label on any type.
        {"bc", "QORVANE SVC", true, false, true},
        {"6", "QORVANE SVC", true, true, true},
        {"6", "QORVANE LZ", false, false, false},
        {"bc", "qorvane lz", false, false, false},
        {"6", "qorvane svc", false, false, false},
        {"bc", "OTHER", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.label);
        ASSERT_TRUE(MakeDisk(c.type, c.label));
        const uint32_t id = OpenAndFindPartition();
        ASSERT_NE(id, 0u);
        EXPECT_EQ(BackupPlaceItem::IsPlaceHolder(id), c.holder);
        PlaceBrowser browser;
        EXPECT_EQ(browser.HasAnyPlace(), c.place);
        // The static query must agree with a browser that enumerates for itself, for places found
        // and for none.
        EXPECT_EQ(BackupPlaceItem::HasPlaces(0), c.place);
        if (c.place) {
            AutoRef<BackupPlaceItem> first = BackupPlaceItem::GetFirstPlace(0);
            ASSERT_TRUE(first);
            EXPECT_EQ(first->HolderId(), id);
            EXPECT_EQ(first->IsServicePartition(), c.service);
            // 65536 sectors of 512 bytes are 33554432 bytes. This is the size of the partition,
            // not the somewhat smaller data area of the FAT volume.
            EXPECT_EQ(first->GetPlaceSize(), 65536ull * 512);
        }
        // The next row deletes and recreates the image, so the layer has to let go of it first.
        da_shutdown();
    }
}

TEST_F(PlaceDiskIntegration, TheInfoFileIsReadFromTheHiddenPartition) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.vfat");
    REQUIRE_TOOL("fatlabel");
    REQUIRE_TOOL("mcopy");
    ASSERT_TRUE(MakeDisk("bc", "QORVANE LZ"));
    const std::string info = t.File("info");
    {
        // The inner block closes the stream, so the whole file is on disk before mcopy reads it.
        std::ofstream f(info, std::ios::binary);
        f << InfoFile({Encode(u"Secret"), Encode(u"Which?"), Encode(u"This")});
    }
    // The number after "@@" is a byte offset, 2048 * 512 = 1048576, unlike the sector offset given
    // to mkfs.vfat. The copy is made before the layer opens the image, so the layer sees the
    // finished file system.
    const Platform::RunResult r = Tool({"mcopy", "-i", image_ + "@@" + std::to_string(2048 * 512),
                                        info, "::/" + String(kPlaceInfoFileName).ToUtf8()});
    ASSERT_EQ(r.status, 0) << r.err;
    const uint32_t id = OpenAndFindPartition();
    ASSERT_NE(id, 0u);
    BackupPlaceItem place(id);
    String line;
    ASSERT_EQ(place.ReadPlaceInfo(1, line), PlaceInfoStatus::kRead);
    EXPECT_EQ(line, String(u"Secret"));
    EXPECT_TRUE(place.CheckPlacePassword(String(u"Secret")));
    EXPECT_FALSE(place.CheckPlacePassword(String(u"secret")));
    EXPECT_EQ(place.GetPasswordQuestion(), String(u"Which?"));
    EXPECT_TRUE(place.CheckPasswordAnswer(String(u"This")));
}

// An archive opened for reading leaves its archive computer selected; the
// places are still the machine's partitions, never the archive's.
TEST_F(PlaceDiskIntegration, PlacesAreTheMachinesWhileAnArchiveComputerIsSelected) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.vfat");
    REQUIRE_TOOL("fatlabel");
    ASSERT_TRUE(MakeDisk("bc", "QORVANE LZ"));
    const uint32_t id = OpenAndFindPartition();
    ASSERT_NE(id, 0u);
    // The machine's computer handle is remembered so that the test can prove below that opening
    // the archive really changed the selection.
    const da_value machine = da_get_param(P::kComputer);
    Source source(t.File("volume.img"), 256, 41);
    posix_dir out(t.Path());
    Tessarin::TsImageArchive archive;
    ASSERT_TRUE(archive.OpenArchiveFile(String(u"other.tib"), &out));
    ASSERT_EQ(archive.OpenForWriting(), kOpened);
    ASSERT_FALSE(BackUp(*archive.CurrentBuilder(), source).Failed());
    ASSERT_FALSE(archive.CurrentBuilder()->Close().Failed());
    archive.Close();
    ASSERT_EQ(archive.OpenForReading(), kOpened);
    // These two checks establish the situation under test. If the machine's computer were still
    // selected, finding its partition would show nothing.
    ASSERT_NE(da_get_param(P::kComputer), machine);
    ASSERT_EQ(da_get_param(P::kComputerArchive), 1u) << "the archive's computer is selected";
    AutoRef<BackupPlaceItem> first = BackupPlaceItem::GetFirstPlace(0);
    ASSERT_TRUE(first) << "the machine's hidden partition is found";
    EXPECT_EQ(first->HolderId(), id);
    EXPECT_TRUE(BackupPlaceItem::HasPlaces(0));
    // Looking for places has to switch to the machine's computer internally and then restore the
    // selection; a caller reading the archive would otherwise go on with the wrong computer.
    EXPECT_EQ(da_get_param(P::kComputerArchive), 1u) << "the caller's selection stays";
    // The archive is closed while the layer is still running, because its archive computer lives
    // in that layer.
    archive.Close();
    da_shutdown();
}

}  // namespace

// The hidden partition found on a block device: the image attached to a
// loop device, the layer over the device, the place and its info file read.
TEST_F(PlaceDiskIntegration, TheHiddenPartitionIsFoundOnALoopDevice) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("mkfs.vfat");
    REQUIRE_TOOL("fatlabel");
    REQUIRE_TOOL("mcopy");
    if (!TestSupport::RequireLoopDevices()) return;
    ASSERT_TRUE(MakeDisk("bc", "QORVANE LZ"));
    const std::string info = t.File("info_loop");
    {
        std::ofstream f(info, std::ios::binary);
        f << InfoFile({Encode(u"Loop"), Encode(u"Q"), Encode(u"A")});
    }
    ASSERT_EQ(Tool({"mcopy", "-i", image_ + "@@" + std::to_string(2048 * 512), info,
                    "::/" + String(kPlaceInfoFileName).ToUtf8()})
                  .status,
              0);
    // The image is attached only after mcopy has finished, so the info file is already there when
    // the device is read.
    TestSupport::LoopComputer computer(image_);
    ASSERT_TRUE(computer.Ok()) << computer.Why();
    {
        // The inner block releases the place, and any directory it has mounted, before the
        // computer is closed and the loop device detached.
        AutoRef<BackupPlaceItem> place = BackupPlaceItem::GetFirstPlace(0);
        ASSERT_TRUE(place);
        EXPECT_FALSE(place->IsServicePartition());
        EXPECT_EQ(place->GetPlaceSize(), 65536ull * 512);
        EXPECT_TRUE(place->CheckPlacePassword(String(u"Loop")));
        EXPECT_FALSE(place->CheckPlacePassword(String(u"loop")));
        EXPECT_EQ(place->GetPasswordQuestion(), String(u"Q"));
    }
    // Close returns a text that is empty on success, so a failure prints its reason here.
    EXPECT_EQ(computer.Close(), "");
}

}  // namespace DaProcessor

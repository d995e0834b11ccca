/*
 * Exercises CreateDriverSources, which turns an INF install section into an ordered list of source
 * file records. Each test parses INF text from memory, hands a section to the call together with a
 * temporary folder, and compares the records as flattened strings, so both content and order
 * count. A fault in the INF surfaces either as an exception or as a record with details left out,
 * while null arguments give a null result. The last test captures the traces through a global sink
 * that has to be installed before the calls and removed before its vector goes away.
 */
#include "migrend/impl/driver_sources.h"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <filesystem>
#include <fstream>

#include "file/posix_dir.h"
#include "migrend/impl/errors_migrend.h"
#include "migrend/impl/tests/stream_support.h"
#include "processor/error.h"
#include "processor/trace.h"
#include "testkit/temp_dir.h"

using namespace Migrend;

namespace {

// The UnicodeString aliases the caller's buffer instead of copying it, which is fine because it
// dies within this statement. The length is passed explicitly and false makes no promise of a
// terminator.
std::string Narrow(const std::u16string& text) {
    std::string out;
    icu::UnicodeString(false, text.data(), int32_t(text.size())).toUTF8String(out);
    return out;
}

// The expectation records a failure but does not stop the test, so a null result still reaches the
// caller. The stream is gone on return; the tests use the parsed INF after that.
std::unique_ptr<Inf> Parse(const std::string& text) {
    auto stream = MigrendTest::MemoryStream(text);
    auto inf = ParseInf(stream.get(), nullptr, 0);
    EXPECT_TRUE(inf);
    return inf;
}

// Each record as "name size subdir|description|tag|path|platform".
std::vector<std::string> Records(const DriverSources& sources) {
    std::vector<std::string> out;
    for (int64_t i = 0; i < sources.GetCount(); ++i) {
        const SourceFileInfo& r = *sources.GetAt(i);
        // Empty fields keep their separators, so "a.sys 0 ||||" is a file of size 0 with no
        // subdirectory, description, tag, path or platform.
        out.push_back(Narrow(r.name) + " " + std::to_string(r.size) + " " + Narrow(r.subdirectory) +
                      "|" + Narrow(r.disk.description) + "|" + Narrow(r.disk.tag_file) + "|" +
                      Narrow(r.disk.path) + "|" + Narrow(r.platform));
    }
    return out;
}

// An empty record list with throws false is a real expectation: the call succeeds and returns a
// list with nothing in it.
struct Case {
    const char* name;
    std::string inf;
    std::vector<std::string> records;  // empty with throws
    bool throws;
};

// In a file list the second name is the source and wins when present: "c.sys,c_src.sys" gives
// c_src.sys, while "b.sys" stands for itself. Names compare without regard to case, so A.SYS adds
// nothing after a.sys. A file matched by two names sections yields two records. A leading
// backslash is dropped from a disk path, "\drivers" becoming "drivers". An unacceptable disk path
// or subdirectory does not throw; the file stays listed but without its disk description.
const Case kCases[] = {
    {"at sign and file lists",
     "[Install]\nCopyFiles = @a.sys, Files\n[Files]\nb.sys\nc.sys,c_src.sys\n",
     {"a.sys 0 ||||", "b.sys 0 ||||", "c_src.sys 0 ||||"},
     false},
    {"missing list excused by Include",
     "[Install]\nInclude = other.inf\nCopyFiles = Missing\n",
     {},
     false},
    {"missing list", "[Install]\nCopyFiles = Missing\n", {}, true},
    {"disk description",
     "[Install]\nCopyFiles=@a.sys\n[SourceDisksFiles]\na.sys = 1,,1234\n[SourceDisksNames]\n"
     "1 = %Disk1%,,,\\drivers\n[Strings]\nDisk1 = \"Driver disk\"\n",
     {"a.sys 1234 |Driver disk||drivers|"},
     false},
    {"decorated listing, undecorated names",
     "[Install]\nCopyFiles=@a.sys\n[SourceDisksFiles.x86]\na.sys = 2\n[SourceDisksNames]\n2 = "
     "d2,tag2\n",
     {"a.sys 0 |d2|tag2||x86"},
     false},
    {"one record per names section",
     "[Install]\nCopyFiles=@a.sys\n[SourceDisksFiles]\na.sys = 1,sub\n[SourceDisksNames.x86]\n1 = "
     "x,,,x86\n"
     "[SourceDisksNames.amd64]\n1 = y,,,amd64\n",
     {"a.sys 0 sub|x||x86|", "a.sys 0 sub|y||amd64|"},
     false},
    {"invalid size keeps the digits",
     "[Install]\nCopyFiles=@a.sys\n[SourceDisksFiles]\na.sys = 1,,12a\n[SourceDisksNames]\n1 = d\n",
     {"a.sys 12 |d|||"},
     false},
    {"co-installers listed once",
     "[Install]\nCopyFiles=@a.sys\n[Install.CoInstallers]\nCopyFiles=@A.SYS,@co.dll\n",
     {"a.sys 0 ||||", "co.dll 0 ||||"},
     false},
    {"entry without names", "[Install]\nCopyFiles=Files\n[Files]\n,\n", {}, true},
    // Names and paths from a driver disk never leave the driver's folder.
    {"at sign with a parent folder", "[Install]\nCopyFiles=@..\\x.sys\n", {}, true},
    {"file list naming an absolute file",
     "[Install]\nCopyFiles=Files\n[Files]\nx.sys,/etc/passwd\n",
     {},
     true},
    {"disk path with parent parts",
     "[Install]\nCopyFiles=@a.sys\n[SourceDisksFiles]\na.sys = 1\n[SourceDisksNames]\n1 = "
     "d,,,\\..\\..\\\n",
     {"a.sys 0 ||||"},
     false},
    {"drive-form subdirectory",
     "[Install]\nCopyFiles=@a.sys\n[SourceDisksFiles]\na.sys = "
     "1,C:\\windows\n[SourceDisksNames]\n1 = d\n",
     {"a.sys 0 ||||"},
     false},
};

TEST(DriverSources, Cases) {
    TestSupport::TempDir dir;
    posix_dir folder(dir.Path());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto inf = Parse(c.inf);
        // A fatal assertion returns from the whole test, so the cases after this one would not
        // run.
        ASSERT_TRUE(inf);
        const Section* install = inf->GetSection(u"Install");
        ASSERT_TRUE(install);
        try {
            // An empty INF name leaves out the records for the INF and its catalog, so the list
            // holds just the copied files.
            auto sources = CreateDriverSources(&folder, nullptr, install, u"");
            // Reached only when nothing was thrown, which is how a case that should have thrown
            // gets caught.
            EXPECT_FALSE(c.throws);
            ASSERT_TRUE(sources);
            EXPECT_EQ(Records(*sources), c.records);
        } catch (const Common::Error& e) {
            EXPECT_TRUE(c.throws);
            EXPECT_EQ(e.Code(), Err::InvalidInf);
        }
    }
}

TEST(DriverSources, InfAndCatalogRecords) {
    TestSupport::TempDir dir;
    // These are 20 bytes, two lines of ten. The expected INF size comes from this file and not
    // from the longer text parsed below.
    dir.Write("driver.inf", "[Version]\n[Install]\n");
    dir.Write("driver.cat", "12345");
    posix_dir folder(dir.Path());
    // [Version] names no catalog, so the catalog record is expected under the INF's own base name,
    // driver.cat. The folder has no a.sys, and its record has size 0.
    auto inf = Parse("[Version]\n[Install]\nCopyFiles=@a.sys\n");
    auto sources =
        CreateDriverSources(&folder, nullptr, inf->GetSection(u"Install"), u"driver.inf");
    ASSERT_TRUE(sources);
    EXPECT_EQ(Records(*sources), (std::vector<std::string>{"driver.inf 20 ||||",
                                                           "driver.cat 5 ||||", "a.sys 0 ||||"}));
    // The three records have indexes 0 to 2; one past the end gives null.
    EXPECT_FALSE(sources->GetAt(3));
    EXPECT_EQ(Narrow(sources->GetAt(2)->name), "a.sys");

    // Without a [Version] section no catalog is listed, although driver.cat is still in the
    // folder.
    auto no_version = Parse("[Install]\nCopyFiles=@a.sys\n");
    sources =
        CreateDriverSources(&folder, nullptr, no_version->GetSection(u"Install"), u"driver.inf");
    EXPECT_EQ(Records(*sources), (std::vector<std::string>{"driver.inf 20 ||||", "a.sys 0 ||||"}));

    // A catalog name that leaves the folder makes the INF invalid.
    auto hostile = Parse("[Version]\nCatalogFile = ../../etc/x.cat\n[Install]\n");
    EXPECT_THROW(
        CreateDriverSources(&folder, nullptr, hostile->GetSection(u"Install"), u"driver.inf"),
        Common::Error);
    // A missing folder or section gives a null result, not an exception.
    EXPECT_FALSE(CreateDriverSources(nullptr, nullptr, hostile->GetSection(u"Install"), u""));
    EXPECT_FALSE(CreateDriverSources(&folder, nullptr, nullptr, u""));
}

TEST(DriverSources, LayoutMergeAndClone) {
    TestSupport::TempDir dir;
    posix_dir folder(dir.Path());
    auto inf = Parse("[Install]\nCopyFiles=@a.sys,@b.sys\n");
    auto layout =
        Parse("[SourceDisksFiles]\na.sys = 1,i386\n[SourceDisksNames]\n1 = Layout disk\n");
    // The INF has no disk sections, so a.sys takes its subdirectory and description from the
    // layout. The layout does not list b.sys, which keeps empty fields.
    auto sources = CreateDriverSources(&folder, layout.get(), inf->GetSection(u"Install"), u"");
    ASSERT_TRUE(sources);
    EXPECT_EQ(Records(*sources),
              (std::vector<std::string>{"a.sys 0 i386|Layout disk|||", "b.sys 0 ||||"}));
    auto copy = sources->Clone();
    auto other_inf = Parse("[Install]\nCopyFiles=@B.SYS,@c.sys\n");
    auto other = CreateDriverSources(&folder, nullptr, other_inf->GetSection(u"Install"), u"");
    // Merging appends only names not yet present, ignoring case: B.SYS is skipped and c.sys goes
    // to the end. Merging null changes nothing.
    copy->Merge(other.get());
    copy->Merge(nullptr);
    EXPECT_EQ(Records(*copy), (std::vector<std::string>{"a.sys 0 i386|Layout disk|||",
                                                        "b.sys 0 ||||", "c.sys 0 ||||"}));
    // The original still has two records, so the clone does not share its list.
    EXPECT_EQ(sources->GetCount(), 2);
}

// The sink reaches its vector through this global; while it is null, traces are dropped.
std::vector<std::string>* g_source_traces = nullptr;
void CollectSourceTrace(int32_t level, uint32_t module, uint32_t code, const char16_t* text) {
    if (!g_source_traces || !text || module != kTraceModule) return;
    char head[32];
    // The # flag adds 0x only to nonzero values, so code 0 prints as plain "0". The longest output
    // is 23 characters and fits the buffer.
    std::snprintf(head, sizeof head, "%d %#x ", int(level), unsigned(code));
    std::string out = head;
    icu::UnicodeString(text).toUTF8String(out);
    g_source_traces->push_back(out);
}

struct TraceCase {
    const char* name;
    std::string inf;
    std::string trace;  // level, code and text of the one trace expected
};

// What is wrong with a driver's INF is traced with its level and code, so
// that a failed installation can be followed in the log.
TEST(DriverSources, FaultsAreTracedWithTheirLevelAndCode) {
    // Level 3 goes with faults that leave the file listed, level 4 with those that end the call.
    // The entry number in the last text counts from zero: b.sys is 0 and the bare comma is 1.
    const TraceCase cases[] = {
        {"size that does not parse",
         "[Install]\nCopyFiles=@a.sys\n[SourceDisksFiles]\na.sys = 1,,12a\n[SourceDisksNames]\n1 = "
         "d\n",
         "3 0x1d019a LocateSourceFile: 'SourceDiskFiles' contain invalid file size, entry describe "
         "'a.sys'"},
        {"disk that no names section knows",
         "[Install]\nCopyFiles=@a.sys\n[SourceDisksFiles]\na.sys = 7\n[SourceDisksNames]\n1 = d\n",
         "3 0x1d019a LocateSourceFile: Unable locate disk description for a.sys"},
        {"missing file list", "[Install]\nCopyFiles = Missing\n",
         "4 0x1d019a LocateSourcesImpl: Unable to find section 'Missing'"},
        {"file-list entry without names", "[Install]\nCopyFiles=Files\n[Files]\nb.sys\n,\n",
         "4 0x1d019a LocateSourcesImpl: Unable to identify section entry 'Files':1"},
    };
    TestSupport::TempDir dir;
    posix_dir folder(dir.Path());
    std::vector<std::string> traces;
    g_source_traces = &traces;
    Processor::Trace::addSink(CollectSourceTrace, nullptr, nullptr);
    // setLevel returns the previous level, which is put back below so that later tests are not
    // affected.
    const int32_t level = Processor::Trace::setLevel(Processor::Trace::Level::Debug);
    std::vector<std::vector<std::string>> seen;
    for (const TraceCase& c : cases) {
        // Clearing comes before parsing, so a trace from the parser in this module would also
        // count against the single one expected.
        traces.clear();
        auto inf = Parse(c.inf);
        try {
            CreateDriverSources(&folder, nullptr, inf->GetSection(u"Install"), u"");
        } catch (const Common::Error&) {
        }
        seen.push_back(traces);
    }
    traces.clear();
    EXPECT_FALSE(CreateDriverSources(&folder, nullptr, nullptr, u""));
    seen.push_back(traces);
    Processor::Trace::setLevel(level);
    Processor::Trace::removeSink(CollectSourceTrace);
    // The vector is local to this test, so the global must not outlive it.
    g_source_traces = nullptr;
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(seen[i], std::vector<std::string>{cases[i].trace}) << cases[i].name;
    EXPECT_EQ(seen.back(), std::vector<std::string>{"4 0 CreateDriverSources: Invalid arguments"});
}

}  // namespace

#include "migrend/impl/inf_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unicode/unistr.h>

#include "file/posix_dir.h"
#include "migrend/impl/errors_migrend.h"
#include "processor/trace.h"
#include "testkit/temp_dir.h"

using namespace Migrend;

namespace {

void Put(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::u16string FirstValue(const Inf* inf, const char16_t* section, const char16_t* key) {
    const Section* s = inf ? inf->GetSection(section) : nullptr;
    const SectionEntry* e = s ? s->FindEntry(key) : nullptr;
    return e ? *e->GetValueAt(0) : u"(none)";
}

TEST(InfCache, ParsedOnceByPathIgnoringCase) {
    TestSupport::TempDir dir;
    Put(dir.File("drivers/oem1.inf"), "[Version]\nk=first\n");
    posix_dir folder(dir.File("drivers"));
    auto cache = CreateInfCache(&folder, false);
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->GetDirectory(), &folder);
    const Inf* a = cache->OpenInf(u"oem1.inf");
    ASSERT_TRUE(a);
    Put(dir.File("drivers/oem1.inf"), "[Version]\nk=changed\n");
    // The posix folder is case-sensitive, so only the cache can find it.
    const Inf* b = cache->OpenInf(u"OEM1.INF");
    EXPECT_EQ(a, b);
    EXPECT_EQ(FirstValue(b, u"Version", u"k"), u"first");
    ASSERT_TRUE(cache->GetInfPath(a));
    EXPECT_EQ(*cache->GetInfPath(a), u"oem1.inf");
    Inf other;
    EXPECT_FALSE(cache->GetInfPath(&other));
    EXPECT_EQ(a->GetChecksum(), 0u);
    EXPECT_FALSE(cache->OpenInf(u""));
    EXPECT_FALSE(CreateInfCache(nullptr, false));
}

TEST(InfCache, FailuresAreNotRemembered) {
    TestSupport::TempDir dir;
    Put(dir.File("bad.inf"), "[Broken\n");
    posix_dir folder(dir.Path());
    InfCache cache(&folder, true);
    EXPECT_FALSE(cache.OpenInf(u"bad.inf"));
    EXPECT_FALSE(cache.OpenInf(u"missing.inf"));
    Put(dir.File("bad.inf"), "[S]\n");  // 4 bytes: "[S]\n"
    const Inf* fixed = cache.OpenInf(u"bad.inf");
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->GetChecksum(), 0x0A5D535Bu);
    Put(dir.File("sub/inner.inf"), "[S]\nk=inner\n");
    EXPECT_EQ(FirstValue(cache.OpenInf(u"sub\\inner.inf"), u"S", u"k"), u"inner");
    EXPECT_EQ(FirstValue(cache.OpenInf(u"sub/inner.inf"), u"S", u"k"), u"inner");
}

std::vector<std::string>* g_cache_traces = nullptr;
void CollectCacheTrace(int32_t, uint32_t module, uint32_t, const char16_t* text) {
    if (!g_cache_traces || !text || module != kTraceModule) return;
    std::string out;
    icu::UnicodeString(text).toUTF8String(out);
    g_cache_traces->push_back(out);
}

// A file that does not parse is traced with its path on every request and
// never cached; once mended it parses and then stays cached.
TEST(InfCache, ParseFailuresAreTracedEachTime) {
    TestSupport::TempDir dir;
    Put(dir.File("bad.inf"), "[Broken\n");
    posix_dir folder(dir.Path());
    InfCache cache(&folder, false);
    std::vector<std::string> traces;
    g_cache_traces = &traces;
    Processor::Trace::addSink(CollectCacheTrace, nullptr, nullptr);
    const int32_t level = Processor::Trace::setLevel(Processor::Trace::Level::Debug);
    const Inf* first = cache.OpenInf(u"bad.inf");
    const Inf* second = cache.OpenInf(u"bad.inf");
    Put(dir.File("bad.inf"), "[S]\n");
    const Inf* mended = cache.OpenInf(u"bad.inf");
    const Inf* again = cache.OpenInf(u"BAD.inf");
    Processor::Trace::setLevel(level);
    Processor::Trace::removeSink(CollectCacheTrace);
    g_cache_traces = nullptr;
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    ASSERT_TRUE(mended);
    EXPECT_EQ(mended, again);
    const std::vector<std::string> expected{"OpenInf: Failed to parse 'bad.inf'.",
                                            "OpenInf: Failed to parse 'bad.inf'."};
    EXPECT_EQ(traces, expected);
}

// Paths that INFs name for other INFs (LayoutFile, Include) never reach a
// file outside the folder, though such a file exists at each of them.
TEST(InfCache, PathsOutsideTheFolderAreRefused) {
    TestSupport::TempDir dir;
    Put(dir.File("outside.inf"), "[S]\nk=outside\n");
    Put(dir.File("drivers/sub/x.inf"), "[S]\nk=inside\n");
    posix_dir folder(dir.File("drivers"));
    InfCache cache(&folder, false);
    const std::u16string outside = [&] {
        std::string p = dir.File("outside.inf");
        return std::u16string(p.begin(), p.end());
    }();
    const std::u16string hostile[] = {
        u"../outside.inf",
        u"..\\outside.inf",
        u"sub\\..\\..\\outside.inf",
        u"sub/../../outside.inf",
        outside,
        u"C:\\outside.inf",
        u"\\outside.inf",
        u"./../outside.inf",
        u"sub//x.inf",
        u"sub\\",
    };
    for (const std::u16string& path : hostile) {
        std::string narrow(path.begin(), path.end());
        EXPECT_FALSE(cache.OpenInf(path)) << narrow;
    }
    EXPECT_EQ(FirstValue(cache.OpenInf(u"sub\\x.inf"), u"S", u"k"), u"inside");
}

}  // namespace

#include "migrend/impl/oem_sources.h"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include "migrend/impl/errors_migrend.h"
#include "migrend/impl/tests/stream_support.h"
#include "processor/error.h"
#include "processor/nls/error_format.h"

using namespace Migrend;

namespace {

std::string Narrow(const std::u16string& text) {
    std::string out;
    icu::UnicodeString(false, text.data(), int32_t(text.size())).toUTF8String(out);
    return out;
}

std::unique_ptr<Inf> ParseOem(const std::string& text) {
    auto stream = MigrendTest::MemoryStream(text);
    auto inf = ParseInf(stream.get(), nullptr, InfFlag::Txtsetup);
    EXPECT_TRUE(inf);
    return inf;
}

std::vector<std::string> Records(const DriverSources& s) {
    std::vector<std::string> out;
    for (int64_t i = 0; i < s.GetCount(); ++i) {
        const SourceFileInfo& r = *s.GetAt(i);
        out.push_back(Narrow(r.name) + "|" + Narrow(r.disk.description) + "|" +
                      Narrow(r.disk.tag_file) + "|" + Narrow(r.disk.path));
    }
    return out;
}

const char kOem[] =
    "# driver disk\n[Disks]\nd1 = \"Driver disk\", \\tag1, \\\nd2 = other, \\tag2, C:\\\n"
    "d3 = up, \\tag3, \\..\\..\\\n[scsi]\nahci = \"AHCI controller\"\n"
    "[Files.scsi.ahci]\ndriver = d1, ahci.sys, ahci\ninf = d1, ahci.inf\n"
    "[Files.scsi.none]\ndriver = d1\n[Files.scsi.bad]\ndriver = d1, ..\\x.sys\n"
    "[Files.scsi.far]\ndriver = d2, far.sys\ndriver = d3, up.sys\ndriver = d9, plain.sys\n";

TEST(OemSources, FilesOfOneDriver) {
    auto oem = ParseOem(kOem);
    ASSERT_TRUE(oem);
    for (const char16_t* key : {u"ahci", u"AHCI"}) {
        auto sources = CreateOemDriverSources(*oem, key, u"txtsetup.oem");
        ASSERT_TRUE(sources);
        EXPECT_EQ(Records(*sources),
                  (std::vector<std::string>{"ahci.sys|Driver disk|\\tag1|\\",
                                            "ahci.inf|Driver disk|\\tag1|\\", "txtsetup.oem|||"}));
        EXPECT_EQ(Narrow(sources->GetAt(2)->name), "txtsetup.oem");
        EXPECT_FALSE(sources->GetAt(3));
        EXPECT_EQ(sources->Clone()->GetCount(), 3);
        try {
            sources->Merge(sources.get());
            ADD_FAILURE() << "merged";
        } catch (const Common::Error& e) {
            // A misuse of these sources, not a cancel by the user: 0x1D0001
            // would reach the user as "cancelled" (one number, one meaning).
            EXPECT_EQ(e.Code(), Err::InvalidArgument);
            EXPECT_EQ(Processor::ErrorText(e).ToU16(),
                      u"Invalid usage, oem files doesn't specify platform");
        }
    }
    EXPECT_FALSE(CreateOemDriverSources(*oem, u"none", u"txtsetup.oem"));
    EXPECT_FALSE(CreateOemDriverSources(*oem, u"missing", u"txtsetup.oem"));
    EXPECT_FALSE(CreateOemDriverSources(*oem, u"ahci", u""));
}

// A driver disk's names never lead outside its folder.
TEST(OemSources, HostileNamesAndFolders) {
    auto oem = ParseOem(kOem);
    ASSERT_TRUE(oem);
    try {
        CreateOemDriverSources(*oem, u"bad", u"txtsetup.oem");
        ADD_FAILURE() << "accepted ..\\x.sys";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Code(), Err::InvalidInf);
    }
    auto sources = CreateOemDriverSources(*oem, u"far", u"txtsetup.oem");
    ASSERT_TRUE(sources);
    EXPECT_EQ(Records(*sources), (std::vector<std::string>{"plain.sys|||", "txtsetup.oem|||"}));
}

}  // namespace

// The check of an archive large enough to be cut into spans for several
// workers: a clean archive passes, and one damaged byte anywhere (in a
// record at the start, in the middle or at the end, or the end record) or
// a cut-off end is found, whichever span it lies in.
#include <gtest/gtest.h>

#include <random>

#include "archive/errors_archive.h"
#include "archive/essence.h"
#include "archive/tests/restore_test_util.h"
#include "file/posix_dir.h"
#include "processor/errors_runtime.h"
#include "testkit/temp_dir.h"

using namespace Archive;
using namespace RestoreTest;

namespace {

class SpanCheck : public testing::Test {
protected:
    void SetUp() override {
        const std::string source = dir.File("source");
        fs::create_directories(source + "/sub");
        std::mt19937 gen(5);
        // Incompressible files: the archive is as large as they are, many
        // times the smallest span.
        for (int i = 0; i < 24; ++i) {
            std::string bytes((1u << 20) + i * 1000, '\0');
            for (auto& c : bytes) c = char(gen());
            WriteFile(source + (i % 2 ? "/sub/f" : "/f") + std::to_string(i), bytes);
        }
        posix_dir folder(dir.Path());
        posix_dir src(source);
        std::unique_ptr<rio_file> out(folder.CreateFile(u"archive.pit", false, nullptr));
        ASSERT_TRUE(out);
        auto creator = CreateCreator(out.get(), PasswordRecord{u"", 2}, nullptr);
        auto backuper = creator->StartBackup(&src, 0, nullptr);
        ASSERT_TRUE(backuper);
        ASSERT_FALSE(backuper->Run());
        out.reset();
        clean = ReadFile(dir.File("archive.pit"));
        ASSERT_GT(clean.size(), 24u << 20);
    }

    uint32_t Check(const std::string& bytes) {
        WriteFile(dir.File("check.pit"), bytes);
        posix_dir folder(dir.Path());
        std::unique_ptr<rio_file> file(folder.OpenFileReadWrite(u"check.pit", false));
        EXPECT_TRUE(file);
        // The verifier needs no readable header: it is made over any file.
        Verifier verifier(file.get(), nullptr);
        return verifier.Run().Code();
    }

    TestSupport::TempDir dir;
    std::string clean;
};

}  // namespace

TEST_F(SpanCheck, CleanPassesAndEveryDamageIsFound) {
    EXPECT_EQ(Check(clean), 0u);
    const size_t n = clean.size();
    struct Case {
        const char* what;
        size_t at;
    } cases[] = {
        {"first record", 40},
        {"a record near a quarter", n / 4},
        {"a record in the middle", n / 2},
        {"a record near the end of the data", n - n / 50},
        {"the end record", n - 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = clean;
        damaged[c.at] = char(damaged[c.at] ^ 0x5A);
        EXPECT_NE(Check(damaged), 0u);
    }
    EXPECT_NE(Check(clean.substr(0, n - 1)), 0u);
    EXPECT_NE(Check(clean.substr(0, n / 2)), 0u);
}

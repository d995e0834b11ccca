/*
 * Runs the storage folder functions against real folders on disk and checks the paths, modes and
 * contents that come out. A temporary folder holds an "etc" and a "home", and FakeRoot hands these
 * out in place of the host's own. The fixture makes both anew for each test and clears
 * ENV_TRACE_STORAGE_DIR around it, since that variable moves the storage folder elsewhere.
 * Environment and umask belong to the whole process, so tests that change them have to put them
 * back. Some tests also write beside the program or into "/tmp" and remove those files themselves.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "file/list_union_dir.h"
#include "file/posix_dir.h"
#include "processor/process_identity.h"
#include "processor/resources/storage_folder.h"
#include "processor/resources/trace_variables.h"
#include "processor/tests/trace_test_support.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace Processor;
namespace fs = std::filesystem;

namespace {

// A root folder whose "/etc" and home folder are folders of the test, so
// that nothing is written into the host's own.
class FakeRoot : public posix_dir {
public:
    FakeRoot(std::string etc, std::string home)
        : posix_dir("/"), etc_(std::move(etc)), home_(std::move(home)) {}
    // SystemSettings leads to etc_, and any other type to home_. An empty path gives null, which
    // is how a test says that the host has no such folder. FakeRoot keeps no pointer to the new
    // object, so it belongs to whoever asked.
    posix_dir* OpenKnownFolder(uint32_t type) override {
        const std::string& where = type == FileType::SystemSettings ? etc_ : home_;
        if (where.empty()) return nullptr;
        return new posix_dir(where);
    }

private:
    std::string etc_, home_;
};

// Folder paths come back with a closing slash, so the expected strings in the tests end in one
// too.
std::string PathText(i_dir* d) {
    return String(d->GetNativePath()).ToUtf8();
}

class StorageFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        TraceTest::InstallCatalogue();
        // A value inherited from the shell would otherwise lead the tests away from their own
        // folders.
        unsetenv("ENV_TRACE_STORAGE_DIR");
        fs::create_directories(etc());
        fs::create_directories(home());
    }
    // Runs after a failed ASSERT as well, so a variable set halfway through a test does not reach
    // the next one.
    void TearDown() override { unsetenv("ENV_TRACE_STORAGE_DIR"); }
    std::string etc() const { return tmp.File("etc"); }
    std::string home() const { return tmp.File("home"); }

    TestSupport::TempDir tmp;
};

TEST_F(StorageFolderTest, ChainUnderTheSystemFolderIsCreated) {
    FakeRoot root(etc(), "");  // no home folder
    file_attributes mode{0, 0750};
    std::unique_ptr<rio_dir> d(
        OpenStorageFolder(&root, String(u"Maker"), String(u"Store"), String(u"Logs"), &mode));
    ASSERT_TRUE(d);
    EXPECT_EQ(PathText(d.get()), etc() + "/Maker/Store/Logs/");
    struct stat st {};
    ASSERT_EQ(::stat((etc() + "/Maker/Store/Logs").c_str(), &st), 0);
    // The requested mode goes to the last folder of the chain only; the check on "Maker" below
    // shows that parents get 0755 less the umask.
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    ASSERT_EQ(::stat((etc() + "/Maker").c_str(), &st), 0);
    // The umask can be read only by setting it, so it is set to 0 and put back at once. With a
    // mask of 022 the parent keeps 0755, with 027 it becomes 0750.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~uint32_t(mask));
}

TEST_F(StorageFolderTest, HomeFolderJoinsOnlyWhenItExists) {
    FakeRoot root(etc(), home());
    {
        std::unique_ptr<rio_dir> d(
            OpenStorageFolder(&root, String(u"M"), String(u"S"), String(u"Logs"), nullptr));
        ASSERT_TRUE(d);
        EXPECT_FALSE(fs::exists(home() + "/M"));  // never created in the home folder
    }
    fs::create_directories(home() + "/M/S/Logs");
    std::ofstream(home() + "/M/S/Logs/old.log") << "x";
    // This needs the folder that the first opening made under etc: ofstream creates no folders,
    // and its failure would show only as a wrong count below.
    std::ofstream(etc() + "/M/S/Logs/new.log") << "y";
    std::unique_ptr<rio_dir> d(
        OpenStorageFolder(&root, String(u"M"), String(u"S"), String(u"Logs"), nullptr));
    ASSERT_TRUE(d);
    // Both are seen as one folder, the system one first.
    EXPECT_EQ(PathText(d.get()), etc() + "/M/S/Logs/");
    // old.log lies in the home folder alone, so opening it proves that the search goes on past the
    // system folder.
    std::unique_ptr<ri_file> old(d->OpenFile(u"old.log", false));
    EXPECT_TRUE(old);
    std::unique_ptr<i_dir::iterator> it(d->Iterate());
    int entries = 0;
    for (; it && it->Succeeded(); it->Next()) ++entries;
    // One entry from each side: new.log from etc and old.log from home.
    EXPECT_EQ(entries, 2);
}

// Both known folders have the same path here, and the class tag shows that a plain folder comes
// back. The empty last name ends the chain at "M/S".
TEST_F(StorageFolderTest, SameFolderTwiceIsNoUnion) {
    FakeRoot root(etc(), etc());
    std::unique_ptr<rio_dir> d(
        OpenStorageFolder(&root, String(u"M"), String(u"S"), String(), nullptr));
    ASSERT_TRUE(d);
    EXPECT_NE(d->ClassTag(), list_union_dir::Tag());
    EXPECT_EQ(PathText(d.get()), etc() + "/M/S/");
}

TEST_F(StorageFolderTest, UnwritableSystemFolderFallsBackToData) {
    // Permission bits do not stop root, so the read-only folder below would be written to and no
    // fallback would happen.
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    ::chmod(etc().c_str(), 0555);
    FakeRoot root(etc(), "");
    // Has to exist before the folder is opened, as it is the source of the events searched below.
    TraceTest::Recorder rec;
    std::unique_ptr<rio_dir> d(
        OpenStorageFolder(&root, String(u"M"), String(u"S"), String(u"Logs"), nullptr));
    ::chmod(etc().c_str(), 0755);
    // The write permission is given back before this assertion, because a failing one leaves the
    // test at once and would skip it.
    ASSERT_TRUE(d);
    std::string path = PathText(d.get());
    EXPECT_EQ(path.substr(path.size() - 10), "/data/Logs/");
    fs::remove_all(path.substr(0, path.size() - 5));
    bool traced = false;
    for (const auto& e : rec.Events())
        if (e.level == 3 && e.module == 1 && e.code == 103) traced = true;
    EXPECT_TRUE(traced);
}

TEST_F(StorageFolderTest, DataFolderBesideTheProgram) {
    std::unique_ptr<rio_dir> exe(ExecutableDir());
    ASSERT_TRUE(exe);
    std::string exe_path = PathText(exe.get());
    // Remembered so that the cleanup takes away the "data" folder only if this test brought it
    // into being.
    bool had_data = fs::exists(exe_path + "data");
    {
        std::unique_ptr<rio_dir> d(OpenDataFolder(String(u"StorageFolderTest")));
        ASSERT_TRUE(d);
        EXPECT_EQ(PathText(d.get()), exe_path + "data/StorageFolderTest/");
        // An empty name stands for the "data" folder itself.
        std::unique_ptr<rio_dir> plain(OpenDataFolder(String()));
        ASSERT_TRUE(plain);
        EXPECT_EQ(PathText(plain.get()), exe_path + "data/");
    }
    fs::remove_all(exe_path + "data/StorageFolderTest");
    // Unlike remove_all, this deletes an empty folder only, so it comes after the subfolder is
    // gone.
    if (!had_data) fs::remove(exe_path + "data");
}

TEST_F(StorageFolderTest, TraceVariableMovesTheFolder) {
    std::string moved = tmp.File("moved");
    fs::create_directories(moved);
    setenv("ENV_TRACE_STORAGE_DIR", moved.c_str(), 1);
    EXPECT_EQ(StorageFolderOverride().ToUtf8(), moved);
    FakeRoot root(etc(), home());
    std::unique_ptr<rio_dir> d(
        OpenStorageFolder(&root, String(u"M"), String(u"S"), String(u"Logs"), nullptr));
    ASSERT_TRUE(d);
    EXPECT_EQ(PathText(d.get()), moved + "/M/S/Logs/");
    // The moved folder replaces the system folder rather than joining it, so nothing may appear
    // under etc.
    EXPECT_FALSE(fs::exists(etc() + "/M"));
    std::unique_ptr<rio_dir> h(OpenHomeStorageFolder(String(u"M"), String(u"S"), String(u"Logs")));
    ASSERT_TRUE(h);
    EXPECT_EQ(PathText(h.get()), moved + "/M/S/Logs/");
    // Only an absolute path moves the folder; a relative value gives no override.
    setenv("ENV_TRACE_STORAGE_DIR", "relative", 1);
    EXPECT_TRUE(StorageFolderOverride().isEmpty());
}

TEST_F(StorageFolderTest, HomeStorageFolderFollowsHome) {
    const char* saved = getenv("HOME");
    // A copy is needed, since the setenv below may invalidate the pointer that getenv returned.
    std::string keep = saved ? saved : "";
    setenv("HOME", home().c_str(), 1);
    std::unique_ptr<rio_dir> d(OpenHomeStorageFolder(String(u"M"), String(u"S"), String(u"Logs")));
    // HOME is restored before the first assertion, which could otherwise leave the test with the
    // variable still changed.
    if (saved)
        setenv("HOME", keep.c_str(), 1);
    else
        unsetenv("HOME");
    ASSERT_TRUE(d);
    EXPECT_EQ(PathText(d.get()), home() + "/M/S/Logs/");
}

TEST_F(StorageFolderTest, TempFilesAreFreshAndPrivate) {
    String a, b;
    std::unique_ptr<rio_file> fa(CreateTempFile(a));
    std::unique_ptr<rio_file> fb(CreateTempFile(b));
    ASSERT_TRUE(fa);
    ASSERT_TRUE(fb);
    // Both files are still open here, so the second name had to avoid the first.
    EXPECT_NE(a, b);
    std::string pa = a.ToUtf8();
    // rfind with position 0 tests for a prefix: it can match only at the start and gives 0 there.
    EXPECT_EQ(pa.rfind("/tmp/tmp", 0), 0u);
    EXPECT_EQ(pa.substr(pa.size() - 4), ".tmp");
    struct stat st {};
    ASSERT_EQ(::stat(pa.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    uint32_t n = 0;
    fa->Write("abc", 3, n);
    EXPECT_EQ(n, 3u);
    ::unlink(pa.c_str());
    ::unlink(b.ToUtf8().c_str());
}

TEST_F(StorageFolderTest, TraceVariables) {
    // With these unset, the reads below have to come from the defaults.
    unsetenv("ENV_TRACE_PROCESS_GUID");
    unsetenv("ENV_TRACE_PRODUCT_NAME");
    EXPECT_EQ(TraceVariableName(0).ToU16(), u"ENV_TRACE_PRODUCT_NAME");
    EXPECT_EQ(TraceVariableName(3).ToU16(), u"ENV_TRACE_STORAGE_DIR");
    // 4 is one past the last index, the nearest value that must be refused.
    EXPECT_TRUE(TraceVariableName(4).isEmpty());
    EXPECT_TRUE(TraceVariable(4).isEmpty());
    EXPECT_EQ(TraceVariable(0).ToU16(), u"Tessar");
    EXPECT_TRUE(TraceVariable(1).isEmpty());
    EXPECT_EQ(TraceVariable(2), GetProcessGuid());
    EXPECT_EQ(TraceVariable(2), TraceVariable(2));
    // Set but empty counts as unset, so index 3 has to give its default.
    setenv("ENV_TRACE_STORAGE_DIR", "", 1);
    detail::ResetStorageDirNameForTests();
    EXPECT_EQ(TraceVariable(3), TraceVariableDefault(3));
    EXPECT_FALSE(TraceVariable(3).isEmpty());
    SetTraceVariable(1, String(u"TASK-9"));
    EXPECT_EQ(TraceVariable(1).ToU16(), u"TASK-9");
    ExportTraceVariables();
    EXPECT_STREQ(getenv("ENV_TRACE_PRODUCT_NAME"), "Tessar");
    EXPECT_EQ(String(getenv("ENV_TRACE_PROCESS_GUID")), GetProcessGuid());
    // The export leaves the task alone, so the value set above is still there.
    EXPECT_STREQ(getenv("ENV_TRACE_TASK_GUID"), "TASK-9");
    // These three are cleared here because TearDown clears only the storage variable.
    unsetenv("ENV_TRACE_TASK_GUID");
    unsetenv("ENV_TRACE_PROCESS_GUID");
    unsetenv("ENV_TRACE_PRODUCT_NAME");
}

}  // namespace

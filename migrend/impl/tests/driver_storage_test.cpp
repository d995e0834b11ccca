/*
 * Checks when a driver storage logs on, opens its folder and keeps it. A fake root records each
 * logon and counts openings, so the tests can tell a cached folder from a fresh attempt. The
 * storage gets that root through a plain function, hence the globals that the fixture sets before
 * each test and clears after it. A local storage is built from an existing folder instead and
 * refuses the setters.
 */
#include "migrend/impl/driver_storage.h"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <filesystem>
#include <fstream>

#include "file/control_codes.h"
#include "file/posix_dir.h"
#include "processor/errors_runtime.h"
#include "processor/trace.h"
#include "testkit/temp_dir.h"

using namespace Migrend;
namespace fs = std::filesystem;

namespace {

std::vector<std::string>* g_traces = nullptr;

// Keeps the text of traces from every module and ignores level and code.
void CollectTrace(int32_t, uint32_t, uint32_t, const char16_t* text) {
    if (!g_traces || !text) return;
    std::string out;
    icu::UnicodeString(text).toUTF8String(out);
    g_traces->push_back(out);
}

std::string Narrow(const std::u16string& text) {
    std::string out;
    icu::UnicodeString(false, text.data(), int32_t(text.size())).toUTF8String(out);
    return out;
}

// A folder standing in for the mount tree's root: it takes a logon as the
// mount tree does and refuses any password but "right"; it counts openings.
class LogonRoot : public posix_dir {
public:
    using posix_dir::posix_dir;
    // Other control messages go to the base class. The logon is noted before the password is
    // checked, so refused attempts appear in the list too.
    void Control(control_message* message) override {
        if (message->tag != ControlTag::ShareCredentials) return posix_dir::Control(message);
        auto* m = static_cast<ShareCredentialsMessage*>(message);
        logons.push_back(Narrow(m->user) + "|" + Narrow(m->path));
        if (std::u16string(m->password) != u"right")
            RecordError(COMMON_HERE, Processor::Err::AccessDenied);
    }
    posix_dir* OpenDirectory(const char16_t* name) override {
        // Counted before the attempt, so failed openings are included.
        ++openings;
        return posix_dir::OpenDirectory(name);
    }
    std::vector<std::string> logons;
    int openings = 0;
};

LogonRoot* g_root = nullptr;
rio_dir* Root() {
    return g_root;
}

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The root will be the share folder, which makes "drivers" a path relative to it.
        fs::create_directories(dir.Path() + "/share/drivers");
        std::ofstream(dir.Path() + "/share/drivers/a.inf") << "[Version]\n";
        root = std::make_unique<LogonRoot>(dir.Path() + "/share");
        g_root = root.get();
        g_traces = &traces;
        Processor::Trace::addSink(CollectTrace, nullptr, nullptr);
        level = Processor::Trace::setLevel(Processor::Trace::Level::Debug);
    }
    // GoogleTest also runs this after a fatal assertion, while the root and the vector still
    // exist, so the globals never dangle.
    void TearDown() override {
        Processor::Trace::setLevel(level);
        Processor::Trace::removeSink(CollectTrace);
        g_traces = nullptr;
        g_root = nullptr;
    }
    TestSupport::TempDir dir;
    std::unique_ptr<LogonRoot> root;
    std::vector<std::string> traces;
    int32_t level = 0;
};

TEST_F(StorageTest, LogonFirstThenTheFolderKeptUntilASetterIsCalled) {
    auto storage = CreateDriverStorage(u"drivers", u"alice", u"wrong", &Root);
    EXPECT_FALSE(storage->GetDriverDir());
    EXPECT_EQ(root->logons, (std::vector<std::string>{"alice|drivers"}));
    // A refused logon ends the attempt before the folder is opened.
    EXPECT_EQ(root->openings, 0);
    ASSERT_FALSE(traces.empty());
    for (const auto& t : traces) EXPECT_EQ(t.find("wrong"), std::string::npos) << t;
    // The trace shows a set password as a single asterisk, and an empty one as nothing between the
    // quotes.
    EXPECT_NE(traces.back().find("password('*')"), std::string::npos) << traces.back();

    EXPECT_TRUE(storage->SetPassword(u"right"));
    ri_dir* folder = storage->GetDriverDir();
    ASSERT_TRUE(folder);
    // The caller owns the opened file, but the folder stays with the storage and must not be
    // deleted.
    std::unique_ptr<si_file> inf(folder->OpenFile(u"a.inf", false));
    EXPECT_TRUE(inf);
    EXPECT_EQ(storage->GetDriverDir(), folder);
    EXPECT_EQ(root->openings, 1);
    // A rejected setter leaves the kept folder in place.
    EXPECT_FALSE(storage->SetPath(u""));
    EXPECT_EQ(storage->GetDriverDir(), folder);
    // The path is accepted without looking for it; the failure shows only when the folder is
    // requested.
    EXPECT_TRUE(storage->SetPath(u"missing"));
    EXPECT_FALSE(storage->GetDriverDir());
    EXPECT_FALSE(storage->GetDriverDir());  // tried again
    // One successful opening plus two failed ones: a failure is not remembered.
    EXPECT_EQ(root->openings, 3);
    EXPECT_EQ(Narrow(storage->GetPath()), "missing");
}

TEST_F(StorageTest, NoUserNoLogonAndLocalStorages) {
    auto storage = CreateDriverStorage(u"drivers", u"", u"", &Root);
    EXPECT_TRUE(storage->GetDriverDir());
    EXPECT_TRUE(root->logons.empty());

    // A user name alone triggers the logon, even with an empty password, and this root refuses it.
    auto empty_password = CreateDriverStorage(u"drivers", u"bob", u"", &Root);
    EXPECT_FALSE(empty_password->GetDriverDir());
    EXPECT_NE(traces.back().find("password('')"), std::string::npos) << traces.back();

    EXPECT_FALSE(CreateLocalDriverStorage(nullptr));
    ri_dir* kept = nullptr;
    Processor::AutoRef<DriverStorage> local;
    {
        // The inner scope destroys the folder while the storage lives on, so the storage must hold
        // a folder of its own.
        posix_dir folder(dir.Path() + "/share/drivers");
        local = CreateLocalDriverStorage(&folder);
        kept = local->GetDriverDir();
        EXPECT_NE(kept, static_cast<ri_dir*>(&folder));
    }
    ASSERT_TRUE(kept);
    EXPECT_TRUE(std::unique_ptr<si_file>(kept->OpenFile(u"a.inf", false)));
    EXPECT_FALSE(local->SetPath(u"x"));
    EXPECT_FALSE(local->SetUserName(u"x"));
    EXPECT_FALSE(local->SetPassword(u"x"));
    EXPECT_TRUE(local->GetPath().empty());
}

}  // namespace

// Creating a file only where nothing has the name yet: what a check that
// writes a test file relies on, so that it never truncates or removes a
// file someone else made meanwhile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "file/posix_dir.h"
#include "processor/errors_runtime.h"
#include "testkit/temp_dir.h"

namespace {

namespace Err = Processor::Err;

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PosixCreateNew, OnlyWhereNothingHasTheName) {
    TestSupport::TempDir dir;
    dir.Write("there.txt", "kept");
    ASSERT_EQ(symlink("target.txt", dir.File("link").c_str()), 0);
    posix_dir d(dir.Path());
    struct Case {
        const char16_t* name;
        bool made;
        uint32_t error;
    } cases[] = {
        {u"new.txt", true, 0},
        {u"there.txt", false, Err::AlreadyExists},
        {u"link", false, Err::AlreadyExists},  // never through a link
        {u"missing/new.txt", false, Err::NotFound},
    };
    for (const Case& c : cases) {
        std::unique_ptr<rio_file> f(d.CreateNewFile(c.name, nullptr));
        EXPECT_EQ(f != nullptr, c.made);
        EXPECT_EQ(d.ErrorCode(), c.error);
        d.ResetError();
    }
    EXPECT_EQ(Read(dir.File("there.txt")), "kept");
    EXPECT_NE(access(dir.File("target.txt").c_str(), F_OK), 0);
    EXPECT_EQ(access(dir.File("new.txt").c_str(), F_OK), 0);
}

// As a user without write permission on the folder (a child that gave up
// root): the permission error, by name.
TEST(PosixCreateNew, AMissingPermissionIsAccessDenied) {
    TestSupport::TempDir dir;
    chmod(dir.Path().c_str(), 0755);
    mkdir(dir.File("locked").c_str(), 0555);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        posix_dir d(dir.File("locked"));
        std::unique_ptr<rio_file> f(d.CreateNewFile(u"x", nullptr));
        _exit(!f && d.ErrorCode() == Err::AccessDenied ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PosixCreateNew, OtherDirectoriesCannotPromiseIt) {
    // The interface's own answer for directories without the operation.
    struct Plain : posix_dir {
        using posix_dir::posix_dir;
    };
    TestSupport::TempDir dir;
    rio_dir* base = nullptr;
    Plain p(dir.Path());
    base = &p;
    std::unique_ptr<rio_file> f(base->rio_dir::CreateNewFile(u"x", nullptr));
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(base->ErrorCode(), Err::NotSupported);
    EXPECT_NE(access(dir.File("x").c_str(), F_OK), 0);
}

}  // namespace

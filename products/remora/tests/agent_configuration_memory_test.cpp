// What the agent keeps of its configuration once it is read and the login
// check is made: no byte of the configured password (as UTF-8 or as
// UTF-16 units) and no byte of the configuration's text is left anywhere in
// the process's writable memory, read through /proc/self/mem: neither in
// blocks freed through the program's operator delete nor in those ICU
// freed through its own allocator.
//
// The password and a marker of the text are drawn at run time and held by
// the test only masked, so that the scan finds the agent's copies, never
// the test's own.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define MEMORY_CASE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEMORY_CASE_UNDER_ASAN 1
#endif
#endif
#if MEMORY_CASE_UNDER_ASAN
#include <sanitizer/allocator_interface.h>
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "processor/network/agent_handlers.h"
#include "processor/network/login.h"
#include "processor/platform.h"
#include "processor/random.h"
#include "processor/string.h"
#include "products/remora/agent_program.h"
#include "products/remora/wiped_frees.h"
#include "testkit/masked_secret.h"
#include "testkit/temp_dir.h"

namespace {

using TestSupport::AppendUnmasked;
using TestSupport::FindInProcessMemory;
using Masked = TestSupport::MaskedSecret;

Masked Draw(size_t letters) {
    return TestSupport::DrawMaskedSecret(letters);
}

}  // namespace

TEST(AgentConfigurationMemory, NoCopyOfThePasswordOrTheTextIsLeftOnceTheLoginCheckIsMade) {
    {
        const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
        if (mem < 0) GTEST_SKIP() << "/proc/self/mem cannot be read here";
        ::close(mem);
    }
#if MEMORY_CASE_UNDER_ASAN
    // The sanitizer's frames of returned functions live on a stack of its
    // own that no program can wipe: the case runs again in a process of
    // the same build without that stack, and judges by its result.
    if (!std::getenv("MEMORY_CASE_WITHOUT_FAKE_STACK")) {
        // The child takes this process's environment: the sanitizer's
        // options are replaced for it and put back after.
        const char* was = std::getenv("ASAN_OPTIONS");
        const std::string kept = was ? was : "";
        ::setenv("ASAN_OPTIONS", "detect_stack_use_after_return=0:allocator_may_return_null=1", 1);
        Platform::RunOptions o;
        o.redirect_program = false;
        o.env = {"MEMORY_CASE_WITHOUT_FAKE_STACK=1"};
        const Platform::RunResult r =
            Platform::Run({"/proc/self/exe",
                           "--gtest_filter=AgentConfigurationMemory."
                           "NoCopyOfThePasswordOrTheTextIsLeftOnceTheLoginCheckIsMade"},
                          o);
        if (was)
            ::setenv("ASAN_OPTIONS", kept.c_str(), 1);
        else
            ::unsetenv("ASAN_OPTIONS");
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return;
    }
#endif
    TestSupport::TempDir root;
    ASSERT_EQ(::mkdir((root.Path() + "/etc").c_str(), 0700), 0);
    // Longer than the characters a text object keeps in itself: the
    // password's texts (the configuration's, the login's) hold it in
    // blocks ICU allocates and frees through its own allocator.
    const Masked password = Draw(48);
    const Masked marker = Draw(24);
    {
        // Reserved once, so that growing leaves no copy behind.
        std::string text;
        text.reserve(1024);
        text +=
            "<config><session_id>c0ffee00-1111-2222-3333-444455556666</session_id>"
            "<authorisation><username>operator</username><password>";
        AppendUnmasked(text, password.utf8);
        text += "</password></authorisation><comment>";
        AppendUnmasked(text, marker.utf8);
        text += "</comment></config>";
        // Written straight from the text, which is then wiped: no stream
        // buffer of the test keeps a copy.
        const int fd = ::open((root.Path() + "/etc/config").c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
        ::close(fd);
        Network::WipeBytes(text.data(), text.capacity());
    }
    // The configuration is read under the temporary root; the root of the
    // other cases comes back whatever this one finds.
    struct RootBack {
        std::string root = Platform::Root();
        ~RootBack() { Platform::SetRoot(root); }
    } root_back;
    {
        Remora::ProgramOptions options;
        options.root = root.Path();
        char program[] = "remora";
        char* argv[] = {program};
        ASSERT_TRUE(Remora::ParseOptions(1, argv, options));
        Tessarin::RemoraConfig config;
        ASSERT_TRUE(Remora::ReadConfiguration(options, config));
        ASSERT_FALSE(config.Password().isEmpty()) << "the configured password was not read";
        // As the program's run makes its login check: the digest kept,
        // the configuration's copy forgotten, every copy freed on the way
        // wiped.
        std::unique_ptr<Network::LoginHandler> login;
        {
            Remora::WipedFrees wiped;
            login = std::make_unique<Network::LoginHandler>(config.UserName().ToU16(),
                                                            config.Password().ToU16());
            config.ForgetPassword();
        }
#if MEMORY_CASE_UNDER_ASAN
        // The sanitizer keeps freed blocks out of use for a while; the C
        // library gives them out again at once: purged, they are as a
        // process without the sanitizer leaves them.
        __sanitizer_purge_allocator();
#endif
        EXPECT_EQ(FindInProcessMemory(password.utf8), "") << "the password's UTF-8 bytes";
        EXPECT_EQ(FindInProcessMemory(password.utf16), "") << "the password's UTF-16 units";
        // The C library's allocator writes its links over the first bytes
        // of a block it is given back: a copy freed unwiped keeps the rest,
        // so the password's second half is looked for too.
        const TestSupport::MaskedBytes tail8(password.utf8.begin() + password.utf8.size() / 2,
                                             password.utf8.end());
        const TestSupport::MaskedBytes tail16(password.utf16.begin() + password.utf16.size() / 2,
                                              password.utf16.end());
        EXPECT_EQ(FindInProcessMemory(tail8), "") << "the second half of the password's UTF-8";
        EXPECT_EQ(FindInProcessMemory(tail16), "") << "the second half of its UTF-16 units";
        EXPECT_EQ(FindInProcessMemory(marker.utf8), "") << "the configuration's text";
    }
}

// The password converted by ICU into one of the program's texts: far
// longer than a text keeps in itself, its characters are in a block of
// ICU's own allocator, which the text gives back to ICU when it goes.
// Destroyed while frees are wiped, it leaves no copy (the block's first
// bytes, which the C library's allocator overwrites with its links, aside,
// the second half of the password is looked for).
TEST(AgentConfigurationMemory, APasswordConvertedByIcuLeavesNoCopyOnceFreed) {
    {
        const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
        if (mem < 0) GTEST_SKIP() << "/proc/self/mem cannot be read here";
        ::close(mem);
    }
    const Masked password = Draw(2000);
    {
        std::string clear;
        clear.reserve(password.utf8.size());
        AppendUnmasked(clear, password.utf8);
        {
            Remora::WipedFrees wiped;
            const Processor::String text = Processor::String::FromUtf8(clear);
            EXPECT_EQ(text.length(), int32_t(password.utf8.size()));
            // The test's own clear copy goes by hand.
            TestSupport::WipeTestBytes(clear.data(), clear.capacity());
        }
    }
#if MEMORY_CASE_UNDER_ASAN
    __sanitizer_purge_allocator();
#endif
    const TestSupport::MaskedBytes tail16(password.utf16.begin() + password.utf16.size() / 2,
                                          password.utf16.end());
    EXPECT_EQ(FindInProcessMemory(tail16), "") << "the password's UTF-16 units";
}

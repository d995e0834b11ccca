// What the agent keeps of its configuration once it is read and the login
// check is made: no byte of the configured password (as UTF-8 or as
// UTF-16 units) and no byte of the configuration's text is left anywhere in
// the process's writable memory, read through /proc/self/mem.
//
// The password and a marker of the text are drawn at run time and held by
// the test only masked, so that the scan finds the agent's copies, never
// the test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "processor/network/agent_handlers.h"
#include "processor/network/login.h"
#include "processor/platform.h"
#include "processor/random.h"
#include "products/remora/agent_program.h"
#include "products/remora/wiped_frees.h"
#include "testkit/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kMask = 0xA5;

struct Masked {
    Bytes utf8;
    Bytes utf16;
};

Masked Draw(size_t letters) {
    Bytes random(letters);
    Processor::RandomBytes(random.data(), random.size());
    Masked m;
    for (uint8_t r : random) {
        const uint8_t c = uint8_t('a' + r % 26);
        m.utf8.push_back(uint8_t(c ^ kMask));
        m.utf16.push_back(uint8_t(c ^ kMask));
        m.utf16.push_back(uint8_t(0 ^ kMask));
    }
    Network::WipeBytes(random.data(), random.size());
    return m;
}

bool Holds(const uint8_t* data, size_t size, const Bytes& masked) {
    const size_t n = masked.size();
    if (n == 0 || size < n) return false;
    const int first = masked[0] ^ kMask;
    const uint8_t* end = data + size - n + 1;
    for (const uint8_t* p = data; p < end; ++p) {
        p = static_cast<const uint8_t*>(std::memchr(p, first, size_t(end - p)));
        if (!p) return false;
        size_t k = 1;
        while (k < n && uint8_t(p[k] ^ kMask) == masked[k]) ++k;
        if (k == n) return true;
    }
    return false;
}

// The mapping of the process's writable memory that holds the masked bytes;
// empty when none does.
std::string FindInProcessMemory(const Bytes& masked) {
    std::ifstream maps("/proc/self/maps");
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0) return "cannot open /proc/self/mem";
    std::vector<uint8_t> chunk(1 << 20);
    std::string line, found;
    while (found.empty() && std::getline(maps, line)) {
        unsigned long long from = 0, to = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %7s", &from, &to, perms) != 3) continue;
        if (perms[0] != 'r' || perms[1] != 'w') continue;
        if (line.find("[vvar") != std::string::npos) continue;
        if (to - from > (1ull << 30)) continue;
        for (unsigned long long at = from; at < to && found.empty();) {
            const size_t want = size_t(std::min<unsigned long long>(chunk.size(), to - at));
            const ssize_t got = ::pread(mem, chunk.data(), want, off_t(at));
            if (got <= 0) break;
            if (Holds(chunk.data(), size_t(got), masked)) found = line;
            if (size_t(got) < want || at + size_t(got) >= to) break;
            at += size_t(got) - std::min(size_t(got), masked.size());
        }
    }
    ::close(mem);
    Network::WipeBytes(chunk.data(), chunk.size());
    return found;
}

// Appends the masked bytes unmasked.
void AppendClear(std::string& out, const Bytes& masked) {
    for (uint8_t m : masked) out.push_back(char(m ^ kMask));
}

}  // namespace

TEST(AgentConfigurationMemory, NoCopyOfThePasswordOrTheTextIsLeftOnceTheLoginCheckIsMade) {
    {
        const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
        if (mem < 0) GTEST_SKIP() << "/proc/self/mem cannot be read here";
        ::close(mem);
    }
    TestSupport::TempDir root;
    ASSERT_EQ(::mkdir((root.Path() + "/etc").c_str(), 0700), 0);
    const Masked password = Draw(24);
    const Masked marker = Draw(24);
    {
        // Reserved once, so that growing leaves no copy behind.
        std::string text;
        text.reserve(1024);
        text +=
            "<config><session_id>c0ffee00-1111-2222-3333-444455556666</session_id>"
            "<authorisation><username>operator</username><password>";
        AppendClear(text, password.utf8);
        text += "</password></authorisation><comment>";
        AppendClear(text, marker.utf8);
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
        EXPECT_EQ(FindInProcessMemory(password.utf8), "") << "the password's UTF-8 bytes";
        EXPECT_EQ(FindInProcessMemory(password.utf16), "") << "the password's UTF-16 units";
        EXPECT_EQ(FindInProcessMemory(marker.utf8), "") << "the configuration's text";
    }
}

#include "network/loader_events.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "network/local_socket.h"
#include "network/tests/helper_fixture.h"
#include "processor/byte_order.h"

namespace network {
namespace {

class LoaderEventsTest : public test::HelperRoot {
protected:
    void WriteBuffer(std::initializer_list<uint32_t> events) {
        std::string bytes;
        for (uint32_t e : events) {
            uint8_t record[8] = {};
            Processor::Bytes::PutLe32(record, e);
            bytes.append(reinterpret_cast<char*>(record), 8);
        }
        bytes += "xyz";  // a cut record at the end is not an event
        dir_.Write("tmp/loader.events.buf", bytes);
    }
    static bool Send(const std::string& path, uint32_t event, size_t length = 8) {
        const int fd = ConnectLocal(path);
        if (fd < 0) return false;
        uint8_t record[8] = {};
        Processor::Bytes::PutLe32(record, event);
        const bool ok = ::write(fd, record, length) == ssize_t(length);
        ::close(fd);
        return ok;
    }
};

TEST_F(LoaderEventsTest, BufferedEventsNeedNoWait) {
    WriteBuffer({0, 3});
    LoaderEvents events;
    events.Wait(3);
    EXPECT_EQ(events.Mask(), 0x9u);
}

TEST_F(LoaderEventsTest, LaterEventsArriveOnTheSocket) {
    WriteBuffer({});
    LoaderEvents events;
    ASSERT_EQ(events.Ensure(), 0);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        events.Wait(3);
        done = true;
    });
    const std::string path = Root() + LoaderEvents::kSocketPath;
    ASSERT_TRUE(Send(path, 3, 4));  // a short record is dropped
    ASSERT_TRUE(Send(path, 1));
    ::usleep(200 * 1000);
    EXPECT_FALSE(done);
    ASSERT_TRUE(Send(path, 35));  // 35 is bit 3
    waiter.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(events.Mask(), 0xau);
}

TEST_F(LoaderEventsTest, WithoutALoaderNothingIsWaitedFor) {
    LoaderEvents events;
    EXPECT_EQ(events.Ensure(), -1);
    events.Wait(3);
    EXPECT_EQ(events.Mask(), 0u);
}

// The socket is made but its listener cannot start (here: no address space
// left for a thread's stack, in a child process of its own). Nobody would
// ever take an event off the socket, so no call may wait for one: the
// second call used to find the socket and answer 0, and a wait for event 3
// then never returned.
TEST_F(LoaderEventsTest, AListenerThatCannotStartCountsEveryEventAsHappened) {
    WriteBuffer({});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        LoaderEvents events;
        uint64_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t room = rlim_t(pages) * uint64_t(::sysconf(_SC_PAGESIZE)) + (1u << 20);
        const rlimit limit{room, room};
        // Larger than any stack the C library keeps from ended threads, so
        // a new thread needs new address space.
        pthread_attr_t big;
        ::pthread_attr_init(&big);
        ::pthread_attr_setstacksize(&big, size_t(64) << 20);
        if (pages == 0 || ::pthread_setattr_default_np(&big) != 0 ||
            ::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(4);
        const int first = events.Ensure();
        if (first == 0) ::_exit(2);  // the thread started after all
        const int second = events.Ensure();
        if (second == 0) ::_exit(3);
        events.Wait(3);
        ::_exit(events.Mask() == ~0u ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "2: the listener started despite the limit, 3: a later call found the socket, "
           "4: no limit could be set, 5: events were left to wait for";
}

}  // namespace
}  // namespace network

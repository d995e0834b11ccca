#include "network/loader_events.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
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

}  // namespace
}  // namespace network

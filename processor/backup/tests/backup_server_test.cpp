// The backup-server entry points with the table empty, as this system
// ships it: locations parse or fail with 0x40011 first, every call then
// reports the absent client (0x40015), and what was handed to a call is
// released exactly once (a counting callback).
#include <gtest/gtest.h>

#include "processor/backup/backup_server.h"
#include "processor/errors_runtime.h"
#include "processor/messenger.h"

namespace DaProcessor {
namespace {

using Processor::AutoRef;
using Processor::String;
namespace Err = Processor::Err;

// Counts destroyed Counted objects for the whole process, so a test sets it to 0 before the part
// it measures.
int g_released = 0;

// The smallest object that can be handed over as a connection or stream. Its methods do nothing;
// what matters is the destructor, which makes the release visible.
class Counted : public virtual Processor::Messenger {
    PROCESSOR_IMPLEMENTS(Processor::Messenger)
public:
    ~Counted() override { ++g_released; }
    uint32_t Show(const Processor::DaTextRecord&) override { return 0; }
    void Dismiss(uint32_t) override {}
    void DismissAll() override {}
};

// Returns the sole reference to a new object, so the count rises as soon as the receiver drops it.
ServerRef Fresh() {
    return ServerRef(AutoRef<Processor::Messenger>(new Counted));
}

TEST(BackupServer, LocationsParseIntoServerAndPath) {
    const struct {
        const char16_t* location;
        uint32_t code;
        const char* server;
        const char* path;
    } cases[] = {
        {u"BSP://vault/archives/monday.tib", 0, "vault", "archives/monday.tib"},
        {u"bsp://vault/a/b", 0, "vault", "a/b"},
        {u"bsp://vault", Err::NotFound, "", ""},
        {u"smb://vault/a/b", Err::NotFound, "", ""},
        {u"bsp:/", Err::NotFound, "", ""},
    };
    for (const auto& c : cases) {
        String server, path;
        EXPECT_EQ(ParseServerPath(String(c.location), server, path).Code(), c.code);
        // A refused location has only its code checked; nothing is asked of the two outputs.
        if (c.code) continue;
        EXPECT_EQ(server.ToUtf8(), c.server);
        EXPECT_EQ(path.ToUtf8(), c.path);
    }
}

TEST(BackupServer, WithTheEmptyTableEveryCallReportsTheAbsentClient) {
    EXPECT_FALSE(BackupServerClientPresent());
    EXPECT_EQ(ServerControl(nullptr, 1, nullptr).Code(), Err::NetworkDisconnected);
    EXPECT_EQ(ServerQuery1(nullptr, nullptr, nullptr).Code(), Err::NetworkDisconnected);
    EXPECT_EQ(ServerQuery2(nullptr, u"a", u"b").Code(), Err::NetworkDisconnected);
    EXPECT_EQ(ServerQuery3(nullptr, nullptr, nullptr).Code(), Err::NetworkDisconnected);

    ServerRef connection;
    EXPECT_EQ(ServerConnect(connection, String(u"bsp://vault/a/b")).Code(),
              Err::NetworkDisconnected);
    // Differs from the call above only in lacking a path, and gets NotFound: the location is
    // parsed before the client is looked for.
    EXPECT_EQ(ServerConnect(connection, String(u"bsp://vault")).Code(), Err::NotFound);
    // A held connection is let go, and that succeeds.
    g_released = 0;
    connection = Fresh();
    // The text would fail to parse, yet the call succeeds, so with a connection held the location
    // is not looked at.
    EXPECT_FALSE(ServerConnect(connection, String(u"not a location")).Failed());
    EXPECT_FALSE(connection);
    EXPECT_EQ(g_released, 1);

    uint8_t info[kServerArchiveInfoSize];
    // Dirty values in the buffer and in path show that the call clears its outputs even when the
    // location is refused.
    info[0] = 0x5a;
    String path(u"stale");
    EXPECT_EQ(ServerArchiveInfo(nullptr, info, path, String(u"bsp:vault")).Code(), Err::NotFound);
    EXPECT_EQ(info[0], 0);
    EXPECT_TRUE(path.isEmpty());
    EXPECT_EQ(ServerArchiveInfo(nullptr, info, path, String(u"bsp://vault/x")).Code(),
              Err::NetworkDisconnected);
    int object = 0;
    EXPECT_EQ(ServerOpenArchiveInfo(nullptr, u"a", u"b", info, path, String(u"bsp://v/x")).Code(),
              Err::NetworkDisconnected);
    // Repeats the call with a non-null first argument; the answer must not depend on it.
    EXPECT_EQ(ServerOpenArchiveInfo(&object, u"a", u"b", info, path, String(u"bsp://v/x")).Code(),
              Err::NetworkDisconnected);
}

TEST(BackupServer, OpeningWithoutAClientReleasesWhatItWasGivenOnce) {
    // handed is the number of Fresh objects a case passes in, two for the read/write stream. The
    // lambdas capture nothing, which lets them convert to the plain function pointer.
    const struct {
        const char* name;
        int handed;
        ServerRef (*open)(Common::Error&);
    } cases[] = {
        {"write stream", 1,
         [](Common::Error& e) {
             return ServerOpenWriteStream(nullptr, nullptr, Fresh(), 4, u"p", false, 0, 0, e);
         }},
        {"short write stream", 1,
         [](Common::Error& e) {
             return ServerOpenWriteStream(nullptr, nullptr, Fresh(), u"p", true, 1, 2, e);
         }},
        {"read/write stream", 2,
         [](Common::Error& e) {
             return ServerOpenReadWriteStream(nullptr, nullptr, Fresh(), Fresh(), u"p", false, 0, 0,
                                              e);
         }},
        {"stream", 1,
         [](Common::Error& e) { return ServerOpenStream(nullptr, nullptr, Fresh(), u"p", e); }},
        {"reader", 1,
         [](Common::Error& e) {
             uint8_t buffer[16];
             return ServerOpenReader(nullptr, nullptr, Fresh(), u"p", buffer, e);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_released = 0;
        // Preset to a different failure, so the check below passes only if the call really wrote
        // its own error.
        Common::Error error = Common::MakeErrorRecord(COMMON_HERE, Err::ReadError);
        const ServerRef stream = c.open(error);
        EXPECT_FALSE(stream);
        EXPECT_EQ(error.Code(), Err::NetworkDisconnected);
        // Fewer than handed would mean that a reference was kept somewhere, more that one was
        // released twice. The arguments are gone by now, since they ended with the lambda's
        // return.
        EXPECT_EQ(g_released, c.handed);
    }
}

}  // namespace
}  // namespace DaProcessor

// Streams: object graphs saved and loaded whole, the table growth rules, and
// hostile bytes that must end in a status, never in a fault.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "processor/byte_order.h"
#include "test_kit.h"
#include "toolkit/fx_object.h"
#include "toolkit/fx_stream.h"

// A node of a graph: a name and two links.
class StreamNode : public FXObject {
    FXDECLARE(StreamNode)
public:
    FXString name;
    FXObject* left = nullptr;
    FXObject* right = nullptr;
    // load must read the name, left and right in this same order, since the stream carries no
    // field labels. saveObject goes into left's contents before right is written, so a node
    // reached by both links is stored in full under left and as a reference under right.
    void save(FXStream& s) const override {
        FXString::save(s, name);
        s.saveObject(left);
        s.saveObject(right);
    }
    void load(FXStream& s) override {
        FXString::load(s, name);
        s.loadObject(left);
        s.loadObject(right);
    }
};
// A load finds the class by the name stored in the stream, so the byte cases in
// HostileBytesGiveAStatus spell out "StreamNode" and must change if the class is renamed.
FXIMPLEMENT(StreamNode, FXObject, nullptr, 0)

// A class whose name with its NUL is 257 bytes.
#define LONG_NAME_CLASS \
    StreamLongName_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx
class LONG_NAME_CLASS : public FXObject {
    FXDECLARE(LONG_NAME_CLASS)
};
FXIMPLEMENT(LONG_NAME_CLASS, FXObject, nullptr, 0)

namespace {

// Copies only the bytes up to position(), which is read before takeBuffer hands the data over. The
// buffer then belongs to the caller and is released with free, not delete. ObjectGraphRoundTrips
// calls this after close(), so it relies on the position and the buffer outliving the close.
std::vector<uint8_t> takeAll(FXMemoryStream& s) {
    uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t used = s.position();
    s.takeBuffer(data, size);
    std::vector<uint8_t> out(data, data + used);
    free(data);
    return out;
}

// Nodes don't delete what they link to, so the caller lists each node exactly once, even where two
// links or a cycle reach it.
void deleteGraph(std::vector<FXObject*> objects) {
    for (FXObject* o : objects) delete o;
}

}  // namespace

TEST(Stream, ObjectGraphRoundTrips) {
    StreamNode a, b;
    a.name = FXString(u"a");
    b.name = FXString(u"b");
    a.left = &b;
    a.right = &b;  // the same object twice
    b.left = &a;   // and a cycle
    FXMemoryStream out;
    ASSERT_TRUE(out.open(nullptr, FXStreamSave));
    out.saveObject(&a);
    out.saveObject(nullptr);
    EXPECT_TRUE(out.close());
    std::vector<uint8_t> bytes = takeAll(out);
    // a in full: length, 0, name with NUL, then its contents.
    ASSERT_GE(bytes.size(), 8u);
    // The first tag is the length of the class name with its NUL: 10 letters + 1 = 11.
    EXPECT_EQ(Processor::Bytes::GetLe32(bytes.data()), sizeof("StreamNode"));

    FXMemoryStream in;
    ASSERT_TRUE(in.open(bytes.data(), bytes.size(), FXStreamLoad));
    FXObject* loaded = nullptr;
    // Starts out non-null, so the check below passes only if the load really writes the null
    // pointer that was saved.
    FXObject* null = &a;
    in.loadObject(loaded);
    in.loadObject(null);
    EXPECT_EQ(in.status(), FXStreamOK);
    EXPECT_TRUE(in.close());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(null, nullptr);
    auto* la = dynamic_cast<StreamNode*>(loaded);
    ASSERT_NE(la, nullptr);
    auto* lb = dynamic_cast<StreamNode*>(la->left);
    ASSERT_NE(lb, nullptr);
    // Pointer identity, not equal contents: a second copy of b would carry the right name and
    // still break the graph.
    EXPECT_EQ(la->right, lb);
    EXPECT_EQ(lb->left, la);
    EXPECT_EQ(ToolkitTest::Utf8(la->name), "a");
    EXPECT_EQ(ToolkitTest::Utf8(lb->name), "b");
    deleteGraph({la, lb});
}

TEST(Stream, TableGrowthAndSizeHint) {
    // Sized once, so the nodes keep distinct, stable addresses while the stream tells them apart.
    std::vector<StreamNode> nodes(26);
    FXMemoryStream out;
    ASSERT_TRUE(out.open(nullptr, FXStreamSave));
    // 25 objects still fit the table of 32 slots; the 26th doubles it to 64, well before all the
    // slots are taken.
    for (int i = 0; i < 25; ++i) out.saveObject(&nodes[size_t(i)]);
    EXPECT_EQ(out.tableSize(), 32u);
    out.saveObject(&nodes[25]);
    EXPECT_EQ(out.tableSize(), 64u);
    out.close();
    FXMemoryStream three;
    ASSERT_TRUE(three.open(nullptr, FXStreamSave));
    for (int i = 0; i < 3; ++i) three.saveObject(&nodes[size_t(i)]);
    three.close();
    // The hint left by a close follows the number of objects saved, here 3 giving 4, yet the next
    // open still starts with 32 slots.
    EXPECT_EQ(three.sizeHint(), 4u);
    ASSERT_TRUE(three.open(nullptr, FXStreamSave));
    EXPECT_EQ(three.tableSize(), 32u);
    three.close();
}

TEST(Stream, LongClassNameIsRefused) {
    LONG_NAME_CLASS big;
    EXPECT_EQ(big.getMetaClass()->getClassNameLength(), 257u);
    FXMemoryStream out;
    ASSERT_TRUE(out.open(nullptr, FXStreamSave));
    out.saveObject(&big);
    EXPECT_EQ(out.status(), FXStreamFormat);
    // The refusal comes before anything is written: position 0 shows that not even the length tag
    // went out. The failed status then makes close() return false.
    EXPECT_EQ(out.position(), 0u);
    EXPECT_FALSE(out.close());
}

TEST(Stream, BuffersAndByteOrder) {
    uint8_t four[4] = {};
    FXMemoryStream fixed;
    ASSERT_TRUE(fixed.open(four, 4, FXStreamSave));
    // Fills the caller's four bytes exactly, so the single byte after it is the first that finds
    // no room.
    fixed.saveUInt32(0x01020304);
    EXPECT_EQ(fixed.status(), FXStreamOK);
    fixed.saveUInt8(5);
    EXPECT_EQ(fixed.status(), FXStreamFull);
    EXPECT_EQ(fixed.position(), 5u);  // items advance the position anyway
    fixed.close();

    FXMemoryStream in;
    ASSERT_TRUE(in.open(four, 4, FXStreamLoad));
    // Loading the same four bytes with swapping on reverses them: 0x01020304 comes back as
    // 0x04030201, whatever the machine's own order.
    in.swapBytes(true);
    uint32_t v = 0;
    in.loadUInt32(v);
    EXPECT_EQ(v, 0x04030201u);
    in.close();

    FXMemoryStream owned;
    // With no buffer given, the stream owns one and grows it: 100 values of 4 bytes end in a space
    // of 400.
    ASSERT_TRUE(owned.open(nullptr, FXStreamSave));
    for (uint32_t i = 0; i < 100; ++i) owned.saveUInt32(i);
    EXPECT_EQ(owned.status(), FXStreamOK);
    EXPECT_EQ(owned.getSpace(), 400u);
    owned.close();
}

TEST(Stream, HostileBytesGiveAStatus) {
    auto le32 = [](std::vector<uint8_t>& b, uint32_t v) { Processor::Bytes::AppendLe32(b, v); };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        FXStreamStatus status;
    };
    std::vector<Case> cases;
    {
        // Without the top bit the tag is a name length, and 300 is longer than the 257 already
        // refused when saving.
        Case c{"tag 300", {}, FXStreamFormat};
        le32(c.bytes, 300);
        cases.push_back(c);
    }
    {
        Case c{"unknown class", {}, FXStreamUnknown};
        le32(c.bytes, 6);
        le32(c.bytes, 0);
        for (char ch : std::string("Nosuch")) c.bytes.push_back(uint8_t(ch));
        // The NUL replaces the last letter, so length 6 matches "Nosuc" and its NUL. The name is
        // well formed and only the class lookup can fail.
        c.bytes.back() = 0;
        cases.push_back(c);
    }
    {
        Case c{"name without NUL", {}, FXStreamFormat};
        // Length 10 covers just the letters, so the last byte of the name is 'e' where a NUL is
        // required.
        le32(c.bytes, 10);
        le32(c.bytes, 0);
        for (char ch : std::string("StreamNode")) c.bytes.push_back(uint8_t(ch));
        cases.push_back(c);
    }
    {
        Case c{"name with an early NUL", {}, FXStreamFormat};
        // Ten letters and two NULs: the name ends at its 11th byte although 12 were announced.
        le32(c.bytes, 12);
        le32(c.bytes, 0);
        for (char ch : std::string("StreamNode")) c.bytes.push_back(uint8_t(ch));
        c.bytes.push_back(0);
        c.bytes.push_back(0);
        cases.push_back(c);
    }
    {
        Case c{"string length 2^31", {}, FXStreamEnd};
        le32(c.bytes, sizeof("StreamNode"));
        le32(c.bytes, 0);
        for (char ch : std::string("StreamNode")) c.bytes.push_back(uint8_t(ch));
        c.bytes.push_back(0);
        // Text is stored in two-byte units, and 2^31 * 2 wraps to 0 in 32-bit arithmetic. A
        // wrapped size would pass as an empty string, and the 16 bytes that follow would be read
        // as the links.
        le32(c.bytes, 0x80000000u);
        c.bytes.insert(c.bytes.end(), 16, 'x');
        cases.push_back(c);
    }
    {
        Case c{"string length 2^32-1", {}, FXStreamEnd};
        le32(c.bytes, sizeof("StreamNode"));
        le32(c.bytes, 0);
        for (char ch : std::string("StreamNode")) c.bytes.push_back(uint8_t(ch));
        c.bytes.push_back(0);
        // Read as a signed 32-bit number this length is -1, which must not slip past a check
        // against the bytes left.
        le32(c.bytes, 0xFFFFFFFFu);
        cases.push_back(c);
    }
    {
        Case c{"reference to an id never given", {}, FXStreamFormat};
        // The top bit marks a reference to an object loaded earlier, and nothing has been loaded
        // yet.
        le32(c.bytes, 0x80000005u);
        cases.push_back(c);
    }
    {
        Case c{"truncated tag", {1, 2}, FXStreamEnd};
        cases.push_back(c);
    }
    for (Case& c : cases) {
        FXMemoryStream in;
        ASSERT_TRUE(in.open(c.bytes.data(), c.bytes.size(), FXStreamLoad));
        // The string length cases fail after the class name was accepted, so a node may already
        // exist when the status is set. Whatever was made is deleted at the end of the loop;
        // deleting null does nothing.
        FXObject* object = nullptr;
        in.loadObject(object);
        EXPECT_EQ(in.status(), c.status) << c.what;
        // Every later operation is a no-op.
        FXObject* again = nullptr;
        in.loadObject(again);
        EXPECT_EQ(again, nullptr) << c.what;
        EXPECT_FALSE(in.close()) << c.what;
        delete object;
    }
}

TEST(Stream, PositionsNearThe32BitBoundDoNotWrap) {
    uint8_t buf[16] = {};
    FXMemoryStream in;
    ASSERT_TRUE(in.open(buf, sizeof buf, FXStreamLoad));
    // 0xFFFFFFF0 plus the 16 bytes of the buffer is 2^32, or 0 in 32 bits, so a wrapped sum would
    // look in range.
    EXPECT_FALSE(in.position(0xFFFFFFF0u));
    EXPECT_EQ(in.status(), FXStreamEnd);
    in.close();

    ASSERT_TRUE(in.open(buf, sizeof buf, FXStreamLoad));
    // Moving to 8 and reading 4 bytes leaves 4 of the 16, enough for the single byte that a
    // wrapped count would ask for.
    in.position(8);
    uint32_t probe = 7;
    in.loadUInt32(probe);
    EXPECT_EQ(in.status(), FXStreamOK);
    // A count of 2^32 + 1 bytes would be 1 in 32-bit arithmetic.
    uint8_t sink[8];
    EXPECT_EQ(in.loadItems(sink, (uint64_t(1) << 32) + 1), 0u);
    EXPECT_EQ(in.status(), FXStreamEnd);
    in.close();

    FXMemoryStream out;
    ASSERT_TRUE(out.open(buf, sizeof buf, FXStreamSave));
    // The same bound when saving reports FXStreamFull instead of FXStreamEnd.
    EXPECT_FALSE(out.position(0xFFFFFFFFu));
    EXPECT_EQ(out.status(), FXStreamFull);
    out.close();
}

TEST(Stream, FileStreamRoundTripAndMissingFile) {
    TestSupport::TempDir dir;
    FXString path = ToolkitTest::U(dir.File("objects.bin"));
    StreamNode a;
    a.name = FXString(u"file");
    FXFileStream out;
    ASSERT_TRUE(out.open(path, FXStreamSave));
    out.saveObject(&a);
    EXPECT_TRUE(out.close());
    FXFileStream in;
    ASSERT_TRUE(in.open(path, FXStreamLoad));
    FXObject* o = nullptr;
    in.loadObject(o);
    EXPECT_TRUE(in.close());
    ASSERT_NE(dynamic_cast<StreamNode*>(o), nullptr);
    EXPECT_EQ(ToolkitTest::Utf8(static_cast<StreamNode*>(o)->name), "file");
    delete o;
    FXFileStream missing;
    EXPECT_FALSE(missing.open(ToolkitTest::U(dir.File("none/x")), FXStreamLoad));
    EXPECT_EQ(missing.status(), FXStreamNoRead);
    FXFileStream full;
    // /dev/full opens normally and fails writes for lack of space, so the error has to surface at
    // the latest in close().
    ASSERT_TRUE(full.open(FXString(u"/dev/full"), FXStreamSave));
    std::vector<uint8_t> lots(1 << 16, 1);
    full.saveBytes(lots.data(), uint32_t(lots.size()));
    EXPECT_FALSE(full.close());
}

TEST(StreamDeathTest, MisuseIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each EXPECT_DEATH statement runs in a child process, so the open inside the third one leaves
    // this stream unopened for the fourth.
    FXMemoryStream s;
    EXPECT_DEATH(s.close(), ToolkitTest::Exactly("FXStream::close: stream is not open.\n"));
    EXPECT_DEATH(s.saveObject(nullptr),
                 ToolkitTest::Exactly("FXStream::saveObject: wrong stream direction.\n"));
    uint8_t b[4];
    EXPECT_DEATH(
        {
            s.open(b, 4, FXStreamSave);
            s.setSpace(8);
        },
        ToolkitTest::Exactly("FXMemoryStream::setSpace: cannot resize non-owned data buffer.\n"));
    EXPECT_DEATH(s.giveBuffer(nullptr, 1),
                 ToolkitTest::Exactly("FXMemoryStream::giveBuffer: NULL buffer argument.\n"));
}

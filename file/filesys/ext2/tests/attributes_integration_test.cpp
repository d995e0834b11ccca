// Attribute blocks made by debugfs ea_set, shared and replaced through the
// volume; judged by e2fsck -fn and debugfs ea_list.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/ext2/ext2_driver.h"
#include "file/filesys/ext2/volume.h"
#include "file/filesys/messages.h"
#include "processor/byte_order.h"
#include "processor/errors_runtime.h"
#include "testkit/temp_dir.h"
#include "testkit/thrown.h"
#include "testkit/tools.h"

namespace {

using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;
using TestSupport::RunTool;

// The tests here share, replace, release and refuse ext2 attribute blocks, using a fresh 8 MiB
// image for each test. Setup leaves f1 and f3 with an attribute block each and f2 with none, and
// keeps their inode numbers in that order in inodes_. A test then opens the image through the
// volume or the driver and reads the sharer count at byte 4 of a block. The command line tools
// work on the same image file, so they run only before a volume is opened or after its scope has
// closed.
class Ext2AttributesIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::RequireTools({"mkfs.ext2", "debugfs", "e2fsck"})) return;
        image_ = dir_.File("vol.img");
        ASSERT_TRUE(TestSupport::MakeImageFile(image_, 8 << 20));
        // Inodes of 128 bytes have no room for attributes in the record, so ea_set has to make a
        // block. The 1024-byte block size is what the sizes and byte positions in the tests rest
        // on.
        ASSERT_EQ(RunTool({"mkfs.ext2", "-q", "-F", "-b", "1024", "-I", "128", image_}).status, 0);
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // debugfs reads it.
        std::ofstream(dir_.File("local"), std::ios::binary) << "some data";
        for (const char* name : {"f1", "f2", "f3"}) {
            auto r = RunTool(
                {"debugfs", "-w", "-R", "write " + dir_.File("local") + " " + name, image_});
            ASSERT_EQ(r.status, 0);
            // Skips the seven characters of "inode: " and lets stoul stop at the first non-digit,
            // so "inode: 12" gives 12.
            inodes_.push_back(uint32_t(std::stoul(r.out.substr(r.out.find("inode: ") + 7))));
        }
        Set("f1", "user.first", std::string(300, 'a'));
        Set("f3", "user.third", std::string(200, 'c'));
    }
    // The request is one string that debugfs splits at spaces, so neither name nor value may
    // contain one.
    void Set(const std::string& file, const std::string& name, const std::string& value) {
        auto r =
            RunTool({"debugfs", "-w", "-R", "ea_set " + file + " " + name + " " + value, image_});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string List(const std::string& file) {
        return RunTool({"debugfs", "-R", "ea_list " + file, image_}).out;
    }
    void Fsck() {
        // With -f the check runs even if the volume is marked clean, and -n changes nothing, so
        // status 0 means that no error was found.
        auto f = RunTool({"e2fsck", "-fn", image_});
        EXPECT_EQ(f.status, 0) << f.out << f.err;
    }
    TestSupport::TempDir dir_;
    std::string image_;
    std::vector<uint32_t> inodes_;
};

TEST_F(Ext2AttributesIntegration, BlocksAreSharedAndReplaced) {
    {
        Fdisk::ImageFileDisk disk(image_, 512);
        // The file system starts at sector 0 and takes the whole image; there is no partition
        // table.
        ext2::Volume v(&disk, 0, disk.SectorCount());
        ext2::Inode f1 = v.ReadInode(inodes_[0]);
        ext2::Inode f2 = v.ReadInode(inodes_[1]);
        ext2::Inode f3 = v.ReadInode(inodes_[2]);
        // This is a copy: its count stays 1 while the block on the volume gains sharers, and it
        // still serves below as the set to look for.
        const std::vector<uint8_t> first = v.AttributeBlock(f1);
        ASSERT_EQ(first.size(), 1024u);
        EXPECT_EQ(GetLe32(first.data() + 4), 1u);
        // The same set on f2 shares f1's block.
        const uint32_t sectors = f2.sectors;
        v.SetAttributeBlock(f2, first.data(), first.size());
        EXPECT_EQ(f2.file_acl, f1.file_acl);
        // Sectors are counted in units of 512 bytes, so a block of 1024 adds 2. Each sharer is
        // charged for the whole block, although no new block was taken.
        EXPECT_EQ(f2.sectors, sectors + 2);
        EXPECT_EQ(GetLe32(v.AttributeBlock(f1).data() + 4), 2u);
        // f3 takes f1's set too: its own block has no other user and goes.
        const uint32_t own = f3.file_acl;
        const uint32_t free_before = v.Geo().free_blocks;
        // The copy still says 1 sharer while the block says 2, so the count must not take part in
        // the comparison for an identical set.
        v.SetAttributeBlock(f3, first.data(), first.size());
        EXPECT_EQ(f3.file_acl, f1.file_acl);
        EXPECT_NE(own, f3.file_acl);
        // One block more is free: f3's old block was given back and nothing was allocated, since
        // the new set already had a block.
        EXPECT_EQ(v.Geo().free_blocks, free_before + 1);
        EXPECT_EQ(GetLe32(v.AttributeBlock(f1).data() + 4), 3u);
        // A different set under the same hash gets a block of its own.
        std::vector<uint8_t> other = first;
        // Changes the last byte from 'a' (0x61) to 0x34 and leaves the header's hash as it was. A
        // lookup by hash alone would take this for f1's block, so the contents have to be compared
        // too.
        other[1023] ^= 0x55;  // inside the value of user.first
        v.SetAttributeBlock(f2, other.data(), other.size());
        EXPECT_NE(f2.file_acl, f1.file_acl);
        // f2 has left the shared block, so its count falls from 3 to 2 and the block stays for f1
        // and f3. f2's sectors do not change: 2 go with the old block and 2 come with the new.
        EXPECT_EQ(GetLe32(v.AttributeBlock(f1).data() + 4), 2u);
        EXPECT_EQ(f2.sectors, sectors + 2);
        const uint32_t free_other = v.Geo().free_blocks;
        // f2 is the sole user of its block, so the release frees it. That also removes the block
        // with the altered value before e2fsck sees the volume.
        v.ReleaseAttributeBlock(f2);
        EXPECT_EQ(v.Geo().free_blocks, free_other + 1);
        EXPECT_EQ(f2.file_acl, 0u);
        EXPECT_EQ(f2.sectors, sectors);
        // The tools below read the image file, so the changes must have reached it by then.
        v.Flush();
    }
    Fsck();
    // The test never writes an inode itself, so this listing also shows that SetAttributeBlock
    // stored f3's new block number on the volume.
    EXPECT_NE(List("f3").find("user.first"), std::string::npos) << List("f3");
    EXPECT_EQ(List("f2").find("user."), std::string::npos) << List("f2");
}

// A block with 1024 sharers is offered to no further inode: the next
// identical set gets a block of its own; a count above 1024 on the volume
// is damage.
TEST_F(Ext2AttributesIntegration, ABlockOf1024SharersTakesNoMore) {
    // The counts in this test are made up and match no real set of inodes, so it neither flushes
    // nor runs e2fsck.
    Fdisk::ImageFileDisk disk(image_, 512);
    ext2::Volume v(&disk, 0, disk.SectorCount());
    ext2::Inode f1 = v.ReadInode(inodes_[0]);
    ext2::Inode f2 = v.ReadInode(inodes_[1]);
    ext2::Inode f3 = v.ReadInode(inodes_[2]);
    const std::vector<uint8_t> first = v.AttributeBlock(f1);
    // As if 1022 other inodes shared it already.
    PutLe32(v.ChangeBlock(f1.file_acl) + 4, 1023);
    // The result is not needed: the call would throw if a count of 1023 were refused.
    v.AttributeBlock(f1);
    v.SetAttributeBlock(f2, first.data(), first.size());
    EXPECT_EQ(f2.file_acl, f1.file_acl);
    // 1023 plus f2 makes 1024, so the limit itself can still be reached; it is the sharer after
    // that who is turned away.
    EXPECT_EQ(GetLe32(v.AttributeBlock(f1).data() + 4), 1024u);
    v.SetAttributeBlock(f3, first.data(), first.size());
    EXPECT_NE(f3.file_acl, f1.file_acl);
    // The new block starts with f3 as its one sharer, and the full block keeps its count of 1024.
    EXPECT_EQ(GetLe32(v.AttributeBlock(f3).data() + 4), 1u);
    EXPECT_EQ(GetLe32(v.AttributeBlock(f1).data() + 4), 1024u);

    // Written straight into the block, since SetAttributeBlock would not raise the count this far.
    // Reading it back must throw.
    PutLe32(v.ChangeBlock(f1.file_acl) + 4, 1025);
    EXPECT_EQ(TestSupport::ThrownCode([&] { v.AttributeBlock(f1); }), Processor::Err::Corrupted);
}

// "GRSQ" on an entry hands out a copy of its attribute block; "SRSQ" on a
// folder gives a named entry that block (shared with the first); refusals
// leave the image as it was.
TEST_F(Ext2AttributesIntegration, SecurityRequestsCarryTheBlock) {
    // The expected bytes come from the volume class directly, so that the driver's answer is
    // compared with something read by another path.
    std::vector<uint8_t> first;
    {
        Fdisk::ImageFileDisk disk(image_, 512);
        ext2::Volume v(&disk, 0, disk.SectorCount());
        first = v.AttributeBlock(v.ReadInode(inodes_[0]));
    }
    ASSERT_EQ(first.size(), 1024u);
    const std::string before = dir_.File("before.img");
    // The later comparison with this copy covers the mount, the lookups and the read requests as
    // well as the refused writes: none of them may alter a byte.
    ASSERT_EQ(RunTool({"cp", image_, before}).status, 0);
    {
        Fdisk::ImageFileDisk disk(image_, 512);
        ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        ASSERT_TRUE(d);
        // The folder object is declared after the disk and so is destroyed before it. The test
        // itself never deletes d.
        std::unique_ptr<rio_dir> root(d->RootDirectory());
        for (const char16_t* name : {u"f1", u"f2"}) {
            std::unique_ptr<i_dir::iterator> it(root->FindEntry(name));
            ASSERT_TRUE(it && it->Succeeded());
            FileSys::SecurityRequestMessage m;
            it->Control(&m);
            EXPECT_TRUE(it->Succeeded()) << it->ErrorCode();
            // The second character tells the names apart: f1 has a block, f2 has none.
            if (name[1] == u'1') {
                ASSERT_EQ(m.length, 1024u);
                ASSERT_TRUE(m.data);
                EXPECT_EQ(std::vector<uint8_t>(m.data.get(), m.data.get() + m.length), first);
            } else {
                // Having no attributes is a success with length 0 and a null pointer, so a caller
                // must test the data and not only the error.
                EXPECT_EQ(m.length, 0u);
                EXPECT_FALSE(m.data);
            }
        }
        // Refused: a name that is not there, a damaged block.
        std::vector<uint8_t> bad = first;
        // Only the magic at byte 0 is overwritten; the rest is still a valid block, so the refusal
        // is due to the magic.
        PutLe32(bad.data(), 0x12345678);
        const struct {
            const char16_t* name;
            const std::vector<uint8_t>* data;
            uint32_t error;
        } refusals[] = {{u"missing", &first, Processor::Err::NotFound},
                        {u"f2", &bad, Processor::Err::Corrupted}};
        for (const auto& r : refusals) {
            FileSys::SetSecurityMessage m;
            m.name = r.name;
            // The message holds plain pointers, so the name and the bytes must stay alive until
            // Control returns.
            m.data = r.data->data();
            m.length = uint32_t(r.data->size());
            root->Control(&m);
            EXPECT_EQ(root->ErrorCode(), r.error);
            // Takes the error from the folder object, so that the next turn is judged by its own
            // code.
            root->TakeError();
        }
    }
    // Compared after the scope has closed, so a write delayed until the driver or disk goes away
    // would show too.
    EXPECT_EQ(RunTool({"cmp", image_, before}).status, 0) << "a refused request wrote nothing";
    {
        Fdisk::ImageFileDisk disk(image_, 512);
        ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        ASSERT_TRUE(d);
        std::unique_ptr<rio_dir> root(d->RootDirectory());
        // As a mover does: the block out of one entry, into another; the
        // block seen in this mount is shared, not copied.
        std::unique_ptr<i_dir::iterator> it(root->FindEntry(u"f1"));
        ASSERT_TRUE(it && it->Succeeded());
        FileSys::SecurityRequestMessage got;
        it->Control(&got);
        ASSERT_EQ(got.length, 1024u);
        FileSys::SetSecurityMessage m;
        m.name = u"f2";
        // The buffer still belongs to the first message, which therefore has to outlive the second
        // request.
        m.data = got.data.get();
        m.length = got.length;
        root->Control(&m);
        EXPECT_TRUE(root->Succeeded()) << root->ErrorCode();
    }
    Fsck();
    EXPECT_NE(List("f2").find("user.first"), std::string::npos) << List("f2");
    // A fresh volume on the same image shows what was really stored, not what the earlier mount
    // held in memory.
    Fdisk::ImageFileDisk disk(image_, 512);
    ext2::Volume v(&disk, 0, disk.SectorCount());
    const ext2::Inode f1 = v.ReadInode(inodes_[0]), f2 = v.ReadInode(inodes_[1]);
    EXPECT_EQ(f2.file_acl, f1.file_acl) << "the identical block is shared";
    EXPECT_EQ(GetLe32(v.AttributeBlock(f1).data() + 4), 2u);
}

TEST_F(Ext2AttributesIntegration, HostileBlocksAreRefused) {
    Fdisk::ImageFileDisk disk(image_, 512);
    ext2::Volume v(&disk, 0, disk.SectorCount());
    ext2::Inode f1 = v.ReadInode(inodes_[0]);
    ext2::Inode f2 = v.ReadInode(inodes_[1]);
    const std::vector<uint8_t> good = v.AttributeBlock(f1);
    // The first entry starts at byte 32, with its name length in byte 0 and its value offset at
    // +2. The value is 300 bytes long, so offset 1000 would end at 1300, past 1024, while offset
    // 36 lies inside the entry itself.
    const struct {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        uint32_t error;
    } cases[] = {
        {"magic", [](auto& b) { PutLe32(b.data(), 0xEA030000); }, Processor::Err::Corrupted},
        {"two blocks", [](auto& b) { PutLe32(b.data() + 8, 2); }, Processor::Err::Corrupted},
        {"no end marker", [](auto& b) { std::fill(b.begin() + 32, b.end(), 0x11); },
         Processor::Err::Corrupted},
        {"value beyond the block", [](auto& b) { PutLe16(b.data() + 32 + 2, 1000); },
         Processor::Err::Corrupted},
        {"value over the entries", [](auto& b) { PutLe16(b.data() + 32 + 2, 36); },
         Processor::Err::Corrupted},
        {"value in an inode", [](auto& b) { PutLe32(b.data() + 32 + 4, 12); },
         Processor::Err::Corrupted},
        {"name beyond the block",
         [](auto& b) {
             b[32] = 255;
             std::fill(b.begin() + 36, b.end(), 0x22);
         },
         Processor::Err::Corrupted},
        {"larger than a block", [](auto& b) { b.push_back(0); }, Processor::Err::NotSupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy, so that one damage cannot hide behind another.
        std::vector<uint8_t> data = good;
        c.damage(data);
        EXPECT_EQ(
            TestSupport::ThrownCode([&] { v.SetAttributeBlock(f2, data.data(), data.size()); }),
            c.error);
        // A refusal must leave the caller's inode alone; f2 had no block before and has none
        // after.
        EXPECT_EQ(f2.file_acl, 0u);
    }
    // The old magic is accepted.
    std::vector<uint8_t> old = good;
    PutLe32(old.data(), 0xEA010000);
    // The check is static and needs no volume. ThrownCode gives 0 when nothing was thrown.
    EXPECT_EQ(TestSupport::ThrownCode([&] { ext2::Volume::CheckAttributeBlock(old.data(), 1024); }),
              0u);
    // After all the refusals nothing waits to be written, so the check comes before any change to
    // the volume.
    EXPECT_FALSE(v.Changed());
}

// On a volume of mkfs's default 256-byte inodes, small attributes live in
// the inode record, not in a block. A security request carries them merged
// with the block's into one block, so that a mover that sets them on
// another volume's file loses none; both volumes pass e2fsck, and the
// target's file lists every attribute with its value.
TEST(Ext2RecordAttributesIntegration, AttributesInTheInodeRecordTravelWithTheBlocksOnes) {
    if (!TestSupport::RequireTools({"mkfs.ext2", "debugfs", "e2fsck"})) return;
    TestSupport::TempDir dir;
    const std::string source = dir.File("source.img"), target = dir.File("target.img");
    for (const std::string* image : {&source, &target}) {
        ASSERT_TRUE(TestSupport::MakeImageFile(*image, 8 << 20));
        // No inode size is given here, so mkfs picks its default; the assertion on inode_size
        // below makes sure that it exceeds 128.
        ASSERT_EQ(RunTool({"mkfs.ext2", "-q", "-F", "-b", "1024", *image}).status, 0);
    }
    std::ofstream(dir.File("local"), std::ios::binary) << "some data";
    // The status is checked with EXPECT because ASSERT returns without a value and cannot be used
    // in a lambda that returns a string.
    auto debugfs = [](const std::string& image, const std::string& request) {
        auto r = RunTool({"debugfs", "-w", "-R", request, image});
        EXPECT_EQ(r.status, 0) << request << ": " << r.err;
        return r.out;
    };
    // The target gets the same files without attributes, because a set request answers NotFound
    // for a name that is not there.
    for (const char* name : {"small", "both", "plain"}) {
        debugfs(source, "write " + dir.File("local") + " " + name);
        debugfs(target, "write " + dir.File("local") + " " + name);
    }
    // In the record only; in the record and a block (the long value does
    // not fit the record).
    debugfs(source, "ea_set small user.tag blue");
    // This value is 3 bytes long, not a multiple of four, so a merge that mixes up length and
    // padding would show.
    debugfs(source, "ea_set small user.note ok?");
    debugfs(source, "ea_set both user.short tiny");
    // 400 bytes exceed a whole 256-byte inode, so this value is bound to end up in a block.
    debugfs(source, "ea_set both user.long " + std::string(400, 'L'));
    const std::string listed_small = debugfs(source, "ea_list small");
    ASSERT_NE(listed_small.find("user.tag"), std::string::npos) << listed_small;
    {
        Fdisk::ImageFileDisk disk(source, 512);
        ext2::Volume v(&disk, 0, disk.SectorCount());
        // Without room in the inode record the test would never reach the merge it is about.
        ASSERT_GT(v.Geo().inode_size, 128u);
    }
    std::map<std::u16string, std::vector<uint8_t>> carried;
    {
        Fdisk::ImageFileDisk disk(source, 512);
        ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        ASSERT_TRUE(d);
        std::unique_ptr<rio_dir> root(d->RootDirectory());
        for (const char16_t* name : {u"small", u"both", u"plain"}) {
            std::unique_ptr<i_dir::iterator> it(root->FindEntry(name));
            ASSERT_TRUE(it && it->Succeeded());
            FileSys::SecurityRequestMessage m;
            it->Control(&m);
            ASSERT_TRUE(it->Succeeded()) << it->ErrorCode();
            // The message and its buffer end with each turn, so the bytes are copied out. A file
            // without attributes gets no key at all.
            if (m.data) carried[name].assign(m.data.get(), m.data.get() + m.length);
        }
    }
    EXPECT_EQ(carried.count(u"plain"), 0u) << "a file without attributes carries none";
    ASSERT_EQ(carried.count(u"small"), 1u) << "attributes of the record alone were dropped";
    ASSERT_EQ(carried.count(u"both"), 1u);
    {
        Fdisk::ImageFileDisk disk(target, 512);
        ext2::ext2Driver* d = ext2::ext2Driver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
        ASSERT_TRUE(d);
        std::unique_ptr<rio_dir> root(d->RootDirectory());
        for (const auto& [name, data] : carried) {
            FileSys::SetSecurityMessage m;
            m.name = name.c_str();
            m.data = data.data();
            m.length = uint32_t(data.size());
            root->Control(&m);
            EXPECT_TRUE(root->Succeeded()) << root->ErrorCode();
        }
    }
    // The source is checked as well, since collecting the attributes must not have harmed it.
    for (const std::string* image : {&source, &target}) {
        auto f = RunTool({"e2fsck", "-fn", *image});
        EXPECT_EQ(f.status, 0) << *image << f.out << f.err;
    }
    const struct {
        const char* file;
        const char* name;
        std::string value;
    } expected[] = {
        {"small", "user.tag", "blue"},
        {"small", "user.note", "ok?"},
        {"both", "user.short", "tiny"},
        {"both", "user.long", std::string(400, 'L')},
    };
    for (const auto& e : expected) {
        // Reads each value back with debugfs from the target, so the merged block is judged by a
        // reader other than the driver. The output holds more than the value, hence the search.
        const std::string got =
            RunTool({"debugfs", "-R", std::string("ea_get ") + e.file + " " + e.name, target}).out;
        EXPECT_NE(got.find(e.value), std::string::npos) << e.file << " " << e.name << ": " << got;
    }
}

}  // namespace

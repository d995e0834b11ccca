// The hive store: validation at the open, the bounds of every cell, the
// allocation rules, and the commit that replaces the file whole or not at
// all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "file/file_object.h"
#include "registry/tests/hive_support.h"

using Registry::file_reg;
using Registry::HiveStore;
using RegistryTest::HiveFile;

namespace {

// Tests the hive store by writing a small hive to a folder of its own, opening it through the file
// layer, changing it and comparing the raw bytes of the file afterwards. The helpers patch
// little-endian fields of the base block and renew its checksum, so that a damaged field is
// refused for itself. The inner blocks matter: the root key object goes out of scope there, and
// closing a changed writable hive commits it. For the commit tests a wrapper stream stands in for
// the temporary file and breaks at a chosen write.
void Put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

std::string Reseal(std::string hive) {
    // The checksum lies at 508, inside the base block, and goes in after the other field was
    // patched. Without this step a damaged field would be refused for the checksum and its own
    // check would go untested.
    Put32(hive, 508, TestSupport::HiveChecksum(hive.substr(0, 4096)));
    return hive;
}

TEST(HiveStore, RefusesDamagedBaseBlocksAndWritesNothing) {
    struct Case {
        const char* what;
        std::string (*damage)(std::string);
    };
    const Case cases[] = {
        {"truncated", [](std::string h) { return h.substr(0, h.size() - 100); }},
        {"only the base block", [](std::string h) { return h.substr(0, 4096); }},
        {"wrong checksum",
         [](std::string h) {
             h[508] ^= 1;
             return h;
         }},
        {"signature",
         [](std::string h) {
             h[0] = 'x';
             return Reseal(h);
         }},
        {"major 2",
         [](std::string h) {
             h[20] = 2;
             return Reseal(h);
         }},
        {"minor 0",
         [](std::string h) {
             h[24] = 0;
             return Reseal(h);
         }},
        {"minor 6",
         [](std::string h) {
             h[24] = 6;
             return Reseal(h);
         }},
        {"format 0",
         [](std::string h) {
             h[32] = 0;
             return Reseal(h);
         }},
        {"sequence numbers",
         [](std::string h) {
             h[4] = 7;
             return Reseal(h);
         }},
        {"root 0",
         [](std::string h) {
             Put32(h, 36, 0);
             return Reseal(h);
         }},
        {"root past the bins",
         [](std::string h) {
             // The root offset counts from the first bin at 4096, so 0x10000 means file position
             // 69632, beyond the end of the small hive.
             Put32(h, 36, 0x10000);
             return Reseal(h);
         }},
        {"bins past the file",
         [](std::string h) {
             Put32(h, 40, 8192);
             return Reseal(h);
         }},
        {"bin signature",
         [](std::string h) {
             // Bins begin at 4096, outside the checksummed base block, so the two bin cases need
             // no new checksum.
             h[4096] = 'x';
             return h;
         }},
        {"bin size past the file",
         [](std::string h) {
             Put32(h, 4096 + 8, 8192);
             return h;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = c.damage(TestSupport::MinimalHive());
        HiveFile hive(bytes);
        std::string why;
        // Opened writable, so that a refused open which touched the file would show in the byte
        // comparison.
        EXPECT_EQ(hive.Open(false, &why), nullptr);
        EXPECT_FALSE(why.empty());
        EXPECT_TRUE(hive.Bytes() == bytes);
    }
}

TEST(HiveStore, OpenAndCloseWithoutChangeKeepEveryByte) {
    // Bytes after the bins (a stale bins length) stay too: the open never
    // cuts the file.
    std::string bytes = TestSupport::MinimalHive() + std::string(4096, 'z');
    HiveFile hive(bytes);
    {
        auto root = hive.Open(false);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->key_name(), u"ROOT");
        EXPECT_TRUE(hive.Bytes() == bytes);
    }
    EXPECT_TRUE(hive.Bytes() == bytes);
}

TEST(HiveStore, ReadOnlyHiveRefusesWritesAndNeverWrites) {
    std::string bytes = TestSupport::MinimalHive();
    HiveFile hive(bytes);
    {
        auto root = hive.Open(true);
        ASSERT_NE(root, nullptr);
        EXPECT_FALSE(root->set_dword(u"D", 1));
        EXPECT_EQ(root->create_key(u"K"), nullptr);
        EXPECT_FALSE(root->store()->Write(root->offset(), 0, "nk", 2));
        // Refusal shows as offset 0, which cannot be a cell because the header of the first bin
        // lies there.
        EXPECT_EQ(root->store()->Allocate(8), 0u);
        EXPECT_FALSE(root->commit());
    }
    EXPECT_TRUE(hive.Bytes() == bytes);
}

TEST(HiveStore, CellLengthsAndBinBoundaries) {
    struct Case {
        uint64_t before;   // a cell allocated first (0: none)
        uint64_t request;  // then this one
        uint32_t cell_size;
        bool new_bin;       // the request opened a bin of its own
        uint32_t bin_size;  // size of the bin that holds it
    };
    // A cell is the request plus a 4-byte length, rounded up to 8: 4 gives 8, while 5 gives 9 and
    // so 16. A bin starts with a 32-byte header, so a 4056-byte cell ends at 4088 and stays in one
    // page; a 4064-byte cell would end exactly at 4096, and there the expected bin is 8192.
    const Case cases[] = {
        {0, 4, 8, true, 4096},        {0, 5, 16, true, 4096},
        {4, 3540, 3544, false, 4096},  // cursor 40: 3540 + 40 + 4 = 3584 still fits
        {4, 3541, 3552, true, 4096},   // 3585: the next bin
        {0, 4052, 4056, true, 4096},  {0, 4056, 4064, true, 8192},
    };
    const std::string base = TestSupport::MinimalHive();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        auto root = file_reg::OpenImage(std::vector<uint8_t>(base.begin(), base.end()), false);
        ASSERT_NE(root, nullptr);
        HiveStore& s = *root->store();
        if (c.before) {
            ASSERT_NE(s.Allocate(c.before), 0u);
        }
        // Measured after the first allocation, so that growth can come from the tested request
        // alone.
        size_t length = s.Image().size();
        uint32_t cell_offset = s.Allocate(c.request);
        ASSERT_NE(cell_offset, 0u);
        Registry::Cell cell;
        ASSERT_TRUE(s.GetCell(cell_offset, cell));
        EXPECT_EQ(cell.length + 4, c.cell_size);
        std::vector<uint8_t> image = s.Image();
        EXPECT_EQ(image.size() > length, c.new_bin);
        // Rounding down to a page finds the bin only while the cell starts in the bin's first
        // page, as it does in these cases. Offset 4128 gives bin 4096, which sits at 8192 in the
        // image, behind the base block.
        uint32_t bin = cell_offset / 4096 * 4096;
        ASSERT_EQ(std::memcmp(image.data() + 4096 + bin, "hbin", 4), 0);
        uint32_t size = 0;
        std::memcpy(&size, image.data() + 4096 + bin + 8, 4);
        EXPECT_EQ(size, c.bin_size);
    }
}

// 0xFFFFFFF0 plus 4, rounded up to 8, is 0xFFFFFFF8; a 32-byte bin header takes that to
// 0x100000018, which is 0x18 in 32 bits.
TEST(HiveStore, SizesBeyondOneCellAreRefusedWithoutWrapping) {
    std::string base = TestSupport::MinimalHive();
    auto root = file_reg::OpenImage(std::vector<uint8_t>(base.begin(), base.end()), false);
    ASSERT_NE(root, nullptr);
    size_t before = root->store()->Image().size();
    // In 32 bits these wrapped to small bins.
    EXPECT_EQ(root->store()->Allocate(0xFFFFFFF0ull), 0u);
    // Cut to 32 bits this request would be 8 and look like an ordinary small cell.
    EXPECT_EQ(root->store()->Allocate(0x100000008ull), 0u);
    // With the length field added this passes 0x7FFFFFFF, the most a signed 32-bit cell length can
    // hold.
    EXPECT_EQ(root->store()->Allocate(0x7FFFFFFFull), 0u);
    EXPECT_EQ(root->store()->Image().size(), before);
}

TEST(HiveStore, ChangedHiveGetsLengthTimeStampAndChecksum) {
    std::string base = TestSupport::MinimalHive();
    // The time stamp is one 64-bit number at 12 and 16. With its low half full, the single step
    // that the commit adds has to carry: 0x00000000FFFFFFFF becomes 0x0000000100000000, read below
    // as low 0 and high 1.
    Put32(base, 12, 0xFFFFFFFF);
    Put32(base, 16, 0);
    base = Reseal(base);
    HiveFile hive(base);
    {
        auto root = hive.Open(false);
        ASSERT_NE(root, nullptr);
        ASSERT_TRUE(root->set_dword(u"D", 7));
        std::string why;
        ASSERT_TRUE(root->commit(&why)) << why;
    }
    std::string out = hive.Bytes();
    ASSERT_GT(out.size(), base.size());
    uint32_t bins = 0, low = 0, high = 0, sum = 0;
    std::memcpy(&bins, &out[40], 4);
    std::memcpy(&low, &out[12], 4);
    std::memcpy(&high, &out[16], 4);
    std::memcpy(&sum, &out[508], 4);
    EXPECT_EQ(bins, out.size() - 4096);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(high, 1u);
    EXPECT_EQ(sum, TestSupport::HiveChecksum(out.substr(0, 4096)));
    // The old bin is kept byte for byte.
    EXPECT_EQ(out.compare(4096 + 0, 32, base, 4096, 32), 0);
    EXPECT_FALSE(RegistryTest::Exists(hive.tmp.File("hive.new")));
}

// A stream over a real file that fails at its N-th write (or kills the
// process there).
class FailingStream : public ro_file {
public:
    // Takes ownership of `inner`. A caller that passes `writes` can read the count after the
    // stream is gone. A `fail_at` of 0 fails nowhere, because the count is raised before it is
    // compared and so starts at 1.
    FailingStream(ro_file* inner, int fail_at, bool kill, int* writes = nullptr)
        : inner_(inner), fail_at_(fail_at), kill_(kill), writes_(writes ? writes : &own_) {}
    ~FailingStream() override { delete inner_; }
    void Write(const void* buffer, uint32_t size, uint32_t& count) override {
        if (++*writes_ == fail_at_) {
            // SIGKILL cannot be caught, so no destructor or cleanup runs and the files stay as the
            // earlier writes left them.
            if (kill_) ::kill(::getpid(), SIGKILL);
            // Half of it, as a full disk would.
            inner_->Write(buffer, size / 2, count);
            RecordError(0, 0x40006);
            return;
        }
        inner_->Write(buffer, size, count);
        // The commit sees only the wrapper, so an error of the real file has to be moved over or
        // it would go unnoticed.
        if (inner_->Failed()) SetError(inner_->TakeError());
    }
    void Flush() override { inner_->Flush(); }
    void SetSize(int64_t size) override { inner_->SetSize(size); }
    void Rewind() override { inner_->Rewind(); }
    int64_t GetSize() override { return inner_->GetSize(); }
    int64_t SeekSet(int64_t p) override { return inner_->SeekSet(p); }
    int64_t SeekCurrent(int64_t d) override { return inner_->SeekCurrent(d); }
    int64_t SeekEnd(int64_t d) override { return inner_->SeekEnd(d); }

private:
    ro_file* inner_;
    int fail_at_;
    bool kill_;
    int own_ = 0;
    int* writes_;
};

// A hive big enough that its commit takes several writes.
std::string LargeHive() {
    TestSupport::HiveKeySpec root;
    root.name = "ROOT";
    root.values.push_back({"pad", 3, std::string(1536u << 10, 'p'), false});
    return TestSupport::BuildHive(root);
}

// A failed ASSERT leaves this function only; the calling test records the failure and goes on.
void Change(file_reg& root) {
    ASSERT_TRUE(root.set_dword(u"New", 5));
    ASSERT_NE(root.create_key(u"Added\\Deeper"), nullptr);
}

TEST(HiveStore, FailedWriteOfACommitLeavesTheOldHive) {
    std::string old = LargeHive();
    // How many writes a whole commit takes.
    int total = 0;
    std::string changed;
    {
        HiveFile hive(old);
        auto root = hive.Open(false);
        ASSERT_NE(root, nullptr);
        // The opener runs when the commit creates its temporary file, so it must be set before the
        // commit.
        root->store()->SetTemporaryOpener([&](rio_dir* dir, const char16_t* name) -> ro_file* {
            return new FailingStream(dir->CreateFile(name, false, nullptr), 0, false, &total);
        });
        Change(*root);
        ASSERT_TRUE(root->commit());
        changed = hive.Bytes();
    }
    // With three or more writes the loop below covers a failure at the first, in between and at
    // the last.
    ASSERT_GE(total, 3);
    EXPECT_NE(changed, old);
    for (int n = 1; n <= total; ++n) {
        SCOPED_TRACE(n);
        HiveFile hive(old);
        auto root = hive.Open(false);
        ASSERT_NE(root, nullptr);
        root->store()->SetTemporaryOpener([&](rio_dir* dir, const char16_t* name) -> ro_file* {
            return new FailingStream(dir->CreateFile(name, false, nullptr), n, false);
        });
        Change(*root);
        std::string why;
        EXPECT_FALSE(root->commit(&why));
        EXPECT_FALSE(why.empty());
        EXPECT_TRUE(hive.Bytes() == old);
        EXPECT_FALSE(RegistryTest::Exists(hive.tmp.File("hive.new")));
        // The changes are still there to commit again.
        root->store()->SetTemporaryOpener(nullptr);
        EXPECT_TRUE(root->commit());
        // Equality with the bytes of the undisturbed commit also shows that the failed try left no
        // trace, such as a second step of the time stamp.
        EXPECT_TRUE(hive.Bytes() == changed);
    }
}

TEST(HiveStore, KilledDuringTheCloseLeavesTheOldOrTheNewHive) {
    std::string old = LargeHive();
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        HiveFile hive(old);
        // The child runs the real close and may die in it, while the parent keeps the folder and
        // inspects the file. The child leaves by _exit, since returning from the test would run
        // the destructors of its copies, the temporary folder's among them.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto root = hive.Open(false);
            if (!root) ::_exit(3);
            root->store()->SetTemporaryOpener([n](rio_dir* dir, const char16_t* name) -> ro_file* {
                return new FailingStream(dir->CreateFile(name, false, nullptr), n, true);
            });
            if (!root->set_dword(u"New", 5)) ::_exit(4);
            root.reset();  // the close commits
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        std::string after = hive.Bytes();
        // A kill at write n means the new file was incomplete and must not have replaced the hive.
        // If the commit needs fewer than n writes, the child ends with 0 and the new value has to
        // be there.
        if (WIFSIGNALED(status)) {
            EXPECT_TRUE(after == old);
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
            auto root = hive.Open(true);
            ASSERT_NE(root, nullptr);
            EXPECT_EQ(root->get_dword(u"New", 0), 5u);
        }
    }
}

TEST(HiveStore, ResumesTheLastBinItWrote) {
    HiveFile hive(TestSupport::MinimalHive());
    uint32_t first = 0;
    {
        auto root = hive.Open(false);
        ASSERT_TRUE(root->set_binary(u"A", "12345678", 8));
        first = root->store()->Allocate(4);
        ASSERT_TRUE(root->commit());
    }
    size_t length = hive.Bytes().size();
    {
        auto root = hive.Open(false);
        uint32_t next = root->store()->Allocate(4);
        // A request of 4 takes an 8-byte cell, so going on right behind the first session's last
        // cell gives first + 8. A fresh bin would show here and in the file length below.
        EXPECT_EQ(next, first + 8);
        ASSERT_TRUE(root->commit());
    }
    EXPECT_EQ(hive.Bytes().size(), length);
}

}  // namespace

namespace {

// A commit stopped after setting the old hive aside (where a rename cannot
// replace a file) leaves it under the set-aside name; the open takes it
// back.
TEST(HiveStore, OpenTakesBackAHiveSetAside) {
    std::string bytes = TestSupport::MinimalHive();
    HiveFile hive(bytes);
    std::string aside = hive.tmp.File("hive.old");
    ASSERT_EQ(std::rename(hive.path.c_str(), aside.c_str()), 0);
    {
        auto root = hive.Open(true);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->key_name(), u"ROOT");
    }
    // The read-only open reads the set-aside file where it lies and renames nothing; the writable
    // open below puts it back.
    EXPECT_FALSE(RegistryTest::Exists(hive.path));
    {
        auto root = hive.Open(false);
        ASSERT_NE(root, nullptr);
    }
    EXPECT_TRUE(hive.Bytes() == bytes);
    EXPECT_FALSE(RegistryTest::Exists(aside));
}

}  // namespace

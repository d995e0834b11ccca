// The defaults of the directory interfaces: what a directory answers for the
// operations it does not implement.
#include <gtest/gtest.h>

#include "file/dir.h"
#include "file/tests/test_util.h"

using namespace Processor;
using filetest::Own;

namespace {

// An identifier whose Clone can be made to return null, which Resolve has to treat as running out
// of memory. A clone is itself clonable, whatever the setting of its source.
class CountingId : public file_identifier {
public:
    explicit CountingId(bool clonable = true) : clonable_(clonable) {}
    file_identifier* Clone() const override { return clonable_ ? new CountingId : nullptr; }

private:
    bool clonable_;
};

// The least a read-only directory must implement; everything else is the
// interface's default.
class MinimalDir : public si_dir {
public:
    si_file* OpenFile(const char16_t*, bool) override { return nullptr; }
    si_file* OpenFileAt(iterator*, bool) override { return nullptr; }
    si_file* OpenFileById(const file_identifier*, bool) override { return nullptr; }
    // Counts how often this directory was reopened. The new directory starts its own count at 0,
    // so a test has to look at the one it called.
    i_dir* OpenDirectory(const char16_t*) override {
        ++reopened;
        return new MinimalDir;
    }
    i_dir* OpenDirectoryAt(iterator*) override { return nullptr; }
    i_dir* OpenDirectoryById(const file_identifier*) override { return nullptr; }
    i_dir* OpenPathDirectory(const char16_t**) override { return nullptr; }
    iterator* Iterate() override { return nullptr; }
    iterator* FindEntry(const char16_t*) override { return nullptr; }
    iterator* FindEntryById(const file_identifier*) override { return nullptr; }
    iterator* GetOwnEntry() override { return nullptr; }
    int32_t CompareDirectory(i_dir* other) override { return other == this ? 0 : 2; }
    int32_t CompareIdentifiers(const file_identifier*, const file_identifier*) override {
        return 1;
    }
    int reopened = 0;
};

TEST(DirectoryDefaults, AnswersOfAReadOnlyDirectory) {
    MinimalDir d;
    // Having no writable form is an answer and not a failure: null comes back and no error is
    // recorded.
    EXPECT_EQ(d.OpenWritable(), nullptr);
    EXPECT_TRUE(d.Succeeded());
    EXPECT_EQ(d.GetDirectoryType(), FileType::UnspecifiedDirectory);
    EXPECT_TRUE(d.IsSeparator(u'\\'));
    EXPECT_TRUE(d.IsSeparator(u'/'));
    EXPECT_EQ(d.GetSeparator(), u'\\');
    EXPECT_FALSE(d.IsCaseSensitive());
    EXPECT_EQ(d.GetNativePath(), nullptr);

    // The values start above 0 to show that GetSpace clears all three even though it reports
    // NotSupported.
    uint64_t total = 1, free = 2, available = 3;
    d.GetSpace(&total, &free, &available);
    EXPECT_EQ(total + free + available, 0u);
    EXPECT_EQ(d.ErrorCode(), Err::NotSupported);

    char16_t label[4] = {u'x', u'y', 0, 0};
    // With room for 0 characters nothing may be written, not even a terminator, so the x stays.
    // With room for 4 the label becomes empty.
    d.GetVolumeLabel(label, 0);
    EXPECT_EQ(label[0], u'x');
    d.GetVolumeLabel(label, 4);
    EXPECT_EQ(label[0], 0);

    EXPECT_EQ(d.OpenKnownFolder(143), nullptr);
    EXPECT_EQ(d.ErrorCode(), Err::NotSupported);
}

TEST(DirectoryDefaults, DirectorySideDefaultsOverwriteTheHeldError) {
    MinimalDir d;
    d.RecordError(COMMON_HERE, Err::ReadError);
    control_message m{MakeControlTag("GSYP")};
    d.Control(&m);
    EXPECT_EQ(d.ErrorCode(), Err::NotSupported);
    // The error is planted again because Control has already left NotSupported; without this the
    // check after Subscribe would pass even if Subscribe did nothing.
    d.RecordError(COMMON_HERE, Err::ReadError);
    d.Subscribe(nullptr);
    EXPECT_EQ(d.ErrorCode(), Err::NotSupported);
}

TEST(DirectoryDefaults, ResolveReopensAndClones) {
    MinimalDir d;
    // Without an identifier only the directory is reopened, and a null id is no error. The results
    // are new objects that belong to the caller, so Own takes them.
    auto [dir, id] = d.Resolve(nullptr);
    Own<i_dir> owned(dir);
    EXPECT_TRUE(dir);
    EXPECT_EQ(id, nullptr);
    CountingId good;
    auto [dir2, id2] = d.Resolve(&good);
    Own<i_dir> owned2(dir2);
    Own<file_identifier> owned_id(id2);
    EXPECT_TRUE(dir2 && id2);
    // When the clone fails, both results are null, so a caller never gets a directory without its
    // identifier. The count of 3 below shows that this call had reopened the directory as well.
    CountingId stuck(false);
    auto [dir3, id3] = d.Resolve(&stuck);
    EXPECT_EQ(dir3, nullptr);
    EXPECT_EQ(id3, nullptr);
    EXPECT_EQ(d.ErrorCode(), Err::OutOfMemory);
    EXPECT_EQ(d.reopened, 3);
    EXPECT_EQ(ReopenDirectory(static_cast<i_dir*>(nullptr)), nullptr);
}

class MinimalIterator : public i_dir::iterator {
public:
    // The end of a listing is an error state: a loop over entries stops when the iterator has
    // failed, with EndOfFile as the reason.
    void Next() override { RecordError(COMMON_HERE, Err::EndOfFile); }
    file_identifier* GetIdentifier() override { return nullptr; }
    const char16_t* GetName() override { return u"name"; }
    int64_t GetSize() override { return 42; }
    uint32_t GetType() override { return 0; }
};

TEST(DirectoryDefaults, IteratorDefaults) {
    MinimalIterator it;
    // The secondary name and the stored size fall back on GetName and GetSize, hence the values
    // that MinimalIterator returns there.
    EXPECT_EQ(std::u16string(it.GetSecondaryName()), u"name");
    EXPECT_EQ(it.GetStoredSize(), 42);
    EXPECT_EQ(it.GetShortName(), nullptr);
    // Attributes, mode and owner default to all bits set and not to 0, so a caller must compare
    // with that value before testing single bits.
    EXPECT_EQ(it.GetAttributes(), 0xFFFFFFFFu);
    EXPECT_EQ(it.GetMode(), 0xFFFFFFFFu);
    EXPECT_EQ(it.GetOwner(), 0xFFFFFFFFu);
    EXPECT_EQ(it.GetLinkCount(), 1u);
    EXPECT_TRUE(it.ReservedE());
    EXPECT_EQ(it.GetModificationTime(), 0);
    it.Next();
    EXPECT_TRUE(it.Failed());
}

class Counted : public i_dir::notification {
public:
    explicit Counted(int* deleted) : deleted_(deleted) {}
    ~Counted() override { ++*deleted_; }
    void DirectoryChanged(i_dir*) override {}

private:
    // The count lives outside the object, since the test reads it after the object is gone.
    int* deleted_;
};

TEST(DirectoryDefaults, NotificationIsDeletedByItsLastRelease) {
    int deleted = 0;
    // Must come from new, because the last Release deletes it. The creator holds one reference and
    // AddRef makes two, so the first Release leaves one and the second runs the destructor; n must
    // not be used after that.
    auto* n = new Counted(&deleted);
    n->AddRef();
    n->Release();
    EXPECT_EQ(deleted, 0);
    n->Release();
    EXPECT_EQ(deleted, 1);
}

}  // namespace

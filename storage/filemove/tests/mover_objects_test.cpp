#include "storage/filemove/mover_objects.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "storage/filemove/mounter.h"
#include "storage/filemove/tests/move_kit.h"
#include "testkit/temp_dir.h"

using namespace quarta_operation;

namespace {

constexpr uint64_t MiB = 1048576;

class MoverObjects : public ::testing::Test {
protected:
    void SetUp() override {
        src = dir.File("a");
        dst = dir.File("b");
        ::mkdir(src.c_str(), 0755);
        ::mkdir(dst.c_str(), 0755);
        MoveKit::MapVolume(1, src);
        MoveKit::MapVolume(2, dst);
    }
    void TearDown() override {
        MoveKit::ClearVolumes();
        ReleaseMoveBuffers();
    }
    // Steps until the object is final; the number of steps.
    int Run(MoverObjectBase* m, int limit = 100) {
        int steps = 0;
        while (m->GetObjectState() < MoverState::Finished && steps < limit) {
            m->Step();
            ++steps;
        }
        return steps;
    }

    TestSupport::TempDir dir;
    std::string src, dst;
    Mounter a{1}, b{2};
};

struct CopyCase {
    uint64_t size;
    int data_steps;
    uint32_t mode;  // set-id bits survive only with the owner set first
};

TEST_F(MoverObjects, FilesThatFitAreCopiedBlockByBlock) {
    for (CopyCase c :
         {CopyCase{0, 1, 0640}, CopyCase{7 * MiB, 1, 04755}, CopyCase{14 * MiB, 2, 0640},
          CopyCase{15 * MiB, 3, 02750}, CopyCase{5, 1, 06711}}) {
        SCOPED_TRACE(c.size);
        std::string bytes = MoveKit::Pattern(c.size, uint32_t(c.size));
        MoveKit::WriteFile(src + "/f", bytes);
        ::chmod((src + "/f").c_str(), c.mode);
        struct timespec times[2] = {{1000000, 0}, {2000000, 0}};
        ::utimensat(AT_FDCWD, (src + "/f").c_str(), times, 0);
        std::unique_ptr<MoverObjectBase> m(CreateMoverObject(&a, &b, u"", u"f", u"x/y/", u"f"));
        ASSERT_NE(m, nullptr);
        // data steps (the prepare carries the first) + finish
        EXPECT_EQ(Run(m.get()), c.data_steps + 1);
        EXPECT_EQ(m->GetObjectState(), MoverState::Finished) << m->FailureText();
        EXPECT_EQ(m->GetDoneWork(), m->GetTotalWork());
        EXPECT_EQ(m->GetTotalWork(), c.size);
        EXPECT_FALSE(MoveKit::Exists(src + "/f"));
        // The times before reading (reading moves the access time).
        struct stat st;
        ASSERT_EQ(::stat((dst + "/x/y/f").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_mtime, 2000000);
        EXPECT_EQ(st.st_atime, 1000000);
        EXPECT_EQ(MoveKit::ReadFile(dst + "/x/y/f"), bytes);
    }
}

struct ChangeCase {
    const char* what;
    uint64_t size;          // when the move starts
    uint64_t changed_size;  // after the first step (the prepare and one block)
    int32_t final_state;
};

// A source that grows or shrinks between the blocks: what was copied stays
// at its offsets, the rest comes from the file as it is now, and a source
// shorter than the copy so far ends the object with the source kept whole.
TEST_F(MoverObjects, SourceChangingBetweenBlocksIsCopiedAsItIsNow) {
    const ChangeCase cases[] = {
        {"grows", 7 * MiB + 5, 10 * MiB + 3, MoverState::Finished},
        {"shrinks past the copy", 15 * MiB, 10 * MiB, MoverState::Finished},
        {"shrinks below the copy", 15 * MiB, 5 * MiB, MoverState::SourceFailed},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = MoveKit::Pattern(std::max(c.size, c.changed_size), 3);
        MoveKit::WriteFile(src + "/f", bytes.substr(0, c.size));
        std::unique_ptr<MoverObjectBase> m(CreateMoverObject(&a, &b, u"", u"f", u"", u"f"));
        ASSERT_NE(m, nullptr);
        m->Step();
        ASSERT_EQ(m->GetObjectState(), MoverState::Ready) << m->FailureText();
        EXPECT_EQ(MoveKit::FileSize(dst + "/f"), 7 * MiB);
        MoveKit::WriteFile(src + "/f", bytes.substr(0, c.changed_size));
        Run(m.get());
        EXPECT_EQ(m->GetObjectState(), c.final_state) << m->FailureText();
        if (c.final_state == MoverState::Finished) {
            EXPECT_FALSE(MoveKit::Exists(src + "/f"));
            EXPECT_TRUE(MoveKit::ReadFile(dst + "/f") == bytes.substr(0, c.changed_size));
        } else {
            EXPECT_TRUE(MoveKit::ReadFile(src + "/f") == bytes.substr(0, c.changed_size));
            ::unlink((src + "/f").c_str());
        }
        ::unlink((dst + "/f").c_str());
    }
}

struct NoCopyRoomCase {
    uint64_t size;
    uint64_t target_room;
};

// A copy noted for one later sync waits with its source kept; the sync's
// answer decides whether the source goes (and the file finishes with its
// times) or the object fails with the file whole on the source.
TEST_F(MoverObjects, CopiesWaitingForTheSyncKeepTheirSources) {
    for (bool synced : {true, false}) {
        SCOPED_TRACE(synced);
        const std::string bytes = MoveKit::Pattern(3 * MiB + 5, 7);
        MoveKit::WriteFile(src + "/f", bytes);
        struct timespec times[2] = {{1000000, 0}, {2000000, 0}};
        ::utimensat(AT_FDCWD, (src + "/f").c_str(), times, 0);
        std::unique_ptr<MoverObjectBase> m(CreateMoverObject(&a, &b, u"", u"f", u"x/", u"f"));
        auto* file = dynamic_cast<MoverFile*>(m.get());
        ASSERT_NE(file, nullptr);
        deferred_flush flush;
        file->DeferFlushTo(&flush);
        for (int i = 0; i < 10 && m->GetObjectState() != MoverState::Copied; ++i) m->Step();
        ASSERT_EQ(m->GetObjectState(), MoverState::Copied) << m->FailureText();
        EXPECT_EQ(flush.FileSystems(), 1u);
        EXPECT_EQ(MoveKit::ReadFile(src + "/f"), bytes);
        EXPECT_EQ(MoveKit::ReadFile(dst + "/x/f"), bytes);
        const bool flushed = synced && !flush.Flush();
        EXPECT_EQ(file->Settle(flushed), synced);
        if (synced) {
            EXPECT_EQ(Run(m.get()), 1);
            EXPECT_EQ(m->GetObjectState(), MoverState::Finished) << m->FailureText();
            EXPECT_FALSE(MoveKit::Exists(src + "/f"));
            struct stat st;
            ASSERT_EQ(::stat((dst + "/x/f").c_str(), &st), 0);
            EXPECT_EQ(st.st_mtime, 2000000);
        } else {
            EXPECT_EQ(m->GetObjectState(), MoverState::TargetFailed);
            EXPECT_NE(m->FailureText().find("stays whole on the source"), std::string::npos);
            EXPECT_EQ(MoveKit::ReadFile(src + "/f"), bytes);
        }
        EXPECT_FALSE(file->Settle(true));  // only a waiting copy settles
        ::unlink((src + "/f").c_str());
        ::unlink((dst + "/x/f").c_str());
    }
}

TEST_F(MoverObjects, FilesWithoutRoomForAWholeCopyAreRefusedBeforeAnyWrite) {
    // The target has less than the file (and its reserve) needs, plus what
    // the source could give up beyond its 8 MiB reserve (nothing here): the
    // file cannot be copied whole beside its source, so it does not move,
    // and no target file is made.
    uint64_t room = 0;
    MoveKit::FolderPolicy target_policy, source_policy;
    target_policy.available = [&]() { return room; };
    source_policy.available = []() { return 8 * MiB; };
    MoveKit::MapVolume(1, src, &source_policy);
    MoveKit::MapVolume(2, dst, &target_policy);
    for (NoCopyRoomCase c :
         {NoCopyRoomCase{15 * MiB, 10 * MiB}, NoCopyRoomCase{14 * MiB, 10 * MiB},
          NoCopyRoomCase{22 * MiB + 5, 10 * MiB}, NoCopyRoomCase{7 * MiB - 100, 7 * MiB - 100}}) {
        SCOPED_TRACE(c.size);
        room = c.target_room;
        std::string bytes = MoveKit::Pattern(c.size, 7);
        MoveKit::WriteFile(src + "/f", bytes);
        std::unique_ptr<MoverObjectBase> m(CreateMoverObject(&a, &b, u"", u"f", u"", u"f"));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(Run(m.get()), 1);
        EXPECT_EQ(m->GetObjectState(), MoverState::NoSpace);
        EXPECT_NE(m->FailureText().find("whole copy"), std::string::npos) << m->FailureText();
        EXPECT_FALSE(MoveKit::Exists(dst + "/f"));
        EXPECT_TRUE(MoveKit::ReadFile(src + "/f") == bytes);
    }
}

TEST_F(MoverObjects, NoRoomAnywhereCreatesNothing) {
    MoveKit::FolderPolicy none;
    none.available = []() { return 1 * MiB; };
    MoveKit::MapVolume(1, src, &none);
    MoveKit::MapVolume(2, dst, &none);
    MoveKit::WriteFile(src + "/f", MoveKit::Pattern(2 * MiB, 1));
    std::unique_ptr<MoverObjectBase> m(CreateMoverObject(&a, &b, u"", u"f", u"", u"f"));
    Run(m.get());
    EXPECT_EQ(m->GetObjectState(), MoverState::NoSpace);
    EXPECT_FALSE(MoveKit::Exists(dst + "/f"));
    EXPECT_EQ(MoveKit::FileSize(src + "/f"), 2 * MiB);
}

TEST_F(MoverObjects, LinksAreMadeBeforeTheSourceNameGoes) {
    MoveKit::FolderPolicy refusing;
    refusing.no_hard_links = true;
    refusing.no_symbolic_links = true;
    MoveKit::WriteFile(src + "/first", "data");
    ASSERT_EQ(::link((src + "/first").c_str(), (src + "/second").c_str()), 0);
    ASSERT_EQ(::symlink("first", (src + "/sym").c_str()), 0);
    MoveKit::WriteFile(dst + "/first", "data");
    const MoveKit::FolderPolicy* policies[] = {&refusing, nullptr};
    for (const MoveKit::FolderPolicy* policy : policies) {
        SCOPED_TRACE(policy ? "refusing target" : "local target");
        MoveKit::MapVolume(2, dst, policy);
        b.Unmount();
        MoverHardLink hard(&a, &b, u"", u"second", u"", u"second", u"first");
        Run(&hard);
        std::unique_ptr<MoverObjectBase> sym(CreateMoverObject(&a, &b, u"", u"sym", u"", u"sym"));
        Run(sym.get());
        if (policy) {
            EXPECT_EQ(hard.GetObjectState(), MoverState::NoHardLinks);
            EXPECT_EQ(sym->GetObjectState(), MoverState::TargetFailed);
            EXPECT_NE(sym->FailureText().find("sym"), std::string::npos);
            // Both source names are kept.
            EXPECT_TRUE(MoveKit::Exists(src + "/second"));
            EXPECT_TRUE(MoveKit::Exists(src + "/sym"));
        } else {
            EXPECT_EQ(hard.GetObjectState(), MoverState::Finished);
            EXPECT_EQ(sym->GetObjectState(), MoverState::Finished);
            EXPECT_FALSE(MoveKit::Exists(src + "/second"));
            EXPECT_FALSE(MoveKit::Exists(src + "/sym"));
            struct stat one, two;
            ASSERT_EQ(::stat((dst + "/first").c_str(), &one), 0);
            ASSERT_EQ(::stat((dst + "/second").c_str(), &two), 0);
            EXPECT_EQ(one.st_ino, two.st_ino);
            char text[16] = {};
            EXPECT_EQ(::readlink((dst + "/sym").c_str(), text, sizeof text), 5);
            EXPECT_STREQ(text, "first");
        }
    }
}

TEST_F(MoverObjects, FolderWithEntriesLeftStaysOnTheSource) {
    ::mkdir((src + "/d").c_str(), 0750);
    MoveKit::WriteFile(src + "/d/kept", "x");
    std::unique_ptr<MoverObjectBase> m(CreateMoverObject(&a, &b, u"", u"d", u"", u"d"));
    Run(m.get());
    EXPECT_EQ(m->GetObjectState(), MoverState::Finished);
    struct stat st;
    ASSERT_EQ(::stat((dst + "/d").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_TRUE(MoveKit::Exists(src + "/d/kept"));
}

TEST_F(MoverObjects, MissingSourceGivesNoMover) {
    EXPECT_EQ(CreateMoverObject(&a, &b, u"", u"nothing", u"", u"nothing"), nullptr);
}

TEST_F(MoverObjects, FifoIsMadeAnewNotRead) {
    ASSERT_EQ(::mkfifo((src + "/pipe").c_str(), 0620), 0);
    // mkfifo is subject to the umask.
    ASSERT_EQ(::chmod((src + "/pipe").c_str(), 0620), 0);
    std::unique_ptr<MoverObjectBase> m(CreateMoverObject(&a, &b, u"", u"pipe", u"", u"pipe"));
    Run(m.get());
    EXPECT_EQ(m->GetObjectState(), MoverState::Finished) << m->FailureText();
    struct stat st;
    ASSERT_EQ(::lstat((dst + "/pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0620u);
    EXPECT_FALSE(MoveKit::Exists(src + "/pipe"));
}

struct FailureCase {
    const char* what;
    const char* name;   // in src/s: "f" a 15 MiB file, "dd" an empty folder
    int disturb_after;  // steps run before the disturbance
    const char* from;   // renamed (or, with to empty, removed; a file
    const char* to;     // made at from when to is "file")
    int32_t state;
    const char* source_at;  // where the file's bytes must still be, if anywhere
};

// A folder or file that goes away or is in the way between two steps ends
// the object in the state that names it, with the source file whole. (A
// local folder is opened without a look at the disk: one that went away
// shows when its file is opened.)
TEST_F(MoverObjects, WhatGoesAwayBetweenStepsEndsTheObjectNamingIt) {
    const FailureCase cases[] = {
        {"source folder renamed", "f", 1, "a/s", "a/s2", MoverState::SourceFailed, "a/s2/f"},
        {"source file renamed", "f", 1, "a/s/f", "a/s/g", MoverState::SourceFailed, "a/s/g"},
        {"target folder renamed", "f", 1, "b/t", "b/t2", MoverState::TargetFailed, "a/s/f"},
        {"target folder path is a file", "f", 0, "b/t", "file", MoverState::TargetFolderFailed,
         "a/s/f"},
        {"target folder gone before the finish", "dd", 1, "b/t/dd", "", MoverState::MetadataFailed,
         nullptr},
    };
    const std::string bytes = MoveKit::Pattern(15 * MiB, 21);
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::TempDir root;
        MoveKit::MapVolume(1, root.File("a"));
        MoveKit::MapVolume(2, root.File("b"));
        for (const char* d : {"a", "a/s", "b"}) ::mkdir(root.File(d).c_str(), 0755);
        const std::string name = c.name;
        if (name == "f")
            MoveKit::WriteFile(root.File("a/s/f"), bytes);
        else
            ::mkdir(root.File("a/s/" + name).c_str(), 0755);
        Mounter source{1}, target{2};
        std::unique_ptr<MoverObjectBase> m(
            CreateMoverObject(&source, &target, u"s", std::u16string(name.begin(), name.end()),
                              u"t", std::u16string(name.begin(), name.end())));
        ASSERT_NE(m, nullptr);
        for (int i = 0; i < c.disturb_after; ++i) {
            m->Step();
            ASSERT_LT(m->GetObjectState(), MoverState::Finished) << m->FailureText();
        }
        const std::string to = c.to;
        if (to == "file")
            MoveKit::WriteFile(root.File(c.from), "in the way");
        else if (to.empty())
            ASSERT_EQ(::rmdir(root.File(c.from).c_str()), 0);
        else
            ASSERT_EQ(::rename(root.File(c.from).c_str(), root.File(to).c_str()), 0);
        Run(m.get());
        EXPECT_EQ(m->GetObjectState(), c.state) << m->FailureText();
        EXPECT_FALSE(m->FailureText().empty());
        if (c.source_at) {
            EXPECT_TRUE(MoveKit::ReadFile(root.File(c.source_at)) == bytes);
        }
        source.Unmount();
        target.Unmount();
        MoveKit::ClearVolumes();
    }
}

TEST_F(MoverObjects, MoveBuffersAreMadeOnceAndAgainAfterTheirRelease) {
    uint8_t* read = GetMoveBuffer(false);
    uint8_t* swap = GetMoveBuffer(true);
    ASSERT_NE(read, nullptr);
    ASSERT_NE(swap, nullptr);
    EXPECT_NE(read, swap);
    EXPECT_EQ(GetMoveBuffer(false), read);
    // The whole block is usable.
    std::memset(read, 0xA5, size_t(kMoveBlock));
    EXPECT_EQ(read[kMoveBlock - 1], 0xA5);
    EXPECT_EQ(GetMoveBuffer(false, true), nullptr);
    EXPECT_NE(GetMoveBuffer(false), nullptr);
    ReleaseMoveBuffers();
}

}  // namespace

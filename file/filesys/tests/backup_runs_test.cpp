// Backup and restore runs through a driver's directory view, started the
// way the archive starts them (backup_entry and restore_entry send "BKUP"
// and "RSTR" first), over the tree test driver and with scripted objects.
#include "file/filesys/backup_runs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "file/filesys/adapters.h"
#include "file/filesys/dir_cache.h"
#include "file/tests/backup_test_util.h"
#include "file/tests/test_util.h"
#include "testkit/mem_disk.h"
#include "tree_driver.h"

namespace {

using filetest::Element;
using filetest::Elements;
using filetest::ListReader;
using filetest::Own;
using filetest::RecordingWriter;
using filetest::TestCallback;
using filetest::U32;
using filetest::U64;
using FsTest::PosixTree;
namespace Err = Processor::Err;

// A backup object that produces a given list of pieces. A piece may need a
// larger buffer than the object first asks for (its Read then answers 0
// and raises size), may ask for an alignment, and may be empty.
class Scripted : public FileSystemDriver::BackupObject {
public:
    // One successful Read hands out one piece. With 5000 bytes and first_size 100 the object
    // announces 100, the first Read copies nothing and raises size to 5000, and only the second
    // Read copies.
    struct Piece {
        int32_t kind;
        std::string bytes;
        uint32_t first_size = 0;  // not 0: asks for this little first
        uint32_t alignment = 1;
    };
    // Set runs before any Read, so kind, size and alignment already describe the first piece; with
    // an empty list the object is at its end from the start. The counter behind deleted must
    // outlive the object, because the destructor writes through it.
    explicit Scripted(std::vector<Piece> pieces, int* deleted = nullptr)
        : pieces_(std::move(pieces)), deleted_(deleted) {
        Set();
    }
    ~Scripted() override {
        if (deleted_) ++*deleted_;
    }
    // The buffer must have room for size bytes as the object last left it. A Read with too little
    // room leaves at_ alone, so the next call serves the same piece; a Read after the last piece
    // makes pieces_.at throw.
    uint32_t Read(void* buffer) override {
        const Piece& p = pieces_.at(at_);
        ++reads;
        // Taken before size is raised, so a piece that needs more room leaves two entries, for
        // example 100 and then 5000.
        offered.push_back(size);
        if (alignment > 1 && reinterpret_cast<uintptr_t>(buffer) % alignment != 0)
            misaligned = true;
        if (size < p.bytes.size()) {
            size = uint32_t(p.bytes.size());
            return 0;
        }
        std::memcpy(buffer, p.bytes.data(), p.bytes.size());
        // Advancing and calling Set overwrites kind, size and alignment with those of the next
        // piece. p still refers to the old piece, since the vector itself does not change, so the
        // return value below is right.
        ++at_;
        Set();
        return uint32_t(p.bytes.size());
    }

    int reads = 0;
    bool misaligned = false;
    std::vector<uint32_t> offered;

private:
    // Publishes the piece at at_ through the fields of the base. At the end only kind changes;
    // size and alignment keep their last values.
    void Set() {
        if (at_ >= pieces_.size()) {
            kind = FileSys::BackupKindEnd;
            return;
        }
        const Piece& p = pieces_[at_];
        kind = p.kind;
        // An empty piece announces 1 and not 0. Its Read then passes the size check, copies
        // nothing, moves on and returns 0 without having raised size, which tells it apart from a
        // request for more room.
        size = p.first_size ? p.first_size : std::max<uint32_t>(1, uint32_t(p.bytes.size()));
        alignment = p.alignment;
    }
    std::vector<Piece> pieces_;
    size_t at_ = 0;
    // Null when nobody counts deletions.
    int* deleted_;
};

// A writer whose elements fail when they are given data.
class FailingWriter : public file_backup_writer {
public:
    // The buffer belongs to the call and is freed when it returns. The error is recorded on the
    // stream, not thrown, and BackupOfAFolderGivesBackBothPins expects it as the result of the
    // whole run.
    struct Stream : file_backup_stream {
        void PutBuffer(std::unique_ptr<raw_data>) override {
            RecordError(COMMON_HERE, Err::WriteError);
        }
    };
    // Each call makes a new stream and keeps no pointer to it, so its lifetime is up to the
    // caller.
    file_backup_stream* OpenElement(uint8_t) override { return new Stream; }
};

// The driver works on disk by address and s points into the driver, so both depend on the order of
// teardown: the destructor body releases the driver first, and disk, a member, goes after it.
// Tests keep their views in local variables, which are gone before that.
struct Runs : ::testing::Test {
    TestSupport::MemDisk disk{64};
    PosixTree* driver;
    FsTest::TreeState* s;
    Runs() {
        driver = new PosixTree(&disk, 64);
        // The fixture's own reference, given back by ReleaseDriver in the destructor.
        AddRefDriver(driver);
        s = &driver->state;
    }
    ~Runs() override { ReleaseDriver(driver); }
    Own<rio_dir> Root() { return Own<rio_dir>(driver->RootDirectory()); }
    Own<rio_dir> Open(const char16_t* path) { return Own<rio_dir>(driver->OpenDirectory(path)); }

    // A null name sends no identifier, and the run is then for the directory behind the view and
    // not for an entry in it.
    Common::Error Backup(i_dir* dir, const char16_t* name, RecordingWriter& w,
                         backup_callback* cb = nullptr, uint32_t flags = 0) {
        backup_context c;
        c.writer = &w;
        c.callback = cb;
        c.flags = flags;
        if (!name) return backup_entry(dir, nullptr, c);
        the_identifier id(name, nullptr, 0);
        return backup_entry(dir, &id, c);
    }
    // Each call reads the list from its first element through a new reader, so one list can be
    // restored several times. fail_after counts elements: with 2 the reader gives two and then
    // fails, and SIZE_MAX is never reached.
    Common::Error Restore(o_dir* dir, const char16_t* name, const Elements& e,
                          backup_callback* cb = nullptr, uint32_t flags = 0,
                          size_t fail_after = SIZE_MAX) {
        ListReader reader(e, fail_after);
        restore_context c;
        c.reader = &reader;
        c.callback = cb;
        c.flags = flags;
        return restore_entry(dir, name, c);
    }
    // Counts the direct children of a node, where id 0 is the root. An id that is no longer in the
    // tree makes at throw.
    size_t Entries(uint32_t dir = 0) { return s->nodes.at(dir).children.size(); }
    bool NoTemporaryEntries(uint32_t dir = 0) {
        // Looks at the last four characters of the key, so a key A.TMP is compared from position
        // 1. A key that is only .TMP does not count, because at least one character must come
        // before it.
        for (auto& [key, id] : s->nodes.at(dir).children)
            if (key.size() > 4 && key.compare(key.size() - 4, 4, u".TMP") == 0) return false;
        return true;
    }
};

TEST_F(Runs, FileRoundTripThroughTheDriversObjects) {
    std::string data = filetest::Pattern(10000);
    uint32_t id = s->AddFile(0, u"a.txt", data);
    s->nodes.at(id).modified = 1234567;
    auto root = Root();
    RecordingWriter w;
    TestCallback cb;
    ASSERT_FALSE(Backup(root.get(), u"a.txt", w, &cb, FileSys::BackupFlagNoSecurity));
    EXPECT_EQ(s->last_backup_flags, FileSys::BackupFlagNoSecurity);
    ASSERT_EQ(w.elements.size(), 3u) << "the data pieces go into one stream";
    EXPECT_EQ(w.elements[0].kind, BackupElement::Attributes);
    EXPECT_EQ(w.elements[1].kind, BackupElement::Data);
    EXPECT_EQ(w.elements[1].bytes, data);
    EXPECT_EQ(w.elements[2].kind, BackupElement::Times);
    // Progress adds up the bytes of all kinds: 4 of attributes, 10000 of data and 16 for the two
    // 64-bit times, 10020 in total.
    EXPECT_EQ(cb.last, 4u + 10000u + 16u);
    // Attributes and times are one piece each and the data comes in four, so there are six reports
    // although only three streams were opened.
    EXPECT_EQ(cb.reports, 1 + 4 + 1) << "one report per piece";

    ASSERT_FALSE(Restore(root.get(), u"b.txt", w.elements, &cb, RestoreFlag::NoTimes));
    EXPECT_EQ(s->last_restore_flags, RestoreFlag::NoTimes);
    uint32_t b = s->Child(0, u"b.txt");
    EXPECT_EQ(s->nodes.at(b).data, data);
    // The time comes back although NoTimes was passed. What is checked is that the flag reaches
    // the driver; neither the run nor the test driver's object leaves the times out because of it.
    EXPECT_EQ(s->nodes.at(b).modified, 1234567);
    EXPECT_EQ(s->nodes.at(b).attributes, FileAttribute::Archive);
    EXPECT_TRUE(NoTemporaryEntries());
    EXPECT_EQ(Entries(), 2u);
    EXPECT_TRUE(root->Succeeded());
}

// A new stream begins when the kind differs from that of the piece before, not when the kind is
// new to the run. Kinds 1, 5, 1 therefore give three streams, while 4, 4, 5 gives two with the
// first pieces joined to abcd.
TEST_F(Runs, StreamsFollowTheKindsOfThePieces) {
    struct Case {
        const char* what;
        std::vector<Scripted::Piece> pieces;
        std::vector<std::pair<uint8_t, std::string>> streams;
    } cases[] = {
        {"1, 5, 1 open three streams",
         {{1, "AAAA"}, {5, std::string(16, 't')}, {1, "BBBB"}},
         {{1, "AAAA"}, {5, std::string(16, 't')}, {1, "BBBB"}}},
        {"two pieces of one kind share a stream",
         {{4, "ab"}, {4, "cd"}, {5, "t"}},
         {{4, "abcd"}, {5, "t"}}},
        {"a piece that needs a larger buffer",
         {{2, std::string(5000, 'x'), 100}},
         {{2, std::string(5000, 'x')}}},
        {"aligned pieces", {{4, std::string(700, 'y'), 0, 4096}}, {{4, std::string(700, 'y')}}},
        {"nothing at all", {}, {}},
    };
    // The file only gives the run a name to find. Its contents do not matter, as backup_factory
    // supplies the object that is read.
    s->AddFile(0, u"f", "");
    for (const Case& c : cases) {
        auto root = Root();
        RecordingWriter w;
        // Keep a copy of what the object saw: it is deleted by the run.
        std::vector<uint32_t> offered;
        bool misaligned = false;
        int reads = 0;
        // Set again in every round, because the lambda captures that round's case and result
        // variables by reference.
        s->backup_factory = [&](uint32_t) {
            struct Watching : Scripted {
                Watching(std::vector<Piece> p, std::vector<uint32_t>& o, bool& m, int& r)
                    : Scripted(std::move(p)), o_(o), m_(m), r_(r) {}
                // A derived destructor runs before the members of its base are destroyed, so
                // offered, misaligned and reads can still be copied out to the test's variables.
                ~Watching() override {
                    o_ = offered;
                    m_ = misaligned;
                    r_ = reads;
                }
                std::vector<uint32_t>& o_;
                bool& m_;
                int& r_;
            };
            return new Watching(c.pieces, offered, misaligned, reads);
        };
        ASSERT_FALSE(Backup(root.get(), u"f", w)) << c.what;
        ASSERT_EQ(w.elements.size(), c.streams.size()) << c.what;
        for (size_t i = 0; i < c.streams.size(); ++i) {
            EXPECT_EQ(w.elements[i].kind, c.streams[i].first) << c.what;
            EXPECT_EQ(w.elements[i].bytes, c.streams[i].second) << c.what;
        }
        EXPECT_FALSE(misaligned) << c.what;
        // Only the case with first_size 100 gets here. It has a single piece, so exactly two Reads
        // are expected, offered 100 and then 5000 bytes.
        if (!c.pieces.empty() && c.pieces[0].first_size) {
            ASSERT_EQ(offered.size(), 2u);
            EXPECT_EQ(offered[0], c.pieces[0].first_size);
            EXPECT_EQ(offered[1], c.pieces[0].bytes.size()) << "called again with more room";
        }
    }
}

// A new kind whose only Read answers 0 and ends the object leaves an empty
// stream of that kind.
TEST_F(Runs, AKindWithoutBytesLeavesAnEmptyStream) {
    // The first Read gives ABCD as kind 1 and announces kind 6; the second gives nothing and sets
    // kind 0. No byte of kind 6 ever arrives, so its stream has to be opened for the change of
    // kind and not for the first data.
    struct EmptyLast : FileSystemDriver::BackupObject {
        EmptyLast() {
            kind = 1;
            size = 4;
        }
        uint32_t Read(void* b) override {
            if (kind == 1) {
                std::memcpy(b, "ABCD", 4);
                kind = 6;
                return 4;
            }
            kind = 0;
            // size is still 4 as before the call, so this 0 is not a request for a larger buffer.
            return 0;
        }
    };
    s->AddFile(0, u"f", "");
    s->backup_factory = [](uint32_t) { return new EmptyLast; };
    RecordingWriter w;
    // The temporary view lives until the end of the full expression, which covers the whole run.
    ASSERT_FALSE(Backup(Root().get(), u"f", w));
    ASSERT_EQ(w.elements.size(), 2u);
    EXPECT_EQ(w.elements[1].kind, 6);
    EXPECT_EQ(w.elements[1].bytes, "");
}

// The attributes decide whether a file or a folder is made, so a list without usable attributes
// gives the run nothing to create. The entry count stays at 1, for the file keep, after both
// attempts.
TEST_F(Runs, RestoreWithoutStreamsFailsAndCreatesNothing) {
    s->AddFile(0, u"keep", "k");
    auto root = Root();
    Common::Error e = Restore(root.get(), u"new", {});
    EXPECT_EQ(e.Code(), Err::Corrupted);
    EXPECT_EQ(Entries(), 1u);
    EXPECT_FALSE(s->Has(0, u"new"));
    Common::Error shortattr = Restore(root.get(), u"new", {{1, "ab"}});
    EXPECT_EQ(shortattr.Code(), Err::Corrupted) << "attributes shorter than 4 bytes";
    EXPECT_EQ(Entries(), 1u);
}

TEST_F(Runs, FolderFromItsAttributesIsMadeOrTaken) {
    auto root = Root();
    // Kind 1 carries the attributes as 32 bits and kind 5 two 64-bit times, of which the first,
    // 777, is expected as the modification time.
    const Elements folder = {{1, U32(FileAttribute::Folder | FileAttribute::Hidden)},
                             {5, U64(777) + U64(888)}};
    ASSERT_FALSE(Restore(root.get(), u"d", folder));
    uint32_t d = s->Child(0, u"d");
    EXPECT_EQ(s->nodes.at(d).kind, FileType::Directory);
    EXPECT_EQ(s->nodes.at(d).attributes, FileAttribute::Folder | FileAttribute::Hidden);
    EXPECT_EQ(s->nodes.at(d).modified, 777);
    s->AddFile(d, u"inside", "i");
    ASSERT_FALSE(Restore(root.get(), u"d", folder)) << "an existing folder is taken";
    // The same node id shows that the folder was not removed and made again, which would have lost
    // the file inside it.
    EXPECT_EQ(s->Child(0, u"d"), d);
    EXPECT_TRUE(s->Has(d, u"inside"));

    // A file of that name is not a folder to restore into.
    s->AddFile(0, u"f", "data");
    Common::Error e = Restore(root.get(), u"f", folder);
    EXPECT_EQ(e.Code(), Err::OpenError);
    EXPECT_EQ(s->nodes.at(s->Child(0, u"f")).data, "data");
    // ... nor is a folder replaced by a file.
    Common::Error f = Restore(root.get(), u"d", {{1, U32(0)}, {4, "x"}});
    // The code differs from the OpenError above: there an existing entry could not be opened as a
    // folder, here a file could not be put in the place of one.
    EXPECT_EQ(f.Code(), Err::CreateError);
    EXPECT_TRUE(s->Has(d, u"inside"));
    EXPECT_TRUE(NoTemporaryEntries());
    // The folder is pinned by nobody now: it can go once it is empty.
    s->Detach(d, u"inside");
    root->RemoveDirectory(u"d");
    EXPECT_TRUE(root->Succeeded()) << root->ErrorCode();
}

// A restore over an existing file leaves it as it was unless it completes.
TEST_F(Runs, AFailedRestoreLeavesTheExistingFileAsItWas) {
    const std::string old_data = filetest::Pattern(10000, 7);
    // Longer than 300000 bytes, so that the failure at that position comes after part of the data
    // was already taken.
    const std::string new_data = filetest::Pattern(600000, 9);
    uint32_t old_id = s->AddFile(0, u"a.txt", old_data);
    s->AddFile(0, u"other", "o");
    auto root = Root();
    const Elements e = {{1, U32(FileAttribute::Archive)}, {4, new_data}, {5, U64(5) + U64(6)}};
    // Each row switches on one failure and leaves the others out of reach with ~0ull and SIZE_MAX.
    // With reader_fails at 2 the attributes and all 600000 data bytes arrive and only the times do
    // not, so even complete data must not replace the file before the run has ended well.
    struct Case {
        const char* what;
        uint64_t fail_at;     // bytes of data the restore object takes
        size_t reader_fails;  // elements before the reader fails
        bool cancel;
        uint32_t code;
    } cases[] = {
        {"the volume fills up in the middle", 300000, SIZE_MAX, false, Err::DiskFull},
        {"the very first block fails", 0, SIZE_MAX, false, Err::DiskFull},
        {"the archive breaks after the data", ~0ull, 2, false, Err::ReadError},
        {"cancelled after the first piece", ~0ull, SIZE_MAX, true, Err::Cancelled},
    };
    for (const Case& c : cases) {
        s->fail_restore_at = c.fail_at;
        TestCallback cb;
        // 0 means that the callback never cancels, as the rows with other error codes need.
        cb.cancel_after = c.cancel ? 1 : 0;
        Common::Error r = Restore(root.get(), u"a.txt", e, &cb, 0, c.reader_fails);
        EXPECT_EQ(r.Code(), c.code) << c.what;
        ASSERT_TRUE(s->Has(0, u"a.txt")) << c.what;
        // An unchanged id is a stronger check than the name or the bytes: the old node itself is
        // still there, not a copy put back in its place.
        EXPECT_EQ(s->Child(0, u"a.txt"), old_id) << c.what;
        EXPECT_TRUE(s->nodes.at(old_id).data == old_data) << c.what << ": byte-identical";
        EXPECT_EQ(Entries(), 2u) << c.what << ": no temporary entry behind";
    }
    // Completed, it takes the name; what was there is gone.
    s->fail_restore_at = ~0ull;
    ASSERT_FALSE(Restore(root.get(), u"a.txt", e));
    uint32_t now = s->Child(0, u"a.txt");
    // A completed restore builds a new node that takes over the name, and the old node leaves the
    // tree.
    EXPECT_NE(now, old_id);
    EXPECT_TRUE(s->nodes.at(now).data == new_data);
    EXPECT_EQ(s->nodes.count(old_id), 0u);
    EXPECT_EQ(Entries(), 2u);
    EXPECT_TRUE(NoTemporaryEntries());
}

// Calls BackupEntry and RestoreEntry directly, a level below the view. There the caller holds the
// driver lock and errors arrive as exceptions. The runs let go of the lock between pieces, so a
// cancelled run must take it again before it throws.
TEST_F(Runs, CancelBetweenPiecesHoldsTheLockAgainOnReturn) {
    s->AddFile(0, u"big", filetest::Pattern(30000));
    FileSys::GetDirectory(driver, 0);
    // Tries the lock from another thread, because a try by the thread that may own it says nothing
    // reliable about others. A successful try is undone at once, and get waits for the task, so
    // the probe leaves the lock as it found it.
    auto held_elsewhere = [&] {
        return std::async(std::launch::async,
                          [&] {
                              bool got = driver->DriverLock().TryLock();
                              if (got) driver->DriverLock().Unlock();
                              return !got;
                          })
            .get();
    };
    TestCallback cb;
    cb.cancel_after = 2;
    RecordingWriter w;
    backup_context bc{&w, &cb, 0};
    // Needed in the second round only, so the one reader never has to start over.
    ListReader reader({{1, U32(0)}, {4, filetest::Pattern(700000)}});
    restore_context rc{&reader, &cb, 0};
    for (bool backup : {true, false}) {
        // Both rounds share the callback, so the cancelled state and the count of the backup must
        // not carry over into the restore.
        cb.cancelled = false;
        cb.reports = 0;
        uint32_t code = 0;
        driver->DriverLock().Lock();
        try {
            auto* dir = FileSys::ResolvePath(driver, u"/");
            if (backup) {
                // The iterator is owned inside the try block, so it is destroyed while the lock is
                // still held, also when the run throws.
                std::unique_ptr<FileSystemDriver::IteratorObject> it(dir->Find(u"big"));
                FileSys::BackupEntry(driver, dir, it.get(), bc);
            } else {
                FileSys::RestoreEntry(driver, dir, u"fresh", rc);
            }
        } catch (const Common::Error& e) {
            code = e.Code();
        }
        EXPECT_EQ(code, Err::Cancelled) << backup;
        EXPECT_TRUE(held_elsewhere()) << "the caller's lock is held again";
        driver->DriverLock().Unlock();
        // One Unlock must free the lock completely. Had the run locked once too often on its way
        // out, it would still be held.
        EXPECT_FALSE(held_elsewhere());
        EXPECT_EQ(cb.reports, 2) << "stopped between two pieces";
    }
    EXPECT_FALSE(s->Has(0, u"fresh"));
    EXPECT_TRUE(NoTemporaryEntries());
    EXPECT_EQ(FileSys::ResolvePath(driver, u"/")->Count(), 0) << "pins given back";
}

// Other users of the volume are served between two pieces.
TEST_F(Runs, AnotherReaderFinishesDuringALongBackup) {
    // With pieces of 1000 bytes the 200000 bytes take 200 data pieces, well above the 100 reports
    // expected at the end.
    s->piece = 1000;
    s->AddFile(0, u"big", filetest::Pattern(200000));
    const std::string other = filetest::Pattern(50000, 3);
    s->AddFile(0, u"other", other);
    std::promise<void> started;
    std::atomic<bool> backup_done{false};
    std::atomic<bool> reader_done{false};
    std::atomic<bool> reader_first{false};
    std::string got;
    std::thread reader([&] {
        // Waits for the first progress report, so the reader starts only once the backup is under
        // way.
        started.get_future().wait();
        auto root = Root();
        Own<ri_file> f(root->OpenFile(u"other", true));
        if (f) {
            std::vector<char> b(4096);
            for (;;) {
                uint32_t n = 0;
                f->Read(b.data(), uint32_t(b.size()), n);
                if (n == 0 || f->Failed()) break;
                got.append(b.data(), n);
            }
        }
        // Must be worked out before reader_done is set. That flag lets the waiting callback go on,
        // and the backup could then finish and set backup_done before it is looked at here.
        reader_first = !backup_done;
        reader_done = true;
    });
    struct Waiting : TestCallback {
        std::promise<void>* started;
        std::atomic<bool>* done;
        void report_progress(uint64_t n) override {
            TestCallback::report_progress(n);
            // Only the first report signals and waits. A second set_value on the same promise
            // would throw.
            if (reports != 1) return;
            started->set_value();
            // Without the driver lock here: the reader can finish.
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // The time limit keeps a run that holds the lock while it reports from blocking for
            // good against a reader that waits for that lock.
            while (!*done && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } cb;
    cb.started = &started;
    cb.done = &reader_done;
    RecordingWriter w;
    Common::Error e = Backup(Root().get(), u"big", w, &cb);
    backup_done = true;
    // got is a plain string written by the reader thread, so it may be read only after the join.
    reader.join();
    EXPECT_FALSE(e);
    EXPECT_TRUE(reader_first) << "the second reader finished while the backup ran";
    EXPECT_TRUE(got == other);
    EXPECT_GT(cb.reports, 100);
}

// "BKUP" with a folder: both the folder and its parent are pinned for the
// run and given back on every path, so the folder can be removed after.
TEST_F(Runs, BackupOfAFolderGivesBackBothPins) {
    uint32_t sub = s->AddDir(0, u"sub");
    auto view = Open(u"/sub");
    for (bool fail : {false, true}) {
        RecordingWriter ok;
        FailingWriter bad;
        backup_context c;
        // The two writers have different pointer types, and the conditional operator needs a
        // common one; the cast on one side lets the other convert to the base.
        c.writer = fail ? static_cast<file_backup_writer*>(&bad) : &ok;
        Common::Error e = backup_entry(view.get(), nullptr, c);
        EXPECT_EQ(e.Code(), fail ? Err::WriteError : 0u);
        if (!fail) {
            ASSERT_FALSE(ok.elements.empty());
            EXPECT_EQ(Processor::Bytes::GetLe32(
                          reinterpret_cast<const uint8_t*>(ok.elements[0].bytes.data())),
                      FileAttribute::Folder)
                << "the folder's own object produced it";
        }
        // The pins are read under the driver lock, after the successful and after the failing run.
        // A count left above 0 would mean that a run kept its pin.
        driver->DriverLock().Lock();
        EXPECT_EQ(FileSys::ResolvePath(driver, u"/")->Count(), 0);
        EXPECT_EQ(FileSys::ResolvePath(driver, u"/sub")->Count(), 0);
        driver->DriverLock().Unlock();
    }
    auto root = Root();
    // The view opened on sub is still alive at this point, so the removal is also expected to work
    // with a view on the folder.
    root->RemoveDirectory(u"sub");
    EXPECT_TRUE(root->Succeeded()) << std::hex << root->ErrorCode();
    EXPECT_EQ(s->nodes.count(sub), 0u);
}

TEST_F(Runs, FileOpenForWritingIsNotBackedUp) {
    s->AddFile(0, u"busy", "b");
    auto root = Root();
    Own<rio_file> writer(root->OpenFileReadWrite(u"busy", false));
    ASSERT_TRUE(writer);
    RecordingWriter w;
    EXPECT_EQ(Backup(root.get(), u"busy", w).Code(), Err::OpenError);
    EXPECT_TRUE(w.elements.empty()) << "no stream opened";
    // Closing the handle is the only change between the two runs, so the refusal above was due to
    // the open writer.
    writer.reset();
    EXPECT_FALSE(Backup(root.get(), u"busy", w));
}

TEST_F(Runs, OtherEntriesAskTheirDirectory) {
    auto root = Root();
    root->SymLink(u"link", u"target/x");
    // SymLink reports through the error state of the view, not through a return value.
    ASSERT_TRUE(root->Succeeded());
    RecordingWriter w;
    ASSERT_FALSE(Backup(root.get(), u"link", w));
    ASSERT_FALSE(w.elements.empty());
    EXPECT_EQ(w.elements[0].kind, BackupElement::Attributes);
}

// Without backup or restore in the driver the view answers 0x4000e and the
// generic element routines run through the view instead.
TEST_F(Runs, DriverWithoutBackupLeavesItToTheGenericRoutines) {
    s->backup = s->restore = false;
    const std::string data = filetest::Pattern(40000);
    uint32_t id = s->AddFile(0, u"f", data);
    s->nodes.at(id).mode = 0640;
    s->nodes.at(id).uid = 12;
    auto root = Root();
    RecordingWriter w;
    ASSERT_FALSE(Backup(root.get(), u"f", w));
    // Other elements may lie between the data and the last one, so the test fixes only the first
    // two and the last.
    ASSERT_GE(w.elements.size(), 3u);
    EXPECT_EQ(w.elements[0].kind, BackupElement::Attributes);
    EXPECT_EQ(w.elements[1].kind, BackupElement::Data);
    EXPECT_TRUE(w.elements[1].bytes == data);
    EXPECT_EQ(w.elements.back().kind, BackupElement::Posix) << "mode and owner from the view";

    ASSERT_FALSE(Restore(root.get(), u"g", w.elements));
    uint32_t g = s->Child(0, u"g");
    EXPECT_TRUE(s->nodes.at(g).data == data);
    // The new file can only have got mode 0640 and owner 12 from the recorded elements, since
    // nothing else sets them on it.
    EXPECT_EQ(s->nodes.at(g).mode, 0640u);
    EXPECT_EQ(s->nodes.at(g).uid, 12u);
}

// A name with a separator, and the two names that stand for a directory itself and its parent,
// would lead away from an entry of this folder.
TEST_F(Runs, NamesForRestoreMustBePlain) {
    auto root = Root();
    for (const char16_t* name : {u"a/b", u"..", u"."}) {
        RestoreEntryMessage m;
        // The attributes are complete and describe a plain file, so the name is the only reason
        // left to refuse.
        ListReader reader({{1, U32(0)}});
        m.context.reader = &reader;
        m.name = name;
        // The message goes straight to the view, so the result is read from the view's error
        // state.
        root->Control(&m);
        EXPECT_EQ(root->ErrorCode(), Err::NotFound);
    }
    EXPECT_EQ(Entries(), 0u);
}

}  // namespace

namespace {

// Several users of one volume at once, each backing up its own file and
// restoring it under a new name while the others do the same: every call
// into the driver is serialised by its lock, none is lost.
TEST_F(Runs, ConcurrentBackupsAndRestoresOfOneVolume) {
    // Small pieces give many points at which the lock can change hands: 20000 bytes in pieces of
    // 700 make 29.
    s->piece = 700;
    constexpr int kThreads = 4, kRounds = 8;
    std::vector<std::string> data;
    for (int t = 0; t < kThreads; ++t) {
        // Lengths run from 20000 to 29000 and each file has its own pattern, so bytes that end up
        // in another thread's file show in the comparison. The vector is complete before the first
        // thread starts and is only read afterwards.
        data.push_back(filetest::Pattern(20000 + 3000 * t, 40 + t));
        s->AddFile(0, u"src" + std::u16string(1, char16_t(u'0' + t)), data.back());
    }
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::u16string digit(1, char16_t(u'0' + t));
            auto root = Root();
            for (int r = 0; r < kRounds; ++r) {
                RecordingWriter w;
                std::u16string src = u"src" + digit;
                if (Backup(root.get(), src.c_str(), w)) ++failures;
                std::u16string copy = u"copy" + digit;
                // From the second round on the copy already exists, so this restore replaces a
                // file while the other threads are at work.
                if (Restore(root.get(), copy.c_str(), w.elements)) ++failures;
                Own<ri_file> f(root->OpenFile(copy.c_str(), false));
                if (!f) {
                    ++failures;
                    continue;
                }
                std::string back;
                std::vector<char> b(4096);
                // n starts at 1 only to enter the loop; a Read that gives 0 bytes ends it.
                for (uint32_t n = 1; n;) {
                    f->Read(b.data(), uint32_t(b.size()), n);
                    back.append(b.data(), n);
                }
                if (back != data[size_t(t)]) ++failures;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    // Four sources and four copies make 8, however many rounds ran, because each round reuses the
    // name of its copy.
    EXPECT_EQ(Entries(), size_t(2 * kThreads));
    EXPECT_TRUE(NoTemporaryEntries());
}

}  // namespace

// Power cuts during a write-back. A volume made by mkfs.fat and filled by
// mcopy gets one change through the driver (a rewrite, a growth, a shrink,
// a removal, a new file in a full folder) over a disk whose writes stop
// for good after the k-th one, for every k up to the run that is not cut.
// After each cut the image is judged by the outside tools:
// - fsck.fat -n says nothing but what a cut in a sound order may leave:
//   "FATs differ but appear to be intact. Using first FAT." (the first
//   copy is written first), "Reclaimed N unused clusters" (allocated,
//   named by nothing), "File size is N bytes, cluster chain length is > M
//   bytes. Truncating file to N bytes." (a chain longer than its size, the
//   file whole at that size) and "Free cluster summary uninitialized" (the
//   count reads "unknown" while the table changes); never a chain through
//   a free cluster, a shared cluster or a damaged folder;
// - mcopy reads every file either as it was or as the change makes it.
// The run that is not cut must leave a volume fsck.fat finds clean.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fat_image.h"
#include "fdisk/ver2/error_simulation.h"
#include "fdisk/ver2/image_file_disk.h"
#include "file/filesys/fat/fat_driver.h"
#include "file/filesys/windows_view.h"
#include "processor/errors_runtime.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace {

template <class T>
using Own = std::unique_ptr<T>;

// The power cut: the first `left` writes reach the disk, none after them.
class CutAfter final : public Fdisk::ErrorSimulation::ErrorDescription {
public:
    explicit CutAfter(uint64_t left) : left_(left) {}
    Common::Error Apply(int, uint64_t, void*, uint64_t) override {
        if (left_ == 0) {
            cut_ = true;
            return Common::Error(COMMON_HERE, Processor::Err::WriteError);
        }
        --left_;
        return {};
    }
    bool Cut() const { return cut_; }

private:
    uint64_t left_;
    bool cut_ = false;
};

std::string Text(size_t n, uint32_t seed) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = char('A' + (seed * 7 + i * 3 + i / 61) % 26);
    return s;
}

// Path below "::/" (folders with "/") -> contents; absent: not there.
using State = std::map<std::string, std::optional<std::string>>;

struct Width {
    int bits;
    uint64_t kib;
    // Table entries per sector and the first cluster mcopy takes: the
    // growing file is put so that it ends at its table sector's end.
    uint32_t per_sector;
    uint32_t first_free;
};

const Width kWidths[] = {
    {12, 1440, 341, 2},
    {16, 16384, 256, 2},
    {32, 34816, 128, 3},
};

constexpr uint32_t kCluster = 512;

// What mcopy puts on the volume before the change.
State Before(const Width& w) {
    State s;
    s["FILLER.BIN"] = Text(size_t(w.per_sector - 3 - w.first_free) * kCluster, 1);
    s["GROW.TXT"] = Text(3 * kCluster - 100, 2);
    s["REWRITE.TXT"] = Text(1300, 3);
    s["SHRINK.TXT"] = Text(2000, 4);
    s["DELETE.TXT"] = Text(1500, 5);
    s["KEEP.TXT"] = Text(900, 6);
    s["MOVE.TXT"] = Text(1100, 30);
    // ".", ".." and these fill the folder's one cluster.
    for (int i = 0; i < 14; ++i) s["SUB/F" + std::to_string(10 + i) + ".TXT"] = Text(30, 7 + i);
    // One entry left in the folder's cluster.
    for (int i = 0; i < 13; ++i) s["SUB2/G" + std::to_string(10 + i) + ".TXT"] = Text(20, 9 + i);
    return s;
}

bool WriteAll(ro_file* f, const std::string& content) {
    for (size_t at = 0; at < content.size();) {
        const uint32_t n = uint32_t(std::min<size_t>(content.size() - at, 700));
        uint32_t done = 0;
        f->Write(content.data() + at, n, done);
        if (f->Failed() || done != n) return false;
        at += n;
    }
    return true;
}

struct Case {
    const char* what;
    // The change through the view; false when the driver reported a
    // failure (as a cut makes it).
    std::function<bool(rio_dir*)> change;
    // The state the change leaves.
    std::function<void(State&)> after;
    // A file moved: found under one name at least. A cut between its two
    // entries leaves both, which fsck.fat reports as clusters shared.
    std::vector<std::string> moved = {};
};

const std::string kRewritten = Text(2100, 40);
const std::string kGrowth = Text(1000, 41);
const std::string kNewInSub = Text(1200, 42);
const std::string kNewInRoot = Text(1400, 43);

const Case kCases[] = {
    {"rewrite",
     [](rio_dir* root) {
         Own<ro_file> f(root->CreateFile(u"REWRITE.TXT", false, nullptr));
         if (!f || f->Failed() || !WriteAll(f.get(), kRewritten)) return false;
         f->Flush();
         return f->Succeeded();
     },
     [](State& s) { s["REWRITE.TXT"] = kRewritten; }},
    {"growth",
     [](rio_dir* root) {
         Own<rio_file> f(root->OpenFileReadWrite(u"GROW.TXT", false));
         if (!f || f->Failed()) return false;
         f->SeekEnd(0);
         if (!WriteAll(f.get(), kGrowth)) return false;
         f->Flush();
         return f->Succeeded();
     },
     [](State& s) { s["GROW.TXT"] = *s["GROW.TXT"] + kGrowth; }},
    {"shrink",
     [](rio_dir* root) {
         Own<rio_file> f(root->OpenFileReadWrite(u"SHRINK.TXT", false));
         if (!f || f->Failed()) return false;
         f->SetSize(700);
         f->Flush();
         return f->Succeeded();
     },
     [](State& s) { s["SHRINK.TXT"] = s["SHRINK.TXT"]->substr(0, 700); }},
    {"delete",
     [](rio_dir* root) {
         root->RemoveFile(u"DELETE.TXT");
         if (root->Failed()) return false;
         // What callers do once their changes are made.
         auto* view = dynamic_cast<FileSystemDriverWindows::DirReference*>(root);
         return view && !view->Driver()->write_back();
     },
     [](State& s) { s.erase("DELETE.TXT"); }},
    // The new file is given the clusters the removal freed, the lowest
    // free ones.
    {"delete, then a new file",
     [](rio_dir* root) {
         root->RemoveFile(u"DELETE.TXT");
         if (root->Failed()) return false;
         Own<ro_file> f(root->CreateFile(u"NEW.TXT", false, nullptr));
         if (!f || f->Failed() || !WriteAll(f.get(), kNewInRoot)) return false;
         f->Flush();
         return f->Succeeded();
     },
     [](State& s) {
         s.erase("DELETE.TXT");
         s["NEW.TXT"] = kNewInRoot;
     }},
    // The new name's entries run over the end of the folder's cluster.
    {"new file across a folder's cluster end",
     [](rio_dir* root) {
         Own<rio_dir> sub(root->OpenDirectory(u"SUB2"));
         if (!sub || sub->Failed()) return false;
         Own<ro_file> f(sub->CreateFile(u"A new long name.txt", false, nullptr));
         if (!f || f->Failed() || !WriteAll(f.get(), kNewInSub)) return false;
         f->Flush();
         return f->Succeeded();
     },
     [](State& s) { s["SUB2/A new long name.txt"] = kNewInSub; }},
    {"move into a folder",
     [](rio_dir* root) {
         root->Rename(u"MOVE.TXT", u"SUB2\\MOVED.TXT");
         return root->Succeeded();
     },
     [](State& s) {
         s["SUB2/MOVED.TXT"] = s["MOVE.TXT"];
         s.erase("MOVE.TXT");
     },
     {"MOVE.TXT", "SUB2/MOVED.TXT"}},
    {"new file in a full folder",
     [](rio_dir* root) {
         Own<rio_dir> sub(root->OpenDirectory(u"SUB"));
         if (!sub || sub->Failed()) return false;
         Own<ro_file> f(sub->CreateFile(u"A new long name.txt", false, nullptr));
         if (!f || f->Failed() || !WriteAll(f.get(), kNewInSub)) return false;
         f->Flush();
         return f->Succeeded();
     },
     [](State& s) { s["SUB/A new long name.txt"] = kNewInSub; }},
};

// The files on the image as mcopy reads them; false when it cannot.
bool ReadBack(const std::string& img, const std::string& folder, State& got, std::string& why) {
    std::filesystem::create_directories(folder);
    auto r = TestSupport::RunTool({"mcopy", "-s", "-n", "-i", img, "::/*", folder + "/"});
    if (r.status != 0) {
        why = "mcopy: " + r.err;
        return false;
    }
    for (auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (e.is_directory()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        got[e.path().string().substr(folder.size() + 1)] = bytes;
    }
    return true;
}

// The lines of fsck.fat -n that a cut in a sound order may leave; empty
// when every line is one of them, else the first other one.
std::string Unexpected(const std::string& out, bool clean, bool moved) {
    static const std::regex allowed[] = {
        std::regex(R"(fsck\.fat \S+ \(.*\))"),
        std::regex(R"(\S+: \d+ files, \d+/\d+ clusters)"),
        std::regex(R"(Leaving filesystem unchanged\.)"),
        std::regex(R"()"),
    };
    static const std::regex after_cut[] = {
        std::regex(R"(FATs differ but appear to be intact\.)"),
        std::regex(R"(  Using first FAT\.)"),
        std::regex(R"(Reclaimed \d+ unused clusters? \(\d+ bytes\)\.)"),
        std::regex(R"(Free cluster summary uninitialized \(should be \d+\))"),
    };
    static const std::regex size_line(
        R"(  File size is (\d+) bytes, cluster chain length is > \d+ bytes\.)");
    static const std::regex truncate_line(R"(  Truncating file to (\d+) bytes\.)");
    // Both names of a moved file on the same chain: fsck.fat keeps the
    // first and would empty the second.
    static const std::regex shared[] = {
        std::regex(R"(\S.*  and)"),
        std::regex(R"(  share clusters\.)"),
        std::regex(R"(  Truncating second to 0 bytes\.)"),
        std::regex(R"(  File size is \d+ bytes, cluster chain length is 0 bytes\.)"),
        std::regex(R"(  Truncating file to 0 bytes\.)"),
    };
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        bool ok = false;
        for (const auto& re : allowed) ok = ok || std::regex_match(l, re);
        if (!clean) {
            for (const auto& re : after_cut) ok = ok || std::regex_match(l, re);
            // A path, then a chain longer than the size: fsck.fat would cut
            // the chain to the size, and the file stays whole.
            std::smatch size, cut;
            if (!ok && !l.empty() && l[0] == '/' && i + 2 < lines.size() &&
                std::regex_match(lines[i + 1], size, size_line) &&
                std::regex_match(lines[i + 2], cut, truncate_line) && size[1] == cut[1]) {
                ok = true;
                i += 2;
            }
        }
        if (!ok && !clean && moved) {
            for (const auto& re : shared) ok = ok || std::regex_match(l, re);
            ok = ok || (!l.empty() && l[0] == '/');
        }
        if (!ok) return l;
    }
    return "";
}

struct Base {
    TestSupport::TempDir tmp;
    std::string img = tmp.File("base.img");
    std::vector<uint8_t> bytes;
};

void MakeBase(const Width& w, const State& files, Base& base) {
    auto mkfs = TestSupport::RunTool({"mkfs.fat", "-C", "-F", std::to_string(w.bits), "-s", "1",
                                      "-f", "2", base.img, std::to_string(w.kib)});
    ASSERT_EQ(mkfs.status, 0) << mkfs.err;
    // The filler first, so that the growing file ends a table sector and
    // its new clusters are entered in another one.
    std::vector<std::string> order = {"FILLER.BIN", "GROW.TXT"};
    for (const auto& [path, content] : files)
        if (path != "FILLER.BIN" && path != "GROW.TXT") order.push_back(path);
    for (const std::string& path : order) {
        if (path == order[2]) {
            for (const char* folder : {"::/SUB", "::/SUB2"})
                ASSERT_EQ(TestSupport::RunTool({"mmd", "-i", base.img, folder}).status, 0);
        }
        const std::string host = base.tmp.Write("put", *files.at(path));
        auto r = TestSupport::RunTool({"mcopy", "-i", base.img, host, "::/" + path});
        ASSERT_EQ(r.status, 0) << path << ": " << r.err;
    }
    auto chain = TestSupport::RunTool({"mshowfat", "-i", base.img, "::/GROW.TXT"});
    EXPECT_EQ(chain.out, "::/GROW.TXT <" + std::to_string(w.per_sector - 3) + "-" +
                             std::to_string(w.per_sector - 1) + ">\n");
    auto fsck = TestSupport::RunTool({"fsck.fat", "-n", base.img});
    ASSERT_EQ(fsck.status, 0) << fsck.out;
    base.bytes = FatTest::ReadFile(base.img);
}

TEST(FatWriteCutIntegration, EveryCutLeavesASoundVolumeWithEachFileOldOrNew) {
    if (!TestSupport::RequireTools({"mkfs.fat", "fsck.fat", "mcopy", "mmd", "mshowfat"})) return;
    for (const Width& w : kWidths) {
        const State before = Before(w);
        Base base;
        MakeBase(w, before, base);
        if (HasFatalFailure()) return;
        for (const Case& c : kCases) {
            State after = before;
            c.after(after);
            uint64_t k = 0;
            for (;; ++k) {
                SCOPED_TRACE(testing::Message() << "FAT" << w.bits << ", " << c.what
                                                << ", writes before the cut: " << k);
                TestSupport::TempDir run;
                const std::string img = run.File("v.img");
                FatTest::WriteFile(img, base.bytes);
                auto cut = std::make_shared<CutAfter>(k);
                {
                    Fdisk::ImageFileDisk file(img);
                    Fdisk::ErrorSimulation::SimpleDiskErrorMapper disk(&file);
                    const uint64_t sectors = base.bytes.size() / kCluster;
                    disk.AddError(3, 0, sectors, cut);
                    FATDriver* d = FATDriver::TryCreate(&disk, 0, sectors, nullptr);
                    ASSERT_NE(d, nullptr);
                    AddRefDriver(d);
                    bool reported;
                    {
                        Own<rio_dir> root(d->RootDirectory());
                        reported = c.change(root.get());
                    }
                    ReleaseDriver(d);
                    // A cut is reported, never taken for success.
                    EXPECT_EQ(reported, !cut->Cut());
                }
                auto fsck = TestSupport::RunTool({"fsck.fat", "-n", img});
                EXPECT_TRUE(fsck.status == 0 || (cut->Cut() && fsck.status == 1)) << fsck.out;
                EXPECT_EQ(Unexpected(fsck.out, !cut->Cut(), !c.moved.empty()), "") << fsck.out;

                State got;
                std::string why;
                EXPECT_TRUE(ReadBack(img, run.File("out"), got, why)) << why;
                if (!c.moved.empty()) {
                    EXPECT_TRUE(got.count(c.moved[0]) || got.count(c.moved[1]))
                        << "the moved file is under neither name";
                }
                for (const auto& [path, content] : got)
                    EXPECT_TRUE(before.count(path) || after.count(path)) << "unknown " << path;
                State all = before;
                all.insert(after.begin(), after.end());
                for (const auto& [path, unused] : all) {
                    const auto g = got.count(path) ? got[path] : std::nullopt;
                    const auto o = before.count(path) ? before.at(path) : std::nullopt;
                    const auto n = after.count(path) ? after.at(path) : std::nullopt;
                    if (cut->Cut())
                        EXPECT_TRUE(g == o || g == n)
                            << path << " is neither old nor new: "
                            << (g ? std::to_string(g->size()) + " bytes" : "absent");
                    else
                        EXPECT_TRUE(g == n) << path << " is not what the change makes";
                }
                if (!cut->Cut() || HasFailure()) break;
            }
            // The change takes several writes, and each was cut once.
            EXPECT_GE(k, 3u) << c.what;
            RecordProperty(std::string("FAT") + std::to_string(w.bits) + " " + c.what, int(k));
            if (HasFailure()) return;
        }
    }
}

}  // namespace

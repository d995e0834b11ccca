// The seeds of the pit-section fuzz target are pit sections written by our
// own writer. With ARCHIVE_WRITE_SEEDS=<folder> the test writes them there
// (to renew the committed files); it always checks that every committed
// seed reads back as the pits it was made of.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "archive/header.h"
#include "archive/tests/archive_test_util.h"

using namespace Archive;
using ArchiveTest::StringInput;
using ArchiveTest::StringOutput;
namespace B = Processor::Bytes;

namespace {

// The name doubles as the file name in the seeds folder, and bytes holds a section with its
// trailer behind it. The two counts are what Judge has to find in those bytes, so a change to a
// tree in MakeSeeds needs its count changed too.
struct Seed {
    std::string name;
    std::string bytes;
    uint32_t pits;   // pit headers in the section
    uint64_t items;  // items in the newest tree
};

// The section is the first thing written to an empty output, so its position is 0 and the trailer
// carries that 0. The trailer goes to the file directly because it is not a record of the writer.
std::string Section(PitData& pit) {
    StringOutput out;
    BufferUsurerImpl pool;
    UsurerFileWriter file(&out, &pool);
    WriterImpl writer(&file, &pool, 6);
    uint64_t position = 0;
    Common::Error e;
    EXPECT_TRUE(pit.WriteHeaderSection(writer, &file, 0, position, e, false));
    EXPECT_NO_THROW(WriteTrailer(&file, position));
    return out.bytes;
}

std::unique_ptr<Header::Item> Item(const char16_t* name, uint32_t type, uint64_t start,
                                   uint64_t stored) {
    auto item = std::make_unique<Header::Item>(name, name, 1700000000000ull, 0x1234, start, type,
                                               stored * 3, 1, 0);
    item->SetStoredLength(stored);
    return item;
}

std::vector<Seed> MakeSeeds() {
    std::vector<Seed> seeds;
    {
        PitData pit(PitHeader(u"", u"", 0, 0, 0, 2, 2));
        seeds.push_back({"empty_pit", Section(pit), 1, 0});
    }
    {
        PitData pit(PitHeader(u"first backup", u"secret", 0, 0, 0, 2, 7));
        auto docs = Item(u"docs", 128, 10, 40);
        docs->AddChild(Item(u"readme.txt", 0, 50, 100));
        auto link = Item(u"link.txt", 0, 0, 0);
        // The link points at a sibling that docs already owns. Children are held by pointer, so
        // moving docs into the volume later does not move readme.txt and the link stays valid.
        link->link = docs->Children()[0].get();
        link->link_group = 1;
        docs->AddChild(std::move(link));
        auto volume = Item(u"C:\\", 138, 0, 0);
        volume->text = {'v', 'o', 'l', '1'};
        volume->AddChild(std::move(docs));
        pit.Root().AddChild(std::move(volume));
        pit.Root().AddChild(Item(u"empty", 0, 150, 0));
        // The five items are the volume, docs, readme.txt, link.txt and empty; a link counts as an
        // item of its own.
        seeds.push_back({"tree_with_link", Section(pit), 1, 5});
    }
    {
        std::vector<PitHeader> earlier{PitHeader(u"base", u"", 0, 0, 0, 2, 2),
                                       PitHeader(u"incremental", u"", 900, 500, 1, 0, 2)};
        Header::Slot base;
        auto f = Item(u"changed.bin", 0, 1000, 64);
        f->state = 2;
        base.AddChild(std::move(f));
        auto gone = Item(u"gone.txt", 0, 20, 5);
        gone->state = 3;
        base.AddChild(std::move(gone));
        PitData pit(base, PitHeader(u"third", u"", 0, 1200, 2, 1, 2), &earlier);
        // Two earlier headers and the new one make three pits, while the tree counted is the third
        // pit's, with two items.
        seeds.push_back({"appended_pit", Section(pit), 3, 2});
    }
    return seeds;
}

// Counts the pits of a section and the items of its newest tree.
void Judge(const std::string& bytes, uint32_t& pits, uint64_t& items) {
    pits = 0;
    items = 0;
    StringInput in(bytes);
    CachedFile cache(&in);
    ReaderImpl2 reader(&cache, 0, 0);
    Common::Error e;
    std::function<void(const Header::Slot&)> walk = [&](const Header::Slot& s) {
        for (const auto& c : s.Children()) {
            ++items;
            walk(*c);
        }
    };
    // Pits come newest first, so the tree is walked for the first one. A null ends the loop
    // whether the section is over or broken, and a break shows up as too few pits.
    while (auto pit = PitData::Read(reader, e)) {
        if (pits++ == 0) {
            walk(pit->Root(&cache));
            EXPECT_FALSE(pit->LoadError());
        }
    }
}

}  // namespace

TEST(PitFuzzSeeds, CommittedSeedsAreWholePitSections) {
    const std::vector<Seed> seeds = MakeSeeds();
    // Writing comes before the checks, so a run that targets the committed folder also reads the
    // renewed files back. The folder must exist, as ofstream does not make one.
    if (const char* target = std::getenv("ARCHIVE_WRITE_SEEDS")) {
        for (const Seed& s : seeds) {
            std::ofstream out(std::string(target) + "/" + s.name, std::ios::binary);
            out << s.bytes;
        }
    }
    for (const Seed& s : seeds) {
        SCOPED_TRACE(s.name);
        uint32_t pits = 0;
        uint64_t items = 0;
        Judge(s.bytes, pits, items);
        EXPECT_EQ(pits, s.pits);
        EXPECT_EQ(items, s.items);

        const std::string path = std::string(TEST_SOURCE_DIR) + "/../fuzz/seeds/" + s.name;
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << "missing seed " << path;
        const std::string committed((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
        Judge(committed, pits, items);
        EXPECT_EQ(pits, s.pits);
        EXPECT_EQ(items, s.items);
        // The trailer names the section's start.
        ASSERT_GE(committed.size(), kTrailerSize);
        uint8_t trailer[kTrailerSize];
        memcpy(trailer, committed.data() + committed.size() - kTrailerSize, kTrailerSize);
        // Starting from 1 proves that the 0 comes from ReadTrailer.
        uint64_t position = 1;
        EXPECT_NO_THROW(ReadTrailer(trailer, position));
        EXPECT_EQ(position, 0u);
    }
}

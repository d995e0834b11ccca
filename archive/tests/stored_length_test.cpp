// The stored length of every item bounds exactly its entry's records: in
// the pit that wrote them it ends where the next file record or the
// header section begins, and an item a later pit leaves unchanged keeps
// it. (The restorer and the stored-file reader read no further.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "archive/essence.h"
#include "archive/pit.h"
#include "file/posix_dir.h"
#include "testkit/temp_dir.h"

using namespace Archive;
namespace fs = std::filesystem;

namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

Common::Error Append(const std::string& folder, const std::string& source, bool first) {
    posix_dir src(source);
    posix_dir dir(folder);
    std::unique_ptr<rio_file> file(first ? dir.CreateFile(u"a.pit", false, nullptr)
                                         : dir.OpenFileReadWrite(u"a.pit", false));
    Common::Error e;
    std::unique_ptr<Creator> creator;
    std::unique_ptr<Archiver> archiver;
    std::unique_ptr<Backuper> backuper;
    if (first) {
        creator = CreateCreator(file.get(), PasswordRecord{}, &e);
        backuper = creator->StartBackup(&src, 0, nullptr);
    } else {
        archiver = CreateArchiver(file.get(), PasswordRecord{}, 0, &e);
        if (!archiver) return e;
        backuper = archiver->StartBackup(&src, 0, nullptr);
    }
    return backuper->Run();
}

}  // namespace

TEST(StoredLength, EndsAtTheNextEntryInEveryPit) {
    TestSupport::TempDir dir;
    const std::string source = dir.File("source");
    fs::create_directories(source + "/sub");
    for (int i = 0; i < 6; ++i)
        WriteFile(source + "/file" + std::to_string(i), std::string(1000 + i * 777, char('a' + i)));
    WriteFile(source + "/sub/inner", "inner");
    ASSERT_FALSE(Append(dir.Path(), source, true));
    // Every other file changes, so written and unchanged entries alternate
    // whatever order the folder lists them in; one is new.
    for (int i = 0; i < 6; i += 2)
        WriteFile(source + "/file" + std::to_string(i), std::string(5000 + i, char('A' + i)));
    WriteFile(source + "/sub/added", "added");
    ASSERT_FALSE(Append(dir.Path(), source, false));
    WriteFile(source + "/file5", "last change");
    ASSERT_FALSE(Append(dir.Path(), source, false));

    posix_dir folder(dir.Path());
    std::unique_ptr<rio_file> file(folder.OpenFileReadWrite(u"a.pit", false));
    auto essence = CreateEssence(file.get(), nullptr);
    ASSERT_TRUE(essence);
    CachedFile cache(file.get());
    std::map<std::u16string, std::pair<uint64_t, uint64_t>> earlier;
    for (uint32_t k = 0; k < 3; ++k) {
        Pit* pit = nullptr;
        ASSERT_FALSE(essence->GetPit(k, pit));
        PitData& data = static_cast<PitImpl*>(pit)->Data();
        const uint64_t start = data.Header().pit_start;
        std::map<std::u16string, std::pair<uint64_t, uint64_t>> now;
        std::function<void(const Header::Slot&, const std::u16string&)> walk =
            [&](const Header::Slot& s, const std::u16string& path) {
                for (const auto& c : s.Children()) {
                    const std::u16string name = path + u"/" + c->display_name;
                    const std::string shown(name.begin(), name.end());
                    SCOPED_TRACE(shown + " in pit " + std::to_string(k));
                    now[name] = {c->data_start, c->StoredLength()};
                    if (c->data_start >= start) {
                        // The range holds the entry's records and ends at
                        // the next file record or the header section.
                        ReaderImpl2 reader(&cache, c->data_start, c->StoredLength());
                        uint8_t kind = 0;
                        ASSERT_TRUE(reader.OpenNextRecord(kind));
                        EXPECT_EQ(kind, RecordKind::File);
                        while (reader.OpenNextRecord(kind)) EXPECT_LT(kind, 100);
                        EXPECT_FALSE(reader.Failed()) << std::hex << reader.ErrorCode();
                        EXPECT_EQ(reader.Position(), c->data_start + c->StoredLength());
                        ReaderImpl2 next(&cache, c->data_start + c->StoredLength(), 1);
                        uint8_t following = 0;
                        next.ReadExact(&following, 1);
                        EXPECT_TRUE(following == RecordKind::File ||
                                    following == RecordKind::PitHeader)
                            << int(following);
                    } else {
                        // Left unchanged: what the pit that wrote it said.
                        auto found = earlier.find(name);
                        ASSERT_NE(found, earlier.end());
                        EXPECT_EQ(found->second.first, c->data_start);
                        EXPECT_EQ(found->second.second, c->StoredLength());
                    }
                    walk(*c, name);
                }
            };
        walk(static_cast<PitImpl*>(pit)->Root(), u"");
        earlier = now;
    }
}

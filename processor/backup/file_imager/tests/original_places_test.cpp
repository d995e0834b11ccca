// The plan of a restore to the original place: which volume each chosen
// item goes onto, which volumes are restored whole, what an outer volume
// leaves out, and the refusals before anything is written; and the record
// of a volume's identity as an archive keeps it, read back only when it is
// whole.
#include <gtest/gtest.h>

#include "file/volume_identity.h"
#include "processor/backup/file_imager/original_places.h"
#include "processor/errors_runtime.h"

namespace DaProcessor {
namespace {

// The type is the same for every volume made here, so the tests tell volumes apart by identifier
// and root.
VolumeIdentity Volume(uint64_t id, const std::string& root) {
    VolumeIdentity v;
    v.fs_type = 0xEF53;
    v.fs_id = id;
    v.root = root;
    return v;
}

// The machine's root volume at "/" and a data volume once mounted at
// /srv/data, the pit's paths as a backup through the mount root gives them.
const std::vector<VolumeTop> kTops = {
    {{u"/"}, Volume(1, "/")},
    {{u"/", u"srv", u"data"}, Volume(2, "/srv/data")},
};

// Stands in for the lookup of where a volume is mounted now. Volume 2 is deliberately not at its
// recorded root /srv/data, so a plan that used the recorded root instead of this answer would
// fail. An identifier other than 1 or 2 gives an empty string, which means not mounted.
std::string Mounted(const VolumeIdentity& v) {
    if (v.fs_id == 1) return "/";
    if (v.fs_id == 2) return "/mnt/elsewhere";
    return std::string();
}

TEST(OriginalPlaces, EachChosenItemGoesOntoTheVolumeThatHeldIt) {
    // The expected plan for one volume. A volume restored whole has no includes; nested lists the
    // tops of inner volumes that the outer one must leave out.
    struct Want {
        std::string mounted;
        bool whole;
        std::vector<PitPath> includes, nested;
    };
    struct Case {
        const char* name;
        // An empty list chooses the whole pit, as the last case shows.
        std::vector<PitPath> chosen;
        std::vector<Want> want;
    };
    const PitPath docs = {u"/", u"srv", u"data", u"docs"};
    const PitPath etc = {u"/", u"etc", u"hosts"};
    // Choosing /srv touches both volumes: the root volume restores /srv but leaves out /srv/data,
    // and the data volume, whose top lies inside the choice, is restored whole. The root volume
    // lists /srv/data as nested even when only /etc/hosts is chosen from it. Places are expected
    // in the order of the tops, the outer volume first.
    const Case cases[] = {
        {"a folder on the data volume", {docs}, {{"/mnt/elsewhere", false, {docs}, {}}}},
        {"one item on each volume",
         {etc, docs},
         {{"/", false, {etc}, {{u"/", u"srv", u"data"}}}, {"/mnt/elsewhere", false, {docs}, {}}}},
        {"the data volume's top itself",
         {{u"/", u"srv", u"data"}},
         {{"/mnt/elsewhere", true, {}, {}}}},
        {"a folder that holds the data volume's top",
         {{u"/", u"srv"}},
         {{"/", false, {{u"/", u"srv"}}, {{u"/", u"srv", u"data"}}},
          {"/mnt/elsewhere", true, {}, {}}}},
        {"the whole pit",
         {},
         {{"/", true, {}, {{u"/", u"srv", u"data"}}}, {"/mnt/elsewhere", true, {}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<OriginalPlace> places;
        ASSERT_FALSE(PlanOriginalPlaces(kTops, c.chosen, Mounted, places));
        // Must stop the test on a mismatch, because the loop below indexes want by the position in
        // places.
        ASSERT_EQ(places.size(), c.want.size());
        for (size_t i = 0; i < places.size(); ++i) {
            EXPECT_EQ(places[i].mounted, c.want[i].mounted) << i;
            EXPECT_EQ(places[i].whole, c.want[i].whole) << i;
            EXPECT_EQ(places[i].includes, c.want[i].includes) << i;
            EXPECT_EQ(places[i].nested, c.want[i].nested) << i;
        }
    }
}

TEST(OriginalPlaces, AnItemWithoutAPlaceRefusesTheWholeRestore) {
    struct Case {
        const char* name;
        std::vector<VolumeTop> tops;
        std::vector<PitPath> chosen;
        std::string said;
    };
    // In the first case volume 3 is one that Mounted does not know. The item /etc alone would have
    // a place, yet the whole plan is refused because of the docs folder. In the second case no
    // recorded top is a prefix of /etc/hosts.
    const Case cases[] = {
        {"the data volume is not mounted",
         {{{u"/"}, Volume(1, "/")}, {{u"/", u"srv", u"data"}, Volume(3, "/srv/data")}},
         {{u"/", u"etc"}, {u"/", u"srv", u"data", u"docs"}},
         "The volume that was mounted at \"/srv/data\" when the backup was made is not on this "
         "machine"},
        {"an item outside every recorded volume",
         {{{u"/", u"srv", u"data"}, Volume(2, "/srv/data")}},
         {{u"/", u"etc", u"hosts"}},
         "The backup archive does not say which volume \"/etc/hosts\" came from"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<OriginalPlace> places;
        const Common::Error e = PlanOriginalPlaces(c.tops, c.chosen, Mounted, places);
        EXPECT_EQ(e.Code(), Processor::Err::NotFound);
        const std::string text = Processor::String(e.Describe()).ToUtf8();
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
        // No partial plan may be left behind, or a caller could restore the items that did find a
        // place.
        EXPECT_TRUE(places.empty());
    }
}

// With the flag true, a leading separator becomes a first component of its own, which is how the
// tops in kTops begin; a path without one gets none added. With the flag false the separator is
// dropped, so /a becomes the single component a.
TEST(OriginalPlaces, IncludePathsNameTheVolumeTopByALeadingSeparator) {
    EXPECT_EQ(IncludePath(Processor::String(u"/srv/data/docs"), true),
              (PitPath{u"/", u"srv", u"data", u"docs"}));
    EXPECT_EQ(IncludePath(Processor::String(u"srv/data"), true), (PitPath{u"srv", u"data"}));
    EXPECT_EQ(IncludePath(Processor::String(u"/a"), false), (PitPath{u"a"}));
}

TEST(VolumeIdentityRecord, ReadsBackOnlyAWholeRecord) {
    // The eight bytes of the identifier all differ, so a swapped or lost byte shows in the
    // comparison. The root holds a space to check that it is kept as it is.
    const VolumeIdentity v = Volume(0x1122334455667788ull, "/srv/data vol");
    const std::vector<uint8_t> bytes = EncodeVolumeIdentity(v);
    VolumeIdentity back;
    ASSERT_TRUE(DecodeVolumeIdentity(bytes, back));
    EXPECT_EQ(back, v);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Each copy is damaged in one respect only, so each refusal below points at one check of the
    // decoder.
    std::vector<uint8_t> longer = bytes, wrongMagic = bytes, wrongVersion = bytes, hugeRoot = bytes;
    longer.push_back(0);
    wrongMagic[0] ^= 1;
    wrongVersion[4] = 2;
    // With both bytes set the length is at least 65535, while the root in this record has 13
    // bytes.
    hugeRoot[21] = 0xFF;  // the root's length
    hugeRoot[22] = 0xFF;
    // The last record is well formed but has identifier 0, which encodes without complaint and is
    // refused on reading.
    const Case cases[] = {
        {"empty", {}},
        {"cut short", std::vector<uint8_t>(bytes.begin(), bytes.end() - 1)},
        {"bytes left over", longer},
        {"another kind of record", wrongMagic},
        {"a later version", wrongVersion},
        {"a root longer than the record", hugeRoot},
        {"no identifier", EncodeVolumeIdentity(Volume(0, "/"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts out filled, so a decoder that cleared or half filled its output before refusing
        // would be caught.
        VolumeIdentity out = v;
        EXPECT_FALSE(DecodeVolumeIdentity(c.bytes, out));
        EXPECT_EQ(out, v) << "left as it was";
    }
}

}  // namespace
}  // namespace DaProcessor

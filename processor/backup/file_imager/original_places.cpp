/*
 * Turns a pit's folder tree and a list of chosen paths into a plan of which volume gets which
 * items. The walk yields the volume tops, the includes become name lists of the same form, and the
 * planner compares the two name by name before it asks the caller's locator for the volumes it
 * needs. Tops and includes match only when both count from the pit's top, so the "/" folder has to
 * be present in both or in neither. Nothing here writes to a volume or keeps state between calls.
 */
#include "processor/backup/file_imager/original_places.h"

#include <memory>

#include "file/dir_path.h"
#include "processor/errors_runtime.h"
#include "processor/nls/message_format.h"
#include "processor/variant.h"

namespace DaProcessor {

using Processor::String;

namespace {

constexpr uint32_t kDirectoryKinds = 0x80;
constexpr int kDeepest = 512;
constexpr uint64_t kMostEntries = 10000000;
const char16_t kVolumeTopName[] = u"/";

const char16_t kNotMounted[] =
    u"The volume that was mounted at \"{0}\" when the backup was made is not on this machine. "
    u"Restore the files to a new place.";
const char16_t kNoVolume[] =
    u"The backup archive does not say which volume \"{0}\" came from. Restore the files to a "
    u"new place.";

Common::Error TooBig() {
    return Common::Error::Make(COMMON_HERE, Processor::Err::NotFound,
                               String(u"The backup archive holds too many folders to restore "
                                      u"them to their original place. Restore the files to a "
                                      u"new place."));
}

Common::Error Refusal(const char16_t* pattern, const String& argument) {
    Processor::Variant arg = Processor::Variant::FromString(argument);
    return Common::Error::Make(COMMON_HERE, Processor::Err::NotFound,
                               Processor::FormatMessageText(String(pattern), &arg, 1));
}

Common::Error Walk(i_dir* folder, PitPath& at, int depth, uint64_t& entries,
                   std::vector<VolumeTop>& out) {
    std::unique_ptr<i_dir::iterator> it(folder->Iterate());
    for (; it && it->Succeeded(); it->Next()) {
        // Files count too, since this comes before the type check: entry 10,000,000 still passes
        // and the next one ends the walk.
        if (++entries > kMostEntries) return TooBig();
        const char16_t* name = it->GetName();
        if (!name || it->GetType() < kDirectoryKinds) continue;
        std::unique_ptr<i_dir> sub(folder->OpenDirectoryAt(it.get()));
        folder->ResetError();
        if (!sub || sub->Failed()) continue;
        // The whole recursion shares this one path, so the push needs its pop before the next
        // entry. The error returns leave it unpopped, which does no harm because they end the
        // walk.
        at.push_back(name);
        VolumeIdentityMessage identity;
        sub->Control(&identity);
        // A folder that gives no identity is not listed but is still walked, as a volume may lie
        // below it.
        if (sub->Succeeded()) out.push_back({at, identity.identity});
        sub->ResetError();
        if (depth + 1 >= kDeepest) return TooBig();
        if (Common::Error e = Walk(sub.get(), at, depth + 1, entries, out)) return e;
        at.pop_back();
    }
    folder->ResetError();
    return Common::Error();
}

// Whether a leads to b or is b.
bool Within(const PitPath& a, const PitPath& b) {
    // The size test comes first because this form of std::equal would read past the end of a
    // shorter b. An empty a is within every path.
    return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

String Shown(const PitPath& path) {
    std::u16string text;
    for (const std::u16string& part : path) {
        if (part == kVolumeTopName) continue;
        text += u"/" + part;
    }
    return String(text.empty() ? u"/" : text.c_str());
}

}  // namespace

Common::Error FindVolumeTops(i_dir* contents, std::vector<VolumeTop>& out) {
    out.clear();
    if (!contents) return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::NotFound);
    PitPath at;
    uint64_t entries = 0;
    return Walk(contents, at, 0, entries, out);
}

PitPath IncludePath(const String& include, bool has_volume_top) {
    PitPath parts = PathComponents(include.ToU16());
    const char16_t first = include.isEmpty() ? u'\0' : include.charAt(0);
    // With a "/" folder in the pit, the parts {home, a} of a rooted include become {/, home, a};
    // otherwise they stay as they are.
    if ((first == u'/' || first == u'\\') && has_volume_top)
        parts.insert(parts.begin(), kVolumeTopName);
    return parts;
}

Common::Error PlanOriginalPlaces(const std::vector<VolumeTop>& tops,
                                 const std::vector<PitPath>& includes, const VolumeLocator& locate,
                                 std::vector<OriginalPlace>& out) {
    out.clear();
    std::vector<OriginalPlace> places(tops.size());
    std::vector<bool> used(tops.size(), false);
    // The empty path stands for the whole pit: it leads to every top, so each volume is planned
    // whole.
    const std::vector<PitPath> chosen =
        includes.empty() ? std::vector<PitPath>{PitPath{}} : includes;
    for (const PitPath& path : chosen) {
        // The innermost volume that holds the item, and every volume whose
        // top lies inside it.
        size_t holder = tops.size();
        bool placed = false;
        for (size_t i = 0; i < tops.size(); ++i) {
            // With tops {/} and {/, home}, the path {/, home, a} fits both, and the longer one
            // becomes the holder.
            if (Within(tops[i].folder, path) &&
                (holder == tops.size() || tops[i].folder.size() > tops[holder].folder.size()))
                holder = i;
            if (Within(path, tops[i].folder) && path.size() < tops[i].folder.size()) {
                used[i] = true;
                places[i].whole = true;
                placed = true;
            }
        }
        if (holder < tops.size()) {
            used[holder] = true;
            if (path.size() == tops[holder].folder.size())
                places[holder].whole = true;
            else
                places[holder].includes.push_back(path);
            placed = true;
        }
        if (!placed) return Refusal(kNoVolume, Shown(path));
    }
    std::vector<OriginalPlace> planned;
    for (size_t i = 0; i < tops.size(); ++i) {
        if (!used[i]) continue;
        OriginalPlace& place = places[i];
        place.top = tops[i];
        // One include may take the volume whole while another names an item in it; the whole
        // already covers that item.
        if (place.whole) place.includes.clear();
        // All tops are looked at, not just the used ones, so an inner volume that was not chosen
        // is left out as well.
        for (size_t j = 0; j < tops.size(); ++j)
            if (j != i && Within(tops[i].folder, tops[j].folder))
                place.nested.push_back(tops[j].folder);
        place.mounted = locate ? locate(tops[i].identity) : std::string();
        if (place.mounted.empty())
            return Refusal(kNotMounted, String::FromUtf8(tops[i].identity.root));
        planned.push_back(std::move(place));
    }
    // Only a complete plan reaches the caller; after any refusal above, out stays empty.
    out = std::move(planned);
    return Common::Error();
}

}  // namespace DaProcessor

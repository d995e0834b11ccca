// The filters of the selection tree: which entries that the tree reads
// from a chosen folder are left out. One kind asks the running file
// process (FileFilterer); the other adds an include or exclude list of
// name masks to an inner filter. Filters are shared between folders and
// never changed in place: a merge works on a clone.
//
// Only entries read from a folder are judged; items chosen explicitly and
// the folders above them are never filtered out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file/dir.h"

namespace Archive {

// Asked from the thread that walks a view and from the threads that walk
// copies of it (a backup's read-ahead and its size count) at once: an
// implementation answers from any thread.
class FileFilterer {
public:
    virtual bool AcceptDirectory(uint32_t partition, i_dir* directory, i_dir::iterator* self,
                                 const std::u16string& path, const std::u16string& name) = 0;
    virtual bool AcceptFile(uint32_t partition, i_dir* directory, const file_identifier* id,
                            i_dir::iterator* entry, const std::u16string& path) = 0;
    virtual bool MatchMask(i_dir* directory, const std::u16string& name,
                           const std::u16string& mask) = 0;
    virtual ~FileFilterer() = default;
};

using MaskList = std::vector<std::u16string>;

class SelNode;

class SelNodeFilter {
public:
    static constexpr int kProcess = 0;
    static constexpr int kMasks = 2;
    virtual ~SelNodeFilter() = default;
    // True leaves the node out.
    virtual bool Excludes(SelNode& node, const MaskList* extra, bool include) = 0;
    // Widens this filter so that it keeps what either keeps.
    virtual void Merge(const SelNodeFilter& other) = 0;
    virtual std::shared_ptr<SelNodeFilter> Clone() const = 0;
    virtual int Kind() const = 0;
};
using FilterPtr = std::shared_ptr<SelNodeFilter>;

class SelNodeFilterImpl final : public SelNodeFilter {
public:
    explicit SelNodeFilterImpl(FileFilterer* filterer) : filterer_(filterer) {}
    bool Excludes(SelNode& node, const MaskList* masks, bool include) override;
    void Merge(const SelNodeFilter&) override {}
    FilterPtr Clone() const override { return std::make_shared<SelNodeFilterImpl>(filterer_); }
    int Kind() const override { return kProcess; }
    FileFilterer* Filterer() const { return filterer_; }

private:
    FileFilterer* filterer_;  // the process outlives its tree
};

class SelNodeSubFilterImpl final : public SelNodeFilter {
public:
    SelNodeSubFilterImpl(FilterPtr inner, MaskList masks, bool include)
        : inner_(std::move(inner)), masks_(std::move(masks)), include_(include) {}
    bool Excludes(SelNode& node, const MaskList* extra, bool include) override;
    // The union of two mask selections (masks compared exactly).
    void Merge(const SelNodeFilter& other) override;
    FilterPtr Clone() const override {
        return std::make_shared<SelNodeSubFilterImpl>(inner_, masks_, include_);
    }
    int Kind() const override { return kMasks; }
    const MaskList& Masks() const { return masks_; }
    bool Include() const { return include_; }

private:
    FilterPtr inner_;
    MaskList masks_;
    bool include_;
};

}  // namespace Archive

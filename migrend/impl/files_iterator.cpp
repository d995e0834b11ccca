#include "migrend/impl/files_iterator.h"

#include <vector>

#include "migrend/impl/errors_migrend.h"
#include "processor/trace_message.h"

namespace Migrend {

namespace {

void TracePassedOver(const char16_t* name, const char16_t* why) {
    Processor::String text(u"EnumFiles: '");
    text.append(Processor::String(name)).append(Processor::String(why));
    Processor::TraceMessageText(3, kTraceModule, 0, text);
}

bool IsFolderEntry(i_dir::iterator& it) {
    return it.GetType() >= FileType::Directory;
}

class PlainIterator : public FilesIterator {
public:
    explicit PlainIterator(i_dir* folder) : folder_(folder) {}
    void Reset() override {
        listing_.reset();
        ended_ = false;
    }
    bool Next(i_dir*& folder, std::u16string& name) override {
        if (ended_) return false;
        if (!listing_) {
            listing_.reset(folder_->Iterate());
            if (!listing_) return false;
        } else {
            listing_->Next();
        }
        for (; listing_->Succeeded(); listing_->Next()) {
            if (IsFolderEntry(*listing_)) continue;
            const char16_t* n = listing_->GetName();
            if (!n) continue;
            folder = folder_;
            name = n;
            return true;
        }
        ended_ = true;
        return false;
    }

private:
    i_dir* folder_;
    std::unique_ptr<i_dir::iterator> listing_;
    bool ended_ = false;
};

// What tells two handles on one folder apart from two folders: the file
// system's device and the folder's index where the folder can say them.
struct FolderKey {
    bool known = false;
    uint32_t major = 0, minor = 0;
    uint64_t index = 0;
};

FolderKey KeyOf(i_dir* dir) {
    FolderKey key;
    std::unique_ptr<i_dir::iterator> own(dir->GetOwnEntry());
    if (!own || !own->Succeeded()) {
        dir->ResetError();
        return key;
    }
    key.index = own->GetFileIndex();
    DeviceMessage device;
    dir->Control(&device);
    if (dir->Failed()) {
        dir->ResetError();
        return key;
    }
    key.major = device.major;
    key.minor = device.minor;
    key.known = key.index != 0;
    return key;
}

class RecursiveIterator : public FilesIterator {
public:
    explicit RecursiveIterator(i_dir* folder) : folder_(folder) {}
    void Reset() override { stack_.clear(); }
    bool Next(i_dir*& folder, std::u16string& name) override {
        if (stack_.empty()) {
            std::unique_ptr<i_dir> start(folder_->OpenDirectory(u"."));
            if (!start) return false;
            Push(std::move(start));
        }
        while (!stack_.empty()) {
            Frame& top = stack_.back();
            if (top.listing) {
                top.listing->Next();
            } else {
                top.listing.reset(top.dir->Iterate());
                if (!top.listing) {
                    stack_.pop_back();
                    continue;
                }
            }
            if (!top.listing->Succeeded()) {
                stack_.pop_back();
                continue;
            }
            const char16_t* n = top.listing->GetName();
            if (!n) continue;
            if (!IsFolderEntry(*top.listing)) {
                folder = top.dir.get();
                name = n;
                return true;
            }
            if (stack_.size() > kMaxWalkDepth) {
                TracePassedOver(n, u"' lies too deep, passed over.");
                continue;
            }
            std::unique_ptr<i_dir> sub(top.dir->OpenDirectory(n));
            if (!sub) {
                top.dir->ResetError();
                continue;
            }
            if (InsideAlready(sub.get())) {
                TracePassedOver(n, u"' is a folder the walk is inside already, passed over.");
                continue;
            }
            Push(std::move(sub));
        }
        return false;
    }

private:
    struct Frame {
        std::unique_ptr<i_dir::iterator> listing;
        std::unique_ptr<i_dir> dir;
        FolderKey key;
    };

    void Push(std::unique_ptr<i_dir> dir) {
        Frame frame;
        frame.key = KeyOf(dir.get());
        frame.dir = std::move(dir);
        stack_.push_back(std::move(frame));
    }

    bool InsideAlready(i_dir* dir) {
        FolderKey key = KeyOf(dir);
        for (Frame& f : stack_) {
            if (key.known && f.key.known) {
                if (key.index == f.key.index && key.major == f.key.major &&
                    key.minor == f.key.minor)
                    return true;
            } else if (f.dir->CompareDirectory(dir) == 0) {
                return true;
            }
        }
        return false;
    }

    i_dir* folder_;
    std::vector<Frame> stack_;
};

}  // namespace

std::unique_ptr<FilesIterator> CreatePlainFilesIterator(i_dir* folder) {
    if (!folder) return nullptr;
    return std::make_unique<PlainIterator>(folder);
}

std::unique_ptr<FilesIterator> CreateRecursiveFilesIterator(i_dir* folder) {
    if (!folder) return nullptr;
    return std::make_unique<RecursiveIterator>(folder);
}

}  // namespace Migrend

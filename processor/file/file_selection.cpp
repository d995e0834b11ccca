#include "processor/file/file_selection.h"

#include <utility>

#include "processor/file/holder_factory.h"

namespace Processor {

namespace {

class FileSelectionItem : public Credential {
public:
    explicit FileSelectionItem(const SelectionEntry& entry)
        : directory_(ReopenDirectory(entry.directory)),
          identifier_(entry.identifier ? entry.identifier->Clone() : nullptr),
          user_name_(entry.user_name),
          password_(entry.password) {}

    // Credential answers itself; any other interface is asked of a new holder
    // of the item (the answer keeps that holder alive).
    AutoRef<Interface> QueryInterfaceExact(uint32_t id, const MetaClass* exact) override {
        MetaClass* own = InterfaceMetaClass<Credential>::Instance();
        if (id == Credential::kInterfaceId && (!exact || exact == own))
            return AutoRef<Interface>::FromTyped(static_cast<Credential*>(this));
        AutoRef<FileHolder> holder = Holder();
        if (!holder) return EmptyRef();
        return holder->QueryInterfaceExact(id, exact);
    }
    MetaClass* GetMetaClass() override { return InterfaceMetaClass<Credential>::Instance(); }

    void GetUserName(String& out) override { out = user_name_; }
    void GetPassword(String& out) override { out = password_; }
    void SetUserName(const String& text) override { user_name_ = text; }
    void SetPassword(const String& text) override { password_ = text; }
    void Clear() override {
        user_name_.remove();
        password_.remove();
    }
    bool IsComplete() override { return !user_name_.isEmpty() && !password_.isEmpty(); }

private:
    AutoRef<FileHolder> Holder() {
        if (!directory_) return AutoRef<FileHolder>();
        if (identifier_) return MakeInputHolder(directory_.get(), identifier_.get());
        return AutoRef<FileHolder>(MakeInputFolder(directory_.get()));
    }

    std::unique_ptr<i_dir> directory_;
    std::unique_ptr<file_identifier> identifier_;
    String user_name_;
    String password_;
};

using ItemList = std::vector<RefPtr<FileSelectionItem>>;

// Walks one list of a selection, which it keeps alive.
class FileIterator : public InterfaceIterator {
public:
    FileIterator(RefPtr<RefObject> owner, const ItemList& items)
        : owner_(std::move(owner)), items_(items) {}

    void StepBack() override {
        if (position_ > 0) --position_;
    }
    void StepForward() override {
        if (position_ < items_.size()) ++position_;
    }
    bool HasCurrent() const override { return position_ < items_.size(); }
    AutoRef<Interface> Current() override {
        if (!HasCurrent()) return AutoRef<Interface>();
        return AutoRef<Interface>::FromTyped(static_cast<Credential*>(items_[position_].Get()));
    }

private:
    RefPtr<RefObject> owner_;
    const ItemList& items_;
    size_t position_ = 0;
};

class FileSelectionImpl : public FileSelection {
    PROCESSOR_IMPLEMENTS(FileSelection)
public:
    FileSelectionImpl(const std::vector<SelectionEntry>& included,
                      const std::vector<SelectionEntry>& excluded) {
        for (const SelectionEntry& e : included) included_.push_back(MakeRef<FileSelectionItem>(e));
        for (const SelectionEntry& e : excluded) excluded_.push_back(MakeRef<FileSelectionItem>(e));
    }

    std::unique_ptr<InterfaceIterator> GetIncluded() override {
        return std::make_unique<FileIterator>(RefPtr<RefObject>(this), included_);
    }
    std::unique_ptr<InterfaceIterator> GetExcluded() override {
        return std::make_unique<FileIterator>(RefPtr<RefObject>(this), excluded_);
    }

private:
    ItemList included_;
    ItemList excluded_;
};

}  // namespace

AutoRef<FileSelection> CreateFileSelection(const std::vector<SelectionEntry>& included,
                                           const std::vector<SelectionEntry>& excluded) {
    return AutoRef<FileSelection>(new FileSelectionImpl(included, excluded));
}

}  // namespace Processor

// The list of driver storages (folders, shares with their logon) of the
// Hardshift restore: one row per storage, its path. Add and Edit run the
// storage dialog; a storage whose path is already listed is not added
// again. Remove takes the current row out, Remove All empties the list
// without a question. The control edits the caller's list in place.
#pragma once

#include <cstdint>
#include <vector>

#include "migrend/impl/driver_interfaces.h"
#include "toolkit/fx_packer.h"

class FXButton;
class FXList;

class FXQTSSharesListPacker : public FXVerticalFrame {
    FXDECLARE(FXQTSSharesListPacker)
public:
    enum : uint32_t { List = 62, Add = 63, Edit = 64, Remove = 65, RemoveAll = 66 };
    using Storages = std::vector<Processor::AutoRef<Migrend::DriverStorage>>;

    FXQTSSharesListPacker(FXComposite* parent, uint32_t options, Storages* storages);
    ~FXQTSSharesListPacker() override;

    void refresh();

    FXList* getList() const { return list_; }
    FXButton* getAddButton() const { return add_; }
    FXButton* getEditButton() const { return edit_; }
    FXButton* getRemoveButton() const { return remove_; }
    FXButton* getRemoveAllButton() const { return removeAll_; }

    int32_t onCmdAdd(FXObject*, FXSelector, void*);
    int32_t onCmdEdit(FXObject*, FXSelector, void*);
    int32_t onCmdRemove(FXObject*, FXSelector, void*);
    int32_t onCmdRemoveAll(FXObject*, FXSelector, void*);
    int32_t onUpdButton(FXObject*, FXSelector, void*);

protected:
    FXQTSSharesListPacker() = default;

private:
    // The first storage of that path, in list order; end when none.
    Storages::iterator find(const FXString& path);

    FXList* list_ = nullptr;
    FXButton* add_ = nullptr;
    FXButton* edit_ = nullptr;
    FXButton* remove_ = nullptr;
    FXButton* removeAll_ = nullptr;
    Storages* storages_ = nullptr;
};
